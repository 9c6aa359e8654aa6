// Edge cases of the pre-denoiser kernels, one table per kernel where cases
// differ only in numbers: pooling windows and ties, ring positions, the
// read-out order, the 2-D correlation's empty and degenerate windows, the
// frequency convolutions' edge bins and unrolled forms, the time
// convolution's hand-over, the U-Net blocks' mapping and activation, extra
// channels and guard zones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnTfRef.h"
#include "speechcodec/kernels/CnnTfSites.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

using namespace cnn_test;

const cnn_kernel_set* const kSets[2] = {&cnn_kernels_portable, &cnn_kernels_avx2};
// The forms this machine may run (the twin only where the CPU allows it).
int Forms() { return Twin().avx2 ? 2 : 1; }

// Out of line: GCC's overflow check misjudges an inlined zero-filled ring.
[[gnu::noinline]] Ring MakeRing(int32_t L, int32_t W) { return Ring(L, W); }

// Frame k of a ring holds value k·100 + element (so a read-out names its frames).
void Label(Ring& r) {
    for (int32_t k = 0; k < r.L; ++k)
        for (int32_t e = 0; e < r.W; ++e) r.At(k, e) = float(k * 100 + e);
}

TEST(CnnTfPoolEdges, WindowsOfOddAndEvenBinCounts) {
    struct Case {
        int32_t F, bin, lo, hi;  // output bin `bin` pools input bins lo .. hi
    };
    const Case cases[] = {{81, 0, 0, 0}, {81, 1, 1, 2}, {81, 40, 79, 80}, {10, 0, 0, 1}, {10, 4, 8, 9},
                          {11, 5, 9, 10}, {1, 0, 0, 0}, {3, 1, 1, 2}};
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f)
            for (bool tf : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "F " << c.F << " bin " << c.bin << " tf " << tf << " form " << f);
                // One input frame per call (two for tf): bin k of frame j holds
                // -(k + 1), except the bins lo..hi, 1 and 2 in the newer frame.
                Ring in(2, c.F), out(1, (c.F + 1) / 2);
                for (int32_t j = 0; j < 2; ++j)
                    for (int32_t k = 0; k < c.F; ++k) in.At(j, k) = -float(k + 1);
                in.At(1, c.lo) = 1.0f;
                in.At(1, c.hi) = c.hi == c.lo ? 1.0f : 2.0f;
                in.SetCounter(2);
                if (tf) {
                    kSets[f]->maxpool_tf2(out.data(), in.data(), 3, c.F, 1, 1, 0, 1, 0, 0);
                } else {
                    kSets[f]->maxpool_f2(out.data(), in.data(), 2, c.F, 1, 1, 1, 0, 0, 0);  // the newest frame
                }
                EXPECT_EQ(out.At(0, c.bin), c.hi == c.lo ? 1.0f : 2.0f);
                EXPECT_EQ(out.Counter(), 1);
                EXPECT_TRUE(out.buf.GuardsIntact());
            }
}

// larger(a, b) is a only when a > b: ties give b (seen on signed zeros),
// NaN gives b; the four-value pooling is larger(larger(A0, A1), larger(B0, B1)).
TEST(CnnTfPoolEdges, TiesAndNaNResolveAlikeInBothForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a0, a1, b0, b1;
    };
    const Case cases[] = {{0.0f, -0.0f, -0.0f, 0.0f}, {nan, 1.0f, 2.0f, nan}, {1.0f, nan, nan, 2.0f},
                          {3.0f, 3.0f, -0.0f, 0.0f},  {nan, nan, 1.0f, 0.5f}, {-1.0f, -2.0f, nan, -3.0f}};
    auto larger = [](float a, float b) { return a > b ? a : b; };
    for (const auto& c : cases) {
        Ring in(2, 2 * 9), o2(1, 9), o4(1, 9);  // 2 bins × 9 channels: a vector and a scalar tail
        for (int32_t ch = 0; ch < 9; ++ch) {
            in.At(0, ch) = c.a0;
            in.At(0, 9 + ch) = c.a1;
            in.At(1, ch) = c.b0;
            in.At(1, 9 + ch) = c.b1;
        }
        in.SetCounter(2);
        const float want2 = larger(c.b0, c.b1), want4 = larger(larger(c.a0, c.a1), larger(c.b0, c.b1));
        for (int f = 0; f < Forms(); ++f) {
            kSets[f]->maxpool_f2(o2.data(), in.data(), 2, 2, 9, 1, 1, 0, 0, 0);
            kSets[f]->maxpool_tf2(o4.data(), in.data(), 3, 2, 9, 1, 0, 1, 0, 0);
            for (int32_t ch = 0; ch < 9; ++ch) {
                EXPECT_TRUE(SameBits(o2.At(0, ch), want2)) << "f2 form " << f << " ch " << ch;
                EXPECT_TRUE(SameBits(o4.At(0, ch), want4)) << "tf2 form " << f << " ch " << ch;
            }
        }
    }
}

