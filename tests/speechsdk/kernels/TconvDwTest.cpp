// Depthwise and transposed time convolutions: the decoders' call shapes and
// odd synthetic ones through the reference and the twin comparator, and
// streams against one offline computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

// Checks the depthwise time convolutions of 3, 5 and 7 taps and the transposed time convolution,
// each in a portable form (form 0) and an AVX2 form (form 1). A shape row describes one call; a
// test per operator sends its table through RunTwins, beside a reference that recomputes the
// expected frames from the input ring. The stream tests push one long input through the rings in
// pieces and compare with the same sum over the unbroken signal. Another test pins what the
// depthwise kernels leave in scratch. Frame numbers are nominal: T - 1 is the newest input frame.
struct DwShape {
    const char* what;
    int32_t K, T, F, C, D, steps, out_off, in_off;
    // Output frames whose K taps all fall inside the T input frames: K 3, T 22, D 3 gives 22 - 2·3
    // = 16.
    int32_t N_out() const { return T - (K - 1) * D; }
};

// The residual units of the two decoders read the rings of their full
// convolutions (same T, D and shortenings), then synthetic shapes.
const DwShape kDw[] = {
    {"200 tmr s1 u1", 3, 24, 1, 64, 1, 8, 14, 14},      {"200 tmr s1 u2", 3, 22, 1, 64, 3, 8, 8, 8},
    {"200 tmr s1 u3", 3, 16, 1, 64, 1, 8, 6, 6},        {"200 tmr s2 u1", 3, 70, 1, 16, 1, 40, 28, 28},
    {"200 tmr s2 u2", 3, 68, 1, 16, 3, 40, 22, 20},     {"200 tmr s2 u3", 3, 62, 1, 16, 1, 40, 20, 20},
    {"200 tmr s3 u1", 3, 480, 1, 8, 1, 320, 158, 156},  {"200 tmr s3 u2", 3, 478, 1, 8, 5, 320, 148, 148},
    {"200 tmr s3 u3", 3, 468, 1, 8, 1, 320, 146, 144},  {"1300 tmr s1 u1", 3, 1420, 1, 88, 1, 20, 1398, 1398},
    {"1300 tmr s1 u2", 3, 1418, 1, 88, 3, 20, 1392, 1392}, {"1300 tmr s1 u3", 3, 1412, 1, 88, 1, 20, 1390, 1390},
    {"1300 tmr s2 u1", 5, 5640, 1, 32, 1, 80, 5556, 5556}, {"1300 tmr s2 u2", 5, 5636, 1, 32, 3, 80, 5544, 5540},
    {"1300 tmr s2 u3", 5, 5624, 1, 32, 1, 80, 5540, 5540}, {"1300 tmr s3 u1", 7, 22480, 1, 8, 1, 320, 22154, 22150},
    {"1300 tmr s3 u2", 7, 22474, 1, 8, 5, 320, 22124, 22124}, {"1300 tmr s3 u3", 7, 22444, 1, 8, 1, 320, 22118, 22114},
    {"rows, ring out", 3, 40, 3, 5, 2, 5, 20, 25},      {"C 13", 5, 40, 1, 13, 2, 6, 20, 20},
    {"C 8 two rows", 7, 50, 2, 8, 1, 7, 30, 30},        {"C 1", 3, 20, 1, 1, 3, 4, 6, 6},
    {"C 19 rows", 5, 40, 3, 19, 1, 3, 20, 25},
};

// The final branch takes any K other than 3 and 5, so a row with another K would run the 7-tap
// kernel on weights and scratch sized for its own K. Callers and'ing twin with UseTwin() keep the
// AVX2 functions from running where they are unavailable.
void RunDw(bool twin, const DwShape& s, float* out, const float* in, const float* W, float* scratch) {
    auto fn = s.K == 3 ? (twin ? nn_tconv3_dw_avx2 : nn_tconv3_dw)
              : s.K == 5 ? (twin ? nn_tconv5_dw_avx2 : nn_tconv5_dw)
                         : (twin ? nn_tconv7_dw_avx2 : nn_tconv7_dw);
    fn(out, in, W, s.T, s.F, s.C, s.D, s.steps, s.out_off, s.in_off, scratch);
}

