// The U-Net decoder blocks: the 27 decoder calls of the networks and odd
// synthetic shapes through the reference and the twin comparator, a stream
// of the half-rate block against one offline computation, and the tables of
// the half-rate and frequency mappings and the ReLU rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB2.h"

namespace {

using namespace kernel_test;

struct UnetShape {
    const char* what;
    bool half;  // nn_unet_up_tf
    int32_t T, F, C1, C2, steps, out_off, in_off, in2_off, D, Cout;
    int32_t Fo() const { return 2 * F - 1; }
    int32_t Nout() const { return (half ? 2 * T : T) - 2 * D; }
    int32_t CoarseSteps() const { return half ? steps / 2 : steps; }
    RingShape Skip() const { return RingShape::Of(half ? 2 * T : T, in_off, Fo() * C1); }
    RingShape Coarse() const { return RingShape::Of(T, half ? in2_off : in_off, F * C2); }
    RingShape Out() const { return RingShape::Of(Nout(), out_off, Fo() * Cout); }
    int64_t Scratch() const { return std::max<int64_t>(int64_t(Fo()) * 3 * C1, int64_t(F) * 3 * C2); }
    double Work() const { return 3.0 * Cout * (double(Fo()) * C1 + double(F) * C2) * steps; }
    std::string Label() const {
        return std::string(what) + (half ? " tf" : " f") + " F " + std::to_string(F) + " " + std::to_string(C1) + "+" +
               std::to_string(C2) + "->" + std::to_string(Cout) + " D " + std::to_string(D) + " steps " +
               std::to_string(steps);
    }
};

UnetShape F(const char* what, int32_t T, int32_t Fc, int32_t Cs, int32_t Cc, int32_t steps, int32_t out_off,
            int32_t in_off, int32_t D, int32_t Cout) {
    return {what, false, T, Fc, Cs, Cc, steps, out_off, in_off, 0, D, Cout};
}
UnetShape TF(const char* what, int32_t T, int32_t Fc, int32_t Cs, int32_t Cc, int32_t steps, int32_t out_off,
             int32_t in_off, int32_t in2_off, int32_t D, int32_t Cout) {
    return {what, true, T, Fc, Cs, Cc, steps, out_off, in_off, in2_off, D, Cout};
}

// The decoder calls, in each model's order.
std::vector<UnetShape> Shapes() {
    return {
        F("100", 47, 6, 48, 72, 1, 32, 32, 7, 40),          F("100", 29, 11, 32, 32, 1, 18, 18, 5, 32),
        TF("100", 15, 21, 24, 24, 2, 18, 18, 9, 5, 24),     F("100", 16, 41, 12, 12, 2, 4, 4, 5, 12),
        F("200", 34, 6, 64, 96, 1, 19, 19, 7, 48),          TF("200", 16, 11, 36, 36, 2, 20, 20, 10, 5, 36),
        TF("200", 18, 21, 24, 24, 4, 22, 22, 11, 5, 24),    F("200", 22, 41, 12, 12, 4, 8, 8, 5, 12),
        F("200 TMR", 35, 6, 64, 96, 1, 20, 20, 7, 48),      TF("200 TMR", 17, 11, 36, 36, 2, 22, 22, 11, 5, 36),
        TF("200 TMR", 20, 21, 24, 24, 4, 26, 26, 13, 5, 24), F("200 TMR", 26, 41, 12, 12, 4, 12, 12, 5, 12),
        F("1300", 34, 11, 96, 240, 1, 19, 19, 7, 144),      TF("1300", 16, 21, 72, 72, 2, 20, 20, 10, 5, 48),
        TF("1300", 18, 41, 48, 24, 4, 22, 22, 11, 5, 24),   F("1300", 22, 81, 24, 12, 4, 8, 8, 5, 12),
        F("1300 TMR", 103, 11, 96, 240, 1, 88, 88, 7, 144), TF("1300 TMR", 85, 21, 72, 72, 2, 158, 158, 79, 5, 48),
        TF("1300 TMR", 156, 41, 48, 24, 4, 298, 298, 149, 5, 24), F("1300 TMR", 298, 81, 24, 12, 4, 284, 284, 5, 12),
        F("txbwe", 12, 6, 48, 96, 1, 5, 5, 3, 48),          TF("txbwe", 4, 11, 36, 24, 2, 4, 4, 2, 1, 24),
        TF("txbwe", 4, 21, 24, 12, 4, 2, 2, 1, 1, 12),      F("mask", 33, 6, 64, 96, 1, 18, 18, 7, 48),
        TF("mask", 15, 11, 36, 36, 2, 18, 18, 9, 5, 36),    TF("mask", 16, 21, 24, 24, 4, 18, 18, 9, 5, 24),
        F("mask", 18, 41, 12, 12, 4, 4, 4, 5, 12),
        // Synthetic: output rings, odd channel counts, F = 1 and 2, odd D.
        F("ring out, odd C", 14, 2, 5, 3, 2, 3, 4, 2, 7),   F("F 1", 9, 1, 9, 2, 1, 2, 3, 1, 4),
        TF("ring out, D 3", 9, 3, 3, 5, 2, 4, 8, 5, 3, 5),  TF("steps 4, wide rings", 12, 2, 7, 9, 4, 10, 6, 2, 2, 4),
        // Split-chain broadcast (prepacked): wide skip, part-filled vectors.
        F("wide skip, odd Cout", 14, 3, 70, 9, 2, 3, 4, 2, 13), TF("wide coarse", 9, 3, 5, 72, 2, 4, 8, 5, 3, 11),
    };
}

Expected UnetReference(const UnetShape& s, const Ring& skip, const Ring& coarse, const std::vector<float>& W,
                       const std::vector<float>& W2, const std::vector<float>& b) {
    Expected e(s.steps, s.Fo() * s.Cout);
    for (int32_t t = 0; t < s.steps; ++t) {
        const int32_t i = s.Nout() - s.steps + t;  // its newest tap: skip frame i + 2D
        for (int32_t g = 0; g < s.Fo(); ++g)
            for (int32_t o = 0; o < s.Cout; ++o) {
                Acc a;
                a.v = b[size_t(o)];
                a.m = std::fabs(a.v);
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t j = i + k * s.D;
                    const float* xs = skip.Frame(j, s.steps) + g * s.C1;
                    const float* xc = coarse.Frame(s.half ? j / 2 : j, s.CoarseSteps()) + (g / 2) * s.C2;
                    for (int32_t c = 0; c < s.C1; ++c) a.Add(W[(size_t(o) * 3 + k) * s.C1 + c], xs[c]);
                    for (int32_t c = 0; c < s.C2; ++c) a.Add(W2[(size_t(o) * 3 + k) * s.C2 + c], xc[c]);
                }
                const size_t ix = e.Index(t, g * s.Cout + o);
                e.val[ix] = a.v > 0 ? a.v : 0.0;
                e.mag[ix] = a.m;
            }
    }
    return e;
}