// Input frames read: the n newest before the counter, or from frame 0 when
// L_in <= steps; pairs of the 2 × 2 pooling never overlap.
TEST(CnnTfPoolEdges, FramesReadAtEveryCounter) {
    struct Case {
        bool tf;
        int32_t L_in, steps, counter;
        std::vector<int32_t> frames;  // per output frame, the (older) input frame read
    };
    const std::vector<Case> cases = {
        {false, 14, 4, 16, {12, 13, 0, 1}}, {false, 14, 4, 4, {0, 1, 2, 3}}, {false, 4, 4, 3, {0, 1, 2, 3}},
        {true, 14, 2, 10, {6, 8}},          {true, 14, 2, 3, {13, 1}},       {true, 2, 2, 1, {0}},
    };
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f) {
            SCOPED_TRACE(::testing::Message() << "L_in " << c.L_in << " counter " << c.counter << " tf " << c.tf);
            Ring in(c.L_in, 1), out(int32_t(c.frames.size()), 1);
            for (int32_t k = 0; k < c.L_in; ++k) in.At(k, 0) = float(k);
            in.SetCounter(c.counter);
            // L_in = T - in_off, L_out = (tf ? T/2 : T) - out_off = frames produced.
            const int32_t T = 40, n = int32_t(c.frames.size());
            if (c.tf) {
                kSets[f]->maxpool_tf2(out.data(), in.data(), T, 1, 1, n, T / 2 - n, T - c.L_in, 0, 0);
            } else {
                kSets[f]->maxpool_f2(out.data(), in.data(), T, 1, 1, n, T - n, T - c.L_in, 0, 0);
            }
            for (int32_t t = 0; t < n; ++t) {
                // The larger of a pair of increasing labels is the newer, except
                // across the wrap, where it is the older (13 > 0).
                const int32_t a = c.frames[t], b = (a + 1) % c.L_in;
                EXPECT_EQ(out.At(t, 0), float(c.tf ? std::max(a, b) : a)) << "frame " << t;
            }
        }
}

// The ring write rule at its edges for every ring kernel: steps 0 stores
// counter mod L_out and writes nothing; L_out <= steps writes from frame 0
// (the pointwise layer then keeps its counter).
TEST(CnnTfRingEdges, CounterAfterACallAtTheWriteRuleEdges) {
    struct Case {
        int32_t L_out, steps, counter, want;
    };
    const Case cases[] = {{7, 0, 12, 5}, {4, 4, 9, 4}, {2, 4, 1, 4}, {7, 5, 3, 8}};
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f)
            for (int kind = 0; kind < 6; ++kind) {
                SCOPED_TRACE(::testing::Message() << "L_out " << c.L_out << " steps " << c.steps << " kind " << kind);
                const int32_t F = 3, C = 4, D = 1, T = 20;
                Ring in(c.steps + 2 * D + 1, F * C), out(c.L_out, F * C);
                Rng rng(3);
                in.Seed(rng, c.steps + 2);
                in.SetCounter(c.steps + 2);
                Ring pool_in(in.L, 2 * F * C);  // 2F bins pool to the output's F
                pool_in.Seed(rng, c.steps + 2);
                pool_in.SetCounter(c.steps + 2);
                for (int64_t i = 0; i < out.Floats(); ++i) out.data()[i] = 9.0f;
                out.SetCounter(c.counter);
                std::vector<float> w(3 * C * 2 * C, 0.1f), b(2 * C, 0.0f), scratch(3 * F * 2 * C + 8);
                const int32_t in_off = T - in.L;
                switch (kind) {
                    case 0:
                        kSets[f]->fconv3_relu(out.data(), in.data(), w.data(), T, F, C, C, b.data(), c.steps, T - c.L_out,
                                              in_off, 0, 0);
                        break;
                    case 1:
                        kSets[f]->fconv3_tanh(out.data(), in.data(), w.data(), T, F, C, C, b.data(), c.steps, T - c.L_out,
                                              in_off, 0, 0);
                        break;
                    case 2:
                        kSets[f]->tconv3_relu(out.data(), in.data(), w.data(), T, F, C, D, C, b.data(), c.steps,
                                              T - c.L_out - 2 * D, in_off, 0, 0, 0, scratch.data());
                        break;
                    case 3:
                        cnn_gtconv3_relu_generic(out.data(), in.data(), w.data(), T, F, C, D, C, 1, b.data(), c.steps,
                                                 T - c.L_out - 2 * D, in_off, 0, 0);
                        break;
                    case 4:
                        kSets[f]->maxpool_f2(out.data(), pool_in.data(), T, 2 * F, C, c.steps, T - c.L_out, in_off, 0, 0);
                        break;
                    case 5:
                        kSets[f]->pwconv_linear(out.data(), in.data(), w.data(), T, F, C, C, b.data(), c.steps,
                                                T - c.L_out, in_off, 0);
                        break;
                }
                const bool keeps = kind == 5 && c.L_out <= c.steps;
                EXPECT_EQ(out.Counter(), keeps ? c.counter : c.want);
                const int32_t start = c.L_out > c.steps ? c.counter % c.L_out : 0;
                for (int32_t k = 0; k < c.L_out; ++k) {
                    const bool written = c.steps >= c.L_out || Mod(k - start, c.L_out) < c.steps;
                    EXPECT_EQ(out.At(k, 0) == 9.0f, !written) << "frame " << k;
                }
                EXPECT_TRUE(out.buf.GuardsIntact());
            }
}

TEST(CnnTfRingEdges, PointwiseWithoutInputChannelsWritesTheBias) {
    for (int f = 0; f < Forms(); ++f) {
        Ring in(4, 0 + 1), out(8, 5 * 2);
        const float bias[2] = {0.25f, -1.5f};
        kSets[f]->pwconv_linear(out.data(), in.data(), nullptr, 8, 5, 0, 2, bias, 4, 0, 4, 0);
        for (int32_t t = 0; t < 4; ++t)
            for (int32_t b = 0; b < 5; ++b) {
                EXPECT_EQ(out.At(t, b * 2), 0.25f);
                EXPECT_EQ(out.At(t, b * 2 + 1), -1.5f);
            }
        EXPECT_EQ(out.Counter(), 4);
    }
}

