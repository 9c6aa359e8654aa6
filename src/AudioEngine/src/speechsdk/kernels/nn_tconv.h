#pragma once
// Causal time convolutions with full channel mixing, no activation. Included
// by nn_kernels.h; see there for the ring rules and threads.
//
// Frames: input [F][Cin], output [F][Cout], channel innermost. Weights
// W[Cout][K][Cin]; tap 0 multiplies the oldest frame of the window, tap K-1
// the newest; the same weights serve every row. Output frame j (nominal) is
// sum over k, c of W[o][k][c] · in[j + k·D][f][c]; a call computes the
// `steps` newest output frames.
// Lengths: output ring T - (K-1)·D - out_off, input ring T - in_off.
// Degenerate sizes: Cin < 1 (or K < 1) writes zeros (the bias for
// nn_tconv_linear); F < 1 or Cout < 1 writes nothing; steps 0 only reduces
// the output counter.
//
// scratch (fixed-tap kernels): F·7·Cin floats for nn_tconv7, F·5·Cin for
// nn_tconv5, 2·F·3·Cin for nn_tconv3 (F·3·Cin with steps = 1).
#include <cstdint>

void nn_tconv7(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv5(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
// Any number of taps, no scratch.
void nn_tconv(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t K, int32_t D,
              int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off);
// One row per frame, no dilation, bias b[Cout]; output ring T - K + 1 - out_off.
void nn_tconv_linear(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off);

void nn_tconv7_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv5_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv3_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t K,
                   int32_t D, int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off);
void nn_tconv_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
