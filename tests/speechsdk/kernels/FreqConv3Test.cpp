// The 3-tap frequency convolutions, dense (ReLU, tanh) and grouped: every
// call row of the networks and odd synthetic shapes through the reference
// and the twin comparator, one table of (kernel, path, shape) for the
// dispatch paths, and the edge-bin, group and ReLU rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB2.h"

namespace {

using namespace kernel_test;

void DenseCall(const Fconv3Shape& s, bool twin, float* out, const float* in, const float* W, const float* b) {
    auto fn = s.tanh ? (twin ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh) : (twin ? nn_fconv3_relu_avx2 : nn_fconv3_relu);
    fn(out, in, W, s.T, s.F, s.Cin, s.Cout, b, s.steps, s.out_off, s.in_off, s.extra);
}

void GroupedCall(const Fconv3Shape& s, bool twin, float* out, const float* in, const float* W, const float* b,
                 float* scratch) {
    (twin ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(out, in, W, s.T, s.F, s.Cin, s.Cout, s.G, b, s.steps, s.out_off,
                                                    s.in_off, s.extra, scratch);
}

// Rows (F, Cin, Cout, G = 1, steps, L_out, L_in) of the U-Nets' dense layers.
std::vector<Fconv3Shape> DenseShapes() {
    return {
        Fconv3Row("200 TMR first layer", false, 81, 4, 12, 1, 4, 4, 4),
        Fconv3Row("200 81 bins", false, 81, 12, 12, 1, 4, 14, 4),
        Fconv3Row("100 81 bins", false, 81, 2, 12, 1, 2, 2, 2),
        Fconv3Row("200 41 bins", false, 41, 12, 24, 1, 4, 4, 4),
        Fconv3Row("200 41 bins ring", false, 41, 24, 24, 1, 4, 14, 4),
        Fconv3Row("200 21 bins", false, 21, 24, 36, 1, 2, 12, 2),
        Fconv3Row("100 21 bins", false, 21, 32, 32, 1, 1, 11, 1),
        Fconv3Row("200 11 bins", false, 11, 36, 64, 1, 1, 15, 1),
        Fconv3Row("100 11 bins", false, 11, 48, 48, 1, 1, 15, 1),
        Fconv3Row("200 6 bins", false, 6, 64, 96, 1, 1, 15, 1),
        Fconv3Row("100 6 bins", false, 6, 48, 72, 1, 1, 1, 1),
        Fconv3Row("mask 6 bins", false, 6, 96, 48, 1, 1, 1, 1),
        Fconv3Row("txbwe 41 bins", false, 41, 6, 12, 1, 4, 4, 4),
        Fconv3Row("upper band 11 bins", false, 11, 32, 48, 1, 1, 1, 1),
        Fconv3Row("NLP 176 bins", false, 176, 8, 16, 1, 1, 1, 1),
        Fconv3Row("NLP 88 bins", false, 88, 16, 24, 1, 1, 3, 1),
        Fconv3Row("NLP 44 bins", false, 44, 24, 32, 1, 1, 1, 1),
        Fconv3Row("NLP 22 bins", false, 22, 32, 32, 1, 1, 30, 1),
        Fconv3Row("output 81 bins", true, 81, 6, 6, 1, 4, 4, 4),
        Fconv3Row("100 output", true, 81, 6, 6, 1, 2, 2, 2),
        Fconv3Row("upper band output", true, 81, 4, 4, 1, 4, 4, 4),
        Fconv3Row("upper band first layer", false, 81, 2, 4, 1, 4, 4, 4),
        Fconv3Row("txbwe output", true, 41, 6, 6, 1, 4, 4, 4),
        {"F 2, extra", false, 9, 2, 3, 5, 1, 2, 3, 5, 2},
        {"F 3, ring input", false, 12, 3, 5, 7, 1, 3, 4, 7, 0},
        {"F 4, Cin 4 odd Cout", false, 10, 4, 4, 3, 1, 2, 1, 4, 1},
        {"F 5, Cin 32, extra", false, 8, 5, 32, 5, 1, 2, 3, 6, 3},
        {"F 1", false, 3, 1, 9, 4, 1, 1, 0, 2, 0},
        {"tanh ring", true, 11, 7, 3, 5, 1, 2, 4, 9, 0},
        {"relu broadcast form, 6 outputs", false, 4, 20, 5, 6, 1, 4, 0, 0, 1},
        {"relu broadcast form, 4 outputs", false, 4, 19, 5, 4, 1, 4, 0, 0, 3},
        {"tanh broadcast form, 4 outputs", true, 4, 19, 3, 4, 1, 4, 0, 0, 0},
        // 17 bins of 24 outputs between the zero rows: four blocks of four
        // bins and one of a single bin.
        Fconv3Row("broadcast form, padded frame", false, 17, 8, 24, 1, 1, 3, 1),
        // A frame past the zero-padded room: edge bins apart from the interior.
        Fconv3Row("broadcast form, edge blocks", false, 41, 64, 8, 1, 1, 3, 1),
    };
}

// The ten calls of the upper-band denoiser, widths of the general path, then
// the twin's lane forms.
std::vector<Fconv3Shape> GroupedShapes() {
    return {
        Fconv3Row("upper band 1", false, 41, 8, 12, 2, 4, 4, 4),
        Fconv3Row("upper band 2", false, 41, 12, 12, 3, 4, 4, 4),
        Fconv3Row("upper band 3", false, 21, 16, 16, 2, 2, 2, 2),
        Fconv3Row("upper band 5", false, 11, 48, 48, 4, 1, 1, 1),
        Fconv3Row("upper band 6", false, 11, 48, 32, 2, 1, 1, 1),
        Fconv3Row("upper band 7", false, 21, 24, 18, 2, 2, 2, 2),
        Fconv3Row("upper band 8", false, 41, 12, 6, 3, 4, 4, 4),
        Fconv3Row("upper band 9", false, 41, 6, 6, 2, 4, 4, 4),
        Fconv3Row("upper band 10", false, 81, 6, 4, 2, 4, 12, 4),
        {"general Gi 1", false, 6, 5, 3, 6, 3, 2, 1, 4, 0},
        {"general Gi 5, ring in", false, 9, 8, 10, 6, 2, 2, 4, 5, 1},
        {"general Gi 6", false, 4, 21, 18, 9, 3, 2, 2, 0, 0},
        {"general Gi 9", false, 5, 4, 18, 4, 2, 1, 3, 4, 0},
        {"general Gi 10", false, 3, 7, 20, 6, 2, 1, 0, 2, 2},
        {"general Gi 16", false, 2, 11, 32, 16, 2, 2, 0, 0, 0},
        {"narrow F 1", false, 2, 1, 24, 6, 2, 1, 0, 1, 0},
        {"general F 1", false, 2, 1, 10, 6, 2, 1, 0, 1, 1},
        // All groups in one vector (the twin's lane form): one bin, two bins,
        // full lanes over blocks of 12, 1 and 1 interior bins, a ring output.
        {"lanes F 1", false, 2, 1, 8, 8, 4, 1, 0, 1, 0},
        {"lanes F 2, extra", false, 3, 2, 6, 3, 3, 2, 0, 0, 2},
        {"lanes F 17, ring out", false, 5, 17, 16, 8, 4, 2, 2, 0, 1},
        // The same over two vectors (9 to 16 outputs): one and two bins, blocks of
        // 4 and 1 interior bins with extra channels and a ring input, 16 outputs.
        {"two-vector lanes F 1", false, 2, 1, 9, 12, 3, 1, 0, 1, 0},
        {"two-vector lanes F 2", false, 2, 2, 14, 10, 2, 2, 0, 0, 0},
        {"two-vector lanes F 8, extra, ring in", false, 4, 8, 12, 12, 2, 2, 0, 1, 3},
        {"two-vector lanes F 7, 16 outputs", false, 3, 7, 12, 16, 4, 3, 0, 0, 0},
    };
}

TEST(NnFconv3, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 3100;
    HeavyShapes heavy;
    for (const auto& s : DenseShapes()) {
        if (heavy.Skip(s.Work())) continue;
        RunFconv3Twins(s, seed += 13, 0, [&](bool twin, float* out, const float* in, const float* W, const float* b,
                                             float*) { DenseCall(s, twin, out, in, W, b); });
    }
}

TEST(NnGfconv3, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 3300;
    for (const auto& s : GroupedShapes()) {
        // The narrow path gets no scratch: a write there would hit its guards.
        const bool narrow = nn_gfconv3_relu_path(s.Gi()) == nn_gfconv3_path::narrow;
        RunFconv3Twins(s, seed += 13, narrow ? 0 : 3 * s.Gi(),
                       [&](bool twin, float* out, const float* in, const float* W, const float* b, float* scratch) {
                           GroupedCall(s, twin, out, in, W, b, scratch);
                       });
    }
}

// The twin's broadcast form on a prepacked block (what the networks bind):
// the upper-band calls that take it and odd shapes (five and seven outputs a
// group, extra channels, ring offsets, a single bin a step) against the
// reference; and the plain twin, which packs per call from 16 bins, gives
// the same bits as the prepacked block.
TEST(NnGfconv3, PrepackedBroadcastFormAgainstReference) {
    const std::vector<Fconv3Shape> shapes = {
        Fconv3Row("upper band 3", false, 21, 16, 16, 2, 2, 2, 2),
        Fconv3Row("upper band 5", false, 11, 48, 48, 4, 1, 1, 1),
        Fconv3Row("upper band 6", false, 11, 48, 32, 2, 1, 1, 1),
        Fconv3Row("upper band 7", false, 21, 24, 18, 2, 2, 2, 2),
        {"Go 5, extra, ring in", false, 3, 9, 16, 10, 2, 2, 0, 1, 2},
        {"Go 7, Gi 40, three groups", false, 3, 5, 120, 21, 3, 2, 1, 0, 1},
        {"one bin, eight steps", false, 8, 1, 24, 8, 2, 8, 0, 0, 0},
    };
    uint32_t seed = 3500;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.Label());
        const int32_t floats = nn_gfconv3_packed_floats(s.F, s.Cin, s.Cout, s.G, s.steps);
        ASSERT_GT(floats, 0);
        std::vector<float> packed;
        RunFconv3Twins(s, seed += 13, 3 * s.Gi(),
                       [&](bool twin, float* out, const float* in, const float* W, const float* b, float* scratch) {
                           if (!twin) {
                               nn_gfconv3_relu(out, in, W, s.T, s.F, s.Cin, s.Cout, s.G, b, s.steps, s.out_off,
                                               s.in_off, s.extra, scratch);
                               return;
                           }
                           packed.assign(size_t(floats), 0.0f);
                           nn_gfconv3_pack(packed.data(), W, s.Cin, s.Cout, s.G);
                           nn_gfconv3_relu_avx2_packed(out, in, W, s.T, s.F, s.Cin, s.Cout, s.G, b, s.steps,
                                                       s.out_off, s.in_off, s.extra, nullptr, packed.data());
                       });
    }
    if (!UseTwin()) return;
    // F·steps = 42: the plain twin packs on the stack.
    const int32_t F = 21, Cin = 24, Cout = 18, G = 2, steps = 2, n = F * Cout;
    Rng rng(91);
    const auto x = rng.Vector(size_t(steps) * F * Cin, 2.0f), W = rng.Vector(size_t(Cout) * 3 * 12, 0.5f);
    const auto b = rng.Vector(size_t(Cout), 0.5f);
    std::vector<float> packed(size_t(nn_gfconv3_packed_floats(F, Cin, Cout, G, steps)));
    nn_gfconv3_pack(packed.data(), W.data(), Cin, Cout, G);
    std::vector<float> plain(size_t(steps) * n + 1, 0.0f), pre(plain);
    nn_gfconv3_relu_avx2(plain.data(), x.data(), W.data(), steps, F, Cin, Cout, G, b.data(), steps, 0, 0, 0, nullptr);
    nn_gfconv3_relu_avx2_packed(pre.data(), x.data(), W.data(), steps, F, Cin, Cout, G, b.data(), steps, 0, 0, 0,
                                nullptr, packed.data());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_TRUE(SameBits(plain[i], pre[i])) << i;
}

