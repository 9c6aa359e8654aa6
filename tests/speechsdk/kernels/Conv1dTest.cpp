// 1-D dense and depthwise convolutions: every call row of the waveform
// networks through the reference and the twin comparator, streams against
// one offline convolution, the residual shortcut and the ReLU rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB1.h"

namespace {

using namespace kernel_test;

struct C1 {
    const char* what;
    bool dw;
    int32_t K, S, D, Cin, Cout, steps, T, out_off, in_off;
    int32_t N_out() const { return (T - (K - 1) * D - 1) / S + 1; }
    RingShape In() const { return RingShape::Of(T, in_off, Cin); }
    RingShape Out() const { return RingShape::Of(N_out(), out_off, dw ? Cin : Cout); }
};

// Dense (d = false): Cin -> Cout; depthwise: C = Cin (Cout unused).
std::vector<C1> Shapes() {
    std::vector<C1> v = {
        // Large voice-activity network, then the double-talk network's channel counts.
        {"vad24m 1", false, 128, 2, 1, 1, 2, 160, 13679, 6608, 13232},
        {"dtd 1", false, 128, 2, 1, 3, 4, 160, 13679, 6608, 13232},
        {"vad24m 2", false, 9, 2, 1, 2, 4, 80, 6776, 3296, 6608},
        {"dtd 2", false, 9, 2, 1, 4, 8, 80, 6776, 3296, 6608},
        {"vad24m 3", false, 9, 2, 1, 4, 8, 40, 3384, 1640, 3296},
        {"dtd 3", false, 9, 2, 1, 8, 8, 40, 3384, 1640, 3296},
        {"vad24m 4", false, 9, 2, 1, 8, 16, 20, 1688, 812, 1640},
        {"vad24m 5", false, 9, 2, 1, 16, 32, 10, 840, 398, 812},
        {"vad24m 6", false, 9, 2, 1, 32, 32, 5, 416, 199, 398},
        {"vad24m 13", false, 9, 1, 1, 32, 16, 5, 156, 135, 143},
        {"vad24m 14", false, 9, 1, 1, 16, 8, 5, 148, 127, 135},
        {"vad24m 15", false, 9, 1, 1, 8, 4, 5, 140, 0, 127},
        {"vad24m 16", false, 128, 1, 1, 4, 2, 5, 132, 0, 0},
        // Small voice-activity network.
        {"vad2m 1", false, 7, 2, 1, 1, 2, 64, 21382, 10618, 21248},
        {"vad2m 2", false, 7, 2, 1, 2, 4, 32, 10688, 5302, 10618},
        {"vad2m 3", false, 7, 2, 1, 4, 8, 16, 5341, 2646, 5302},
        {"vad2m 4", false, 7, 2, 1, 8, 8, 8, 2668, 1323, 2646},
        {"vad2m 5", false, 9, 2, 1, 8, 8, 4, 1331, 658, 1316},
        {"vad2m 6", false, 9, 2, 1, 8, 8, 2, 662, 325, 650},
        {"vad2m 7", false, 9, 2, 1, 8, 8, 1, 327, 159, 318},
        {"vad2m 11", false, 9, 1, 1, 8, 4, 1, 136, 0, 127},
        {"vad2m 12", false, 128, 1, 1, 4, 2, 1, 128, 0, 0},
        // Transmit bandwidth extension and the render classifiers.
        {"txbwe 1", false, 8, 2, 1, 1, 2, 40, 16938, 8418, 16852},
        {"txbwe 2", false, 8, 2, 1, 2, 4, 20, 8466, 4204, 8418},
        {"txbwe 3", false, 8, 2, 1, 4, 8, 10, 4230, 2096, 4204},
        {"txbwe 4", false, 8, 2, 1, 8, 8, 5, 2112, 1048, 2096},
        {"txbwe 9 dilated", false, 8, 1, 2, 8, 8, 5, 1025, 1006, 1005},
        {"txbwe 10 strided dilated", false, 256, 5, 3, 8, 8, 1, 1011, 49, 243},
        {"txbwe 11 dilated", false, 8, 1, 3, 8, 64, 1, 50, 0, 28},
        {"txbwe 12 dilated", false, 8, 1, 4, 64, 64, 1, 29, 0, 0},
        // Shortcuts.
        {"dw vad24m strided", true, 9, 2, 1, 32, 0, 5, 416, 199, 398},
        {"dw vad2m strided 2668", true, 7, 2, 1, 8, 0, 8, 2668, 1323, 2646},
        {"dw vad2m strided 1331", true, 9, 2, 1, 8, 0, 4, 1331, 658, 1316},
        {"dw vad2m strided 662", true, 9, 2, 1, 8, 0, 2, 662, 325, 650},
        {"dw vad2m strided 327", true, 9, 2, 1, 8, 0, 1, 327, 159, 318},
        {"dw txbwe strided", true, 8, 2, 1, 8, 0, 5, 2112, 1048, 2096},
        {"dw txbwe dilated", true, 8, 1, 2, 8, 0, 5, 1025, 1006, 1005},
        {"dw txbwe strided dilated", true, 256, 5, 3, 8, 0, 1, 1011, 49, 243},
        // Synthetic: channel counts off the vector widths, steps > 1 with
        // stride and dilation, ring outputs.
        {"odd channels", false, 5, 1, 1, 3, 6, 4, 40, 20, 26},
        {"Cout 1 dilated ring", false, 4, 1, 3, 1, 1, 3, 40, 20, 25},
        {"strided dilated steps 2", false, 5, 3, 2, 5, 3, 2, 60, 10, 45},
        {"dw C 5 ring", true, 4, 1, 1, 5, 0, 3, 30, 17, 18},
        {"dw C 13 strided dilated steps 2", true, 5, 3, 2, 13, 0, 2, 60, 10, 45},
    };
    for (int32_t T : {204, 196, 188, 180, 172, 164}) {
        v.push_back({"vad24m 7-12", false, 9, 1, 1, 32, 32, 5, T, T - 13, T - 13});
        v.push_back({"dw vad24m plain", true, 9, 1, 1, 32, 0, 5, T, T - 13, T - 13});
    }
    for (int32_t T : {160, 152, 144}) {
        v.push_back({"vad2m 8-10", false, 9, 1, 1, 8, 8, 1, T, T - 9, T - 9});
        v.push_back({"dw vad2m plain", true, 9, 1, 1, 8, 0, 1, T, T - 9, T - 9});
    }
    for (int32_t T : {1053, 1046, 1039, 1032}) {
        v.push_back({"txbwe 5-8", false, 8, 1, 1, 8, 8, 5, T, T - 12, T - 12});
        v.push_back({"dw txbwe plain", true, 8, 1, 1, 8, 0, 5, T, T - 12, T - 12});
    }
    return v;
}

void RunC1(bool twin, const C1& s, float* out, const float* in, const float* W, const float* b) {
    if (s.dw) {
        if (s.S == 1 && s.D == 1) {
            (twin ? nn_conv1d_dw_avx2 : nn_conv1d_dw)(out, in, W, s.T, s.K, s.Cin, s.steps, s.out_off, s.in_off);
        } else if (s.D == 1) {
            (twin ? nn_conv1d_dw_strided_avx2 : nn_conv1d_dw_strided)(out, in, W, s.T, s.K, s.Cin, s.S, s.steps,
                                                                      s.out_off, s.in_off);
        } else if (s.S == 1) {
            (twin ? nn_conv1d_dw_dilated_avx2 : nn_conv1d_dw_dilated)(out, in, W, s.T, s.K, s.Cin, s.D, s.steps,
                                                                      s.out_off, s.in_off);
        } else {
            (twin ? nn_conv1d_dw_strided_dilated_avx2 : nn_conv1d_dw_strided_dilated)(
                out, in, W, s.T, s.K, s.Cin, s.S, s.D, s.steps, s.out_off, s.in_off);
        }
        return;
    }
    if (s.S == 1 && s.D == 1) {
        (twin ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(out, in, W, s.T, s.K, s.Cin, s.Cout, b, s.steps, s.out_off,
                                                      s.in_off);
    } else if (s.D == 1) {
        (twin ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(out, in, W, s.T, s.K, s.Cin, s.S, s.Cout, b,
                                                                      s.steps, s.out_off, s.in_off);
    } else if (s.S == 1) {
        (twin ? nn_conv1d_dilated_relu_avx2 : nn_conv1d_dilated_relu)(out, in, W, s.T, s.K, s.Cin, s.D, s.Cout, b,
                                                                      s.steps, s.out_off, s.in_off);
    } else {
        (twin ? nn_conv1d_strided_dilated_relu_avx2 : nn_conv1d_strided_dilated_relu)(
            out, in, W, s.T, s.K, s.Cin, s.S, s.D, s.Cout, b, s.steps, s.out_off, s.in_off);
    }
}

struct Weights {
    std::vector<float> W, b;
    Weights(const C1& s, Rng& rng) {
        const int32_t fan = s.dw ? s.K : s.K * s.Cin;
        W = rng.Vector(size_t(s.dw ? s.Cin : s.Cout) * s.K * (s.dw ? 1 : s.Cin), 1.0f / std::sqrt(float(fan)));
        b = rng.Vector(size_t(std::max(1, s.Cout)), 0.2f);
    }
};

// Output j reads nominal input frames j·S + k·D; at(i, c) gives nominal
// frame i's channel c.
template <class At>
void Outputs(const C1& s, const Weights& w, int32_t j, const At& at, double* val, double* mag) {
    const int32_t n = s.dw ? s.Cin : s.Cout;
    for (int32_t o = 0; o < n; ++o) {
        Acc a;
        if (!s.dw) {
            a.v = w.b[o];
            a.m = std::fabs(w.b[o]);
        }
        for (int32_t k = 0; k < s.K; ++k) {
            const int32_t i = j * s.S + k * s.D;
            if (s.dw) {
                a.Add(w.W[size_t(o) * s.K + k], at(i, o));
            } else {
                for (int32_t c = 0; c < s.Cin; ++c) a.Add(w.W[(size_t(o) * s.K + k) * s.Cin + c], at(i, c));
            }
        }
        val[o] = s.dw ? a.v : Relu(a.v);
        mag[o] = a.m;
    }
}

Expected Reference(const C1& s, const Ring& in, const Weights& w) {
    const int32_t n = s.dw ? s.Cin : s.Cout;
    Expected e(s.steps, n);
    for (int32_t t = 0; t < s.steps; ++t)
        Outputs(s, w, s.N_out() - s.steps + t, [&](int32_t i, int32_t c) { return in.Nominal(i, c, s.steps); },
                &e.val[e.Index(t, 0)], &e.mag[e.Index(t, 0)]);
    return e;
}

TEST(NnConv1d, EveryCallRowAgainstReferenceAndTwin) {
    uint32_t seed = 3000;
    for (const auto& s : Shapes()) {
        Rng rng(seed += 13);
        const Weights w(s, rng);
        const int32_t calls = std::max(s.In().L / (s.steps * s.S), s.Out().L / s.steps) + 2;
        RunTwins(
            std::string(s.what) + " T " + std::to_string(s.T), {s.In()}, {s.steps * s.S}, s.Out(), s.steps,
            WrapCalls(calls * s.steps, s.steps, double(s.steps) * s.K * s.Cin * std::max(1, s.Cout)), 0, seed + 1,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                RunC1(form == 1 && UseTwin(), s, out, ins[0], w.W.data(), w.b.data());
            },
            [&](const std::vector<const Ring*>& ins) { return Reference(s, *ins[0], w); });
    }
}

TEST(NnConv1d, StepsZeroOnlyReducesTheCounter) {
    const C1 cases[] = {{"dense", false, 3, 1, 1, 2, 3, 0, 20, 5, 5}, {"dw", true, 3, 2, 1, 4, 0, 0, 21, 4, 10}};
    uint32_t seed = 3500;
    for (const auto& s : cases) {
        Rng rng(seed += 3);
        const Weights w(s, rng);
        RunTwins(
            s.what, {s.In()}, {0}, s.Out(), 0, 2, 0, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                RunC1(form == 1 && UseTwin(), s, out, ins[0], w.W.data(), w.b.data());
            },
            [&](const std::vector<const Ring*>&) { return Expected(0, s.Out().n); });
    }
}

// Stream m (0-based) has produced (m + 1)·steps·S frames; nominal frame i
// of call m is stream frame (m + 1)·steps·S - T + i, zero before the start.
TEST(NnConv1d, StreamsEqualOneOfflineConvolution) {
    const auto all = Shapes();
    const char* names[] = {"vad24m 1", "vad24m 15", "vad2m 7", "txbwe 9 dilated", "txbwe 10 strided dilated",
                           "txbwe 11 dilated", "dw vad24m strided", "dw txbwe dilated", "dw txbwe strided dilated",
                           "strided dilated steps 2"};
    uint32_t seed = 3700;
    for (const char* name : names) {
        const C1 s = *std::find_if(all.begin(), all.end(), [&](const C1& c) { return std::string(c.what) == name; });
        SCOPED_TRACE(name);
        Rng rng(seed += 7);
        const Weights w(s, rng);
        const int32_t P = s.steps * s.S, n = s.dw ? s.Cin : s.Cout;
        const int32_t calls = (kSanitized ? 1 : 2) * (s.In().L / P) + 3;
        const auto x = rng.Vector(size_t(calls) * P * s.Cin);
        std::vector<double> want, mag;
        for (int32_t m = 0; m < calls; ++m)
            for (int32_t t = 0; t < s.steps; ++t) {
                std::vector<double> v(static_cast<size_t>(n) + 0), g(v.size());
                Outputs(s, w, s.N_out() - s.steps + t,
                        [&](int32_t i, int32_t c) {
                            const int64_t u = int64_t(m + 1) * P - s.T + i;
                            return u < 0 ? 0.0f : x[size_t(u * s.Cin + c)];
                        },
                        v.data(), g.data());
                want.insert(want.end(), v.begin(), v.end());
                mag.insert(mag.end(), g.begin(), g.end());
            }
        for (int form = 0; form < 2; ++form) {
            const auto got = Stream(s.In(), P, s.Out(), s.steps, x, [&](float* out, const float* in) {
                RunC1(form == 1 && UseTwin(), s, out, in, w.W.data(), w.b.data());
            });
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_LE(std::fabs(got[i] - want[i]), Bound(mag[i])) << "form " << form << " output " << i;
        }
    }
}

// The residual shortcut: weight 1 at the newest tap delivers, bit for bit,
// the input frame under each window's newest tap (decimated by the stride).
TEST(NnConv1d, ShortcutWithUnitNewestTapCopiesThatFrame) {
    for (const auto& s : Shapes()) {
        if (!s.dw) continue;
        SCOPED_TRACE(s.what);
        std::vector<float> W(size_t(s.Cin) * s.K, 0.0f);
        for (int32_t c = 0; c < s.Cin; ++c) W[size_t(c) * s.K + s.K - 1] = 1.0f;
        Rng rng(77);
        Ring in(s.In());
        in.Seed(rng, s.steps);
        for (int form = 0; form < 2; ++form) {
            Ring out(s.Out());
            out.Zero(s.steps);
            RunC1(form == 1 && UseTwin(), s, out.data(), in.data(), W.data(), nullptr);
            for (int32_t t = 0; t < s.steps; ++t) {
                const int32_t j = s.N_out() - s.steps + t;
                for (int32_t c = 0; c < s.Cin; ++c)
                    ASSERT_TRUE(SameBits(out.Nominal(j, c, s.steps), in.Nominal(j * s.S + (s.K - 1) * s.D, c, s.steps)))
                        << "form " << form << " frame " << t << " channel " << c;
            }
        }
    }
}

// ReLU stores +0 for a negative sum, -0 and NaN; a positive sum unchanged.
TEST(NnConv1d, ReluStoresPositiveZeroForNegativeNegativeZeroAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, bias, want;
    } cases[] = {{-1.0f, 0.0f, 0.0f}, {-0.0f, -0.0f, 0.0f}, {nan, 0.0f, 0.0f}, {0.5f, 0.25f, 0.75f}};
    for (const C1 s : {C1{"plain", false, 1, 1, 1, 9, 1, 1, 1, 0, 0}, C1{"dilated", false, 2, 1, 2, 1, 1, 1, 3, 0, 0}}) {
        for (const auto& c : cases) {
            std::vector<float> in(size_t(s.T) * s.Cin + 1, 0.0f), W(size_t(s.K) * s.Cin, 0.0f), out(2, 1.0f);
            in[size_t(s.T - 1) * s.Cin] = c.x;  // the newest frame, channel 0, under the newest tap
            W[size_t(s.K - 1) * s.Cin] = 1.0f;
            for (int form = 0; form < 2; ++form) {
                RunC1(form == 1 && UseTwin(), s, out.data(), in.data(), W.data(), &c.bias);
                EXPECT_TRUE(SameBits(out[0], c.want)) << s.what << " x " << c.x << " form " << form << ": " << out[0];
            }
        }
    }
}