TEST(CnnTfReadOut, OldestFirstFromTheCounter) {
    struct Case {
        int32_t L, steps, counter, first;
    };
    const Case cases[] = {{8, 4, 4, 4}, {8, 4, 13, 5}, {8, 4, 0, 0}, {4, 4, 3, 0}, {3, 5, 2, 0}};
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f) {
            Ring r(c.L, 3 * 2);
            Label(r);
            r.SetCounter(c.counter);
            const Ring before = r;
            Guarded out(int64_t(3) * c.L * 2);
            kSets[f]->ring_read(out.data(), r.data(), c.L, 3, 2, 0, c.steps);
            for (int32_t b = 0; b < 3; ++b)
                for (int32_t k = 0; k < c.L; ++k)
                    for (int32_t ch = 0; ch < 2; ++ch)
                        EXPECT_EQ(out.data()[(b * c.L + k) * 2 + ch], float(((c.first + k) % c.L) * 100 + b * 2 + ch))
                            << "L " << c.L << " counter " << c.counter;
            EXPECT_TRUE(out.GuardsIntact());
            EXPECT_TRUE(r.buf.SameBytes(before.buf));
        }
}

// Valid correlation: no output for an empty window range, zeros for a
// degenerate window, the reference elsewhere (the network's 4-row form with
// an odd row count included).
TEST(CnnTfConv2d, EmptyDegenerateAndGeneralWindows) {
    struct Case {
        int32_t H, Wd, N, KH, KW;
        int outcome;  // 0: nothing written, 1: zeros, 2: reference
    };
    const Case cases[] = {{3, 1, 81, 4, 1, 0}, {8, 1, 0, 4, 1, 0}, {8, 2, 5, 4, 3, 0}, {8, 1, 5, 0, 1, 1},
                          {8, 3, 5, 2, 0, 1},  {8, 1, 81, 4, 1, 2}, {7, 1, 9, 4, 1, 2}, {5, 3, 4, 2, 2, 2},
                          {4, 1, 3, 4, 1, 2},  {20, 1, 3, 17, 1, 2}};
    Rng rng(11);
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f) {
            SCOPED_TRACE(::testing::Message() << "H " << c.H << " Wd " << c.Wd << " N " << c.N << " KH " << c.KH
                                              << " KW " << c.KW);
            const auto in = rng.Vector(size_t(c.H) * c.Wd * std::max(c.N, 1));
            const auto w = rng.Vector(size_t(std::max(c.N, 1)) * std::max(c.KH, 1) * std::max(c.KW, 1));
            const int64_t outs = int64_t(std::max(c.H - c.KH + 1, 0)) * std::max(c.Wd - c.KW + 1, 0) * std::max(c.N, 0);
            Guarded out(std::max<int64_t>(outs, 1));
            for (int64_t i = 0; i < outs; ++i) out.data()[i] = 7.0f;
            kSets[f]->conv2d_flat(out.data(), in.data(), w.data(), c.H, c.Wd, c.N, c.KH, c.KW);
            ASSERT_TRUE(out.GuardsIntact());
            if (c.outcome == 0) {
                for (int64_t i = 0; i < outs; ++i) EXPECT_EQ(out.data()[i], 7.0f);
                continue;
            }
            std::vector<double> mag;
            const auto want = c.outcome == 2 ? RefConv2d(in.data(), w.data(), c.H, c.Wd, c.N, c.KH, c.KW, &mag)
                                             : std::vector<double>(size_t(outs), 0.0);
            ASSERT_EQ(int64_t(want.size()), outs);
            for (int64_t i = 0; i < outs; ++i)
                EXPECT_NEAR(out.data()[i], want[i], c.outcome == 2 ? 8 * std::ldexp(mag[i], -24) + 1e-30 : 0.0) << i;
        }
}

// Frequency edge bins: tap 0 an identity moves every bin up by one, so bin 0
// gets the bias alone; tap 2 an identity moves bins down, so bin F - 1 gets
// the bias alone; tap 1 alone is the only tap of a single bin.
TEST(CnnTfFconv, LowestAndHighestBinsAndTheSingleBin) {
    struct Case {
        int32_t F, Cin, tap;
    };
    const Case cases[] = {{81, 2, 0}, {6, 4, 0}, {6, 4, 2}, {11, 32, 2}, {11, 48, 0}, {1, 6, 1}, {1, 48, 1},
                          {2, 12, 2}, {41, 12, 0}};
    Rng rng(5);
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f)
            for (bool tanh_act : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "F " << c.F << " Cin " << c.Cin << " tap " << c.tap);
                const int32_t C = c.Cin;
                Ring in = MakeRing(1, c.F * C), out = MakeRing(1, c.F * C);
                for (int64_t i = 0; i < in.Floats(); ++i) in.data()[i] = rng.Uniform(0.0f, 1.0f);
                std::vector<float> w(size_t(C) * 3 * C, 0.0f), bias(C);
                for (int32_t co = 0; co < C; ++co) {
                    w[(co * 3 + c.tap) * C + co] = 1.0f;
                    bias[co] = 0.125f;
                }
                auto fn = tanh_act ? kSets[f]->fconv3_tanh : kSets[f]->fconv3_relu;
                fn(out.data(), in.data(), w.data(), 1, c.F, C, C, bias.data(), 1, 0, 0, 0, 0);
                for (int32_t b = 0; b < c.F; ++b)
                    for (int32_t co = 0; co < C; ++co) {
                        const int32_t src = b + c.tap - 1;
                        const float s = src >= 0 && src < c.F ? 0.125f + in.At(0, src * C + co) : 0.125f;
                        EXPECT_EQ(out.At(0, b * C + co), tanh_act ? tanhf(s) : s) << "bin " << b << " ch " << co;
                    }
            }
}