// The lane and broadcast forms sum each output as one chain: the bias, then
// every in-range term in tap and channel order, each a fused multiply-add;
// a scalar std::fma chain is that sum exactly. Two groups of two to four
// outputs run in 128-bit halves, so the table covers them at one, two and
// three bins and at inner-bin tails of six, two and one, with extra
// channels (two groups of three inputs and two or three outputs share one
// vector, and two of three groups of four inputs and two outputs);
// and the prepacked broadcast form's upper-band shapes.
TEST(NnGfconv3, LaneAndBroadcastFormsAreTheFusedChain) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, Cin, Cout, G, steps, extra;
    };
    const Shape shapes[] = {{81, 6, 4, 2, 4, 0}, {41, 6, 6, 2, 4, 0},  {1, 8, 8, 2, 2, 1},   {2, 14, 6, 2, 2, 0},
                            {3, 4, 4, 2, 3, 2},  {10, 16, 8, 2, 1, 0}, {11, 10, 6, 2, 2, 3}, {21, 16, 16, 2, 2, 0},
                            {11, 48, 48, 4, 1, 0}, {21, 24, 18, 2, 2, 2}, {11, 48, 32, 2, 1, 0},
                            // Two groups of three inputs and two outputs in one
                            // vector: one bin, a four-bin block with extra
                            // channels, a twelve-bin block and single bins.
                            {1, 6, 4, 2, 2, 1},  {6, 6, 4, 2, 1, 3},  {17, 6, 4, 2, 2, 0},
                            // Two groups of three inputs and three outputs in
                            // one vector: one and two bins, a four-bin block
                            // with extra channels, twelve-bin blocks with
                            // four-bin blocks and single bins after them.
                            {1, 6, 6, 2, 2, 1},  {2, 6, 6, 2, 1, 2},  {6, 6, 6, 2, 1, 3},
                            {16, 6, 6, 2, 2, 0}, {17, 6, 6, 2, 1, 1}, {19, 6, 6, 2, 2, 2},
                            // Three groups of four inputs and two outputs, two
                            // of them in the halves of one vector: one and two
                            // bins, four-bin blocks and single bins.
                            {1, 12, 6, 3, 1, 0}, {2, 12, 6, 3, 1, 2}, {41, 12, 6, 3, 2, 1},
                            // Twelve outputs a group over odd bin counts: the
                            // odd bin beside one pair (3, 7, 9, 13 bins) or
                            // two (5, 11, 21), rows of 12 and wider.
                            {3, 24, 24, 2, 6, 0}, {5, 12, 12, 1, 4, 3}, {7, 36, 36, 3, 3, 1},
                            {9, 24, 24, 2, 2, 0}, {13, 48, 48, 4, 2, 2}, {21, 24, 24, 2, 1, 0},
                            {11, 12, 12, 1, 2, 0}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE("F " + std::to_string(s.F) + " Cin " + std::to_string(s.Cin) + " Cout " + std::to_string(s.Cout) +
                     " G " + std::to_string(s.G));
        const int32_t Gi = s.Cin / s.G, Go = s.Cout / s.G, S = s.Cout + s.extra;
        const int32_t floats = nn_gfconv3_packed_floats(s.F, s.Cin, s.Cout, s.G, s.steps);
        Rng rng(1300u + static_cast<uint32_t>(s.F * 31 + s.Cout * 7 + s.G));
        const auto W = rng.Vector(size_t(s.Cout) * 3 * Gi, 0.2f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(s.steps) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> scratch(size_t(s.F) * 3 * s.Cin + 64);
        std::vector<float> plain(size_t(s.steps) * s.F * S + 1, -7.0f), packed = plain;
        nn_gfconv3_relu_avx2(plain.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, s.G, b.data(), s.steps, 0,
                             0, s.extra, scratch.data());
        if (floats > 0) {
            std::vector<float> wt(static_cast<size_t>(floats));
            nn_gfconv3_pack(wt.data(), W.data(), s.Cin, s.Cout, s.G);
            nn_gfconv3_relu_avx2_packed(packed.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, s.G, b.data(),
                                        s.steps, 0, 0, s.extra, nullptr, wt.data());
        }
        int32_t positive = 0;
        for (int32_t st = 0; st < s.steps; ++st)
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t o = 0; o < S; ++o) {
                    const size_t at = (size_t(st) * s.F + f) * S + o;
                    if (o >= s.Cout) {
                        ASSERT_EQ(plain[at], -7.0f) << "extra channel written, " << at;
                        ASSERT_EQ(packed[at], -7.0f) << "extra channel written, " << at;
                        continue;
                    }
                    const int32_t g = o / Go;
                    float v = b[size_t(o)];
                    for (int32_t k = 0; k < 3; ++k) {
                        const int32_t i = f + k - 1;
                        if (i < 0 || i >= s.F) continue;
                        for (int32_t c = 0; c < Gi; ++c)
                            v = std::fma(W[(size_t(o) * 3 + k) * Gi + c],
                                         in[(size_t(st) * s.F + i) * s.Cin + size_t(g) * Gi + c], v);
                    }
                    const float want = v > 0.0f ? v : 0.0f;
                    // Shapes without a prepacked block take the lane form.
                    ASSERT_TRUE(SameBits(floats > 0 ? packed[at] : plain[at], want))
                        << "step " << st << " bin " << f << " out " << o;
                    positive += want > 0.0f;
                }
        EXPECT_GT(positive, 0);  // not all clipped to zero
    }
}