// The dense twins' broadcast form on packed weights: every dense call row it
// takes (8 or more outputs, up to 16 taps, no dilation) against the reference
// and the portable form, over ring wraps.
TEST(NnConv1d, PackedDenseRowsAgainstReferenceAndTwin) {
    uint32_t seed = 5000;
    std::vector<C1> shapes;
    for (const auto& s : Shapes())
        if (!s.dw && s.D == 1 && nn_conv1d_packed_floats(s.K, s.Cin, s.Cout) > 0) shapes.push_back(s);
    // Output counts across the block widths (24, 16, 8 and partial vectors).
    shapes.push_back({"Cout 12", false, 3, 1, 1, 5, 12, 7, 40, 20, 26});
    shapes.push_back({"Cout 20 strided", false, 5, 2, 1, 3, 20, 13, 80, 10, 50});
    shapes.push_back({"Cout 41 steps 50", false, 16, 1, 1, 2, 41, 50, 120, 30, 40});
    EXPECT_GE(shapes.size(), 20u);
    for (const auto& s : shapes) {
        Rng rng(seed += 13);
        const Weights w(s, rng);
        std::vector<float> wt(static_cast<size_t>(nn_conv1d_packed_floats(s.K, s.Cin, s.Cout)));
        ASSERT_FALSE(wt.empty()) << s.what;
        nn_conv1d_pack(wt.data(), w.W.data(), s.K, s.Cin, s.Cout);
        const int32_t calls = std::max(s.In().L / (s.steps * s.S), s.Out().L / s.steps) + 2;
        RunTwins(
            std::string(s.what) + " packed T " + std::to_string(s.T), {s.In()}, {s.steps * s.S}, s.Out(), s.steps,
            WrapCalls(calls * s.steps, s.steps, double(s.steps) * s.K * s.Cin * s.Cout), 0, seed + 1,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                if (form == 1 && UseTwin()) {
                    if (s.S == 1)
                        nn_conv1d_relu_avx2_packed(out, ins[0], w.W.data(), s.T, s.K, s.Cin, s.Cout, w.b.data(),
                                                   s.steps, s.out_off, s.in_off, wt.data());
                    else
                        nn_conv1d_strided_relu_avx2_packed(out, ins[0], w.W.data(), s.T, s.K, s.Cin, s.S, s.Cout,
                                                           w.b.data(), s.steps, s.out_off, s.in_off, wt.data());
                } else {
                    RunC1(false, s, out, ins[0], w.W.data(), w.b.data());
                }
            },
            [&](const std::vector<const Ring*>& ins) { return Reference(s, *ins[0], w); });
    }
}

