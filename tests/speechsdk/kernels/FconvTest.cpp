// The learned filterbank and the 5-tap frequency convolutions: every call
// shape of the networks and odd synthetic ones through the reference and the
// twin comparator, a filterbank stream, and the ReLU and edge-bin rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

struct FconvShape {
    const char* what;
    bool tanh;
    int32_t T, F, Cin, Cout, steps, out_off, in_off, extra;
};

// Table rows give (F, Cin, Cout, steps, L_out, L_in): T = L_out, in_off =
// T - L_in.
FconvShape Row(int32_t F, int32_t Cin, int32_t Cout, int32_t steps, int32_t L_out, int32_t L_in) {
    return {"1300 fconv5 relu", false, L_out, F, Cin, Cout, steps, 0, L_out - L_in, 0};
}

std::vector<FconvShape> Shapes() {
    std::vector<FconvShape> v = {
        Row(161, 2, 12, 4, 6, 4),  Row(161, 4, 12, 4, 6, 4),   Row(81, 24, 24, 4, 8, 4),  Row(81, 24, 24, 4, 14, 4),
        Row(41, 48, 48, 2, 6, 2),  Row(41, 48, 48, 2, 12, 2),  Row(21, 72, 72, 1, 5, 1),  Row(21, 72, 96, 1, 11, 1),
        Row(11, 96, 120, 1, 5, 1), Row(11, 168, 240, 1, 15, 1), Row(21, 144, 72, 1, 5, 1), Row(21, 72, 72, 1, 6, 1),
        Row(41, 48, 24, 2, 6, 2),  Row(41, 24, 24, 2, 7, 2),   Row(81, 24, 12, 4, 8, 4),  Row(81, 12, 12, 4, 14, 4),
        Row(161, 12, 6, 4, 8, 4),  Row(161, 6, 6, 4, 4, 4),
        {"1300 spectral fconv5 tanh", true, 8, 161, 6, 6, 4, 4, 4, 0},
        {"F 4, all edge bins, extra", false, 12, 4, 3, 3, 2, 5, 4, 2},
        {"F 5, ring input, Cout 7", false, 15, 5, 5, 7, 3, 4, 6, 0},
        {"tanh rings, odd", true, 15, 6, 3, 9, 2, 3, 7, 0},
        // Broadcast blocks: part-filled vectors, every bin an edge bin, extra channels.
        {"F 3, Cout 11, extra", false, 12, 3, 13, 11, 2, 5, 4, 2},
        {"tanh F 14, Cout 30", true, 9, 14, 20, 30, 2, 3, 4, 0},
        // Twelve outputs: bins in pairs (odd last bin, rows wider than 12,
        // short and long windows), and inputs too wide for one chain.
        {"F 15, Cout 12, extra", false, 9, 15, 7, 12, 3, 3, 4, 3},
        {"F 13, Cout 12, short window, extra", false, 9, 13, 4, 12, 2, 3, 4, 1},
        {"F 17, Cin 40, Cout 12", false, 6, 17, 40, 12, 2, 0, 2, 0},
        // Blocks large enough to prefetch the next chunk: a part-filled last
        // chunk, an odd last bin group, extra channels.
        {"F 13, Cin 38, Cout 90, extra", false, 6, 13, 38, 90, 1, 0, 2, 1},
        // Bins in lanes: the last bins reading the zero bins past the planes
        // (a full and a partial last vector), rows wider than Cout, and the
        // tanh form.
        {"F 48, Cout 7, extra", false, 7, 48, 9, 7, 2, 2, 3, 2},
        {"tanh F 47, Cin 5, Cout 8", true, 6, 47, 5, 8, 3, 1, 2, 0},
    };
    return v;
}