// One unit per dispatch path: the selector's answer and the values of the
// path on both sides of its widths.
struct PathCase {
    const char* kernel;
    bool grouped;
    int width;     // Cin (dense) or Gi (grouped)
    bool special;  // sweep / narrow path expected
    Fconv3Shape shape;
};

TEST(NnFconv3Paths, EachPathAgainstReferenceAndTwin) {
    const std::vector<PathCase> table = {
        {"fconv3_relu", false, 4, true, {"sweep 4", false, 3, 9, 4, 5, 1, 2, 1, 1, 0}},
        {"fconv3_relu", false, 32, true, {"sweep 32", false, 2, 6, 32, 6, 1, 2, 0, 0, 1}},
        {"fconv3_relu", false, 48, true, {"sweep 48", false, 1, 5, 48, 3, 1, 1, 0, 0, 0}},
        {"fconv3_relu", false, 3, false, {"general 3", false, 2, 9, 3, 5, 1, 2, 0, 0, 0}},
        {"fconv3_relu", false, 5, false, {"general 5", false, 2, 9, 5, 5, 1, 2, 0, 0, 0}},
        {"fconv3_relu", false, 31, false, {"general 31", false, 1, 6, 31, 4, 1, 1, 0, 0, 0}},
        {"fconv3_relu", false, 33, false, {"general 33", false, 1, 6, 33, 4, 1, 1, 0, 0, 0}},
        {"fconv3_relu", false, 47, false, {"general 47", false, 1, 5, 47, 3, 1, 1, 0, 0, 0}},
        {"fconv3_relu", false, 49, false, {"general 49", false, 1, 5, 49, 3, 1, 1, 0, 0, 0}},
        {"gfconv3_relu", true, 3, true, {"narrow 3", false, 2, 6, 9, 9, 3, 2, 0, 0, 0}},
        {"gfconv3_relu", true, 4, true, {"narrow 4", false, 2, 7, 8, 6, 2, 2, 0, 0, 1}},
        {"gfconv3_relu", true, 8, true, {"narrow 8", false, 2, 5, 16, 10, 2, 2, 0, 0, 0}},
        {"gfconv3_relu", true, 12, true, {"narrow 12", false, 1, 4, 24, 6, 2, 1, 0, 0, 0}},
        {"gfconv3_relu", true, 24, true, {"narrow 24", false, 1, 3, 48, 6, 2, 1, 0, 0, 0}},
        {"gfconv3_relu", true, 2, false, {"general 2", false, 2, 6, 4, 6, 2, 2, 0, 0, 0}},
        {"gfconv3_relu", true, 7, false, {"general 7", false, 1, 6, 14, 4, 2, 1, 0, 0, 0}},
        {"gfconv3_relu", true, 25, false, {"general 25", false, 1, 4, 50, 6, 2, 1, 0, 0, 0}},
    };
    uint32_t seed = 3500;
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.kernel) + " width " + std::to_string(c.width));
        const Fconv3Shape& s = c.shape;
        ASSERT_EQ(c.grouped ? s.Gi() : s.Cin, c.width);
        if (c.grouped) {
            EXPECT_EQ(nn_gfconv3_relu_path(c.width) == nn_gfconv3_path::narrow, c.special);
            RunFconv3Twins(s, seed += 7, c.special ? 0 : 3 * s.Gi(),
                           [&](bool twin, float* out, const float* in, const float* W, const float* b, float* sc) {
                               GroupedCall(s, twin, out, in, W, b, sc);
                           });
        } else {
            EXPECT_EQ(nn_fconv3_relu_path(c.width) == nn_fconv3_path::sweep, c.special);
            RunFconv3Twins(s, seed += 7, 0, [&](bool twin, float* out, const float* in, const float* W,
                                                const float* b, float*) { DenseCall(s, twin, out, in, W, b); });
        }
    }
}