// wt: the prepacked block for the twin (null: the plain twin).
void Call(const UnetShape& s, bool twin, float* out, const float* skip, const float* coarse, const float* W,
          const float* W2, const float* b, float* scratch, const float* wt = nullptr) {
    if (twin && wt != nullptr) {
        if (s.half) {
            nn_unet_up_tf_avx2_packed(out, skip, coarse, s.T, s.F, s.C1, s.C2, s.steps, s.C1, s.out_off, s.in_off,
                                      s.in2_off, W, W2, b, s.D, s.Cout, scratch, wt);
        } else {
            nn_unet_up_f_avx2_packed(out, skip, coarse, s.T, s.F, s.C1, s.C2, s.steps, s.C1, s.out_off, s.in_off, W,
                                     W2, b, s.D, s.Cout, scratch, wt);
        }
        return;
    }
    if (s.half) {
        (twin ? nn_unet_up_tf_avx2 : nn_unet_up_tf)(out, skip, coarse, s.T, s.F, s.C1, s.C2, s.steps, s.C1, s.out_off,
                                                    s.in_off, s.in2_off, W, W2, b, s.D, s.Cout, scratch);
    } else {
        (twin ? nn_unet_up_f_avx2 : nn_unet_up_f)(out, skip, coarse, s.T, s.F, s.C1, s.C2, s.steps, s.C1, s.out_off,
                                                  s.in_off, W, W2, b, s.D, s.Cout, scratch);
    }
}

