#pragma once
// Element-wise, upsampling and reshaping operators without weights. Included
// by nn_kernels.h; see there for the ring rules and threads.
//
// Frames [F][C] (channel innermost); one output frame per input frame,
// output ring T - out_off, input ring T - in_off, the `steps` newest input
// frames read; a second input (in2) is read at the slots found for `in`
// (same ring length, written in step). Both forms give the same bits for
// every input other than NaN.
//
// nn_clip_max: out = x < ceiling ? x : ceiling (the integer ceiling as float).
// nn_add_leaky_relu: y = in + in2; out = y · (y < 0 ? slope : 1).
// nn_mul: out = in · in2.
// nn_transpose: frames [A][B] to [B][A].
// nn_channel_shuffle: in every row, input channel i·group_size + j becomes
//   output channel j·groups + i (C = groups · group_size); `reserved` is not
//   read.
// nn_fupsample2_concat: input row f < F - 1 to output rows 2f and 2f + 1, row
//   F - 1 to row 2F - 2; output rows of ch_off + C channels, the C values at
//   channels ch_off.., the left ones untouched. The output slots are found as
//   a second writer finds them (nn_ring_rewrite_pos).
// nn_upsample2_concat: the same rows, and each of the M = steps / 2 newest
//   frames of a plain input to two output frames (output ring 2T - out_off;
//   `steps` counts output frames; an odd last one is not written).
#include <cstdint>

void nn_clip_max(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t ceiling, int32_t steps,
                 int32_t out_off, int32_t in_off);
void nn_add_leaky_relu(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
                       int32_t out_off, int32_t in_off, float slope);
void nn_mul(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
            int32_t out_off, int32_t in_off);
void nn_transpose(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps, int32_t out_off,
                  int32_t in_off);
void nn_channel_shuffle(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off, int32_t reserved, int32_t groups, int32_t group_size);
void nn_fupsample2_concat(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                          int32_t reserved, int32_t ch_off, int32_t out_off, int32_t in_off);
void nn_upsample2_concat(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t reserved,
                         int32_t ch_off, int32_t out_off, int32_t in_off);

void nn_clip_max_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t ceiling, int32_t steps,
                      int32_t out_off, int32_t in_off);
void nn_add_leaky_relu_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C,
                            int32_t steps, int32_t out_off, int32_t in_off, float slope);
void nn_mul_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
                 int32_t out_off, int32_t in_off);
void nn_transpose_avx2(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps, int32_t out_off,
                       int32_t in_off);
void nn_channel_shuffle_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                             int32_t out_off, int32_t in_off, int32_t reserved, int32_t groups, int32_t group_size);
void nn_fupsample2_concat_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                               int32_t reserved, int32_t ch_off, int32_t out_off, int32_t in_off);
void nn_upsample2_concat_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                              int32_t reserved, int32_t ch_off, int32_t out_off, int32_t in_off);