// Edge bins with integer data (exact in float): tap k weighs 10^k, input
// bin f holds f + 1, bias 0.5; bin f = 0.5 + f·[f > 0] + 10(f + 1) +
// 100(f + 2)·[f < F - 1].
TEST(NnFconv3, EdgeBinsTakeOnlyTheirInRangeTaps) {
    struct Case {
        const char* kernel;
        int32_t F, Cin, G;  // Cin channels of which each group's first is 1..F, the others 0
    };
    const std::vector<Case> table = {
        {"dense general", 1, 1, 1}, {"dense general", 2, 1, 1}, {"dense general", 3, 3, 1},
        {"dense sweep", 1, 4, 1},   {"dense sweep", 2, 4, 1},   {"dense sweep", 5, 32, 1},
        {"grouped narrow", 1, 6, 2}, {"grouped narrow", 2, 6, 2}, {"grouped narrow", 4, 24, 2},
        {"grouped general", 1, 10, 2}, {"grouped general", 3, 10, 2}, {"grouped general", 6, 5, 5},
    };
    for (const auto& c : table) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE(std::string(c.kernel) + " F " + std::to_string(c.F) + " form " + std::to_string(twin));
            const int32_t Gi = c.Cin / c.G, Cout = c.G;  // one output per group
            std::vector<float> x(size_t(c.F) * c.Cin, 0.0f);
            for (int32_t f = 0; f < c.F; ++f)
                for (int32_t g = 0; g < c.G; ++g) x[size_t(f) * c.Cin + g * Gi] = float(f + 1);
            std::vector<float> W(size_t(Cout) * 3 * Gi, 0.0f);
            for (int32_t o = 0; o < Cout; ++o)
                for (int32_t k = 0; k < 3; ++k) W[(size_t(o) * 3 + k) * Gi] = std::pow(10.0f, float(k));
            const std::vector<float> b(size_t(Cout), 0.5f);
            std::vector<float> y(size_t(c.F) * Cout + 1, -1.0f), scratch(size_t(3) * Gi);
            if (c.G == 1) {
                (twin ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(y.data(), x.data(), W.data(), 1, c.F, c.Cin, Cout,
                                                              b.data(), 1, 0, 0, 0);
            } else {
                (twin ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(y.data(), x.data(), W.data(), 1, c.F, c.Cin, Cout, c.G,
                                                                b.data(), 1, 0, 0, 0, scratch.data());
            }
            for (int32_t f = 0; f < c.F; ++f) {
                const float want = 0.5f + (f > 0 ? float(f) : 0.0f) + 10.0f * float(f + 1) +
                                   (f < c.F - 1 ? 100.0f * float(f + 2) : 0.0f);
                for (int32_t o = 0; o < Cout; ++o) EXPECT_EQ(y[size_t(f) * Cout + o], want) << "bin " << f;
            }
        }
    }
}