TEST(NnUnetUp, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 4100;
    HeavyShapes heavy;
    for (const auto& s : Shapes()) {
        if (heavy.Skip(s.Work())) continue;
        Rng rng(seed += 11);
        const float scale = 1.0f / std::sqrt(3.0f * float(s.C1 + s.C2));
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.C1, scale), W2 = rng.Vector(size_t(s.Cout) * 3 * s.C2, scale);
        const auto b = rng.Vector(size_t(s.Cout), 0.3f);
        const RingShape cs = s.Coarse();
        const int32_t cSteps = s.CoarseSteps();
        // The plain twin, then for the wide shapes the split-chain form the
        // interpreter runs on the prepacked block.
        std::vector<const float*> twins = {nullptr};
        std::vector<float> wt;
        if (nn_unet_up_split_bcast(s.F, s.C1, s.C2, s.Cout, s.steps)) {
            wt.resize(size_t(nn_unet_up_packed_floats(s.F, s.C1, s.C2, s.Cout, s.steps)));
            nn_unet_up_pack_split(wt.data(), W.data(), W2.data(), s.F, s.C1, s.C2, s.Cout);
            twins.push_back(wt.data());
        }
        for (const float* packed : twins) {
            RunTwins(
                s.Label() + (packed ? " prepacked" : ""), {s.Skip(), cs}, {s.steps, cSteps}, s.Out(), s.steps,
                WrapCalls(std::max(s.Skip().L, s.Out().L), s.steps, s.Work()), s.Scratch(), seed,
                [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
                    Call(s, form == 1 && UseTwin(), out, ins[0], ins[1], W.data(), W2.data(), b.data(), scratch, packed);
                },
                [&](const std::vector<const Ring*>& ins) { return UnetReference(s, *ins[0], *ins[1], W, W2, b); }, {},
                [&](std::vector<Ring>& ins) {
                    // The half-rate ring is written steps / 2 frames a call.
                    Rng r(seed);
                    if (cs.L > cSteps) ins[1].SetCounter(r.Int(cSteps, cs.L - 1 + cSteps));
                });
        }
    }
}

// Which coarse slot each tap reads (half-rate block): one coarse channel
// holding slot + 1, output channel k weighing tap k only. Offsets from the
// coarse counter c2 (mod L2), per step, taps oldest first, as the half-rate
// mapping gives them (D = 5: an odd lag, so tap 1 moves between the two
// frames that share their newest coarse frame).
TEST(NnUnetUp, HalfRateTapsReadTheMappedCoarseFrames) {
    struct Case {
        int32_t steps, D, L2, c2;
        std::vector<std::vector<int32_t>> offsets;
    };
    const std::vector<Case> table = {
        {2, 5, 6, 3, {{0, 2, 5}, {0, 3, 5}}},
        {2, 5, 6, 6, {{0, 2, 5}, {0, 3, 5}}},
        {4, 5, 7, 9, {{0, 2, 5}, {0, 3, 5}, {1, 3, 6}, {1, 4, 6}}},
        {2, 1, 2, 1, {{0, 0, 1}, {0, 1, 1}}},
        {4, 1, 3, 4, {{0, 0, 1}, {0, 1, 1}, {1, 1, 2}, {1, 2, 2}}},
    };
    for (const auto& c : table) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE("steps " + std::to_string(c.steps) + " D " + std::to_string(c.D) + " form " +
                         std::to_string(twin));
            const int32_t T = c.L2, Ls = c.steps + 2 * c.D, in_off = 2 * T - Ls, out_off = 2 * T - 2 * c.D - c.steps;
            std::vector<float> skip(size_t(Ls) + 1, 0.0f), coarse(size_t(c.L2) + 1), out(size_t(c.steps) * 3 + 1);
            for (int32_t j = 0; j < c.L2; ++j) coarse[size_t(j)] = float(j + 1);
            nn_ring_set_counter(coarse.data(), c.L2, 1, c.c2);
            std::vector<float> W(3 * 3, 0.0f), W2(3 * 3, 0.0f), b(3, 0.0f), scratch(3);
            for (int32_t k = 0; k < 3; ++k) W2[size_t(k) * 3 + k] = 1.0f;
            (twin ? nn_unet_up_tf_avx2 : nn_unet_up_tf)(out.data(), skip.data(), coarse.data(), T, 1, 1, 1, c.steps, 1,
                                                        out_off, in_off, 0, W.data(), W2.data(), b.data(), c.D, 3,
                                                        scratch.data());
            for (int32_t s = 0; s < c.steps; ++s)
                for (int32_t k = 0; k < 3; ++k)
                    EXPECT_EQ(out[size_t(s) * 3 + k], float((c.c2 + c.offsets[size_t(s)][size_t(k)]) % c.L2 + 1))
                        << "step " << s << " tap " << k;
        }
    }
}

