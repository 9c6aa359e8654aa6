#pragma once
// 1-D convolutions over rings of channel vectors (one row per frame): the
// dense convolutions with bias and ReLU, and the depthwise ones (no bias, no
// activation) that the residual blocks run as their shortcut over the same
// input ring with the same geometry. Included by nn_kernels.h; see there for
// the ring rules and threads.
//
// Dense: W[Cout][K][Cin], tap 0 the oldest frame of a window; nominal output
// frame j = ReLU(b[o] + sum over k, c of W[o][k][c] · in[j·S + k·D][c]), +0
// for a sum that is not above 0 (NaN and -0 included).
// Depthwise: W[C][K]; out[j][c] = sum over k of W[c][k] · in[j·S + k·D][c].
// Lengths: N_out = (T - (K - 1)·D - 1) / S + 1 (truncating), output ring
// N_out - out_off, input ring T - in_off; a call writes the `steps` newest
// outputs, its first window starting at nominal frame (N_out - steps)·S.
// Members without S or D have S = 1 or D = 1. With S > 1 the frames after
// the last full window are first read by a later call.
// Degenerate sizes: steps < 1 writes no frame (the output counter is still
// reduced); Cout < 1 (C < 1) writes nothing.
#include <cstdint>

void nn_conv1d_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_strided_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                            int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_dilated_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t D,
                            int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_strided_dilated_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                    int32_t S, int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                    int32_t in_off);

void nn_conv1d_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                         const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_strided_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                 int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off);
void nn_conv1d_dilated_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                 int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off);
void nn_conv1d_strided_dilated_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                         int32_t Cin, int32_t S, int32_t D, int32_t Cout, const float* b,
                                         int32_t steps, int32_t out_off, int32_t in_off);

void nn_conv1d_dw(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                  int32_t out_off, int32_t in_off);
void nn_conv1d_dw_strided(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                          int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_dw_dilated(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t D,
                          int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_dw_strided_dilated(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                  int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off);

void nn_conv1d_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                       int32_t out_off, int32_t in_off);
void nn_conv1d_dw_strided_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t S, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_dw_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t D, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_dw_strided_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                       int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off);

// The depthwise twins' weights tap-major, each tap's C channels padded with
// zeros to nn_packed_ld(C) (wt[k·ld + c] = W[c·K + k]), prepacked once per
// table: nn_conv1d_dw_packed_floats gives the block's floats (0 for C < 1
// or K < 1), nn_conv1d_dw_pack fills it. The _packed twins load one vector
// per tap from it instead of transposing or gathering (null: as the plain
// twins); same results.
int32_t nn_conv1d_dw_packed_floats(int32_t K, int32_t C);
void nn_conv1d_dw_pack(float* wt, const float* W, int32_t K, int32_t C);
void nn_conv1d_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                              int32_t steps, int32_t out_off, int32_t in_off, const float* wt);
void nn_conv1d_dw_strided_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t S, int32_t steps, int32_t out_off, int32_t in_off, const float* wt);
void nn_conv1d_dw_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t D, int32_t steps, int32_t out_off, int32_t in_off, const float* wt);
void nn_conv1d_dw_strided_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                              int32_t C, int32_t S, int32_t D, int32_t steps, int32_t out_off,
                                              int32_t in_off, const float* wt);

// The dense twins' broadcast form: output channels in the lanes, each
// window term broadcast, so every output is one fused chain (the bias, then
// the terms in order, tap by tap); frames and outputs blocked to twelve sums
// in registers. It reads the weights transposed, wt[(k·Cin + c)·ld + o] =
// W[o][k][c] with ld = nn_packed_ld(Cout) and padding lanes zero, packed
// once per table: nn_conv1d_packed_floats gives the block's floats, 0 where
// the form does not pay or fit (Cout < 8: idle lanes; K > 16), and then (or
// with wt null) the _packed twins run as the plain ones.
constexpr int32_t kNnConv1dPackedMaxTaps = 16;
constexpr int32_t nn_conv1d_packed_floats(int32_t K, int32_t Cin, int32_t Cout) {
    return Cout >= 8 && Cin >= 1 && K >= 1 && K <= kNnConv1dPackedMaxTaps ? K * Cin * ((Cout + 7) & ~7) : 0;
}
void nn_conv1d_pack(float* wt, const float* W, int32_t K, int32_t Cin, int32_t Cout);
void nn_conv1d_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                const float* wt);
void nn_conv1d_strided_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                        int32_t Cin, int32_t S, int32_t Cout, const float* b, int32_t steps,
                                        int32_t out_off, int32_t in_off, const float* wt);

// The dense twins' lane form for narrow layers (few input channels, fewer
// than 8 outputs, many frames: the strided stems of the waveform networks):
// frames in the lanes, the window's input first split into one run per
// channel and stride phase, each weight broadcast, so every output is one
// fused chain (the bias, then the terms in order, tap by tap), the packed
// broadcast form's order. Reads W as it lies; no packing. Runs where
// nn_conv1d_lanes_fit holds (undilated), else as the plain twins. Three or
// four outputs take four weight broadcasts per two input vectors, so there
// it pays only over short windows (K·Cin up to 64), where the dot form's
// masked tails and lane sums weigh most.
constexpr int32_t kNnConv1dLanesMaxFloats = 2048;
constexpr bool nn_conv1d_lanes_fit(int32_t K, int32_t Cin, int32_t S, int32_t Cout, int32_t steps) {
    return K >= 1 && Cin >= 1 && S >= 1 && Cout >= 1 && (Cout <= 2 || (Cout <= 4 && K * Cin <= 64)) &&
           steps >= 8 && Cin * S <= 8 &&
           static_cast<int64_t>(Cin) * S * (((steps + 7) & ~7) + (K - 1) / S + 1) <= kNnConv1dLanesMaxFloats;
}
void nn_conv1d_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_conv1d_strided_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                       int32_t Cin, int32_t S, int32_t Cout, const float* b, int32_t steps,
                                       int32_t out_off, int32_t in_off);