Expected FconvReference(const FconvShape& s, const Ring& in, const std::vector<float>& W, const std::vector<float>& b) {
    const int32_t row = s.Cout + s.extra;
    Expected e(s.steps, s.F * row);
    for (int32_t t = 0; t < s.steps; ++t) {
        const float* x = in.Frame(s.T - s.steps + t, s.steps);
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t c = 0; c < row; ++c) {
                const size_t i = e.Index(t, f * row + c);
                if (c >= s.Cout) {
                    e.written[i] = 0;
                    continue;
                }
                Acc a;
                a.v = b[c];
                a.m = std::fabs(b[c]);
                for (int32_t k = 0; k < 5; ++k) {
                    const int32_t bin = f + k - 2;
                    if (bin < 0 || bin >= s.F) continue;
                    for (int32_t ci = 0; ci < s.Cin; ++ci)
                        a.Add(W[(size_t(c) * 5 + k) * s.Cin + ci], x[bin * s.Cin + ci]);
                }
                e.val[i] = s.tanh ? std::tanh(a.v) : (a.v > 0 ? a.v : 0.0);
                e.mag[i] = a.m;
            }
    }
    return e;
}

// wt: the prepacked block for the twin's broadcast form (null: the plain twin).
void RunFconv(bool twin, const FconvShape& s, float* out, const float* in, const float* W, const float* b,
              const float* wt = nullptr) {
    if (twin && wt != nullptr) {
        auto fn = s.tanh ? nn_fconv5_tanh_avx2_packed : nn_fconv5_relu_avx2_packed;
        fn(out, in, W, s.T, s.F, s.Cin, s.Cout, b, s.steps, s.out_off, s.in_off, s.extra, wt);
        return;
    }
    auto fn = s.tanh ? (twin ? nn_fconv5_tanh_avx2 : nn_fconv5_tanh) : (twin ? nn_fconv5_relu_avx2 : nn_fconv5_relu);
    fn(out, in, W, s.T, s.F, s.Cin, s.Cout, b, s.steps, s.out_off, s.in_off, s.extra);
}

TEST(NnFconv5, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 2000;
    HeavyShapes heavy;
    for (const auto& s : Shapes()) {
        Rng rng(seed += 17);
        const double work = 5.0 * s.F * s.Cin * s.Cout * s.steps;
        if (heavy.Skip(work)) continue;
        const auto W = rng.Vector(size_t(s.Cout) * 5 * s.Cin, 1.0f / std::sqrt(float(5 * s.Cin)));
        const auto b = rng.Vector(size_t(s.Cout), 0.3f);
        const RingShape inShape = RingShape::Of(s.T, s.in_off, s.F * s.Cin);
        const RingShape outShape = RingShape::Of(s.T, s.out_off, s.F * (s.Cout + s.extra));
        Tolerance tol;
        if (s.tanh) tol.absolute = 3e-7;
        // The plain twin, then (where the shape has a block) the prepacked
        // broadcast form the networks run.
        std::vector<float> wt(size_t(nn_fconv5_packed_floats(s.F, s.Cin, s.Cout, s.steps)));
        if (!wt.empty()) nn_fconv5_pack(wt.data(), W.data(), s.F, s.Cin, s.Cout);
        std::vector<const float*> twins = {nullptr};
        if (!wt.empty()) twins.push_back(wt.data());
        for (const float* packed : twins) {
            RunTwins(
                std::string(s.what) + " F " + std::to_string(s.F) + " Cin " + std::to_string(s.Cin) +
                    (packed ? " prepacked" : ""),
                {inShape}, {s.steps}, outShape, s.steps, WrapCalls(std::max(inShape.L, outShape.L), s.steps, work), 0,
                seed,
                [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                    RunFconv(form == 1 && UseTwin(), s, out, ins[0], W.data(), b.data(), packed);
                },
                [&](const std::vector<const Ring*>& ins) { return FconvReference(s, *ins[0], W, b); }, tol);
        }
    }
}