// Output bins 2j and 2j + 1 take coarse bin j, bin 2F - 2 the last coarse
// bin; a NaN, -0 or negative sum stores +0.
TEST(NnUnetUp, CoarseBinsRepeatAndReluStoresPositiveZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool half : {false, true}) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE(std::string(half ? "tf" : "f") + " form " + std::to_string(twin));
            const int32_t Fc = 4, Fo = 7, steps = 2, D = 1, Cout = 4;
            // Plain-sized rings: skip and coarse hold the window exactly.
            const int32_t Ls = steps + 2 * D, L2 = half ? Ls / 2 : Ls, T = half ? L2 : Ls;
            std::vector<float> skip(size_t(Ls) * Fo + 1, 0.0f), coarse(size_t(L2) * Fc + 1, 0.0f);
            for (int32_t t = 0; t < L2; ++t)
                for (int32_t j = 0; j < Fc; ++j) coarse[size_t(t) * Fc + j] = float(j + 1);
            nn_ring_set_counter(skip.data(), Ls, Fo, steps);
            nn_ring_set_counter(coarse.data(), L2, Fc, half ? steps / 2 : steps);
            std::vector<float> W(size_t(Cout) * 3, 0.0f), W2(size_t(Cout) * 3, 0.0f), scratch(size_t(Fo) * 3);
            W2[0 * 3 + 2] = 1.0f;   // channel 0: the coarse value
            W2[3 * 3 + 2] = -1.0f;  // channel 3: minus it (negative sum)
            const std::vector<float> b = {0.0f, nan, -0.0f, 0.0f};
            std::vector<float> out(size_t(steps) * Fo * Cout + 1, 9.0f);
            const int32_t N_out = (half ? 2 * T : T) - 2 * D;
            if (half) {
                (twin ? nn_unet_up_tf_avx2 : nn_unet_up_tf)(out.data(), skip.data(), coarse.data(), T, Fc, 1, 1, steps,
                                                            1, N_out - steps, 2 * T - Ls, 0, W.data(), W2.data(),
                                                            b.data(), D, Cout, scratch.data());
            } else {
                (twin ? nn_unet_up_f_avx2 : nn_unet_up_f)(out.data(), skip.data(), coarse.data(), T, Fc, 1, 1, steps, 1,
                                                          N_out - steps, 0, W.data(), W2.data(), b.data(), D, Cout,
                                                          scratch.data());
            }
            for (int32_t s = 0; s < steps; ++s)
                for (int32_t g = 0; g < Fo; ++g) {
                    const float* y = out.data() + (size_t(s) * Fo + g) * Cout;
                    EXPECT_EQ(y[0], float(g / 2 + 1)) << "bin " << g;
                    for (int32_t o = 1; o < Cout; ++o) EXPECT_TRUE(SameBits(y[o], 0.0f)) << "bin " << g << " ch " << o;
                }
        }
    }
}

// A stream through the half-rate block (skip steps frames and coarse
// steps / 2 frames a call into fresh rings) against one offline causal
// convolution over the zero-prefixed streams.
TEST(NnUnetUp, HalfRateStreamMatchesOfflineConvolution) {
    const UnetShape s = TF("stream", 18, 5, 3, 4, 4, 22, 22, 11, 5, 3);  // rings 14 and 7 frames
    const int32_t calls = 9, Fo = s.Fo();
    Rng rng(91);
    const auto W = rng.Vector(size_t(s.Cout) * 3 * s.C1, 0.5f), W2 = rng.Vector(size_t(s.Cout) * 3 * s.C2, 0.5f);
    const auto b = rng.Vector(size_t(s.Cout), 0.2f);
    const auto xs = rng.Vector(size_t(calls) * s.steps * Fo * s.C1), xc = rng.Vector(size_t(calls) * s.steps / 2 * s.F * s.C2);
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        Ring skip(s.Skip()), coarse(s.Coarse()), out(s.Out());
        skip.Zero(s.steps);
        coarse.Zero(s.steps / 2);
        out.Zero(s.steps);
        std::vector<float> scratch(size_t(s.Scratch()));
        for (int32_t m = 0; m < calls; ++m) {
            Produce(skip, xs.data() + size_t(m) * s.steps * Fo * s.C1, s.steps);
            Produce(coarse, xc.data() + size_t(m) * s.steps / 2 * s.F * s.C2, s.steps / 2);
            Call(s, twin == 1, out.data(), skip.data(), coarse.data(), W.data(), W2.data(), b.data(), scratch.data());
            for (int32_t st = 0; st < s.steps; ++st) {
                const int32_t t = m * s.steps + st;  // full-rate time of the newest tap
                for (int32_t g = 0; g < Fo; ++g)
                    for (int32_t o = 0; o < s.Cout; ++o) {
                        double v = b[size_t(o)], mag = std::fabs(v);
                        for (int32_t k = 0; k < 3; ++k) {
                            const int32_t u = t - (2 - k) * s.D;
                            if (u < 0) continue;  // the silent past
                            for (int32_t c = 0; c < s.C1; ++c) {
                                const double p = double(W[(size_t(o) * 3 + k) * s.C1 + c]) * xs[(size_t(u) * Fo + g) * s.C1 + c];
                                v += p;
                                mag += std::fabs(p);
                            }
                            for (int32_t c = 0; c < s.C2; ++c) {
                                const double p = double(W2[(size_t(o) * 3 + k) * s.C2 + c]) *
                                                 xc[(size_t(u / 2) * s.F + g / 2) * s.C2 + c];
                                v += p;
                                mag += std::fabs(p);
                            }
                        }
                        const float got = out.Nominal(s.Nout() - s.steps + st, g * s.Cout + o, s.steps);
                        ASSERT_NEAR(got, v > 0 ? v : 0.0, Bound(mag)) << "call " << m << " step " << st << " bin " << g;
                    }
            }
        }
    }
}

