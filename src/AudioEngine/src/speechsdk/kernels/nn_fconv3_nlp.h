#pragma once
// 3-tap frequency convolutions of the residual-echo network: same padding
// (bins -1 and F read as zero), bias, then leaky ReLU or nothing; a strided
// member for the encoder's downsampling and a member that starts every
// output from one scalar bias (the decoder's one-channel gating maps).
// Included by nn_kernels.h; see there for the ring rules and threads.
//
// W[Cout][3][Cin]; tap k multiplies input bin S·g + k - 1 for output bin g
// (S = 1 but for the strided member). Output bins: F, or F / S for the
// strided member (input bins past S·(F / S - 1) + 1 are read by no output).
// One output frame per input frame: output ring T - out_off frames of
// F_out·Cout, input ring T - in_off frames of F·Cin, the `steps` newest
// input frames read. Leaky: v · (v < 0 ? slope : 1).
// Degenerate sizes: steps, F_out or Cout < 1 write nothing (the output
// counter is still reduced); F = 1 reads the centre tap alone.
#include <cstdint>

// The scalar biases of the network's four gating maps (176, 88, 44 and 22
// bins, in that order).
extern const float nn_fconv_scalar_bias_values[4];

void nn_fconv3_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off, float slope);
void nn_fconv3_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_fconv3_strided_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                             int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                             float slope);
void nn_fconv_scalar_bias(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                          int32_t steps, int32_t out_off, int32_t in_off, float b0);

void nn_fconv3_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, float slope);
void nn_fconv3_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_fconv3_strided_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                  int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                  int32_t in_off, float slope);
void nn_fconv_scalar_bias_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float b0);