// The tanh layer's activation is libm's tanhf to the bit in both forms (the
// twin's vector kernel takes every branch per lane): a sweep over the finite
// floats of either sign and the edges of each branch (|x| at 2^-55, the
// reduction's k = 0, +-1 and far ranges, 1, 22, infinity). One bin of one
// zero input channel, so each output is its bias through tanh; 1021 outputs
// leave a masked tail.
TEST(CnnTfFconv, TanhIsLibmTanhfToTheBitInBothForms) {
    std::vector<float> xs;
    auto add = [&](uint32_t u) {
        float v;
        std::memcpy(&v, &u, sizeof v);
        xs.push_back(v);
    };
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t u = 1; u < 0x7f800000u; u += 0x1f3d) add(sign | u);
        // 2^-55, 0.5 ln2 / 2, 1.5 ln2 / 2, 1, 27 ln2 / 2 and 22, two ulps either side.
        for (uint32_t edge : {0x24000000u, 0x3e317218u, 0x3f051592u, 0x3f800000u, 0x4115b844u, 0x41b00000u})
            for (uint32_t d = 0; d < 5; ++d) add(sign | (edge + d - 2));
        add(sign | 0x7f800000u);
    }
    constexpr int32_t N = 1021;
    Ring in = MakeRing(1, 1), out = MakeRing(1, N);
    const std::vector<float> w(size_t(N) * 3, 0.0f);
    std::vector<float> bias(N);
    for (int f = 0; f < Forms(); ++f)
        for (size_t i0 = 0; i0 < xs.size(); i0 += N) {
            for (int32_t i = 0; i < N; ++i) bias[i] = xs[(i0 + i) % xs.size()];
            kSets[f]->fconv3_tanh(out.data(), in.data(), w.data(), 1, 1, 1, N, bias.data(), 1, 0, 0, 0, 0);
            for (int32_t i = 0; i < N; ++i)
                ASSERT_TRUE(SameBits(out.At(0, i), tanhf(bias[i])))
                    << "form " << f << " x " << bias[i] << " got " << out.At(0, i);
        }
    EXPECT_TRUE(out.buf.GuardsIntact());
}

// The unrolled forms (Cin 4, 32, 48) against the general form, with an odd
// Cout, several frames, a ring read across its wrap and extra channels.
TEST(CnnTfFconv, UnrolledFormsAgreeWithTheGeneralForm) {
    struct Case {
        int32_t F, Cin, Cout, extra;
    };
    const Case cases[] = {{11, 48, 36, 0}, {11, 48, 5, 2}, {6, 32, 7, 0}, {21, 4, 3, 1}, {1, 32, 2, 0}, {2, 4, 1, 0}};
    Rng rng(9);
    for (const auto& c : cases)
        for (int f = 0; f < Forms(); ++f) {
            SCOPED_TRACE(::testing::Message() << "Cin " << c.Cin << " Cout " << c.Cout << " form " << f);
            const int32_t Cs = c.Cout + c.extra, L_in = 5, steps = 3, L_out = 4;
            Ring in(L_in, c.F * c.Cin);
            for (int64_t i = 0; i < in.Floats(); ++i) in.data()[i] = rng.Uniform();
            in.SetCounter(L_in + 1);  // the newest three: frames 3, 4, 0
            Ring a(L_out, c.F * Cs);
            for (int64_t i = 0; i < a.Floats(); ++i) a.data()[i] = rng.Uniform();
            a.SetCounter(2);
            Ring b = a;
            const auto w = rng.Vector(size_t(c.Cout) * 3 * c.Cin), bias = rng.Vector(c.Cout);
            const int32_t T = 10;
            kSets[f]->fconv3_relu(a.data(), in.data(), w.data(), T, c.F, c.Cin, c.Cout, bias.data(), steps, T - L_out,
                                  T - L_in, 0, c.extra);
            (f ? cnn_fconv3_relu_general_avx2 : cnn_fconv3_relu_general)(b.data(), in.data(), w.data(), T, c.F, c.Cin,
                                                                         c.Cout, bias.data(), steps, T - L_out, T - L_in,
                                                                         0, c.extra);
            ASSERT_EQ(a.Counter(), b.Counter());
            TfSite s{0, false, TfKind::kFconvRelu, c.F, c.Cin, 0, c.Cout, 0, steps, T, T - L_out, T - L_in, 0};
            Ring ref_out = a;
            ref_out.SetCounter(2);
            Expect want(ref_out, steps);
            RefFconv(s, c.extra, in, {w.data(), nullptr, bias.data()}, false, want);
            for (int64_t i = 0; i < a.Floats(); ++i) {
                const double bound = 8 * std::ldexp(want.mag[size_t(i)], -24) + 1e-30;
                if (!want.written[size_t(i)]) {
                    ASSERT_TRUE(SameBits(a.data()[i], b.data()[i])) << i;
                    continue;
                }
                ASSERT_LE(std::fabs(a.data()[i] - b.data()[i]), 2 * bound) << i;
                ASSERT_LE(std::fabs(a.data()[i] - want.val[size_t(i)]), bound) << i;
                ASSERT_GE(a.data()[i], 0.0f);
            }
            EXPECT_TRUE(a.buf.GuardsIntact());
        }
}