// Each output of the broadcast form is one fused chain, the bias and then
// the terms in order: bit for bit a scalar fma chain (plain frames).
TEST(NnConv1d, PackedDenseFormIsTheOrderedFusedChain) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t K, S, Cin, Cout, T;
    };
    for (const Shape& s : {Shape{9, 1, 32, 32, 21}, Shape{9, 2, 16, 32, 40}, Shape{7, 2, 3, 13, 30}, Shape{16, 1, 1, 8, 40}}) {
        Rng rng(77u + static_cast<uint32_t>(s.Cout));
        const int32_t m = s.K * s.Cin, steps = (s.T - s.K) / s.S + 1;
        const std::vector<float> x = rng.Vector(static_cast<size_t>(s.T) * s.Cin + 1, 1.0f);
        const std::vector<float> W = rng.Vector(static_cast<size_t>(s.Cout) * m, 0.3f), b = rng.Vector(s.Cout, 0.2f);
        std::vector<float> wt(static_cast<size_t>(nn_conv1d_packed_floats(s.K, s.Cin, s.Cout)));
        nn_conv1d_pack(wt.data(), W.data(), s.K, s.Cin, s.Cout);
        std::vector<float> in = x, out(static_cast<size_t>(steps) * s.Cout + 1, 0.0f);
        in.back() = 0.0f;  // the input counter
        if (s.S == 1)
            nn_conv1d_relu_avx2_packed(out.data(), in.data(), W.data(), s.T, s.K, s.Cin, s.Cout, b.data(), steps, 0, 0,
                                       wt.data());
        else
            nn_conv1d_strided_relu_avx2_packed(out.data(), in.data(), W.data(), s.T, s.K, s.Cin, s.S, s.Cout, b.data(),
                                               steps, 0, 0, wt.data());
        for (int32_t j = 0; j < steps; ++j) {
            for (int32_t o = 0; o < s.Cout; ++o) {
                float a = b[static_cast<size_t>(o)];
                for (int32_t i = 0; i < m; ++i)
                    a = std::fma(W[static_cast<size_t>(o) * m + i], in[static_cast<size_t>(j) * s.S * s.Cin + i], a);
                const float want = a > 0.0f ? a : 0.0f;
                ASSERT_TRUE(SameBits(out[static_cast<size_t>(j) * s.Cout + o], want))
                    << "Cout " << s.Cout << " frame " << j << " output " << o;
            }
        }
    }
}