// Sums of -0, NaN and a negative value store +0 on every ReLU path; the
// tanh form maps the extra channels of its frame too.
TEST(NnFconv3, ReluStoresPositiveZeroOnEveryPath) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int32_t Cin : {1, 4, 32}) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            const int32_t F = 3, Cout = 3;
            const std::vector<float> W(size_t(Cout) * 3 * Cin, 1.0f), x(size_t(F) * Cin, -0.0f);
            const std::vector<float> bias = {-0.0f, nan, -5.0f};
            std::vector<float> y(size_t(F) * Cout + 1, 7.0f);
            (twin ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(y.data(), x.data(), W.data(), 1, F, Cin, Cout, bias.data(),
                                                          1, 0, 0, 0);
            for (int32_t i = 0; i < F * Cout; ++i)
                EXPECT_TRUE(SameBits(y[size_t(i)], 0.0f)) << "Cin " << Cin << " form " << twin << " " << i;
        }
    }
    for (const int32_t Gi : {3, 5}) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            const int32_t F = 4, G = 1, Cout = 3;
            const std::vector<float> W(size_t(Cout) * 3 * Gi, 1.0f), x(size_t(F) * Gi, -0.0f);
            const std::vector<float> bias = {-0.0f, nan, -5.0f};
            std::vector<float> y(size_t(F) * Cout + 1, 7.0f), scratch(size_t(3) * Gi);
            (twin ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(y.data(), x.data(), W.data(), 1, F, Gi, Cout, G,
                                                            bias.data(), 1, 0, 0, 0, scratch.data());
            for (int32_t i = 0; i < F * Cout; ++i)
                EXPECT_TRUE(SameBits(y[size_t(i)], 0.0f)) << "Gi " << Gi << " form " << twin << " " << i;
        }
    }
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const std::vector<float> W(size_t(2) * 3, 0.0f), x(4, 0.0f), zero(2, 0.0f);
        std::vector<float> z(size_t(4) * 3, 0.5f);
        (twin ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh)(z.data(), x.data(), W.data(), 1, 4, 1, 2, zero.data(), 1, 0, 0,
                                                      1);
        for (int32_t f = 0; f < 4; ++f) EXPECT_NEAR(z[size_t(f) * 3 + 2], std::tanh(0.5), 3e-7) << twin;
    }
}

