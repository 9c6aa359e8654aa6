#pragma once
// Model-rate pipeline kernels for a 48 kHz device: the three-band filter
// banks of se_rs_48k_tables.h between 3n device samples and n model samples.
// The input side splits the device signal into 0-8, 8-16 and 16-24 kHz bands
// at 16 kHz; the lowest band is the model's input, and the split kernels keep
// the 16-24 kHz band in the newest n places of band1 and the 8-16 kHz band in
// those of band2 (and copy the device input to the bypass delay line). The
// output side interpolates the model's output back to 48 kHz and adds the
// oldest entries of the two FIFOs, weighted by the smoothed band weight, then
// applies the bypass cross-fade over 48 samples (1 ms).
//
// Short bank (39 taps): 36 device samples of round-trip delay; long bank (159
// taps): 156. Histories: the decimator line keeps N - 3 device samples, the
// interpolator line P - 1 = N / 3 - 1 model samples, inside kernel_state.
//
// Contract (the pipeline keeps it): the same n on every call of a pipeline,
// 1 <= n <= 360 (short) or 320 (long); with a delay line 3n >= 48. An output
// kernel of a pipeline without band FIFOs reads the missing bands as silence.
// se_rs_out_48k_long is the low band alone: no FIFO, weight or bypass work.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation, no
// lock. The _avx2 twins compute the same formulas with fused multiply-adds
// and eight lanes; they agree with the portable forms to float rounding.
//
//   p->io = device;  se_rs_in_48k_split(p, model, 320);   // 960 in
//   ... the model, se_rs_scale_history_48k(p, gains, 0, 320) ...
//   p->io = device;  se_rs_out_48k(p, model, 320);        // 960 out
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

void se_rs_in_48k(se_pipeline* p, float* out, int32_t n);
void se_rs_in_48k_split(se_pipeline* p, float* out, int32_t n);
void se_rs_out_48k(se_pipeline* p, const float* in, int32_t n);
void se_rs_in_48k_long(se_pipeline* p, float* out, int32_t n);
void se_rs_in_48k_long_split(se_pipeline* p, float* out, int32_t n);
void se_rs_out_48k_long(se_pipeline* p, const float* in, int32_t n);
void se_rs_out_48k_long_split(se_pipeline* p, const float* in, int32_t n);
// band1 and band2's newest n entries times gains[0 .. n); offset unused.
void se_rs_scale_history_48k(se_pipeline* p, const float* gains, int32_t offset, int32_t n);

void se_rs_in_48k_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_in_48k_split_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_48k_avx2(se_pipeline* p, const float* in, int32_t n);
void se_rs_in_48k_long_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_in_48k_long_split_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_48k_long_avx2(se_pipeline* p, const float* in, int32_t n);
void se_rs_out_48k_long_split_avx2(se_pipeline* p, const float* in, int32_t n);
void se_rs_scale_history_48k_avx2(se_pipeline* p, const float* gains, int32_t offset, int32_t n);
