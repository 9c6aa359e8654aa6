#pragma once
// A small network through the kernel-table rows that the shipped networks
// so far do not use (5-tap frequency convolutions, the fixed- and any-tap
// time convolutions, the depthwise ones, sigmoid, product, leaky sum, clip,
// shuffle, transpose, the two upsamplers, the transposed convolution, the
// learned filterbank and a many-tap dense layer; two writers of one frame's
// channel slices), so the PyTorch mirror's
// functions for them are checked against both forms by a parity fixture
// before a network needs them. Not a model: no record, no frame steps;
// zero construction; the output is the last layer's region.
//
// Rates: 2 frames of 6 bins x 4 channels in per call; 4 frames after the
// time upsampler, 24 samples after the transposed convolution, 7 filterbank frames.
//
// parity_zoo1d below does the same for the rows that no layer table runs
// (the residual-echo network's kernels, whose pass is code, and the 1-D
// convolution family, whose networks have their own runner).
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_layer_rows.h"
#include "speechsdk/models/frame/nn_net.h"

namespace parity_zoo {

enum : int16_t {
    R1, R2, R3, R4, R5, R6, R7, P8, P9, P10, P11, P12, P13, P14, P15, Q, P16, P17, P18, R19, P20, Scratch, kRegions
};

constexpr nn_region kRegionTable[kRegions] = {
    {"R1", 6, 36},  {"R2", 6, 24},  {"R3", 8, 24},  {"R4", 5, 24},  {"R5", 4, 24},  {"R6", 10, 24}, {"R7", 8, 24},
    {"P8", 2, 24},  {"P9", 2, 24},  {"P10", 2, 24}, {"P11", 2, 24}, {"P12", 2, 24}, {"P13", 2, 24}, {"P14", 2, 24},
    {"P15", 2, 24}, {"Q", 2, 42},   {"P16", 2, 56}, {"P17", 4, 104}, {"P18", 24, 1},  {"R19", 9, 2},  {"P20", 7, 2},  {"scratch", 1, 256},
};

constexpr int32_t kT = 64;

// A layer of `steps` frames per call whose input ring holds Lin frames and
// output ring Lout, `span` the frames its window reaches back.
constexpr nn_layer Z(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t Lin,
                     int32_t Lout, int32_t span, int32_t steps = 2) {
    nn_layer l{};
    l.kernel = k;
    l.in = in;
    l.out = out;
    l.F = F;
    l.Cin = Cin;
    l.Cout = Cout;
    l.T = kT;
    l.steps = steps;
    l.in_off = kT - Lin;
    l.out_off = kT - span - Lout;
    return l;
}
constexpr nn_layer With(nn_layer l, int32_t dil, int32_t K, int16_t in2, int32_t param, float slope) {
    l.dil = dil;
    l.K = K;
    l.in2 = in2;
    l.param = param;
    l.slope = slope;
    return l;
}
// A wide output frame: Cout channels of Cout + extra, the rest another
// layer's.
constexpr nn_layer Wide(nn_layer l, int32_t extra) {
    l.extra = extra;
    return l;
}
// Output rings at a multiple `rate` of the input's frame rate.
constexpr nn_layer Up(nn_layer l, int32_t rate, int32_t Lout) {
    l.out_off = rate * kT - Lout;
    return l;
}

// The filterbank reads a flat block from its start; its output ring holds
// (T - K) / hop + 1 - out_off frames.
constexpr nn_layer Filterbank(nn_layer l) {
    l.out_off = (l.T - l.K) / l.param + 1 - 9;
    l.in_off = 0;
    return l;
}

using K = nn_kernel;
constexpr nn_layer kLayers[] = {
    Z(K::kFconv5Relu, kNnInput, R1, 6, 4, 6, 2, 6, 0),                    // 1
    Z(K::kTconv5, R1, R2, 6, 6, 4, 6, 6, 4),                              // 2
    With(Z(K::kTconv3, R2, R3, 6, 4, 4, 6, 8, 4), 2, 0, kNnNone, 0, 0),   // 3  dilation 2
    Z(K::kTconv7, R3, R4, 6, 4, 4, 8, 5, 6),                              // 4
    With(Z(K::kTconv, R4, R5, 6, 4, 4, 5, 4, 3), 1, 4, kNnNone, 0, 0),    // 5  K = 4
    Z(K::kTconv3Dw, R5, R6, 6, 4, 4, 4, 10, 2),                           // 6
    With(Z(K::kTconv5Dw, R6, R7, 6, 4, 4, 10, 8, 8), 2, 0, kNnNone, 0, 0),  // 7  dilation 2
    Z(K::kTconv7Dw, R7, P8, 6, 4, 4, 8, 2, 6),                            // 8
    Z(K::kSigmoid, P8, P9, 6, 4, 4, 2, 2, 0),                             // 9
    With(Z(K::kMul, P9, P10, 6, 4, 4, 2, 2, 0), 1, 0, P8, 0, 0),          // 10
    With(Z(K::kAddLeakyRelu, P10, P11, 6, 4, 4, 2, 2, 0), 1, 0, P9, 0, 0.1f),  // 11
    With(Z(K::kClipMax, P11, P12, 6, 4, 4, 2, 2, 0), 1, 0, kNnNone, 1, 0),     // 12 ceiling 1
    Z(K::kFconv5Tanh, P12, P13, 6, 4, 4, 2, 2, 0),                        // 13
    Z(K::kTranspose, P13, P14, 6, 4, 4, 2, 2, 0),                         // 14 [6][4] to [4][6]
    With(Z(K::kChannelShuffle, P14, P15, 4, 6, 6, 2, 2, 0), 1, 0, kNnNone, 2, 0),  // 15 two groups of 3
    Z(K::kFupsample2Concat, P15, Q, 4, 6, 6, 2, 2, 0),                    // 16 4 to 7 rows
    Wide(Z(K::kFconv5Relu, Q, P16, 7, 6, 2, 2, 2, 0), 6),                 // 17 channels 0, 1 of 8
    With(Z(K::kFupsample2Concat, P15, P16, 4, 6, 6, 2, 2, 0), 1, 0, kNnNone, 2, 0),  // 18 channels 2..7
    Up(Z(K::kUpsample2Concat, P16, P17, 7, 8, 8, 2, 4, 0, 4), 2, 4),      // 19 7 to 13 rows, 2 to 4 frames
    Up(With(Z(K::kTconvTranspose, P17, P18, 1, 104, 1, 4, 24, 0, 24), 1, 6, kNnNone, 6, 0), 6, 24),  // 20 hop 6
    Filterbank(With(Z(K::kSignalConv, P18, R19, 1, 1, 2, 24, 9, 0, 7), 1, 6, kNnNone, 3, 0)),  // 21 K 6, hop 3
    With(Z(K::kTconvLinear, R19, P20, 1, 2, 2, 9, 7, 2, 7), 1, 3, kNnNone, 0, 0),  // 22 K 3
};

constexpr int32_t kLayerCount = static_cast<int32_t>(sizeof kLayers / sizeof kLayers[0]);

template <size_t N>
int32_t RegionBytes(const nn_region (&regions)[N]) {
    int32_t n = 0;
    for (const nn_region& r : regions) n += nn_region_floats(r);
    return n * 4;
}

// A zoo as a network: 2 input frames of 24 per call, no split, zero
// construction, the last region as its output.
template <size_t R, size_t L>
constexpr nn_net ZooNet(const char* name, const nn_region (&regions)[R], const nn_layer (&layers)[L], int16_t scratch,
                        const char* descriptor) {
    return {name, regions, static_cast<int32_t>(R), layers, static_cast<int32_t>(L), static_cast<int32_t>(L), 2, 24,
            scratch, nn_block_order::kWeightsFirst, {nn_tail_copy_last, nn_tail_copy_last_avx2}, nullptr, descriptor};
}

inline int32_t StateBytes() { return RegionBytes(kRegionTable); }

inline nn_network& Network() {
    static const nn_net net =
        ZooNet("parity_zoo", kRegionTable, kLayers, Scratch, NN_DESCRIPTOR("parity_zoo", "kernel-zoo", 1));
    static nn_network network{&net, nullptr};
    return network;
}

constexpr int32_t kInputFloats = 2 * 24;
constexpr int32_t kOutputFloats = 7 * 2;

}  // namespace parity_zoo