// Blocks too large for the twin's stack run prepacked in the interpreter and
// eight outputs at a time in the plain twin: the two give the same bits
// (each output one chain however the outputs are chunked), the last chunk
// partial where Cout is not a multiple of 8.
TEST(NnUnetUp, LargeBlocksPackedAndPlainTwinsAgreeBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, C1, C2, Cout, D, steps;
    };
    for (const Shape& s : {Shape{11, 36, 36, 36, 5, 2}, Shape{41, 48, 24, 24, 5, 1}, Shape{6, 40, 64, 40, 2, 3}}) {
        const int32_t floats = nn_unet_up_packed_floats(s.F, s.C1, s.C2, s.Cout, s.steps);
        ASSERT_GT(floats, 6144 - s.F * ((s.Cout + 7) & ~7)) << "Cout " << s.Cout << ": not a large block";
        Rng rng(500u + static_cast<uint32_t>(s.Cout));
        const int32_t T = s.steps + 2 * s.D, Fo = 2 * s.F - 1;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.C1, 0.1f), W2 = rng.Vector(size_t(s.Cout) * 3 * s.C2, 0.1f);
        const auto b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> skip = rng.Vector(size_t(T) * Fo * s.C1 + 1, 1.0f), coarse = rng.Vector(size_t(T) * s.F * s.C2 + 1, 1.0f);
        skip.back() = 0.0f;  // plain frames
        coarse.back() = 0.0f;
        std::vector<float> wt(static_cast<size_t>(floats));
        nn_unet_up_pack(wt.data(), W.data(), W2.data(), s.C1, s.C2, s.Cout);
        std::vector<float> scratch(size_t(std::max(Fo * 3 * s.C1, s.F * 3 * s.C2)));
        std::vector<float> outPacked(size_t(s.steps) * Fo * s.Cout + 1, 0.0f), outPlain = outPacked;
        nn_unet_up_f_avx2_packed(outPacked.data(), skip.data(), coarse.data(), T, s.F, s.C1, s.C2, s.steps, s.C1, 0, 0,
                                 W.data(), W2.data(), b.data(), s.D, s.Cout, scratch.data(), wt.data());
        nn_unet_up_f_avx2(outPlain.data(), skip.data(), coarse.data(), T, s.F, s.C1, s.C2, s.steps, s.C1, 0, 0, W.data(),
                          W2.data(), b.data(), s.D, s.Cout, scratch.data());
        int32_t positive = 0;
        for (size_t i = 0; i + 1 < outPacked.size(); ++i) {
            ASSERT_TRUE(SameBits(outPacked[i], outPlain[i])) << "Cout " << s.Cout << " element " << i;
            positive += outPacked[i] > 0.0f;
        }
        EXPECT_GT(positive, 0) << "Cout " << s.Cout;  // not all clipped to zero
    }
}

}  // namespace

