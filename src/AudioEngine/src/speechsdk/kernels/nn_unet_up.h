#pragma once
// The U-Net decoder blocks. Included by nn_kernels.h; see there for the ring
// rules and threads.
//
// nn_unet_up_f: output frame n, bin g < 2F - 1, channel o =
// ReLU(b[o] + sum over k < 3, c < C1 of W[o][k][c] · skip[n - (2 - k)·D][g][c]
//           + sum over k < 3, c < C2 of W2[o][k][c] · coarse[n - (2 - k)·D][g / 2][c])
// (ReLU: +0 for every sum not above 0, NaN included). Skip ring T - in_off
// frames of (2F - 1)·C1, coarse ring T - in_off frames of F·C2, each read
// from nominal frame T - 2·D - steps through its own counter; output ring
// T - 2·D - out_off frames of (2F - 1)·Cout.
//
// nn_unet_up_tf: the coarse ring runs at half the frame rate (T counts its
// frames, T - in2_off of them, steps / 2 written per call) and is repeated
// twice in time: its position is kept in half frames on a circle of
// 2·(T - in2_off), output step s, tap k reading coarse frame
// ((q + s + k·D) mod 2·L2) / 2 with q = (2·L2 - steps - 2·D + 2·c2) mod 2·L2.
// Skip ring 2T - in_off frames, output ring 2T - 2·D - out_off frames.
//
// Both gather each step's taps into `scratch` ([bin][tap][channel], at least
// max((2F - 1)·3·C1, F·3·C2) floats) and take one dot product per output;
// the coarse term is computed once per coarse bin and added to output bins
// 2j and 2j + 1. `reserved` is never read (callers pass C1).
#include <cstdint>

void nn_unet_up_f(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                  int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, const float* W, const float* W2,
                  const float* b, int32_t D, int32_t Cout, float* scratch);
void nn_unet_up_tf(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                   int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, int32_t in2_off, const float* W,
                   const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch);

void nn_unet_up_f_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                       int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, const float* W,
                       const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch);
void nn_unet_up_tf_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                        int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, int32_t in2_off,
                        const float* W, const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch);

// The twins' broadcast form (few outputs over many bins) reads W and W2
// transposed (nn_bcast_prepack layout: W's block of 3·C1 rows of
// nn_packed_ld(Cout) floats, then W2's of 3·C2 rows). nn_unet_up_packed_floats:
// the block's floats for a call shape, 0 where the twins take the dot form;
// nn_unet_up_pack fills it (only for a shape with a block). The _packed twins
// read such a block (null: they transpose per call on the stack, as the plain
// twins do); same results.
int32_t nn_unet_up_packed_floats(int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t steps);
// nn_unet_up_split_bcast: the wide shapes (C1 or C2 above 64) whose _packed
// twins take the split-chain broadcast form on the block (the skip and the
// coarse sums each with its taps in chains of at most 192 terms, added in
// tap order: within the twin tolerance of the plain twin, which keeps the
// dot form).
// Their block is nn_unet_up_pack_split's (nn_split_prepack layout: W's
// block for the 2F - 1 output bins, then W2's for the F coarse bins at
// 3·C1·nn_packed_ld(Cout)).
bool nn_unet_up_split_bcast(int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t steps);
void nn_unet_up_pack_split(float* wt, const float* W, const float* W2, int32_t F, int32_t C1, int32_t C2,
                           int32_t Cout);
void nn_unet_up_pack(float* wt, const float* W, const float* W2, int32_t C1, int32_t C2, int32_t Cout);
void nn_unet_up_f_avx2_packed(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                              int32_t C2, int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off,
                              const float* W, const float* W2, const float* b, int32_t D, int32_t Cout,
                              float* scratch, const float* wt);
void nn_unet_up_tf_avx2_packed(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                               int32_t C2, int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off,
                               int32_t in2_off, const float* W, const float* W2, const float* b, int32_t D,
                               int32_t Cout, float* scratch, const float* wt);