// The rows no layer table runs: the residual-echo network's 3-tap leaky,
// linear, strided and scalar-bias convolutions, its gate product and bin
// doubling, then the 1-D convolutions (dense, strided, depthwise, strided
// depthwise) over frames of channel vectors, joined by a leaky sum. The
// same 2 frames of 6 x 4 in per call as the zoo; 8 values out per call
// (the last region).
namespace parity_zoo1d {

enum : int16_t { R1, R2, P3, P4, P5, P6, P7, R8, R9, R10, P11, P12, P13, Scratch, kRegions };

constexpr nn_region kRegionTable[kRegions] = {
    {"R1", 4, 24}, {"R2", 4, 24}, {"P3", 2, 36}, {"P4", 2, 12}, {"P5", 2, 3},  {"P6", 2, 12},  {"P7", 2, 24},
    {"R8", 4, 12}, {"R9", 4, 8},  {"R10", 3, 8}, {"P11", 1, 8}, {"P12", 1, 8}, {"P13", 1, 8}, {"scratch", 1, 256},
};

constexpr int32_t kT = 64;

// One row with its offsets as the kernel's geometry takes them.
constexpr nn_layer Row(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t steps,
                       int32_t out_off, int32_t in_off) {
    return nn_rows::Fc(k, in, out, F, Cin, Cout, kT, steps, out_off, in_off);
}
// The extras of a row: K taps at time stride st (the 1-D rows: F 1,
// frames of Cin), frequency stride sf, a second input, the float argument.
constexpr nn_layer X(nn_layer l, int32_t K, int32_t st, int32_t sf, int16_t in2, int32_t in2_off, float slope) {
    l.K = K;
    l.st = st;
    l.sf = sf;
    l.in2 = in2;
    l.in2_off = in2_off;
    l.slope = slope;
    return l;
}

using K = nn_kernel;
constexpr nn_layer kLayers[] = {
    X(Row(K::kFconv3Leaky, kNnInput, R1, 6, 4, 4, 2, 60, 62), 0, 1, 1, kNnNone, 0, 0.1f),     // 1  into a 4-frame ring
    X(Row(K::kTconv3Leaky, R1, R2, 6, 4, 4, 2, 58, 60), 0, 1, 1, kNnNone, 0, 0.2f),           // 2
    Row(K::kTconv3Linear, R2, P3, 6, 4, 6, 2, 60, 60),                                        // 3
    X(Row(K::kFconv3StridedLeaky, P3, P4, 6, 6, 4, 2, 62, 62), 0, 1, 2, kNnNone, 0, 0.1f),    // 4  6 to 3 bins
    X(Row(K::kFconvScalarBias, P4, P5, 3, 4, 1, 2, 62, 62), 0, 1, 1, kNnNone, 0, 0.25f),      // 5  a one-channel map
    X(Row(K::kMulBcast, P4, P6, 3, 4, 4, 2, 62, 62), 0, 1, 1, P5, 62, 0),                     // 6  frames times the map
    Row(K::kFupsample2, P6, P7, 3, 4, 4, 2, 62, 62),                                          // 7  3 to 6 bins
    Row(K::kFconv3Linear, P7, R8, 6, 4, 2, 2, 60, 62),                                        // 8  frames of 12
    X(Row(K::kConv1dRelu, R8, R9, 1, 12, 8, 2, 58, 60), 3, 1, 1, kNnNone, 0, 0),              // 9
    X(Row(K::kConv1dStridedRelu, R9, R10, 1, 8, 8, 1, 28, 60), 3, 2, 1, kNnNone, 0, 0),       // 10 stride 2
    X(Row(K::kConv1dDw, R10, P11, 1, 8, 8, 1, 61, 61), 3, 1, 1, kNnNone, 0, 0),               // 11
    X(Row(K::kConv1dDwStrided, R9, P12, 1, 8, 8, 1, 30, 60), 3, 2, 1, kNnNone, 0, 0),         // 12 stride 2
    X(Row(K::kAddLeakyRelu, P11, P13, 1, 8, 8, 1, 63, 63), 0, 1, 1, P12, 63, 0.05f),          // 13
};

constexpr int32_t kLayerCount = static_cast<int32_t>(sizeof kLayers / sizeof kLayers[0]);

inline int32_t StateBytes() { return parity_zoo::RegionBytes(kRegionTable); }

inline nn_network& Network() {
    static const nn_net net = parity_zoo::ZooNet("parity_zoo1d", kRegionTable, kLayers, Scratch,
                                                 NN_DESCRIPTOR("parity_zoo1d", "kernel-zoo-1d", 1));
    static nn_network network{&net, nullptr};
    return network;
}

constexpr int32_t kInputFloats = 2 * 24;
constexpr int32_t kOutputFloats = 8;

}  // namespace parity_zoo1d
