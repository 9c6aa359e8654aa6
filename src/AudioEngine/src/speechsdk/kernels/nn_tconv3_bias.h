#pragma once
// Causal 3-tap time convolutions with bias at every row of a time x
// frequency ring: dense with ReLU (dilated, optional wide output frame),
// leaky ReLU or no activation (dilation 1), and grouped with ReLU. Included
// by nn_kernels.h; see there for the ring rules and threads.
//
// Nominal output frame j reads input frames j, j + D, j + 2·D (taps 0, 1,
// 2: tap 2 is the newest). W[Cout][3][Cin_g] with Cin_g = Cin / G (G = 1
// for the dense kernels); output channel o = g·Cout_g + j reads input
// channels g·Cin_g .. g·Cin_g + Cin_g - 1 only. For every row f:
//   v = b[o] + sum over k, c of W[o][k][c] · x_k[f][g·Cin_g + c]
// ReLU stores v > 0 ? v : +0 (NaN and -0 give +0); leaky v · (v < 0 ? slope
// : 1); linear v. Output ring T - 2·D - out_off frames of F·(Cout + extra)
// (channels Cout.. of each row are left as they are), input ring
// T - in_off frames of F·Cin read from nominal frame N_out - steps.
//
// Paths (the same function, other summation orders):
//  - nn_tconv3_relu: Cin a multiple of 4 and Cin·Cout < 2048 go to
//    nn_gtconv3_relu_generic with G = 1 (scratch unused); every other shape
//    gathers each bin's window into scratch (F·3·Cin floats).
//  - nn_gtconv3_relu: Cin_g of 2, 3, 7, 9 and 17 have their own unrolled
//    paths reading the ring in place, other multiples of 4 go to
//    nn_gtconv3_relu_generic, the rest to nn_gtconv3_relu_tiled (scratch
//    F·3·Cin_g floats).
//  - The twins: dense forms gather into scratch (F·3·Cin floats); the
//    grouped twin reads groups of Cin_g <= 8 in place with one masked vector
//    per tap (its own lane order) and gathers wider groups (F·3·Cin_g).
//    Where G·ceil8(Cout_g) <= F and Cout_g > 4 they keep the transposed
//    weights in scratch instead and sum each output as one chain (bias,
//    then the terms in order), outputs in the lanes; narrow groups of two
//    outputs or more, and wide ones of more than four, do the same with the
//    weights on the stack (scratch untouched) where the block takes at most
//    4096 floats and F·steps >= 8, and narrow bands (F < 16) of groups of 9
//    to 64 inputs and 16 outputs or more likewise (a group's block at most
//    4096 floats: the plain twin packs a group at a time on the stack where
//    the whole block does not fit). Where all outputs fit one vector
//    (nn_gtconv3_lanes), each output takes the same chain in its own lane,
//    all groups in one pass.
//  - nn_gtconv3_relu_generic (Cin_g a multiple of 4, reads in place) and
//    nn_gtconv3_relu_tiled are portable only: no twin calls them.
// tconv3_leaky/linear: scratch F·3·Cin floats in both forms.
// Degenerate sizes: steps < 1 writes no frame (the output counter is still
// reduced); F < 1 or Cout < 1 write nothing.
#include <cstdint>

void nn_tconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                    float* scratch);
void nn_tconv3_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch, float slope);
void nn_tconv3_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch);
void nn_gtconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                     int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                     int32_t extra, float* scratch);
void nn_gtconv3_relu_generic(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                             int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                             int32_t extra);
void nn_gtconv3_relu_tiled(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                           int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                           int32_t extra, float* scratch);

void nn_tconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                         float* scratch);
// The broadcast forms' transposed weights, prepacked once per table
// (nn_bcast_prepack layout). nn_tconv3_bcast_chunk: the outputs per
// broadcast pass of the dense twins (0: they gather instead; chunks after
// the first start chunk·3·Cin floats apart in the packed block);
// *_packed_floats: the block's floats for a call shape (0: no broadcast
// form there); *_pack fills it (only for a shape with a block). The
// _packed twins read such a block (null: they transpose per call, as the
// plain twins do); same results.
int32_t nn_tconv3_bcast_chunk(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
int32_t nn_tconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
void nn_tconv3_pack(float* wt, const float* W, int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
// The bins-in-lanes form (nn_lanes_inl.h) of the dense ReLU twin's wide
// broadcast shapes: nn_tconv3_lanes_floats gives its block's floats (0: not
// taken there; taken only where the broadcast form is, with the same bits),
// nn_tconv3_lanes_pack fills it, nn_tconv3_relu_avx2_lanes reads it (never
// null; scratch untouched).
int32_t nn_tconv3_lanes_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
void nn_tconv3_lanes_pack(float* wb, const float* W, int32_t Cin, int32_t Cout);
void nn_tconv3_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                               int32_t in_off, int32_t extra, float* scratch, const float* wb);
// nn_gtconv3_lanes: G of 2 to 4, Cout <= 8 and Cin_g <= 8 (the one-vector
// form; its block is 3·Cin_g rows of 8 lanes).
bool nn_gtconv3_lanes(int32_t Cin, int32_t Cout, int32_t G);
// nn_gtconv3_pairs: 3 or 4 groups of 4 outputs, Cin_g <= 8 (two groups a
// vector; the block is one [3·Cin_g][8] block per pair, same chains as the
// per-group broadcast form).
bool nn_gtconv3_pairs(int32_t Cin, int32_t Cout, int32_t G);
int32_t nn_gtconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t G, int32_t steps);
void nn_gtconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout, int32_t G);
void nn_tconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                int32_t in_off, int32_t extra, float* scratch, const float* wt);
void nn_gtconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t D, int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t extra, float* scratch, const float* wt);
void nn_tconv3_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                          const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                          float slope);
// nn_tconv3_leaky_avx2 reading a block of nn_tconv3_pack (same shapes).
void nn_tconv3_leaky_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                 float* scratch, float slope, const float* wt);
void nn_tconv3_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                           float* scratch);
void nn_gtconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                          int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, float* scratch);