TEST(NnTconvDw, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 300;
    for (const auto& s : kDw) {
        // The seed depends on the row's position, so inserting a row changes the random data of
        // the rows after it.
        Rng rng(seed += 5);
        const auto W = rng.Vector(size_t(s.C) * s.K, 1.0f / std::sqrt(float(s.K)));
        const RingShape inShape = RingShape::Of(s.T, s.in_off, s.F * s.C);
        const RingShape outShape = RingShape::Of(s.N_out(), s.out_off, s.F * s.C);
        // Enough calls to push more frames than the input ring holds: 15 frames at 5 a call give 3
        // + 2 = 5 calls, 25 frames. The scratch size K·C is one float per weight.
        RunTwins(
            s.what, {inShape}, {s.steps}, outShape, s.steps, inShape.L / s.steps + 2, int64_t(s.K) * s.C, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
                RunDw(form == 1 && UseTwin(), s, out, ins[0], W.data(), scratch);
            },
            [&](const std::vector<const Ring*>& ins) {
                Expected e(s.steps, s.F * s.C);
                for (int32_t t = 0; t < s.steps; ++t)
                    for (int32_t x = 0; x < s.F * s.C; ++x) {
                        Acc a;
                        // The last tap lands on frame T - steps + t, the newest input for that
                        // step. With K 3, T 22, D 3 and 8 steps, t = 0 reads frames 8, 11 and 14,
                        // and t = 7 reads 15, 18 and 21; in_off 8 is thus the oldest frame needed.
                        // x % C drops the row, since all F rows share a channel's weights.
                        for (int32_t k = 0; k < s.K; ++k)
                            a.Add(W[size_t(x % s.C) * s.K + k], ins[0]->Nominal(s.N_out() - s.steps + t + k * s.D, x, s.steps));
                        e.val[e.Index(t, x)] = a.v;
                        e.mag[e.Index(t, x)] = a.m;
                    }
                return e;
            });
    }
}

TEST(NnTconvDw, StreamsEqualOneOfflineConvolution) {
    // Picked by position: one dilated decoder call for each of K 3, 5 and 7, then the three-row
    // shape with a ring output. Inserting rows into kDw ahead of these silently changes the
    // choice.
    const DwShape shapes[] = {kDw[4], kDw[13], kDw[16], kDw[18]};
    uint32_t seed = 700;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        Rng rng(seed += 3);
        const auto W = rng.Vector(size_t(s.C) * s.K, 0.5f);
        // Runs past the ring's length so that old frames are overwritten: the first shape has 68 -
        // 22 = 46 ring frames and 40 steps, giving 1 + 4 = 5 calls and 200 frames.
        const int32_t n = s.F * s.C, calls = (s.T - s.in_off) / s.steps + 4;
        const auto x = rng.Vector(size_t(calls) * s.steps * n);
        // y[u] = sum over k of W[c][k] · x[u - (K - 1 - k)·D], zeros before the start.
        std::vector<double> want, mag;
        for (int64_t u = 0; u < int64_t(calls) * s.steps; ++u)
            for (int32_t e = 0; e < n; ++e) {
                Acc a;
                for (int32_t k = 0; k < s.K; ++k) {
                    // With K 3 and D 3, step u = 4 has taps at -2, 1 and 4; the first is dropped,
                    // which equals reading a zero frame.
                    const int64_t t = u - int64_t(s.K - 1 - k) * s.D;
                    if (t >= 0) a.Add(W[size_t(e % s.C) * s.K + k], x[size_t(t * n + e)]);
                }
                want.push_back(a.v);
                mag.push_back(a.m);
            }
        // Where UseTwin() is false, form 1 runs the portable kernel a second time instead of being
        // skipped.
        for (int form = 0; form < 2; ++form) {
            std::vector<float> scratch(size_t(s.K) * s.C);
            const auto got = Stream(RingShape::Of(s.T, s.in_off, n), s.steps, RingShape::Of(s.N_out(), s.out_off, n),
                                    s.steps, x, [&](float* out, const float* in) {
                                        RunDw(form == 1 && UseTwin(), s, out, in, W.data(), scratch.data());
                                    });
            ASSERT_EQ(got.size(), want.size());
            // A NaN output fails here as well, because a comparison with NaN is false.
            for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::fabs(got[i] - want[i]), Bound(mag[i])) << form << " " << i;
        }
    }
}

