#pragma once
// Model-rate pipeline kernels for a 16 kHz device: no resampling, only the
// input and output gains, the bypass delay line and (output side) the bypass
// cross-fade over 16 samples. No delay.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation,
// no lock.
//
//   p->io = device;  se_rs_in_16k(p, model, 320);
//   p->io = device;  se_rs_out_16k(p, model, 320);
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

void se_rs_in_16k(se_pipeline* p, float* out, int32_t n);
void se_rs_out_16k(se_pipeline* p, const float* in, int32_t n);
void se_rs_in_16k_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_16k_avx2(se_pipeline* p, const float* in, int32_t n);