namespace {

// The twin's broadcast form sums each output's skip terms as one chain (the
// bias, then tap by tap, channel by channel, each a fused multiply-add) and
// its coarse terms as another from zero, then stores ReLU(skip + coarse). A
// scalar std::fma chain is that sum exactly, so the twin, plain and
// prepacked, must give its bits at every block split of its rows: twelve
// outputs in bin pairs (odd skip and coarse bin counts, the odd bin beside
// the last one or two pairs), 24, 16 and 8
// outputs a block with their bin tails, the six-bin band, partial lanes,
// and blocks too large for the stack (eight outputs a call into wider rows).
TEST(NnUnetUp, BroadcastFormIsTheFusedChainAtEveryBlockSplit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, C1, C2, Cout, D, steps;
    };
    const Shape shapes[] = {
        {41, 12, 12, 12, 5, 2}, {20, 6, 9, 12, 1, 2}, {21, 24, 24, 24, 5, 2}, {11, 36, 36, 36, 5, 2},
        {6, 16, 24, 40, 2, 6},  {4, 5, 3, 9, 2, 10},  {14, 7, 5, 20, 3, 3},   {9, 4, 6, 9, 1, 4},
        {5, 8, 8, 30, 1, 8},    {11, 64, 64, 12, 3, 1}, {7, 5, 6, 12, 2, 5},   {3, 12, 4, 12, 1, 13},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE("F " + std::to_string(s.F) + " " + std::to_string(s.C1) + "+" + std::to_string(s.C2) + "->" +
                     std::to_string(s.Cout));
        ASSERT_GT(nn_unet_up_packed_floats(s.F, s.C1, s.C2, s.Cout, s.steps), 0) << "not the broadcast form";
        ASSERT_FALSE(nn_unet_up_split_bcast(s.F, s.C1, s.C2, s.Cout, s.steps));
        Rng rng(900u + static_cast<uint32_t>(s.F * 37 + s.Cout));
        const int32_t T = s.steps + 2 * s.D, Fo = 2 * s.F - 1;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.C1, 0.2f), W2 = rng.Vector(size_t(s.Cout) * 3 * s.C2, 0.2f);
        const auto b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> skip = rng.Vector(size_t(T) * Fo * s.C1 + 1, 1.0f);
        std::vector<float> coarse = rng.Vector(size_t(T) * s.F * s.C2 + 1, 1.0f);
        skip.back() = 0.0f;  // plain frames
        coarse.back() = 0.0f;
        std::vector<float> scratch(size_t(std::max(Fo * 3 * s.C1, s.F * 3 * s.C2)));
        // The plain twin (weights transposed on its stack) and the packed one
        // (the interpreter's block: more stack room for the coarse rows).
        std::vector<float> wt(size_t(nn_unet_up_packed_floats(s.F, s.C1, s.C2, s.Cout, s.steps)));
        nn_unet_up_pack(wt.data(), W.data(), W2.data(), s.C1, s.C2, s.Cout);
        for (const float* packed : {static_cast<const float*>(nullptr), static_cast<const float*>(wt.data())}) {
            SCOPED_TRACE(packed ? "packed" : "plain");
            std::vector<float> out(size_t(s.steps) * Fo * s.Cout + 1, -7.0f);
            nn_unet_up_f_avx2_packed(out.data(), skip.data(), coarse.data(), T, s.F, s.C1, s.C2, s.steps, s.C1, 0, 0,
                                     W.data(), W2.data(), b.data(), s.D, s.Cout, scratch.data(), packed);
            int32_t positive = 0;
            for (int32_t st = 0; st < s.steps; ++st)
                for (int32_t g = 0; g < Fo; ++g)
                    for (int32_t o = 0; o < s.Cout; ++o) {
                        float ys = b[size_t(o)], yc = 0.0f;
                        for (int32_t k = 0; k < 3; ++k) {
                            const size_t j = size_t(st + k * s.D);
                            for (int32_t c = 0; c < s.C1; ++c)
                                ys = std::fma(W[(size_t(o) * 3 + k) * s.C1 + c], skip[(j * Fo + g) * s.C1 + c], ys);
                        }
                        for (int32_t k = 0; k < 3; ++k) {
                            const size_t j = size_t(st + k * s.D);
                            for (int32_t c = 0; c < s.C2; ++c)
                                yc = std::fma(W2[(size_t(o) * 3 + k) * s.C2 + c],
                                              coarse[(j * s.F + g / 2) * s.C2 + c], yc);
                        }
                        const float sum = ys + yc, want = sum > 0.0f ? sum : 0.0f;
                        const size_t at = (size_t(st) * Fo + g) * s.Cout + o;
                        ASSERT_TRUE(SameBits(out[at], want)) << "step " << st << " bin " << g << " out " << o;
                        positive += want > 0.0f;
                    }
            ASSERT_EQ(out.back(), -7.0f) << "written past the frames";
            EXPECT_GT(positive, 0);  // not all clipped to zero
        }
    }
}

}  // namespace
