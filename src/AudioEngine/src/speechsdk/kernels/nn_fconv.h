#pragma once
// The learned analysis filterbank and the 5-tap frequency convolutions.
// Included by nn_kernels.h; see there for the ring rules and threads.
//
// nn_signal_conv: Cout filters W[Cout][K] at a hop of S samples over a flat
// sample buffer read from its start ((steps - 1)·S + K samples, no counter):
// out frame s, filter o = sum over k of W[o][k] · in[s·S + k]. Output ring
// (T - K)/S + 1 - out_off frames of Cout floats.
//
// nn_fconv5_relu / nn_fconv5_tanh: per frame, output bin f, channel o =
// b[o] + sum over k < 5, c of W[o][k][c] · x[f + k - 2][c], bins outside
// 0..F-1 zero; ReLU stores +0 for every sum not above 0 (NaN and -0
// included); the tanh form then maps every float of the output frame, extra
// channels included (tanhf in the portable form, the inline approximation
// in the twin). Input ring T - in_off frames of F·Cin, output ring
// T - out_off frames of F·(Cout + extra) with channels Cout.. of each row
// left to another writer.
#include <cstdint>

void nn_signal_conv(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                    int32_t steps, int32_t out_off);
void nn_fconv5_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv5_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);

void nn_signal_conv_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                         int32_t steps, int32_t out_off);
void nn_fconv5_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv5_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);

// The twins' broadcast form of the 5-tap convolutions (outputs in the lanes,
// each output's taps in chains of at most 192 terms, added in tap order;
// nn_bcast_split_rows in nn_avx2_inl.h) reads the [Cout][5·Cin]
// rows prepacked by nn_split_prepack. nn_fconv5_packed_floats: the block's
// floats for a call shape, 0 where the twins keep the dot form;
// nn_fconv5_pack fills it (only for a shape with a block). The _packed
// twins take the broadcast form on such a block and the dot form on null
// (as the plain twins do); within the twin tolerance of each other.
// Shapes of few outputs over many bins (nn_fconv5_lanes nonzero) take the
// bins-in-lanes form instead (nn_lanes_inl.h; nn_lanes_pack's block of the
// [Cout][5·Cin] rows), whose chain per output is the broadcast form's.
int32_t nn_fconv5_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
int32_t nn_fconv5_lanes(int32_t F, int32_t Cin, int32_t Cout);
void nn_fconv5_pack(float* wt, const float* W, int32_t F, int32_t Cin, int32_t Cout);
void nn_fconv5_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt);
void nn_fconv5_tanh_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt);