// The twin sums each bin as fused chains per output of at most 108 terms
// (the edge bins' missing taps on zeros): one for a row up to 108 (bias
// first, terms in order), else
// ceil(K / 108) equal chains, bias + the first, each later one from 0 added
// in order; so a scalar std::fma recipe gives its bits, whatever the tiling:
// output blocks alone, in pairs and in threes, a last block of four
// channels or fewer in four lanes, every remainder of rows, on
// the per-call transpose (whole, or a block at a time for a wide layer) and
// on weights packed once.
TEST(CnnTfFconv, TwinIsFusedChainsOfAtMost108TermsPerOutput) {
    if (!Twin().avx2) GTEST_SKIP() << "no AVX2+FMA";
    struct Case {
        int32_t F, Cin, Cout;
    };
    const Case cases[] = {{81, 6, 6},   {13, 6, 3},  {21, 24, 24}, {6, 12, 20}, {7, 12, 40}, {41, 12, 12},
                          {5, 8, 16},   {11, 6, 9},  {3, 2, 17},   {6, 64, 64}, {6, 96, 20}, {7, 40, 9},
                          {11, 36, 64}, {8, 64, 96}, {9, 40, 12}, {4, 12, 28},
                          {9, 12, 36}, {5, 40, 19}};
    Rng rng(21);
    for (const auto& c : cases)
        for (bool packed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "F " << c.F << " Cin " << c.Cin << " Cout " << c.Cout
                                              << (packed ? " packed" : ""));
            const int32_t K = 3 * c.Cin, pieces = (K + 107) / 108;
            ASSERT_TRUE(cnn_tf_rows_outer(K));
            Ring in = MakeRing(1, c.F * c.Cin), out = MakeRing(1, c.F * c.Cout);
            for (int64_t i = 0; i < in.Floats(); ++i) in.data()[i] = rng.Uniform();
            const auto w = rng.Vector(size_t(c.Cout) * K), bias = rng.Vector(c.Cout);
            std::vector<float> p(cnn_packed_floats(c.Cout, K));
            cnn_pack_weights(p.data(), w.data(), c.Cout, K);
            cnn_fconv3_relu_packed_avx2(out.data(), in.data(), w.data(), 1, c.F, c.Cin, c.Cout, bias.data(), 1, 0, 0,
                                        0, 0, packed ? p.data() : nullptr);
            for (int32_t b = 0; b < c.F; ++b)
                for (int32_t co = 0; co < c.Cout; ++co) {
                    float s = 0.0f;
                    for (int32_t j = 0; j < pieces; ++j) {
                        float part = j == 0 ? bias[size_t(co)] : 0.0f;
                        for (int32_t k = K * j / pieces; k < K * (j + 1) / pieces; ++k) {
                            const int32_t e = (b - 1) * c.Cin + k;
                            const float xk = e >= 0 && e < c.F * c.Cin ? in.At(0, e) : 0.0f;
                            part = std::fma(xk, w[size_t(co) * K + size_t(k)], part);
                        }
                        s = j == 0 ? part : s + part;
                    }
                    ASSERT_TRUE(SameBits(out.At(0, b * c.Cout + co), s > 0.0f ? s : 0.0f))
                        << "bin " << b << " ch " << co;
                }
            EXPECT_TRUE(out.buf.GuardsIntact());
        }
}

// extra > 0: every kernel with an extra count leaves those channels and
// guards alone, and (pooling) never reads them as data.
TEST(CnnTfExtra, ExtraChannelsNeitherReadNorWritten) {
    const int32_t extra = 3;
    struct Case {
        TfSite s;
    };
    const TfSite sites[] = {
        {0, false, TfKind::kFconvRelu, 11, 48, 0, 6, 0, 2, 9, 4, 6, 0},
        {0, false, TfKind::kFconvRelu, 7, 12, 0, 5, 0, 2, 9, 4, 6, 0},
        {0, false, TfKind::kFconvTanh, 7, 6, 0, 6, 0, 2, 9, 4, 7, 0},
        {0, false, TfKind::kTconv, 7, 6, 0, 5, 2, 2, 12, 5, 6, 0},   // in place
        {0, false, TfKind::kTconv, 7, 12, 0, 5, 2, 2, 12, 5, 6, 0},  // handed over in the portable form
    };
    for (const auto& s : sites) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(s.kind) << " Cin " << s.Cin);
        Rng rng(21);
        const auto w = rng.Vector(size_t(s.Weights()), 0.4f), bias = rng.Vector(s.Cout, 0.2f);
        RunTwins(
            "extra", {{s.L_in(), s.W_in(), s.steps}}, s.L_out(), s.F * (s.Cout + extra), s.steps,
            WrapCalls(s.L_out(), s.steps, 0), s.Scratch() + 1, 77,
            [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& ins, float* scratch) {
                if (s.kind == TfKind::kTconv) {
                    k.tconv3_relu(out, ins[0], w.data(), s.T, s.F, s.Cin, s.D, s.Cout, bias.data(), s.steps, s.out_off,
                                  s.in_off, 0, extra, 0, scratch);
                } else {
                    (s.kind == TfKind::kFconvTanh ? k.fconv3_tanh : k.fconv3_relu)(
                        out, ins[0], w.data(), s.T, s.F, s.Cin, s.Cout, bias.data(), s.steps, s.out_off, s.in_off, 0,
                        extra);
                }
            },
            [&](const std::vector<const Ring*>& ins, Expect& want) {
                const TfWeights p{w.data(), nullptr, bias.data()};
                if (s.kind == TfKind::kTconv) {
                    RefTconv(s, extra, *ins[0], p, want);
                } else {
                    RefFconv(s, extra, *ins[0], p, s.kind == TfKind::kFconvTanh, want);
                }
            },
            Tolerance{8.0, s.kind == TfKind::kFconvTanh ? 2e-7 : 0.0, false});
    }
    // Pooling: extra input channels hold NaN, which would win every window.
    for (int f = 0; f < Forms(); ++f)
        for (bool tf : {false, true}) {
            const int32_t F = 9, C = 5;
            Ring in(4, F * (C + extra)), out(1, (F + 1) / 2 * C);
            Rng rng(4);
            for (int32_t k = 0; k < 4; ++k)
                for (int32_t b = 0; b < F; ++b)
                    for (int32_t c = 0; c < C + extra; ++c)
                        in.At(k, b * (C + extra) + c) = c < C ? rng.Uniform() : std::numeric_limits<float>::quiet_NaN();
            in.SetCounter(4);
            TfSite s{0, false, tf ? TfKind::kPoolTf : TfKind::kPoolF, F, C, 0, 0, 0, 1, 4, tf ? 1 : 3, 0, 0};
            Expect want(out, 1);
            RefPool(s, extra, in, want);
            (tf ? kSets[f]->maxpool_tf2 : kSets[f]->maxpool_f2)(out.data(), in.data(), s.T, F, C, 1, s.out_off, 0, 0,
                                                                extra);
            for (int32_t e = 0; e < out.W; ++e) EXPECT_EQ(out.At(0, e), float(want.val[size_t(e)])) << e;
            EXPECT_TRUE(out.buf.GuardsIntact());
        }
}

