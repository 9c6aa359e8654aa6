#pragma once
// The 3-tap frequency convolutions of the spectral U-Nets. Included by
// nn_kernels.h; see there for the ring rules and threads.
//
// nn_fconv3_relu / nn_fconv3_tanh: per frame, output bin f, channel o =
// b[o] + sum over k < 3, c < Cin of W[o][k][c] · x[f + k - 1][c], bins -1
// and F zero (tap 0 the bin below, tap 1 the bin itself, tap 2 the bin
// above). ReLU stores +0 for every sum not above 0 (NaN and -0 included) and
// leaves channels Cout.. of each row to another writer; the tanh form stores
// the sums, then maps every float of the output frame, extra channels
// included (tanhf in the portable form, the inline approximation in the
// twin, within 3e-7 of tanh). Input ring T - in_off frames of F·Cin read
// from nominal frame T - steps; output ring T - out_off frames of
// F·(Cout + extra). The portable ReLU form sweeps the bins once per pair of
// output channels for Cin = 4, 32 and 48 (each input bin loaded once per
// pair); every other Cin, and the tanh form, take one contiguous window dot
// product per output. Any F >= 1.
#include <cstdint>

void nn_fconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv3_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);

void nn_fconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv3_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);

// The twins' broadcast form (few outputs over many bins) reads the [Cout][3·Cin]
// rows prepacked by nn_bcast_prepack. nn_fconv3_packed_floats: the block's
// floats for a call shape, 0 where the twins take the dot form;
// nn_fconv3_pack fills it (only for a shape with a block). The _packed
// twins read such a block (null: they transpose per call on the stack, as
// the plain twins do); same results.
int32_t nn_fconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
void nn_fconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout);
// The bins-in-lanes form (nn_lanes_inl.h) of the broadcast form's wide
// shapes: many bins, few outputs. nn_fconv3_lanes_floats: its block's
// floats for a call shape (0: not taken there; taken only where the
// broadcast form is, with the same bits); nn_fconv3_lanes_pack fills it;
// the _lanes twins read it (never null).
int32_t nn_fconv3_lanes_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps);
void nn_fconv3_lanes_pack(float* wb, const float* W, int32_t Cin, int32_t Cout);
void nn_fconv3_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t extra, const float* wb);
void nn_fconv3_tanh_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t extra, const float* wb);
void nn_fconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt);
void nn_fconv3_tanh_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt);

// Which path the portable nn_fconv3_relu takes for Cin (tests and benchmarks).
enum class nn_fconv3_path { sweep, general };
nn_fconv3_path nn_fconv3_relu_path(int32_t Cin);