// The twins' documented order, emulated in scalar code on the slots a call
// reads and writes. Dense (dot form): eight lanes per output, lane 0 from the
// bias; the window is one run (no dilation; two when the ring's end cuts
// it) or one run per tap, and within a run term i goes to lane i mod 8;
// then ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)) and the ReLU.
// Depthwise: one chain per channel from 0, the taps in order.
struct Emulated {
    const C1& s;
    const float* W;
    const float* b;
    int32_t L_in() const { return s.T - s.in_off; }
    float Dense(const float* in, int32_t o, int32_t p) const {
        const int32_t m = s.K * s.Cin, L = L_in();
        float acc[8] = {b[o], 0, 0, 0, 0, 0, 0, 0};
        auto run = [&](const float* x, int32_t woff, int32_t len) {
            for (int32_t i = 0; i < len; ++i)
                acc[i % 8] = std::fma(W[static_cast<size_t>(o) * m + woff + i], x[i], acc[i % 8]);
        };
        if (s.D == 1) {
            const int32_t first = std::min(L - p, s.K);
            run(in + static_cast<size_t>(p) * s.Cin, 0, first * s.Cin);
            if (first < s.K) run(in, first * s.Cin, (s.K - first) * s.Cin);
        } else {
            for (int32_t k = 0; k < s.K; ++k, p = (p + s.D) % L) run(in + static_cast<size_t>(p) * s.Cin, k * s.Cin, s.Cin);
        }
        const float v = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
        return v > 0.0f ? v : 0.0f;
    }
    // Broadcast form (packed dense): one chain from the bias, the window's
    // terms in order across the ring's end.
    float Broadcast(const float* in, int32_t o, int32_t p) const {
        const int32_t m = s.K * s.Cin;
        float a = b[o];
        for (int32_t k = 0; k < s.K; ++k, p = (p + s.D) % L_in())
            for (int32_t c = 0; c < s.Cin; ++c)
                a = std::fma(W[static_cast<size_t>(o) * m + k * s.Cin + c], in[static_cast<size_t>(p) * s.Cin + c], a);
        return a > 0.0f ? a : 0.0f;
    }
    float Depthwise(const float* in, int32_t c, int32_t p) const {
        float a = 0.0f;
        for (int32_t k = 0; k < s.K; ++k, p = (p + s.D) % L_in())
            a = std::fma(W[static_cast<size_t>(c) * s.K + k], in[static_cast<size_t>(p) * s.Cin + c], a);
        return a;
    }
};