// Hand-over of the portable time convolution: Cin a multiple of 4 and
// Cin·Cout <= 2047 go to the generic kernel (bit for bit what it computes),
// others stay in place; both routes agree with the reference and the twin.
TEST(CnnTfTconv, HandOverBoundaryBothRoutesAgree) {
    struct Case {
        int32_t Cin, Cout;
        bool handed;
    };
    const Case cases[] = {{12, 170, true}, {12, 171, false}, {6, 12, false}, {4, 511, true}, {8, 256, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Cin " << c.Cin << " Cout " << c.Cout);
        const int32_t F = 5, D = 2, steps = 2, T = steps + 2 * D + 3;
        Rng rng(uint32_t(c.Cout));
        Ring in(steps + 2 * D, F * c.Cin);
        in.Seed(rng, steps);
        const auto w = rng.Vector(size_t(c.Cout) * 3 * c.Cin, 0.3f), bias = rng.Vector(c.Cout, 0.3f);
        std::vector<float> scratch(size_t(F) * 3 * c.Cin);
        Ring a(3, F * c.Cout);
        Ring g = a, t = a;
        const int32_t out_off = T - 3 - 2 * D, in_off = T - in.L;
        cnn_tconv3_relu(a.data(), in.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(), steps, out_off, in_off, 0,
                        0, 0, scratch.data());
        if (c.Cin % 4 == 0)
            cnn_gtconv3_relu_generic(g.data(), in.data(), w.data(), T, F, c.Cin, D, c.Cout, 1, bias.data(), steps,
                                     out_off, in_off, 0, 0);
        if (Twin().avx2)
            cnn_tconv3_relu_avx2(t.data(), in.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(), steps, out_off,
                                 in_off, 0, 0, 0, scratch.data());
        if (c.Cin % 4 == 0) {
            EXPECT_EQ(a.buf.SameBytes(g.buf), c.handed);
        }
        TfSite s{0, false, TfKind::kTconv, F, c.Cin, 0, c.Cout, D, steps, T, out_off, in_off, 0};
        Ring fresh(3, F * c.Cout);
        Expect want(fresh, steps);
        RefTconv(s, 0, in, {w.data(), nullptr, bias.data()}, want);
        for (size_t i = 0; i < want.val.size(); ++i) {
            if (!want.written[i]) continue;
            const double bound = 8 * std::ldexp(want.mag[i], -24) + 1e-30;
            ASSERT_LE(std::fabs(a.data()[i] - want.val[i]), bound) << i;
            if (c.Cin % 4 == 0) {
                ASSERT_LE(std::fabs(g.data()[i] - want.val[i]), bound) << i;
            }
            if (Twin().avx2) {
                ASSERT_LE(std::fabs(t.data()[i] - want.val[i]), bound) << i;
            }
        }
    }
}

// The twin's narrow time convolution reads each bin's three frames in place
// from the ring (wrapping, D apart): per output one fused chain, bias first,
// terms in k order over frames p, p + D, p + 2D, as on gathered rows; the
// packed and unpacked entry points give these bits exactly.
TEST(CnnTfTconv, TwinNarrowRowsAreOneFusedChainOverTheThreeFrames) {
    if (!Twin().avx2) GTEST_SKIP() << "no AVX2+FMA";
    struct Case {
        int32_t Cin, Cout, D, F;
    };
    const Case cases[] = {{6, 12, 1, 81}, {12, 24, 5, 41}, {36, 36, 2, 11}, {24, 24, 5, 21}, {6, 6, 2, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Cin " << c.Cin << " Cout " << c.Cout << " D " << c.D);
        ASSERT_TRUE(cnn_tf_rows_narrow(3 * c.Cin, c.Cout));
        const int32_t F = c.F, D = c.D, steps = 3, K = 3 * c.Cin;
        const int32_t L_in = steps + 2 * D + 2, L_out = steps + 1, T = L_in + 4;
        const int32_t in_off = T - L_in, out_off = T - L_out - 2 * D;
        Rng rng(uint32_t(c.Cin * 7 + c.D));
        Ring in(L_in, F * c.Cin);
        in.Seed(rng, steps);
        const auto w = rng.Vector(size_t(c.Cout) * K, 0.3f), bias = rng.Vector(c.Cout, 0.3f);
        std::vector<float> packed(cnn_packed_floats(c.Cout, K)), scratch(size_t(F) * K);
        cnn_pack_weights(packed.data(), w.data(), c.Cout, K);
        Ring u(L_out, F * c.Cout), pk(L_out, F * c.Cout);
        cnn_tconv3_relu_avx2(u.data(), in.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(), steps, out_off,
                             in_off, 0, 0, 0, scratch.data());
        cnn_tconv3_relu_packed_avx2(pk.data(), in.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(), steps,
                                    out_off, in_off, 0, 0, scratch.data(), packed.data());
        const int32_t p0 = Mod(int64_t(in.Counter()) - steps - 2 * D, L_in);
        for (int32_t s = 0; s < steps; ++s)
            for (int32_t f = 0; f < F; ++f)
                for (int32_t co = 0; co < c.Cout; ++co) {
                    float acc = bias[size_t(co)];
                    for (int32_t t = 0; t < 3; ++t)
                        for (int32_t ch = 0; ch < c.Cin; ++ch)
                            acc = std::fma(in.At(Mod(int64_t(p0) + s + t * D, L_in), f * c.Cin + ch),
                                           w[size_t(co) * K + size_t(t * c.Cin + ch)], acc);
                    const float want = acc > 0.0f ? acc : 0.0f;
                    ASSERT_EQ(u.At(s, f * c.Cout + co), want) << "step " << s << " bin " << f << " out " << co;
                    ASSERT_EQ(pk.At(s, f * c.Cout + co), want) << "step " << s << " bin " << f << " out " << co;
                }
        EXPECT_TRUE(u.buf.GuardsIntact());
        EXPECT_TRUE(pk.buf.GuardsIntact());
    }
}

// Fewer than eight outputs on rows Cout apart store all but the last rows
// as whole vectors, their spare lanes landing on later rows: each bin's row
// must still be its own. Every output is the twin's chain (rows of over 108
// terms in two pieces, the second added to the stored sums); an infinite
// input in one bin (a spare lane's sum is NaN there) changes that bin's row
// only; nothing outside the written frame is touched.
TEST(CnnTfTconv, LonePartBlockRowsStayTheirOwn) {
    if (!Twin().avx2) GTEST_SKIP() << "no AVX2+FMA";
    struct Case {
        int32_t Cin, Cout;
    };
    const Case cases[] = {{6, 6}, {40, 6}, {40, 2}, {5, 7}};
    const int32_t F = 9, D = 1, steps = 1, T = 3, bad = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Cin " << c.Cin << " Cout " << c.Cout);
        const int32_t K = 3 * c.Cin;
        Rng rng(uint32_t(c.Cin * 5 + c.Cout));
        Ring in(T, F * c.Cin);
        in.Seed(rng, steps);
        in.SetCounter(0);
        const auto w = rng.Vector(size_t(c.Cout) * K, 0.3f);
        std::vector<float> bias = rng.Vector(c.Cout, 0.3f);
        for (float& b : bias) b += 8.0f;  // above the ReLU, so a spoilt sum shows
        std::vector<float> packed(cnn_packed_floats(c.Cout, K)), scratch(size_t(F) * K);
        cnn_pack_weights(packed.data(), w.data(), c.Cout, K);
        auto run = [&](const Ring& x, bool pack) {
            Ring out(2, F * c.Cout);  // frame 1 is not written
            out.At(1, 0) = 7.0f;
            if (pack)
                cnn_tconv3_relu_packed_avx2(out.data(), x.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(),
                                            steps, -1, 0, 0, 0, scratch.data(), packed.data());
            else
                cnn_tconv3_relu_avx2(out.data(), x.data(), w.data(), T, F, c.Cin, D, c.Cout, bias.data(), steps, -1,
                                     0, 0, 0, 0, scratch.data());
            return out;
        };
        Ring spoilt = in;
        for (int32_t t : {1, 2}) spoilt.At(t, bad * c.Cin) = std::numeric_limits<float>::infinity();  // both pieces
        // The twin's chains: ceil(K / 108) equal pieces, bias + the first,
        // each later one from 0 added in order.
        const int32_t pieces = (K + 107) / 108;
        auto want = [&](int32_t f, int32_t co) {
            float y = 0.0f;
            for (int32_t j = 0; j < pieces; ++j) {
                float acc = j == 0 ? bias[size_t(co)] : 0.0f;
                for (int32_t k = K * j / pieces; k < K * (j + 1) / pieces; ++k)
                    acc = std::fma(in.At(k / c.Cin, f * c.Cin + k % c.Cin), w[size_t(co) * K + size_t(k)], acc);
                y = j == 0 ? acc : y + acc;
            }
            return y > 0.0f ? y : 0.0f;
        };
        for (bool pack : {false, true}) {
            const Ring a = run(in, pack), b = run(spoilt, pack);
            for (int32_t f = 0; f < F; ++f)
                for (int32_t co = 0; co < c.Cout; ++co) {
                    ASSERT_EQ(a.At(0, f * c.Cout + co), want(f, co))
                        << "packed " << pack << " bin " << f << " out " << co;
                    if (f != bad) {
                        ASSERT_TRUE(SameBits(a.At(0, f * c.Cout + co), b.At(0, f * c.Cout + co)))
                            << "packed " << pack << " bin " << f << " out " << co;
                    }
                }
            for (const Ring* r : {&a, &b}) {
                EXPECT_EQ(r->At(1, 0), 7.0f);
                for (int32_t e = 1; e < F * c.Cout; ++e) EXPECT_EQ(r->At(1, e), 0.0f);
                EXPECT_TRUE(r->buf.GuardsIntact());
            }
        }
    }
}

// The grouped generic kernel with two groups: each output channel reads its
// group's input channels only.
TEST(CnnTfTconv, GenericKernelWithGroups) {
    const int32_t F = 3, Cin = 8, Cout = 6, G = 2, D = 1, steps = 1, L = steps + 2 * D;
    Rng rng(13);
    Ring in(L, F * Cin), out(1, F * Cout);
    in.Seed(rng, steps);
    const auto w = rng.Vector(size_t(Cout) * 3 * (Cin / G)), bias = rng.Vector(Cout);
    cnn_gtconv3_relu_generic(out.data(), in.data(), w.data(), L, F, Cin, D, Cout, G, bias.data(), steps, L - 1 - 2 * D,
                             0, 0, 0);
    const int32_t c = in.Counter(), Cg = Cin / G, Cog = Cout / G;
    for (int32_t f = 0; f < F; ++f)
        for (int32_t o = 0; o < Cout; ++o) {
            const int32_t g = o / Cog;
            Acc a(bias[o]);
            for (int32_t t = 0; t < 3; ++t)
                for (int32_t ci = 0; ci < Cg; ++ci)
                    a.Add(w[(size_t(o) * 3 + t) * Cg + ci], in.At(Mod(int64_t(c) - 1 - (2 - t) * D, L), f * Cin + g * Cg + ci));
            EXPECT_NEAR(out.At(0, f * Cout + o), RefRelu(a.v), 8 * std::ldexp(a.m, -24) + 1e-30);
        }
}

// ReLU applies to a U-Net block's total: a negative skip sum lifted by the
// coarse part stays positive; fine bins take coarse bin b/2 (F = 6 and the
// single bin of F = 1).
// The AVX2 mask head in one pass is the read-out, the reorders and the 4 x 1
// correlation it replaces, to the bit, at every oldest frame (the ring
// wraps inside a window) and on the lone last bin past the vectors; each
// output is also the fused chain written out.
TEST(CnnTfMaskHead, OnePassIsReadOutAndCorrelation) {
    if (Forms() < 2) GTEST_SKIP() << "no AVX2+FMA";
    Rng rng(31);
    const std::vector<float> taps = rng.Vector(81 * 4, 0.7f);
    for (int32_t counter : {0, 1, 3, 5, 7, 12, 19}) {
        SCOPED_TRACE(::testing::Message() << "counter " << counter);
        Ring ring = MakeRing(8, 162);
        ring.Seed(rng, 4);
        ring.SetCounter(counter);
        Guarded got(5 * 162);
        cnn_mask_head_avx2(got.data(), ring.data(), taps.data());
        std::vector<float> flat(81 * 8 * 2), x(8 * 81), sm(5 * 81), want(5 * 162);
        cnn_ring_read_avx2(flat.data(), ring.data(), 8, 81, 2, 0, 4);
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < 81; ++b)
                for (int f = 0; f < 8; ++f) x[f * 81 + b] = flat[(b * 8 + f) * 2 + c];
            cnn_conv2d_flat_avx2(sm.data(), x.data(), taps.data(), 8, 1, 81, 4, 1);
            for (int r = 0; r < 5; ++r)
                for (int b = 0; b < 81; ++b) want[162 * r + 2 * b + c] = sm[r * 81 + b];
        }
        for (int r = 0; r < 5; ++r)
            for (int j = 0; j < 162; ++j) {
                const float* t = &taps[4 * (j / 2)];
                auto xp = [&](int p) { return ring.At((counter + r + p) % 8, j); };
                const float chain = std::fma(t[3], xp(3), std::fma(t[2], xp(2), std::fma(t[1], xp(1), t[0] * xp(0))));
                ASSERT_TRUE(SameBits(got.data()[162 * r + j], want[162 * r + j])) << "row " << r << " at " << j;
                ASSERT_TRUE(SameBits(got.data()[162 * r + j], chain)) << "row " << r << " at " << j;
            }
        EXPECT_TRUE(got.GuardsIntact());
    }
}

