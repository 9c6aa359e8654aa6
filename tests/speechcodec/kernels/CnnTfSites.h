/*
 * Derives, from a fixed table of network calls, the sizes a test or benchmark needs to run one
 * kernel: ring lengths and widths, weight and scratch counts, an operation count and a label.
 * PreDenoiserSites() holds the rows as plain numbers, TfSite computes the sizes from them, and
 * CallTfSite() maps a row's kind to the matching kernel and its argument order. The caller owns
 * the buffers and must size them from the same row before the call, as nothing here checks them.
 * The kind decides how the other fields are read, so a new kind has to be considered in each
 * switch.
 */
#pragma once
// The pre-denoiser's kernel call sites as its call table gives them (every
// kernel call of its network, both halves), for the kernel tests and
// benchmarks, and one call of a site through a kernel set. No test framework.
#include <cstdint>
#include <string>
#include <vector>

#include "speechcodec/kernels/cnn_kernels.h"

namespace cnn_test {

// The order matters: Name() uses the enumerator's value as an index into its string list, so a
// kind added or moved here needs the same change there.
enum class TfKind { kFconvRelu, kFconvTanh, kTconv, kUnetF, kUnetTf, kPoolF, kPoolTf, kPointwise, kRingRead, kConv2d };

// Geometry of one call. Unused fields are 0. For the U-Net blocks Cin is C1
// and Cin2 C2; for pooling Cin is C; for the read-out Cin is C and T is L.
struct TfSite {
    // Rows of the table fill these fields by position. Most are plain int32_t, so a field inserted
    // or swapped would shift the numbers without a compile error.
    int32_t call;
    bool second_half;
    TfKind kind;
    int32_t F, Cin, Cin2, Cout, D, steps, T, out_off, in_off, in_off2;

