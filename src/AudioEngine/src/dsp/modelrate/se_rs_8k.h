#pragma once
// Model-rate pipeline kernels for an 8 kHz device: the input kernel doubles
// the rate, the output kernel halves it, both through one 26-tap
// linear-phase low-pass (12.5 samples of delay at 16 kHz; the pair delays by
// 24 samples at 16 kHz, 12 device samples). The output kernel ends with the
// bypass cross-fade over 8 device samples.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation,
// no lock. Limits the pipeline keeps: one n for a pipeline's life, n a
// multiple of 4, n / 2 at most 360 (input) and n at most 1092 (output).
//
//   p->io = device;  se_rs_in_8k(p, model, 320);    // 160 device samples in
//   p->io = device;  se_rs_out_8k(p, model, 320);   // 160 device samples out
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

// c[0..25], symmetric, sum 1.0, even and odd halves 0.5 each; zero at 8 kHz.
extern const float se_rs_lowpass26[26];

void se_rs_in_8k(se_pipeline* p, float* out, int32_t n);
void se_rs_out_8k(se_pipeline* p, const float* in, int32_t n);
void se_rs_in_8k_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_8k_avx2(se_pipeline* p, const float* in, int32_t n);