// Calls over ring wraps (output and input counters moving as in a
// network) against the emulation, bit for bit: every written frame, and
// every other float of the output ring (guard floats after it included)
// untouched. packed: the twin's packed block (dense: the broadcast form).
void ExpectEmulatedOrder(const C1& s, uint32_t seed, bool packed, bool lanes = false) {
    Rng rng(seed);
    const Weights w(s, rng);
    std::vector<float> wt;
    if (s.dw && packed) {
        wt.resize(static_cast<size_t>(nn_conv1d_dw_packed_floats(s.K, s.Cin)));
        nn_conv1d_dw_pack(wt.data(), w.W.data(), s.K, s.Cin);
    } else if (packed) {
        wt.resize(static_cast<size_t>(nn_conv1d_packed_floats(s.K, s.Cin, s.Cout)));
        nn_conv1d_pack(wt.data(), w.W.data(), s.K, s.Cin, s.Cout);
    }
    const Emulated e{s, w.W.data(), w.b.data()};
    // The lane entry points run the plain twin where the lane form does not fit.
    const bool chain = packed || (lanes && s.D == 1 && nn_conv1d_lanes_fit(s.K, s.Cin, s.S, s.Cout, s.steps));
    const int32_t n = s.dw ? s.Cin : s.Cout, L_in = e.L_in(), L_out = s.N_out() - s.out_off;
    constexpr size_t kGuard = 9;
    std::vector<float> in = rng.Vector(static_cast<size_t>(L_in) * s.Cin + 1, 1.0f);
    std::vector<float> out(static_cast<size_t>(L_out) * n + 1 + kGuard, std::numeric_limits<float>::quiet_NaN());
    int32_t c_out = 0;
    std::memcpy(&out[static_cast<size_t>(L_out) * n], &c_out, 4);
    const int32_t calls = L_in / (s.steps * s.S) + 3;
    for (int32_t call = 0; call < calls; ++call) {
        const int32_t c_in = L_in + call * s.steps * s.S;
        std::memcpy(&in[static_cast<size_t>(L_in) * s.Cin], &c_in, 4);
        std::vector<float> want = out;
        int32_t po = L_out <= s.steps ? 0 : c_out % L_out;
        int32_t pi = L_in <= s.steps ? 0 : (c_in - s.in_off + (s.N_out() - s.steps) * s.S) % L_in;
        if (L_out > s.steps) {
            c_out = po + s.steps;
            std::memcpy(&want[static_cast<size_t>(L_out) * n], &c_out, 4);
        }
        for (int32_t j = 0; j < s.steps; ++j) {
            for (int32_t o = 0; o < n; ++o)
                want[static_cast<size_t>(po) * n + o] = s.dw              ? e.Depthwise(in.data(), o, pi)
                                                        : chain           ? e.Broadcast(in.data(), o, pi)
                                                                          : e.Dense(in.data(), o, pi);
            po = (po + 1) % L_out;
            pi = (pi + s.S) % L_in;
        }
        if (lanes && s.S == 1) {
            nn_conv1d_relu_avx2_lanes(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.Cout, w.b.data(), s.steps,
                                      s.out_off, s.in_off);
        } else if (lanes) {
            nn_conv1d_strided_relu_avx2_lanes(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.S, s.Cout,
                                              w.b.data(), s.steps, s.out_off, s.in_off);
        } else if (!s.dw && packed && s.S == 1) {
            nn_conv1d_relu_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.Cout, w.b.data(), s.steps,
                                       s.out_off, s.in_off, wt.data());
        } else if (!s.dw && packed) {
            nn_conv1d_strided_relu_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.S, s.Cout,
                                               w.b.data(), s.steps, s.out_off, s.in_off, wt.data());
        } else if (!s.dw) {
            RunC1(true, s, out.data(), in.data(), w.W.data(), w.b.data());
        } else if (!packed) {
            RunC1(true, s, out.data(), in.data(), w.W.data(), nullptr);
        } else if (s.S == 1 && s.D == 1) {
            nn_conv1d_dw_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.steps, s.out_off, s.in_off,
                                     wt.data());
        } else if (s.D == 1) {
            nn_conv1d_dw_strided_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.S, s.steps, s.out_off,
                                             s.in_off, wt.data());
        } else if (s.S == 1) {
            nn_conv1d_dw_dilated_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.D, s.steps, s.out_off,
                                             s.in_off, wt.data());
        } else {
            nn_conv1d_dw_strided_dilated_avx2_packed(out.data(), in.data(), w.W.data(), s.T, s.K, s.Cin, s.S, s.D,
                                                     s.steps, s.out_off, s.in_off, wt.data());
        }
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(SameBits(out[i], want[i])) << s.what << (packed ? " packed" : "") << (lanes ? " lanes" : "")
                                                   << " call " << call << " float "
                                                   << i << " of " << out.size();
    }
}