TEST(NnTconvDw, ScratchTakesTheTapsTapMajor) {
    // Portable form (and the twin with several rows): scratch[k·C + c] =
    // W[c·K + k], also on a zero-step call; the twin with one row reads W.
    const int32_t C = 5, K = 3;
    Rng rng(11);
    const auto W = rng.Vector(size_t(C) * K);
    std::vector<float> in(size_t(20) * 2 * C + 1, 0.0f), out(size_t(4) * 2 * C + 1, 0.0f);
    // Both row counts are needed because the twin treats them differently: it uses scratch for two
    // rows and leaves it alone for one.
    for (int F : {1, 2}) {
        for (int twin = 0; twin < 2; ++twin) {
            // Skipped rather than replaced by the portable form, whose result for one row differs
            // from what is expected of the twin.
            if (twin && !UseTwin()) continue;
            // The fill value makes untouched scratch visible, so the one-row twin is checked for
            // writing nothing there.
            std::vector<float> scratch(size_t(C) * K, -7.0f);
            (twin ? nn_tconv3_dw_avx2 : nn_tconv3_dw)(out.data(), in.data(), W.data(), 24, F, C, 1, 0, 22, 4,
                                                        scratch.data());
            // Channel-major weights become tap-major: for c = 1, k = 2, scratch[2·5 + 1 = 11] must
            // equal W[1·3 + 2 = 5]. Equality is exact since the values are only moved.
            for (int32_t c = 0; c < C; ++c)
                for (int32_t k = 0; k < K; ++k)
                    EXPECT_EQ(scratch[size_t(k) * C + c], (twin && F == 1) ? -7.0f : W[size_t(c) * K + k])
                        << F << twin << c << k;
        }
    }
}

struct TrShape {
    const char* what;
    int32_t T, Cin, Cout, S, K, steps, out_off, in_off;
    // Input frames consumed by a call, rounded down: 7 steps at S 3 use 2 frames and leave the
    // seventh output frame without a source.
    int32_t M() const { return steps / S; }
};

const TrShape kTr[] = {
    {"200 tmr stage 1", 4, 324, 64, 2, 2, 8, 0, 0},   {"200 tmr stage 2", 8, 64, 16, 5, 5, 40, 0, 0},
    {"200 tmr stage 3", 40, 16, 8, 8, 8, 320, 0, 0},  {"1300 tmr stage 1", 4, 644, 88, 5, 5, 20, 0, 0},
    {"1300 tmr stage 2", 20, 88, 32, 4, 4, 80, 0, 0}, {"1300 tmr stage 3", 80, 32, 8, 4, 4, 320, 0, 0},
    {"odd M, Cout 3", 3, 13, 3, 2, 2, 6, 0, 0},       {"M 1, Cout 6", 1, 9, 6, 4, 4, 4, 0, 0},
    {"steps not a multiple of S", 3, 7, 5, 3, 3, 7, 2, 1},
    {"Cin 0", 2, 0, 5, 2, 2, 4, 0, 0},
    {"ring output", 6, 5, 4, 2, 2, 4, 4, 4},          {"ring input and output", 12, 6, 5, 4, 4, 8, 30, 2},
    {"K below S", 3, 6, 4, 3, 2, 9, 0, 0},            {"K above S", 3, 6, 4, 2, 3, 6, 0, 0},
};