    // True for the U-Net block alone; kPoolTf also changes the frame rate but gives false.
    bool Tf() const { return kind == TfKind::kUnetTf; }
    // Undoes the pooling size (F + 1) / 2 for an odd number of bins: 6 gives 11, then 21, 41 and
    // 81.
    int32_t Fine() const { return 2 * F - 1; }
    int32_t L_out() const {
        switch (kind) {
            case TfKind::kTconv:
            // Three taps D frames apart reach back 2 · D frames, which the output ring loses. Call
            // 2: 308 - 292 - 2 · 1 = 14 frames.
            case TfKind::kUnetF: return T - out_off - 2 * D;
            // T counts coarse frames here, while out_off counts fine ones, hence the doubling.
            // Call 27: 2 · 16 - 20 - 2 · 5 = 2 frames.
            case TfKind::kUnetTf: return 2 * T - out_off - 2 * D;
            // The output runs at half the input's frame rate and out_off is on that halved scale.
            // Call 8: 292 / 2 - 144 = 2 frames.
            case TfKind::kPoolTf: return T / 2 - out_off;
            default: return T - out_off;
        }
    }
    // For kUnetTf the first input is the fine ring, so call 27 has 2 · 16 - 20 = 12 frames, the
    // length call 12's output ring has.
    int32_t L_in() const { return (kind == TfKind::kUnetTf ? 2 * T : T) - in_off; }
    int32_t L_in2() const { return T - in_off2; }  // the coarse ring
    int32_t W_in() const { return (kind == TfKind::kUnetF || kind == TfKind::kUnetTf ? Fine() : F) * Cin; }
    int32_t W_in2() const { return F * Cin2; }
    int32_t W_out() const {
        switch (kind) {
            case TfKind::kUnetF:
            case TfKind::kUnetTf: return Fine() * Cout;
            case TfKind::kPoolF:
            // Pooling keeps the channel count and its rows leave Cout at 0, so the width must come
            // from Cin. Rounding up keeps the last bin of an odd F: 81 gives 41.
            case TfKind::kPoolTf: return (F + 1) / 2 * Cin;
            default: return F * Cout;
        }
    }
    // Frames the producer of each input appends per call.
    int32_t Produced() const { return kind == TfKind::kPoolTf ? 2 * steps : steps; }
    // Steps of a kUnetTf call count fine frames, two for each coarse one: call 27 has 2 steps and
    // call 26 appends 1 frame.
    int32_t Produced2() const { return steps / 2; }
    int64_t Weights() const {
        switch (kind) {
            case TfKind::kPointwise: return int64_t(Cout) * Cin;
            case TfKind::kUnetF:
            case TfKind::kUnetTf: return int64_t(Cout) * 3 * Cin;
            case TfKind::kPoolF:
            case TfKind::kPoolTf:
            case TfKind::kRingRead: return 0;
            default: return int64_t(Cout) * 3 * Cin;
        }
    }
    int64_t Weights2() const { return int64_t(Cout) * 3 * Cin2; }
    int64_t Scratch() const {
        // The U-Net blocks get the larger of the two windows, not their sum, so the area cannot
        // hold both at once. Call 23: 11 · 3 · 64 = 2112 against 6 · 3 · 96 = 1728, so 2112
        // floats.
        const int64_t a = int64_t(Fine()) * 3 * Cin, b = int64_t(F) * 3 * Cin2;
        if (kind == TfKind::kTconv) return int64_t(F) * 3 * Cin;
        if (kind == TfKind::kUnetF || kind == TfKind::kUnetTf) return a > b ? a : b;
        return 0;
    }
    // Multiply-adds of one call (two flops each).
    double Macs() const {
        switch (kind) {
            case TfKind::kFconvRelu:
            // Three taps per bin, less the one that falls outside at each edge bin: F = 81 gives
            // 241 rather than 243.
            case TfKind::kFconvTanh: return double(steps) * (3.0 * F - 2.0) * Cin * Cout;
            case TfKind::kTconv: return double(steps) * F * 3.0 * Cin * Cout;
            case TfKind::kUnetF:
            case TfKind::kUnetTf: return double(steps) * 3.0 * Cout * (double(Fine()) * Cin + double(F) * Cin2);
            case TfKind::kPointwise: return double(steps) * F * Cin * Cout;
            // A constant, because the kConv2d rows leave steps, Cin and Cout at 0 and a formula
            // built on them would give 0.
            case TfKind::kConv2d: return 5.0 * 81 * 4;
            default: return 0;
        }
    }
    std::string Name() const {
        static const char* names[] = {"fconv3_relu", "fconv3_tanh", "tconv3_relu", "unet_up_f", "unet_up_tf",
                                      "maxpool_f2",  "maxpool_tf2", "pwconv_linear", "ring_read", "conv2d_flat"};
        return "call" + std::to_string(call) + "_" + names[int(kind)];
    }
};

// Calls 1 to 19 are the first half, 20 to 42 the second.
inline const std::vector<TfSite>& PreDenoiserSites() {
    using K = TfKind;
    // Built once on first use, so the returned reference stays valid. Rows depend on each other: a
    // ring's length from its writer's L_out() must equal its reader's L_in() or L_in2(). Call 1
    // writes 308 - 302 = 6 frames and call 2 reads a ring of 308 - 302 = 6, so changing one offset
    // means changing the other row too.
    static const std::vector<TfSite> sites = {
        // call, half, kind, F, Cin, Cin2, Cout, D, steps, T, out_off, in_off, in_off2
        {1, false, K::kFconvRelu, 81, 2, 0, 6, 0, 4, 308, 302, 304, 0},
        {2, false, K::kTconv, 81, 6, 0, 12, 1, 4, 308, 292, 302, 0},
        {3, false, K::kPoolF, 81, 12, 0, 0, 0, 4, 306, 302, 292, 0},
        {4, false, K::kFconvRelu, 41, 12, 0, 12, 0, 4, 306, 298, 302, 0},
        {5, false, K::kTconv, 41, 12, 0, 12, 2, 4, 306, 298, 298, 0},
        {6, false, K::kFconvRelu, 41, 12, 0, 12, 0, 4, 302, 288, 298, 0},
        {7, false, K::kTconv, 41, 12, 0, 24, 5, 4, 302, 278, 288, 0},
        {8, false, K::kPoolTf, 41, 24, 0, 0, 0, 2, 292, 144, 278, 0},
        {9, false, K::kFconvRelu, 21, 24, 0, 24, 0, 2, 146, 140, 144, 0},
        {10, false, K::kTconv, 21, 24, 0, 24, 2, 2, 146, 140, 140, 0},
        {11, false, K::kFconvRelu, 21, 24, 0, 36, 0, 2, 142, 130, 140, 0},
        {12, false, K::kTconv, 21, 36, 0, 36, 5, 2, 142, 120, 130, 0},
        {13, false, K::kPoolTf, 21, 36, 0, 0, 0, 1, 132, 65, 120, 0},
        {14, false, K::kFconvRelu, 11, 36, 0, 36, 0, 1, 66, 61, 65, 0},
        {15, false, K::kTconv, 11, 36, 0, 36, 2, 1, 66, 61, 61, 0},
        {16, false, K::kFconvRelu, 11, 36, 0, 64, 0, 1, 62, 51, 61, 0},
        {17, false, K::kTconv, 11, 64, 0, 64, 5, 1, 62, 37, 51, 0},
        {18, false, K::kPoolF, 11, 64, 0, 0, 0, 1, 52, 51, 37, 0},
        {19, false, K::kFconvRelu, 6, 64, 0, 64, 0, 1, 52, 47, 51, 0},
        {20, true, K::kTconv, 6, 64, 0, 64, 2, 1, 52, 47, 47, 0},
        {21, true, K::kFconvRelu, 6, 64, 0, 96, 0, 1, 48, 33, 47, 0},
        {22, true, K::kTconv, 6, 96, 0, 96, 7, 1, 48, 19, 33, 0},
        {23, true, K::kUnetF, 6, 64, 96, 48, 7, 1, 34, 19, 19, 19},
        {24, true, K::kFconvRelu, 11, 48, 0, 36, 0, 1, 20, 15, 19, 0},
        {25, true, K::kTconv, 11, 36, 0, 36, 2, 1, 20, 15, 15, 0},
        {26, true, K::kFconvRelu, 11, 36, 0, 36, 0, 1, 16, 10, 15, 0},
        {27, true, K::kUnetTf, 11, 36, 36, 36, 5, 2, 16, 20, 20, 10},
        {28, true, K::kFconvRelu, 21, 36, 0, 24, 0, 2, 22, 16, 20, 0},
        {29, true, K::kTconv, 21, 24, 0, 24, 2, 2, 22, 16, 16, 0},
        {30, true, K::kFconvRelu, 21, 24, 0, 24, 0, 2, 18, 11, 16, 0},
        {31, true, K::kUnetTf, 21, 24, 24, 24, 5, 4, 18, 22, 22, 11},
        {32, true, K::kFconvRelu, 41, 24, 0, 12, 0, 4, 26, 18, 22, 0},
        {33, true, K::kTconv, 41, 12, 0, 12, 2, 4, 26, 18, 18, 0},
        {34, true, K::kFconvRelu, 41, 12, 0, 12, 0, 4, 22, 8, 18, 0},
        {35, true, K::kUnetF, 41, 12, 12, 12, 5, 4, 22, 8, 8, 8},
        {36, true, K::kFconvRelu, 81, 12, 0, 6, 0, 4, 12, 4, 8, 0},
        {37, true, K::kTconv, 81, 6, 0, 6, 2, 4, 12, 4, 4, 0},
        {38, true, K::kFconvTanh, 81, 6, 0, 6, 0, 4, 8, 4, 4, 0},
        {39, true, K::kPointwise, 81, 6, 0, 2, 0, 4, 8, 0, 4, 0},
        {40, true, K::kRingRead, 81, 2, 0, 0, 0, 4, 8, 0, 0, 0},
        {41, true, K::kConv2d, 81, 0, 0, 0, 0, 0, 8, 0, 0, 0},
        {42, true, K::kConv2d, 81, 0, 0, 0, 0, 0, 8, 0, 0, 0},
    };
    return sites;
}

// One call of a ring site through a set: out, in, in2 (the coarse ring),
// weights w, w2, bias, scratch. The read-out and the correlation take flat
// arrays (8 × 81 × 2 and 8 × 1 × 81).
inline void CallTfSite(const cnn_kernel_set& k, const TfSite& s, float* out, const float* in, const float* in2,
                       const float* w, const float* w2, const float* bias, float* scratch) {
    switch (s.kind) {
        case TfKind::kFconvRelu:
            k.fconv3_relu(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, 0, 0);
            break;
        case TfKind::kFconvTanh:
            k.fconv3_tanh(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, 0, 0);
            break;
        case TfKind::kTconv:
            k.tconv3_relu(out, in, w, s.T, s.F, s.Cin, s.D, s.Cout, bias, s.steps, s.out_off, s.in_off, 0, 0, 0,
                          scratch);
            break;
        case TfKind::kUnetF:
            // Only one input offset is passed, so a kUnetF row must keep in_off2 equal to in_off,
            // as calls 23 and 35 do, for L_in2() to agree with it.
            k.unet_up_f(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.Cin, s.out_off, s.in_off, 0, w, w2, bias,
                        s.D, s.Cout, scratch);
            break;
        case TfKind::kUnetTf:
            k.unet_up_tf(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.Cin, s.out_off, s.in_off, s.in_off2, 0, w,
                         w2, bias, s.D, s.Cout, scratch);
            break;
        case TfKind::kPoolF:
            k.maxpool_f2(out, in, s.T, s.F, s.Cin, s.steps, s.out_off, s.in_off, 0, 0);
            break;
        case TfKind::kPoolTf:
            k.maxpool_tf2(out, in, s.T, s.F, s.Cin, s.steps, s.out_off, s.in_off, 0, 0);
            break;
        case TfKind::kPointwise:
            k.pwconv_linear(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, 0);
            break;
        // No offsets are passed; the row keeps them at 0 so that L_in() equals T.
        case TfKind::kRingRead: k.ring_read(out, in, s.T, s.F, s.Cin, 0, s.steps); break;
        // The shape is literal, not taken from the row, so it has to change together with the
        // constant in Macs().
        case TfKind::kConv2d: k.conv2d_flat(out, in, w, 8, 1, 81, 4, 1); break;
    }
}

}  // namespace cnn_test