// Synthetic rows for the twins' frame and output blocks: windows the ring's
// end cuts off vector bounds (Cin 1, 3), on them (Cin 4 with an even cut,
// 8, 16), dilated runs of Cin not a multiple of 8, more taps than a tap
// table holds, batches of more than 40 frames, output counts off the block
// widths; undilated windows of whole vectors copied into one run (input
// rings of exactly the call's span, the copy's size limit and one past it);
// depthwise channel passes of 1 to 5 vectors with a masked one.
// A row whose input ring holds its call's windows and `spare` frames more
// (nominal output length steps + 20), output ring L_out frames.
C1 Row(const char* what, bool dw, int32_t K, int32_t S, int32_t D, int32_t Cin, int32_t Cout, int32_t steps,
       int32_t spare, int32_t L_out) {
    const int32_t N_out = steps + 20, T = (N_out - 1) * S + (K - 1) * D + 1;
    const int32_t span = (steps - 1) * S + (K - 1) * D + 1;
    return {what, dw, K, S, D, Cin, Cout, steps, T, N_out - L_out, T - span - spare};
}
std::vector<C1> BlockShapes() {
    return {
        Row("Cin 1 K 20 steps 45", false, 20, 2, 1, 1, 3, 45, 1, 50),
        Row("Cin 3 Cout 5", false, 9, 2, 1, 3, 5, 13, 2, 16),
        Row("Cin 4 Cout 7 steps 50", false, 6, 1, 1, 4, 7, 50, 3, 50),
        Row("Cin 16 Cout 9 steps 11", false, 7, 1, 1, 16, 9, 11, 2, 14),
        Row("Cin 16 Cout 6 dilated", false, 5, 1, 2, 16, 6, 7, 1, 9),
        Row("Cin 12 dilated", false, 4, 2, 3, 12, 5, 3, 2, 5),
        Row("Cin 8 K 70", false, 70, 1, 1, 8, 3, 6, 1, 8),
        Row("Cin 8 K 70 dilated", false, 70, 1, 2, 8, 2, 2, 3, 2),
        Row("Cout 1 steps 7", false, 5, 1, 1, 8, 1, 7, 0, 10),
        Row("Cin 24 steps 12 ring of one span", false, 3, 1, 1, 24, 7, 12, 0, 12),
        Row("Cin 32 stride 8 copy at its limit", false, 8, 8, 1, 32, 9, 8, 3, 9),
        Row("Cin 32 stride 8 copy past its limit", false, 9, 8, 1, 32, 9, 8, 3, 9),
        Row("dw C 40 steps 45", true, 3, 1, 1, 40, 0, 45, 2, 47),
        Row("dw C 24 strided", true, 5, 2, 1, 24, 0, 6, 1, 6),
        Row("dw C 16 dilated", true, 4, 1, 3, 16, 0, 5, 2, 7),
        Row("dw C 13", true, 3, 1, 1, 13, 0, 3, 1, 5),
        Row("dw C 3 strided dilated", true, 3, 2, 2, 3, 0, 9, 3, 11),
    };
}