// Output frame q = i·S + k of the call (nominal S·T - steps + q) from input
// frame i (nominal T - M + i); later (i, k) overwrite, frames never reached
// stay unwritten.
Expected TrReference(const TrShape& s, const Ring& in, const std::vector<float>& W) {
    Expected e(s.steps, s.Cout);
    // Unlike the depthwise reference, this one can leave gaps, so the flags start cleared and are
    // set only for frames that some (i, k) reaches.
    std::fill(e.written.begin(), e.written.end(), 0);
    for (int32_t i = 0; i < s.M(); ++i)
        for (int32_t k = 0; k < s.K; ++k) {
            // K against S decides between gaps and overlap. S 3, K 2 reaches q = 0, 1, 3, 4, 6, 7
            // and skips 2, 5, 8. S 2, K 3 reaches q = 2 from i = 0, k = 2 and again from i = 1, k
            // = 0, and the second value replaces the first instead of adding to it. The loop order
            // i, then k, is therefore part of the result.
            const int32_t q = i * s.S + k;
            // Taps of the last input frame may pass the end of the call: S 2, K 3, 6 steps gives q
            // = 6 for i = 2, k = 2, which is dropped.
            if (q >= s.steps) continue;
            for (int32_t co = 0; co < s.Cout; ++co) {
                // With Cin 0 nothing is added, yet the frame still counts as written, with the
                // value zero.
                Acc a;
                for (int32_t c = 0; c < s.Cin; ++c)
                    a.Add(W[(size_t(co) * s.K + k) * s.Cin + c], in.Nominal(s.T - s.M() + i, c, s.steps));
                e.val[e.Index(q, co)] = a.v;
                e.mag[e.Index(q, co)] = a.m;
                e.written[e.Index(q, co)] = 1;
            }
        }
    return e;
}

TEST(NnTconvTranspose, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 40;
    for (const auto& s : kTr) {
        Rng rng(seed += 9);
        // The max keeps the scale finite for the Cin 0 row.
        const auto W = rng.Vector(size_t(s.Cout) * s.K * s.Cin, 1.0f / std::sqrt(float(std::max(1, s.Cin))));
        const RingShape inShape = RingShape::Of(s.T, s.in_off, s.Cin), outShape = RingShape::Of(s.S * s.T, s.out_off, s.Cout);
        // Input advances M frames a call and output advances steps, so the two rings wrap at their
        // own pace. For the row with both rings, 10 input frames at M 2 give 5 + 2 = 7 calls,
        // while the 18-frame output ring takes 8 frames a call and wraps in the middle of one.
        // Scratch is 0 because this kernel has no such argument.
        RunTwins(
            s.what, {inShape}, {s.M()}, outShape, s.steps, std::max(inShape.L / std::max(1, s.M()), 1) + 2, 0, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_tconv_transpose_avx2 : nn_tconv_transpose)(
                    out, ins[0], W.data(), s.T, s.Cin, s.Cout, s.S, s.K, s.steps, s.out_off, s.in_off);
            },
            [&](const std::vector<const Ring*>& ins) { return TrReference(s, *ins[0], W); });
    }
}

TEST(NnTconvTranspose, StreamsEqualOneOfflineUpsampling) {
    // This row has S = K = 4, so each output frame comes from exactly one (t, k) pair and the
    // check below needs no rule for gaps or overwriting.
    const TrShape& s = kTr[4];
    Rng rng(77);
    const auto W = rng.Vector(size_t(s.Cout) * s.K * s.Cin, 0.1f);
    const int32_t calls = 5;
    const auto x = rng.Vector(size_t(calls) * s.M() * s.Cin);
    for (int form = 0; form < 2; ++form) {
        const auto got = Stream(RingShape::Of(s.T, s.in_off, s.Cin), s.M(), RingShape::Of(s.S * s.T, s.out_off, s.Cout),
                                s.steps, x, [&](float* out, const float* in) {
                                    (form == 1 && UseTwin() ? nn_tconv_transpose_avx2 : nn_tconv_transpose)(
                                        out, in, W.data(), s.T, s.Cin, s.Cout, s.S, s.K, s.steps, s.out_off, s.in_off);
                                });
        // Must come before the loops, which index got by computed position; a failed ASSERT leaves
        // the test.
        ASSERT_EQ(got.size(), size_t(calls) * s.steps * s.Cout);
        // y[t·S + k][co] = sum over c of W[co][k][c] · x[t][c].
        for (int64_t t = 0; t < int64_t(calls) * s.M(); ++t)
            for (int32_t k = 0; k < s.K; ++k)
                for (int32_t co = 0; co < s.Cout; ++co) {
                    Acc a;
                    for (int32_t c = 0; c < s.Cin; ++c) a.Add(W[(size_t(co) * s.K + k) * s.Cin + c], x[size_t(t * s.Cin + c)]);
                    ASSERT_LE(std::fabs(got[size_t((t * s.S + k) * s.Cout + co)] - a.v), Bound(a.m)) << form;
                }
    }
}

}  // namespace