// Weights that are zero outside group 0 leave every other group at
// max(b, 0), whatever its inputs hold.
TEST(NnGfconv3, GroupsAreIsolated) {
    for (const int32_t Gi : {4, 24, 6}) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE("Gi " + std::to_string(Gi) + " form " + std::to_string(twin));
            const int32_t F = 5, G = 3, Go = 2, Cin = G * Gi, Cout = G * Go;
            Rng rng(77);
            const auto x = rng.Vector(size_t(F) * Cin, 50.0f);
            std::vector<float> W(size_t(Cout) * 3 * Gi, 0.0f);
            for (size_t i = 0; i < size_t(Go) * 3 * Gi; ++i) W[i] = rng.Uniform();
            const std::vector<float> b = {0.1f, 0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
            std::vector<float> y(size_t(F) * Cout + 1), scratch(size_t(3) * Gi);
            (twin ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(y.data(), x.data(), W.data(), 1, F, Cin, Cout, G, b.data(),
                                                            1, 0, 0, 0, scratch.data());
            for (int32_t f = 0; f < F; ++f)
                for (int32_t o = Go; o < Cout; ++o)
                    EXPECT_TRUE(SameBits(y[size_t(f) * Cout + o], b[size_t(o)] > 0 ? b[size_t(o)] : 0.0f)) << f << " " << o;
        }
    }
}

// The 81-bin layer writes a 12-frame ring four frames a call: frames 0-3,
// 4-7, 8-11, 0-3 from a zeroed state, the counter 12 after the third call.
TEST(NnGfconv3, RingOutputAdvancesByFourFrames) {
    const int32_t F = 81, Cin = 6, Cout = 4, G = 2, n = F * Cout;
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        std::vector<float> out(size_t(12) * n + 1, 0.0f), x(size_t(4) * F * Cin, 1.0f), scratch(9);
        const std::vector<float> W(size_t(Cout) * 3 * 3, 0.0f);
        std::vector<float> b(static_cast<size_t>(Cout));
        const int32_t wantStart[] = {0, 4, 8, 0}, wantCounter[] = {4, 8, 12, 4};
        for (int call = 0; call < 4; ++call) {
            for (auto& v : b) v = float(call + 1);
            (twin ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(out.data(), x.data(), W.data(), 12, F, Cin, Cout, G,
                                                            b.data(), 4, 0, 8, 0, scratch.data());
            EXPECT_EQ(nn_ring_counter(out.data(), 12, n), wantCounter[call]) << twin;
            for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(out[size_t(wantStart[call] + s) * n + 5], float(call + 1)) << twin;
        }
    }
}