// The prepacked twin's broadcast and bins-in-lanes forms give every output
// one fused chain: the bias, then the 5·Cin terms in (tap, channel) order,
// zero products for taps past the edge. Emulated here in scalar fused
// multiply-adds on one frame, bit for bit, rows wider than Cout (extra
// channels untouched). Shapes: twelve outputs in the lanes (a partial last
// bin vector, the widest input that takes them), in bin pairs (a short
// window, too few bins), six to eight outputs in the lanes; then the
// widest twelve-output input, which keeps the dot form (no block): there
// the packed call must give the plain twin's bits.
TEST(NnFconv5, PackedTwinKeepsOneChainPerOutput) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct S {
        int32_t F, Cin, Cout, extra;
        bool chain;
    };
    const S shapes[] = {
        {81, 12, 12, 0, true}, {33, 7, 12, 2, true},  {47, 23, 12, 1, true}, {161, 2, 12, 0, true},
        {15, 7, 12, 3, true},  {48, 9, 7, 2, true},   {161, 12, 6, 0, true}, {81, 24, 12, 0, false},
    };
    uint32_t seed = 4100;
    for (const S& s : shapes) {
        Rng rng(seed += 11);
        const int32_t row = s.Cout + s.extra, m = 5 * s.Cin;
        const auto W = rng.Vector(size_t(s.Cout) * m, 1.0f / std::sqrt(float(m)));
        const auto b = rng.Vector(size_t(s.Cout), 0.3f);
        const auto x = rng.Vector(size_t(s.F) * s.Cin + 1, 1.0f);
        std::vector<float> wt(size_t(nn_fconv5_packed_floats(s.F, s.Cin, s.Cout, 1)));
        ASSERT_EQ(wt.empty(), !s.chain) << s.F << " " << s.Cin << " " << s.Cout;
        if (!wt.empty()) nn_fconv5_pack(wt.data(), W.data(), s.F, s.Cin, s.Cout);
        std::vector<float> want(size_t(s.F) * row + 1, 0.25f), got = want;
        if (s.chain) {
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t o = 0; o < s.Cout; ++o) {
                    float a = b[size_t(o)];
                    for (int32_t k = 0; k < 5; ++k) {
                        const int32_t g = f + k - 2;
                        for (int32_t c = 0; c < s.Cin; ++c) {
                            const float xv = g < 0 || g >= s.F ? 0.0f : x[size_t(g) * s.Cin + c];
                            a = std::fma(W[size_t(o) * m + k * s.Cin + c], xv, a);
                        }
                    }
                    want[size_t(f) * row + o] = a > 0.0f ? a : 0.0f;
                }
        } else {
            nn_fconv5_relu_avx2(want.data(), x.data(), W.data(), 1, s.F, s.Cin, s.Cout, b.data(), 1, 0, 0, s.extra);
        }
        nn_fconv5_relu_avx2_packed(got.data(), x.data(), W.data(), 1, s.F, s.Cin, s.Cout, b.data(), 1, 0, 0, s.extra,
                                   wt.empty() ? nullptr : wt.data());
        for (size_t i = 0; i < size_t(s.F) * row; ++i)
            ASSERT_TRUE(SameBits(got[i], want[i]))
                << "F " << s.F << " Cin " << s.Cin << " Cout " << s.Cout << " float " << i;
    }
}

TEST(NnFconv5, ReluStoresPositiveZeroAndTanhCoversExtraChannels) {
    // Sums of -0, NaN and a negative value all store +0; the tanh form maps
    // the extra channels of its frame too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int32_t F = 4, Cin = 1, Cout = 3;
    const std::vector<float> W(size_t(Cout) * 5 * Cin, 1.0f);
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const std::vector<float> x = {-0.0f, -0.0f, -0.0f, -0.0f};
        const std::vector<float> bias = {-0.0f, nan, -5.0f};
        std::vector<float> y(size_t(F) * Cout + 1, 7.0f);
        (twin ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(y.data(), x.data(), W.data(), 1, F, Cin, Cout, bias.data(), 1,
                                                      0, 0, 0);
        for (int32_t i = 0; i < F * Cout; ++i) EXPECT_TRUE(SameBits(y[size_t(i)], 0.0f)) << twin << " " << i;
        std::vector<float> z(size_t(F) * (Cout + 1), 0.5f);
        const std::vector<float> zero(3, 0.0f);
        (twin ? nn_fconv5_tanh_avx2 : nn_fconv5_tanh)(z.data(), x.data(), W.data(), 1, F, Cin, Cout, zero.data(), 1,
                                                      0, 0, 1);
        for (int32_t f = 0; f < F; ++f) EXPECT_NEAR(z[size_t(f) * 4 + 3], std::tanh(0.5), 3e-7) << twin;
    }
}

