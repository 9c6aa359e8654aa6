#pragma once
// The grouped 3-tap frequency convolution with ReLU. Included by
// nn_kernels.h; see there for the ring rules and threads.
//
// nn_gfconv3_relu: G groups, Gi = Cin / G inputs and Go = Cout / G outputs
// each; output channel o = g·Go + j of bin f = ReLU(b[o] + sum over k < 3
// with 0 <= f + k - 1 < F, i < Gi of W[o][k][i] · x[f + k - 1][g·Gi + i])
// (+0 for every sum not above 0, NaN included). Input ring T - in_off frames
// of F·Cin read from nominal frame T - steps; output ring T - out_off frames
// of F·(Cout + extra), channels Cout.. left as they are.
//
// Paths, chosen by Gi once per call: Gi = 3, 4, 8, 12 and 24 sweep the bins
// once per pair of outputs of a group, four lanes wide, loading each input
// slice once per pair and never touching `scratch` (in the twin as well:
// 128-bit vectors, the narrow path); every other Gi copies each bin's
// in-range window into `scratch` (3·Gi floats) and takes one dot product per
// output (the twin's wide path, eight lanes). The twin puts every output in
// its own lane instead where 2 to 4 groups of at most 8 inputs give at most
// 8 outputs (one chain per output, `scratch` untouched; over two vectors
// where 2 to 4 groups of at most 7 inputs give 9 to 16 outputs), and groups of 8 to
// 64 inputs and four or more outputs the broadcast form where
// nn_gfconv3_packed_floats is not 0: per group, the outputs in the lanes and each input broadcast, every
// output one chain (the bias, then the terms in tap, channel order; taps past
// the band read a zero row), `scratch` untouched. Its block is each group's
// 3·Gi rows transposed (nn_bcast_prepack layout, groups in order);
// nn_gfconv3_relu_avx2_packed reads it prepacked (nullptr: made on the stack
// per call, the same values); the plain twin takes the form from 16 bins a
// call (F·steps), where the per-call transpose repays.
#include <cstdint>

void nn_gfconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                     float* scratch);
void nn_gfconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, float* scratch);

void nn_gfconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t extra, float* scratch, const float* wt);
int32_t nn_gfconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t G, int32_t steps);
void nn_gfconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout, int32_t G);

// Which path nn_gfconv3_relu and its twin take for a group width.
enum class nn_gfconv3_path { narrow, general };
nn_gfconv3_path nn_gfconv3_relu_path(int32_t Gi);
// The narrow width's place in (3, 4, 8, 12, 24), -1 for the general path.
int32_t nn_gfconv3_narrow_index(int32_t Gi);