// The tanh form's broadcast path (eight outputs over twenty bins) maps the
// rows' extra channels as the portable form and the dot path do.
TEST(NnFconv3, TanhBroadcastFormMapsTheExtraChannels) {
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const int32_t F = 20, Cout = 8, extra = 3, row = Cout + extra;
        const std::vector<float> W(size_t(Cout) * 3, 0.0f), x(F, 0.0f), zero(Cout, 0.0f);
        std::vector<float> z(size_t(F) * row, 0.5f);
        (twin ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh)(z.data(), x.data(), W.data(), 1, F, 1, Cout, zero.data(), 1, 0,
                                                      0, extra);
        for (int32_t f = 0; f < F; ++f) {
            for (int32_t c = 0; c < Cout; ++c) EXPECT_EQ(z[size_t(f) * row + c], 0.0f) << twin;
            for (int32_t e = Cout; e < row; ++e) EXPECT_NEAR(z[size_t(f) * row + e], std::tanh(0.5), 3e-7) << twin;
        }
    }
}

// The broadcast twins give every output one chain (the bias, then its terms
// in order), whatever block of bins and outputs it is computed in: twelve
// outputs (bins in pairs, three vectors a pair) give the bits of the same
// twelve in a call with a thirteenth (vectors of eight and four lanes), with
// their own rows (12 + extra floats) or rows of 13, odd and even bin counts.
TEST(NnBcastBlocks, TwelveOutputsGiveTheBitsOfTheGeneralBlocks) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA";
    std::mt19937 g(17);
    std::normal_distribution<float> d(0.0f, 1.0f);
    auto seeded = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = d(g);
        return v;
    };
    struct Case {
        const char* name;
        bool time;
        int32_t F, Cin, steps, extra;
    };
    const Case cases[] = {
        {"fconv 81 bins", false, 81, 12, 4, 0}, {"fconv 41 bins, wide rows", false, 41, 24, 2, 2},
        {"fconv 2 bins", false, 2, 12, 8, 0},    {"fconv 7 bins", false, 7, 5, 4, 1},
        {"tconv 81 bins", true, 81, 6, 4, 0},    {"tconv 41 bins, wide rows", true, 41, 12, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t T = c.time ? c.steps + 2 : c.steps;
        const std::vector<float> in = seeded(static_cast<size_t>(T) * c.F * c.Cin + 8);
        const std::vector<float> W = seeded(13 * 3 * static_cast<size_t>(c.Cin)), b = seeded(13);
        std::vector<float> scratch(static_cast<size_t>(c.F) * 3 * c.Cin + 64);
        auto run = [&](int32_t Cout, int32_t extra) {
            std::vector<float> out(static_cast<size_t>(c.steps) * c.F * (Cout + extra) + 8, -7.0f);
            if (c.time) {
                nn_tconv3_relu_avx2(out.data(), in.data(), W.data(), T, c.F, c.Cin, 1, Cout, b.data(), c.steps, 0, 0,
                                    extra, scratch.data());
            } else {
                nn_fconv3_relu_avx2(out.data(), in.data(), W.data(), T, c.F, c.Cin, Cout, b.data(), c.steps, 0, 0,
                                    extra);
            }
            return out;
        };
        const std::vector<float> twelve = run(12, c.extra), wide = run(13, 0);
        for (int32_t r = 0; r < c.steps * c.F; ++r) {
            ASSERT_EQ(std::memcmp(&twelve[static_cast<size_t>(r) * (12 + c.extra)], &wide[static_cast<size_t>(r) * 13],
                                  12 * sizeof(float)),
                      0)
                << "row " << r;
            for (int32_t e = 0; e < c.extra; ++e)
                ASSERT_EQ(twelve[static_cast<size_t>(r) * (12 + c.extra) + 12 + e], -7.0f) << "extra channel written";
        }
    }
}

