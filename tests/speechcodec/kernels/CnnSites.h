/*
 * Holds tables of convolution shapes and turns one row plus a kernel set into a kernel call. A
 * row's kind decides what its X value means, and the ring lengths, input window, weight count and
 * scratch size all follow from the row by arithmetic. A test or benchmark takes a row, sizes its
 * buffers from those derived values, then passes the same row to CallConv. The reference
 * convolution reads the same row, so a wrong number shifts the kernel call and the expected result
 * together. The tables are read-only and shared by all callers.
 */
#pragma once
// The codec networks' kernel call sites (encoder, decoder, level predictor)
// as their call tables give them, for the kernel tests and benchmarks, and
// one call of a convolution site through a kernel set. No test framework.
#include <cstdint>
#include <string>
#include <vector>

#include "speechcodec/kernels/cnn_kernels.h"

namespace cnn_test {

enum class ConvKind { kLinear, kElu, kPlain, kStrided, kDilated, kGrouped };

// Rows are filled by position and nearly every field is an int32_t, so reordering fields would
// still compile and silently change every site.
struct ConvSite {
    const char* name;
    ConvKind kind;
    int32_t T, K, Cin, X, Cout, steps, out_off, in_off;  // X: S, D or G (1 otherwise)
    // S, D and G fall back to 1 for kinds that don't use them, so the formulas below need no case
    // per kind.
    int32_t S() const { return kind == ConvKind::kStrided ? X : 1; }
    int32_t D() const { return kind == ConvKind::kDilated ? X : 1; }
    int32_t G() const { return kind == ConvKind::kGrouped ? X : 1; }
    // RefConv applies its ELU by this answer, so it has to agree with the kernel that CallConv
    // picks for the kind.
    bool Elu() const { return kind != ConvKind::kLinear && kind != ConvKind::kPlain; }
    // The plain kernel takes no bias; its reference must then get a null bias, or the two results
    // would differ.
    bool Bias() const { return kind != ConvKind::kPlain; }
    // Must be at least R(), otherwise the oldest frames of a window would wrap onto newer ones.
    int32_t L_in() const { return T - in_off; }
    int32_t L_out() const {
        // Strided example, "enc 12->24 S2": (7462 - 4) / 2 + 1 = 3730 frames, less out_off 3642,
        // leaves a ring of 88 for 80 steps.
        if (kind == ConvKind::kStrided) return (T - K) / X + 1 - out_off;
        // Each tap beyond the first costs D frames: "E1 input" gives 7570 - 6 - 7396 = 168, the
        // same length as L_in() of "E2".
        return T - (K - 1) * D() - out_off;
    }
    // Input frames spanned by one call, from the first step's oldest tap to the last step's
    // newest. "enc 12->24 S2" needs 79 · 2 + 3 + 1 = 162, exactly its L_in().
    int32_t R() const { return (steps - 1) * S() + (K - 1) * D() + 1; }
    // New input frames per call; the other R() - Produced() frames are history kept in the ring,
    // 162 - 160 = 2 for "enc 12->24 S2".
    int32_t Produced() const { return steps * S(); }
    // Each output channel sees only its own group's inputs: "level hidden G10" has 160 · 11 · 32 =
    // 56320 weights.
    int64_t Weights() const { return int64_t(Cout) * K * (Cin / G()); }
    // Counted in floats: 11 · 320 = 3520 for the grouped site, 2 · 7 · 12 + 1 = 169 for "E2".
    int64_t Scratch() const { return kind == ConvKind::kGrouped ? int64_t(K) * Cin : 2 * int64_t(K) * Cin + 1; }
    // Multiply-adds of one call, as a double to match the work argument of WrapCalls.
    double Work() const { return double(steps) * Weights(); }
};

// Here steps counts output frames. In every row K equals S and steps equals both L_out() and S ·
// L_in(), so a call fills the whole output ring and the write rule starts it at frame 0. The
// second row gives 4 · 19 - 56 = 20 output frames from 19 - 14 = 5 input frames.
struct TconvSite {
    int32_t T, Cin, Cout, S, K, steps, out_off, in_off;
    int32_t L_out() const { return S * T - out_off; }
    int32_t L_in() const { return T - in_off; }
};

// The decoder's four transposed convolutions, then an odd synthetic one.
inline const std::vector<TconvSite>& TconvSites() {
    static const std::vector<TconvSite> v = {
        {17, 320, 92, 5, 5, 5, 80, 16},
        {19, 92, 56, 4, 4, 20, 56, 14},
        {42, 56, 28, 4, 4, 80, 88, 22},
        {134, 28, 14, 2, 2, 160, 108, 54},
        {5, 9, 3, 3, 3, 9, 6, 2},  // odd widths, three input frames (a pair and a lone frame)
        // One input frame: 7 blocks x 3 taps (packed rows in passes of 12, 8, 1),
        // 1 block x 7 taps (4, 1, 1, 1).
        {1, 7, 51, 3, 3, 3, 0, 0},
        {1, 5, 6, 7, 7, 7, 0, 0},
    };
    return v;
}

// The call sites as the networks' call tables give them.
inline const std::vector<ConvSite>& CallSites() {
    // Built on first use and alive until the program ends, so references to rows stay valid. The
    // names are lookup keys for FindSite and need to stay unique, since the first match wins.
    static const std::vector<ConvSite> v = {
        {"E1 input", ConvKind::kElu, 7570, 7, 1, 1, 12, 160, 7396, 7404},
        {"E2", ConvKind::kElu, 7564, 7, 12, 1, 12, 160, 7398, 7396},
        {"E3", ConvKind::kLinear, 7558, 1, 12, 1, 12, 160, 7398, 7398},
        {"E4", ConvKind::kLinear, 7516, 1, 12, 1, 12, 160, 7356, 7356},
        {"E5", ConvKind::kLinear, 7462, 1, 12, 1, 12, 160, 7302, 7302},
        {"E6", ConvKind::kElu, 3730, 7, 24, 1, 24, 80, 3644, 3642},
        {"E7", ConvKind::kLinear, 3724, 1, 24, 1, 24, 80, 3644, 3644},
        {"E8", ConvKind::kLinear, 3682, 1, 24, 1, 24, 80, 3602, 3602},
        {"E9", ConvKind::kLinear, 3628, 1, 24, 1, 24, 80, 3548, 3548},
        {"E10", ConvKind::kElu, 906, 7, 48, 1, 48, 20, 880, 880},
        {"E11", ConvKind::kLinear, 900, 1, 48, 1, 48, 20, 880, 880},
        {"E12", ConvKind::kLinear, 858, 1, 48, 1, 48, 20, 838, 838},
        {"E13", ConvKind::kLinear, 804, 1, 48, 1, 48, 20, 784, 784},
        {"E14", ConvKind::kElu, 200, 9, 96, 1, 96, 5, 185, 187},
        {"E15", ConvKind::kLinear, 192, 3, 96, 1, 96, 5, 185, 185},
        {"E16", ConvKind::kLinear, 134, 3, 96, 1, 96, 5, 127, 127},
        {"E17", ConvKind::kLinear, 12, 3, 96, 1, 96, 5, 5, 5},
        {"D1", ConvKind::kElu, 85, 3, 92, 1, 92, 5, 78, 78},
        {"D2", ConvKind::kLinear, 83, 1, 92, 1, 92, 5, 78, 78},
        {"D3", ConvKind::kLinear, 63, 1, 92, 1, 92, 5, 58, 58},
        {"D4", ConvKind::kLinear, 19, 1, 92, 1, 92, 5, 14, 14},
        {"D5", ConvKind::kElu, 76, 3, 56, 1, 56, 20, 54, 54},
        {"D6", ConvKind::kLinear, 74, 1, 56, 1, 56, 20, 54, 54},
        {"D7", ConvKind::kLinear, 64, 1, 56, 1, 56, 20, 44, 44},
        {"D8", ConvKind::kLinear, 42, 1, 56, 1, 56, 20, 22, 22},
        {"D9", ConvKind::kElu, 168, 3, 28, 1, 28, 80, 86, 84},
        {"D10", ConvKind::kLinear, 166, 1, 28, 1, 28, 80, 86, 86},
        {"D11", ConvKind::kLinear, 156, 1, 28, 1, 28, 80, 76, 76},
        {"D12", ConvKind::kLinear, 134, 1, 28, 1, 28, 80, 54, 54},
        {"D13", ConvKind::kElu, 268, 3, 14, 1, 14, 160, 106, 106},
        {"D14", ConvKind::kLinear, 266, 1, 14, 1, 14, 160, 106, 106},
        {"D15", ConvKind::kLinear, 256, 1, 14, 1, 14, 160, 96, 96},
        {"D16", ConvKind::kLinear, 234, 1, 14, 1, 14, 160, 74, 74},
        {"D17 output", ConvKind::kPlain, 234, 21, 14, 1, 1, 160, 54, 54},
        {"enc 12 D7", ConvKind::kDilated, 7558, 7, 12, 7, 12, 160, 7356, 7350},
        {"enc 12 D9", ConvKind::kDilated, 7516, 7, 12, 9, 12, 160, 7302, 7300},
        {"enc 12->24 S2", ConvKind::kStrided, 7462, 4, 12, 2, 24, 80, 3642, 7300},
        {"enc 24 D7", ConvKind::kDilated, 3724, 7, 24, 7, 24, 80, 3602, 3599},
        {"enc 24 D9", ConvKind::kDilated, 3682, 7, 24, 9, 24, 80, 3548, 3547},
        {"enc 24->48 S4", ConvKind::kStrided, 3628, 8, 24, 4, 48, 20, 880, 3544},
        {"enc 48 D7", ConvKind::kDilated, 900, 7, 48, 7, 48, 20, 838, 837},
        {"enc 48 D9", ConvKind::kDilated, 858, 7, 48, 9, 48, 20, 784, 783},
        {"enc 48->96 S4", ConvKind::kStrided, 804, 8, 48, 4, 96, 5, 187, 780},
        {"enc 96 D7", ConvKind::kDilated, 190, 9, 96, 7, 96, 5, 127, 127},
        {"enc 96 D15", ConvKind::kDilated, 132, 9, 96, 15, 96, 5, 5, 7},
        {"enc embedding S5", ConvKind::kStrided, 10, 10, 96, 5, 320, 1, 0, 0},
        {"dec 92 D5", ConvKind::kDilated, 83, 5, 92, 5, 92, 5, 58, 58},
        {"dec 92 D11", ConvKind::kDilated, 63, 5, 92, 11, 92, 5, 14, 14},
        {"dec 56 D5", ConvKind::kDilated, 74, 3, 56, 5, 56, 20, 44, 44},
        {"dec 56 D11", ConvKind::kDilated, 64, 3, 56, 11, 56, 20, 22, 22},
        {"dec 28 D5", ConvKind::kDilated, 166, 3, 28, 5, 28, 80, 76, 76},
        {"dec 28 D11", ConvKind::kDilated, 156, 3, 28, 11, 28, 80, 54, 52},
        {"dec 14 D5", ConvKind::kDilated, 266, 3, 14, 5, 14, 160, 96, 91},
        {"dec 14 D11", ConvKind::kDilated, 256, 3, 14, 11, 14, 160, 74, 74},
        {"level hidden G10", ConvKind::kGrouped, 11, 11, 320, 10, 160, 1, 0, 0},
    };
    return v;
}

inline const ConvSite& FindSite(const std::string& name) {
    for (const auto& c : CallSites())
        if (name == c.name) return c;
    // An unknown name yields zero steps and channels, so Weights() and Work() are 0, while both
    // ring lengths are 1 and a modulo by them stays defined.
    static const ConvSite none{"none", ConvKind::kLinear, 1, 1, 0, 1, 0, 0, 0, 0};
    return none;
}

// Buffers must match the row's derived sizes; alpha is used only by the ELU kinds.
inline void CallConv(const cnn_kernel_set& k, const ConvSite& c, float* out, const float* in, const float* w,
                     const float* b, float* scratch, float alpha) {
    // There is no default branch: a new ConvKind needs its own case, or the call would leave the
    // output ring untouched.
    switch (c.kind) {
    case ConvKind::kLinear:
        k.conv1d_linear(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch);
        break;
    case ConvKind::kElu:
        k.conv1d_elu(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, alpha);
        break;
    case ConvKind::kPlain:
        k.conv1d(out, in, w, c.T, c.K, c.Cin, c.Cout, c.steps, c.out_off, c.in_off);
        break;
    case ConvKind::kStrided:
        // X goes between Cin and Cout here and in the two cases below; the kernel called gives it
        // its meaning as stride, dilation or group count.
        k.conv1d_strided_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch,
                             alpha);
        break;
    case ConvKind::kDilated:
        k.conv1d_dilated_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch,
                             alpha);
        break;
    case ConvKind::kGrouped:
        k.gconv1d_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, alpha);
        break;
    }
}

}  // namespace cnn_test
