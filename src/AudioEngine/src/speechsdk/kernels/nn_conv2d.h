#pragma once
// Two-dimensional depthwise-separable kernels over time x frequency, all
// ending in ReLU6 (min(max(v, 0), 6), so a NaN sum stores 0). Included by
// nn_kernels.h; see there for the ring rules and threads.
//
// Frames [F][C] (channel innermost). 3x3 weights W[o][kt][kf]: kt = 0 the
// oldest of the three input frames, kf = 0 the lowest bin of the window;
// output bin fo reads bins fo·Sf .. fo·Sf + 2 (valid, unpadded).
//
// nn_conv2d_relu6: one-channel frames of F floats in a flat block read from
//   frame 0 (Cin and in_off are not read); output ring (T - 3)/St + 1 -
//   out_off frames of F_out·Cout, F_out = (F - 3)/Sf + 1.
// nn_dwconv2d_strided_relu6 / nn_dwconv2d_relu6 (strides 1): depthwise
//   W[C][3][3]; input ring T - in_off, output ring (T - 3)/St + 1 - out_off
//   frames of F_out·C.
// nn_dwconv_t3_relu6: depthwise 3 taps over time W[C][3], every bin alone;
//   output ring T - 2 - out_off.
// nn_affine_relu6: scale[c]·x + shift[c]; output ring T - out_off.
// nn_pwconv_relu6: b[o] + W[o][·]·x[f][·] (W[Cout][Cin]); output ring
//   T - out_off frames of F·Cout.
// scratch is accepted and left untouched.
#include <cstdint>

void nn_conv2d_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t St,
                     int32_t Sf, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                     float* scratch);
void nn_dwconv2d_strided_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                               int32_t St, int32_t Sf, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               float* scratch);
void nn_dwconv2d_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, const float* b,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_dwconv_t3_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, const float* b,
                        int32_t steps, int32_t out_off, int32_t in_off);
void nn_affine_relu6(float* out, const float* in, const float* scale, int32_t T, int32_t F, int32_t C,
                     const float* shift, int32_t steps, int32_t out_off, int32_t in_off);
void nn_pwconv_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off);

void nn_conv2d_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t St,
                          int32_t Sf, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          float* scratch);
void nn_dwconv2d_strided_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                                    int32_t St, int32_t Sf, const float* b, int32_t steps, int32_t out_off,
                                    int32_t in_off, float* scratch);
void nn_dwconv2d_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                            const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_dwconv_t3_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                             const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_affine_relu6_avx2(float* out, const float* in, const float* scale, int32_t T, int32_t F, int32_t C,
                          const float* shift, int32_t steps, int32_t out_off, int32_t in_off);
void nn_pwconv_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
