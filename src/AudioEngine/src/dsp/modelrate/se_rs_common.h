#pragma once
// What every resampling kernel of the model-rate pipeline shares: where its
// filter lines lie in the record's kernel_state, the write of the bypass
// delay line on the input side, and the bypass cross-fade that ends every
// two-way output kernel.
//
// Threads: called by the kernels only, on the pipeline owner's thread; no
// allocation, no lock, no state outside the record.
//
//   se_rs_write_delay(p, m);           // input kernel, first step
//   ... p->io[0 .. m) complete ...
//   se_rs_bypass_finish(p, m, 16);     // output kernel, last step
//
// The filter sums are here too, so that each kernel is a few lines of data
// movement around them: the portable forms work four outputs a step, the
// AVX2+FMA forms eight, fusing the taps in rising order.
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

// Filter lines inside kernel_state (floats). The decimator line takes the
// device-rate (or 16 kHz, at 8 kHz) history followed by the new samples of a
// call, the interpolator line the 16 kHz history followed by the new model
// samples. They do not overlap; one pipeline serves one rate, so every rate's
// kernels use the same two places.
constexpr int kSeRsDecLine = 2;
constexpr int kSeRsDecLineLen = 1116;
constexpr int kSeRsIntLine = kSeRsDecLine + kSeRsDecLineLen;
constexpr int kSeRsIntLineLen = 372;
static_assert(kSeRsIntLine + kSeRsIntLineLen == kSePipelineKernelState, "lines fill kernel_state");

// Input side: copies the m device samples of p->io, unscaled, to the last m
// places of the bypass delay line. Nothing without a delay line or for m < 1.
void se_rs_write_delay(se_pipeline* p, int32_t m);

// Output side, once p->io[0 .. m) holds the processed block: the bypass
// handling over F device samples (1 ms), then the delay line advances by m.
// bypass and bypass_seen are compared on/off (zero or not): equal and on, the
// block becomes the delay line's oldest m samples; a change stores bypass in
// bypass_seen and cross-fades, io[k] + (delay[k] - io[k]) x w with w = k / F
// switching on and w = (F - k) / F switching off (io[0] = delay[0] exactly),
// for k < min(F, m); after the fade switching on the block is the delayed
// input, switching off it stays processed. Nothing at all without a delay line.
// The weights are exact for power-of-two F (8, 16, 32); the two forms give
// the same result there (no fused operation enters the fade).
void se_rs_bypass_finish(se_pipeline* p, int32_t m, int32_t F);
void se_rs_bypass_finish_avx2(se_pipeline* p, int32_t m, int32_t F);

// The blend alone: io[k] + (d[k] - io[k]) x w(k) for k < count, w(k) = k / F
// (on) or (F - k) / F (off); and the finish around a given blend (the AVX2
// finish is this with the AVX2 blend).
typedef void (*se_rs_fade_fn)(float* io, const float* d, int32_t count, int32_t F, bool on);
void se_rs_fade(float* io, const float* d, int32_t count, int32_t F, bool on);
void se_rs_fade_avx2(float* io, const float* d, int32_t count, int32_t F, bool on);
void se_rs_bypass_finish_using(se_pipeline* p, int32_t m, int32_t F, se_rs_fade_fn fade);

// FIR sums over a line: out[j] = gain x (sum over i < taps of h[i] x[j + i]),
// for j < count. Reads x[0 .. count + taps - 1) only.
void se_rs_fir(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out);
void se_rs_fir_avx2(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out);

// Two interleaved phases of one filter: out[j] = gain x (sum over i < taps
// of h0[i] x0[j + i] + h1[i] x1[j + i]), taken in that order (the taps of the
// whole filter in rising order when x0, x1 are the even and odd samples).
void se_rs_fir2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
                float gain, float* out);
void se_rs_fir2_avx2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps,
                     int32_t count, float gain, float* out);

// e[t] = x[2 t], o[t] = x[2 t + 1] for t < count.
void se_rs_deinterleave(const float* x, int32_t count, float* e, float* o);
void se_rs_deinterleave_avx2(const float* x, int32_t count, float* e, float* o);

// out[2 j] = g x (lowE[j] + wE[j] hiE[j]), out[2 j + 1] = g x (lowO[j] +
// wO[j] hiO[j]) for j < count; with null hiE (and the rest of the upper
// band) only the low parts. The AVX2 form fuses the weighted sum.
void se_rs_interleave(const float* lowE, const float* lowO, const float* hiE, const float* hiO, const float* wE,
                      const float* wO, float g, int32_t count, float* out);
void se_rs_interleave_avx2(const float* lowE, const float* lowO, const float* hiE, const float* hiO,
                           const float* wE, const float* wO, float g, int32_t count, float* out);

// out[i] = g x in[i] for i < count (in and out may be the same).
void se_rs_scale(const float* in, float g, int32_t count, float* out);
void se_rs_scale_avx2(const float* in, float g, int32_t count, float* out);