// The dense twins (dot and broadcast form) and both depthwise twins give the
// emulated order's bits on every call row and the block rows.
TEST(NnConv1d, TwinsAreTheirDocumentedOrderBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    std::vector<C1> shapes = Shapes();
    for (const auto& s : BlockShapes()) shapes.push_back(s);
    uint32_t seed = 9100;
    for (const auto& s : shapes) {
        ExpectEmulatedOrder(s, seed += 7, false);
        if (s.dw || (s.D == 1 && nn_conv1d_packed_floats(s.K, s.Cin, s.Cout) > 0)) ExpectEmulatedOrder(s, seed, true);
        if (HasFatalFailure()) return;
    }
}

// The lane form gives the ordered chain's bits (the broadcast form's order)
// on the narrow call rows it fits and on rows for its own blocks: one to
// four outputs, frame counts off the eight-frame vectors and the block
// widths, strides 1 to 3, windows across the input ring's end, an output
// ring shorter than a block. Elsewhere it is the plain twin, bit for bit.
TEST(NnConv1d, LaneFormIsTheOrderedFusedChain) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    std::vector<C1> fit = {
        Row("lanes Cout 1 steps 70", false, 5, 2, 1, 1, 1, 70, 1, 75),
        Row("lanes Cout 2 steps 9 K 128", false, 128, 2, 1, 1, 2, 9, 2, 12),
        Row("lanes Cout 3 S 3", false, 6, 3, 1, 2, 3, 33, 0, 40),
        Row("lanes Cout 4 S 1 Cin 8", false, 4, 1, 1, 8, 4, 17, 3, 20),
        Row("lanes Cout 4 short out ring", false, 7, 2, 1, 2, 4, 12, 1, 12),
    };
    int32_t rows = 0;
    for (const auto& s : Shapes())
        if (!s.dw && s.D == 1 && nn_conv1d_lanes_fit(s.K, s.Cin, s.S, s.Cout, s.steps)) fit.push_back(s), ++rows;
    EXPECT_GE(rows, 5) << "the networks' narrow stems";
    uint32_t seed = 9700;
    for (const auto& s : fit) {
        ASSERT_TRUE(nn_conv1d_lanes_fit(s.K, s.Cin, s.S, s.Cout, s.steps)) << s.what;
        ExpectEmulatedOrder(s, seed += 5, false, true);
        if (HasFatalFailure()) return;
    }
    for (const C1& s : {Row("no fit: Cout 5", false, 5, 2, 1, 1, 5, 20, 1, 22),
                        Row("no fit: steps 7", false, 5, 2, 1, 1, 2, 7, 1, 9),
                        Row("no fit: Cout 3, window of 66", false, 33, 2, 1, 2, 3, 12, 1, 14)}) {
        ASSERT_FALSE(nn_conv1d_lanes_fit(s.K, s.Cin, s.S, s.Cout, s.steps)) << s.what;
        ExpectEmulatedOrder(s, seed += 5, false, true);
    }
}

}  // namespace