TEST(CnnTfUnet, ActivationOnTheTotalAndTheFrequencyMapping) {
    for (int32_t F : {6, 1})
        for (int f = 0; f < Forms(); ++f) {
            const int32_t Ff = 2 * F - 1, D = 1, steps = 1, L = steps + 2 * D;
            Ring skip(L, Ff), coarse(L, F), out(1, Ff);
            for (int32_t k = 0; k < L; ++k) {
                for (int32_t b = 0; b < Ff; ++b) skip.At(k, b) = -1.0f;
                for (int32_t j = 0; j < F; ++j) coarse.At(k, j) = float(4 * (j + 1));
            }
            skip.SetCounter(L);
            coarse.SetCounter(L);
            const float W1[3] = {0.0f, 0.0f, 1.0f}, W2[3] = {0.0f, 0.0f, 0.5f}, bias[1] = {-1.0f};
            std::vector<float> scratch(size_t(3) * Ff);
            kSets[f]->unet_up_f(out.data(), skip.data(), coarse.data(), L, F, 1, 1, steps, 1, 0 - 2 * D + L - 1, 0, 0,
                                W1, W2, bias, D, 1, scratch.data());
            for (int32_t b = 0; b < Ff; ++b) EXPECT_EQ(out.At(0, b), -2.0f + 2.0f * float(b / 2 + 1)) << "F " << F << " bin " << b;
        }
}

