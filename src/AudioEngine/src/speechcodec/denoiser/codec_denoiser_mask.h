#pragma once
// The pre-denoiser's tanh read-out in the AVX2 form: the 3-tap frequency
// convolution of cnn_fconv3_tanh (zero padding, bias, output frames F·C)
// with a vector tanh in place of the C library's. Returns false, writing
// nothing, for a shape it does not take (Cin != Cout, C > 8, F·C > 2048):
// the caller then runs the kernel.
#include <cstdint>

bool codec_denoiser_fconv3_tanh_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                     int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off);
// tanh of n floats, within 2 units in the last place of tanhf; NaN stays NaN.
void codec_denoiser_tanh_avx2(float* y, const float* x, int32_t n);