// Narrow bands whose block is too large for the twin's stack run prepacked
// in the interpreter and eight outputs at a time in the plain twin: the
// same bits, extra channels untouched by the ReLU form (the tanh form maps
// them in both), a partial last chunk where Cout is not a multiple of 8.
TEST(NnFconv3, NarrowBandBlocksPackedAndPlainTwinsAgreeBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        bool tanh;
        int32_t F, Cin, Cout, steps, extra;
    };
    for (const Shape& s : {Shape{false, 6, 64, 96, 1, 0}, Shape{false, 11, 36, 60, 2, 3}, Shape{true, 11, 48, 36, 1, 2}}) {
        const int32_t floats = nn_fconv3_packed_floats(s.F, s.Cin, s.Cout, s.steps);
        ASSERT_GT(floats, 4096) << "Cout " << s.Cout << ": the block fits the stack";
        Rng rng(700u + static_cast<uint32_t>(s.Cout));
        const int32_t row = s.Cout + s.extra;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.Cin, 0.1f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(s.steps) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> wt(static_cast<size_t>(floats));
        nn_fconv3_pack(wt.data(), W.data(), s.Cin, s.Cout);
        std::vector<float> outPacked(size_t(s.steps) * s.F * row + 1, -0.5f), outPlain = outPacked;
        auto packed = s.tanh ? nn_fconv3_tanh_avx2_packed : nn_fconv3_relu_avx2_packed;
        auto plain = s.tanh ? nn_fconv3_tanh_avx2 : nn_fconv3_relu_avx2;
        packed(outPacked.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0, s.extra,
               wt.data());
        plain(outPlain.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0, s.extra);
        for (size_t i = 0; i + 1 < outPacked.size(); ++i) {
            ASSERT_TRUE(SameBits(outPacked[i], outPlain[i])) << "Cout " << s.Cout << " element " << i;
            if (!s.tanh && int32_t(i % size_t(row)) >= s.Cout) {
                EXPECT_EQ(outPacked[i], -0.5f) << "extra channel written, " << i;
            }
        }
    }
}

}  // namespace

namespace {

// The bins-in-lanes form computes each output as the broadcast form's chain,
// so it must give the plain twin's bits: the network's wide shapes and odd
// ones (bin tails of 1 to 15 past whole vectors, the odd last bin of F =
// 8n + 1 beside a last pass of one or two vectors for 4, 6 and 12 outputs,
// a partial last output chunk, channel tails, extra channels), a NaN and a
// -0 in the input for
// the ReLU rule. Extra channels stay untouched by the ReLU form.
TEST(NnFconv3, LanesFormGivesTheBroadcastFormsBits) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        bool tanh;
        int32_t F, Cin, Cout, steps, extra;
    };
    const Shape shapes[] = {{false, 81, 2, 4, 4, 0},  {false, 41, 12, 12, 4, 0}, {false, 41, 24, 12, 4, 2},
                            {false, 81, 12, 6, 4, 0}, {true, 81, 6, 6, 4, 0},    {false, 33, 9, 13, 2, 3},
                            {false, 39, 4, 20, 1, 0}, {true, 33, 5, 4, 3, 1},    {false, 32, 16, 7, 1, 1},
                            {false, 47, 4, 14, 2, 0},  {false, 57, 4, 6, 2, 1},   {true, 41, 3, 4, 2, 0},
                            {false, 73, 8, 12, 1, 1}};
    for (const Shape& s : shapes) {
        const int32_t floats = nn_fconv3_lanes_floats(s.F, s.Cin, s.Cout, s.steps);
        ASSERT_GT(floats, 0) << "F " << s.F << " Cout " << s.Cout << ": not the lanes form";
        Rng rng(900u + static_cast<uint32_t>(s.F * 31 + s.Cout));
        const int32_t row = s.Cout + s.extra;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.Cin, 0.2f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(s.steps) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        if (!s.tanh) {
            in[size_t(s.F / 2) * s.Cin] = std::numeric_limits<float>::quiet_NaN();
            in[1] = -0.0f;
        }
        std::vector<float> wb(static_cast<size_t>(floats));
        nn_fconv3_lanes_pack(wb.data(), W.data(), s.Cin, s.Cout);
        std::vector<float> outLanes(size_t(s.steps) * s.F * row + 1, -0.5f), outPlain = outLanes;
        auto lanes = s.tanh ? nn_fconv3_tanh_avx2_lanes : nn_fconv3_relu_avx2_lanes;
        auto plain = s.tanh ? nn_fconv3_tanh_avx2 : nn_fconv3_relu_avx2;
        lanes(outLanes.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0, s.extra,
              wb.data());
        plain(outPlain.data(), in.data(), W.data(), s.steps, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0, s.extra);
        for (size_t i = 0; i < outLanes.size(); ++i) {
            ASSERT_TRUE(SameBits(outLanes[i], outPlain[i]))
                << "F " << s.F << " Cout " << s.Cout << " element " << i << ": " << outLanes[i] << " vs " << outPlain[i];
            if (!s.tanh && i + 1 < outLanes.size() && int32_t(i % size_t(row)) >= s.Cout) {
                EXPECT_EQ(outLanes[i], -0.5f) << "extra channel written, " << i;
            }
        }
    }
}

}  // namespace