// The half-rate coarse ring read by half-positions: steps 4, D 5, L_coarse 7,
// coarse counter 7: the steps read coarse frames (0, 2, 5), (0, 3, 5),
// (1, 3, 6), (1, 4, 6).
TEST(CnnTfUnet, HalfRateCoarseFramesRead) {
    for (int f = 0; f < Forms(); ++f) {
        const int32_t F = 1, D = 5, steps = 4, Lc = 7, Ls = 14, T = 7;
        Ring skip(Ls, 1), coarse(Lc, 1), out(steps, 1);
        for (int32_t k = 0; k < Lc; ++k) coarse.At(k, 0) = float(1 << k);
        coarse.SetCounter(7);
        skip.SetCounter(14);
        const float W1[3] = {0, 0, 0}, W2[3] = {1, 1, 1}, bias[1] = {0};
        std::vector<float> scratch(3);
        // L_out = 2T - out_off - 2D = 4, L_skip = 2T - 0, L_coarse = T - 0.
        kSets[f]->unet_up_tf(out.data(), skip.data(), coarse.data(), T, F, 1, 1, steps, 1, 2 * T - 4 - 2 * D, 0, 0, 0, W1,
                             W2, bias, D, 1, scratch.data());
        const int frames[4][3] = {{0, 2, 5}, {0, 3, 5}, {1, 3, 6}, {1, 4, 6}};
        for (int32_t s = 0; s < steps; ++s)
            EXPECT_EQ(out.At(s, 0), float((1 << frames[s][0]) + (1 << frames[s][1]) + (1 << frames[s][2]))) << "step " << s;
    }
}

#ifndef NDEBUG
// The whole-ring flag is not supported: every call passes 0, and debug builds
// stop on anything else.
TEST(CnnTfDeathTest, WholeRingFlagIsAsserted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Ring in(1, 4), out(1, 4);
    const float w[12] = {}, b[1] = {};
    EXPECT_DEATH(cnn_fconv3_relu_general(out.data(), in.data(), w, 1, 4, 1, 1, b, 1, 0, 0, 1, 0), "");
    EXPECT_DEATH(cnn_maxpool_f2(out.data(), in.data(), 1, 4, 1, 1, 0, 0, 1, 0), "");
}
#endif

}  // namespace
