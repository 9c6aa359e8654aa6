#pragma once
// Depthwise causal time convolutions (K = 3, 5, 7) and the transposed time
// convolution. No bias, no activation. Included by nn_kernels.h; see there
// for the ring rules and threads.
//
// Depthwise: frames [F][C]; weights W[C][K] (channel c's taps contiguous,
// tap 0 the oldest frame); out[j][f][c] = sum over k of W[c][k] ·
// in[j + k·D][f][c]. Output ring T - (K-1)·D - out_off, input ring
// T - in_off. scratch: K·C floats, overwritten with the taps tap-major
// (portable form always, the twin only when F != 1).
//
// Transposed: K output frames per input frame at stride S (K = S at every
// use); weights W[Cout][K][Cin]; `steps` counts output frames and a call
// consumes M = steps / S input frames: out[i·S + k][co] = sum over ci of
// W[co][k][ci] · in[i][ci]. Output ring S·T - out_off, input ring
// T - in_off; output frames from M·S on are not written, nor frames past
// `steps` when K > S. Ring lengths above `steps` follow the ring rule
// (nominal input frames T - M .. T - 1 to output frames S·T - steps ..).
#include <cstdint>

void nn_tconv3_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv5_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv7_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv_transpose(float* out, const float* in, const float* W, int32_t T, int32_t Cin, int32_t Cout, int32_t S,
                        int32_t K, int32_t steps, int32_t out_off, int32_t in_off);

void nn_tconv3_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv5_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv7_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_tconv_transpose_avx2(float* out, const float* in, const float* W, int32_t T, int32_t Cin, int32_t Cout,
                             int32_t S, int32_t K, int32_t steps, int32_t out_off, int32_t in_off);

// The depthwise twins' taps tap-major (wt[k·C + c] = W[c·K + k], the layout
// they otherwise write into scratch per call), prepacked once per table:
// nn_tconv_dw_packed_floats gives the block's floats (0 for C < 1),
// nn_tconv_dw_pack fills it. The _packed twins read such a block and leave
// scratch untouched (null: as the plain twins); same results.
int32_t nn_tconv_dw_packed_floats(int32_t C, int32_t K);
void nn_tconv_dw_pack(float* wt, const float* W, int32_t C, int32_t K);
void nn_tconv3_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt);
void nn_tconv5_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt);
void nn_tconv7_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt);