struct BankShape {
    const char* what;
    int32_t T, K, S, Cout, steps, out_off;
    int32_t L_out() const { return (T - K) / S + 1 - out_off; }
    int32_t Samples() const { return (steps - 1) * S + K; }
};

const BankShape kBanks[] = {
    {"200 tmr filterbank", 25040, 160, 80, 324, 4, 308},
    {"1300 tmr filterbank", 46960, 320, 80, 644, 4, 580},
    {"odd, ring out", 100, 13, 5, 7, 3, 9},
    // Four frames a call into a ring of six: blocks that wrap and blocks that do not.
    {"four frames, ring out, odd taps", 100, 13, 5, 8, 4, 12},
};

Expected BankReference(const BankShape& s, const Ring& in, const std::vector<float>& W) {
    Expected e(s.steps, s.Cout);
    for (int32_t t = 0; t < s.steps; ++t)
        for (int32_t o = 0; o < s.Cout; ++o) {
            Acc a;
            for (int32_t k = 0; k < s.K; ++k) a.Add(W[size_t(o) * s.K + k], in.Nominal(t * s.S + k, 0, s.Samples()));
            e.val[e.Index(t, o)] = a.v;
            e.mag[e.Index(t, o)] = a.m;
        }
    return e;
}

TEST(NnSignalConv, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 3000;
    for (const auto& s : kBanks) {
        Rng rng(seed += 5);
        const auto W = rng.Vector(size_t(s.Cout) * s.K, 1.0f / std::sqrt(float(s.K)));
        const RingShape inShape{s.Samples(), 1, s.Samples(), 0};  // a flat block, rewritten every call
        const RingShape outShape = RingShape::Of((s.T - s.K) / s.S + 1, s.out_off, s.Cout);
        RunTwins(
            s.what, {inShape}, {s.Samples()}, outShape, s.steps, outShape.L / s.steps + 2, 0, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_signal_conv_avx2 : nn_signal_conv)(out, ins[0], W.data(), s.T, s.K, s.S,
                                                                                s.Cout, s.steps, s.out_off);
            },
            [&](const std::vector<const Ring*>& ins) { return BankReference(s, *ins[0], W); });
    }
}

TEST(NnSignalConv, StreamOfOverlappingBuffersEqualsOneOfflineFilterbank) {
    // Each call's buffer starts steps·S samples after the previous one's; the
    // frames then form one strided convolution over the whole stream.
    const BankShape& s = kBanks[0];
    Rng rng(9);
    const auto W = rng.Vector(size_t(s.Cout) * s.K, 0.08f);
    const int32_t calls = 5, hop = s.steps * s.S;
    const auto x = rng.Vector(size_t(calls) * hop + s.K);
    for (int form = 0; form < 2; ++form) {
        std::vector<float> out(size_t(s.steps) * s.Cout);
        for (int32_t m = 0; m < calls; ++m) {
            (form == 1 && UseTwin() ? nn_signal_conv_avx2 : nn_signal_conv)(out.data(), x.data() + size_t(m) * hop,
                                                                            W.data(), s.T, s.K, s.S, s.Cout, s.steps,
                                                                            s.out_off);
            for (int32_t t = 0; t < s.steps; ++t)
                for (int32_t o = 0; o < s.Cout; o += 37) {
                    Acc a;
                    const size_t u = size_t(m) * s.steps + t;  // global frame
                    for (int32_t k = 0; k < s.K; ++k) a.Add(W[size_t(o) * s.K + k], x[u * s.S + k]);
                    ASSERT_LE(std::fabs(out[size_t(t) * s.Cout + o] - a.v), Bound(a.m)) << form << " " << u;
                }
        }
    }
}

}  // namespace
