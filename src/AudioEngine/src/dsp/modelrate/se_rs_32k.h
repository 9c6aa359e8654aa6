#pragma once
// Model-rate pipeline kernels for a 32 kHz device: a two-band
// conjugate-quadrature filter bank. The input kernel keeps the band below
// 8 kHz as the 16 kHz model signal and, in the splitting form, stores the
// 8-16 kHz band (spectrally inverted, at 16 kHz rate) in the newest places
// of the band1 FIFO; the output kernel recombines the processed low band
// with the FIFO's oldest places, weighted by the smoothed band weight, and
// ends with the bypass cross-fade over 32 device samples. Analysis then
// synthesis delays by 24 device samples and rebuilds the whole band.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation,
// no lock. Limits the pipeline keeps: one n for a pipeline's life, n even,
// at most 546 (input) and 360 (output), band1_len at least n + 12.
//
//   p->io = device;  se_rs_in_32k_split(p, model, 320);   // 640 device samples in
//   se_rs_band_gains_32k(p, gains, 0, 320);               // optional
//   p->io = device;  se_rs_out_32k(p, model, 320);        // 640 device samples out
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

// a[0..25]: the low-pass analysis filter (not linear-phase), sum 1.0004.
extern const float se_rs_qmf26_low[26];
// b[k] = (-1)^(k+1) a[25 - k]: the high-pass mirror, |B(f)| = |A(16 kHz - f)|.
extern const float se_rs_qmf26_high[26];

void se_rs_in_32k(se_pipeline* p, float* out, int32_t n);
void se_rs_in_32k_split(se_pipeline* p, float* out, int32_t n);
void se_rs_out_32k(se_pipeline* p, const float* in, int32_t n);
// Scales the newest n places of band1 by gains[0..n); offset is not used.
void se_rs_band_gains_32k(se_pipeline* p, const float* gains, int32_t offset, int32_t n);

void se_rs_in_32k_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_in_32k_split_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_32k_avx2(se_pipeline* p, const float* in, int32_t n);
void se_rs_band_gains_32k_avx2(se_pipeline* p, const float* gains, int32_t offset, int32_t n);
