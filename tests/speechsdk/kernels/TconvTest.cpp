// Causal time convolutions: every call shape of the networks and a few odd
// synthetic ones through the reference and the twin comparator, streams
// against one offline convolution, and the degenerate sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

// Checks the causal time convolutions in three call families: fixed tap counts of 3, 5 and 7 with
// scratch, a general one taking K as an argument, and a dense one with a bias. RunTconv turns a
// shape row into the matching portable or AVX2 call. Twins draws weights, sizes the rings and
// hands both forms to RunTwins together with Reference, which recomputes the frames from the input
// ring. The stream test feeds a long signal piecewise and compares with Offline, which sums over
// the whole signal without a ring.
enum class Kind { kFixed, kGeneral, kLinear };

// Rows are positional, so the field order matters: Cin comes before D and Cout after it, and
// out_off precedes in_off.
struct TconvShape {
    const char* what;
    Kind kind;
    int32_t K, T, F, Cin, D, Cout, steps, out_off, in_off;
    int32_t N_out() const { return T - (K - 1) * D; }
    int32_t L_in() const { return T - in_off; }
    // Floats of scratch for a call; only the fixed kernels take any. Three taps with more than one
    // step need twice the F·K·Cin block: F 3, Cin 5, 5 steps gives 2·3·3·5 = 90, while F 2, Cin 11
    // with one step gives 66. The cast comes first so that the product is formed in 64 bits.
    int64_t Scratch() const {
        if (kind != Kind::kFixed) return 0;
        return int64_t(K == 3 && steps > 1 ? 2 : 1) * F * K * Cin;
    }
};

// The networks' calls (all outputs plain buffers), then synthetic shapes:
// ring outputs, several rows, odd channel counts, the fast paths with tails.
const TconvShape kShapes[] = {
    {"200 tmr 8/1", Kind::kFixed, 3, 24, 1, 64, 1, 64, 8, 14, 14},
    {"200 tmr 8/2", Kind::kFixed, 3, 22, 1, 64, 3, 64, 8, 8, 8},
    {"200 tmr 8/3", Kind::kFixed, 3, 16, 1, 64, 1, 64, 8, 6, 6},
    {"200 tmr 40/1", Kind::kFixed, 3, 70, 1, 16, 1, 16, 40, 28, 28},
    {"200 tmr 40/2", Kind::kFixed, 3, 68, 1, 16, 3, 16, 40, 22, 20},
    {"200 tmr 40/3", Kind::kFixed, 3, 62, 1, 16, 1, 16, 40, 20, 20},
    {"200 tmr 320/1", Kind::kFixed, 3, 480, 1, 8, 1, 8, 320, 158, 156},
    {"200 tmr 320/2", Kind::kFixed, 3, 478, 1, 8, 5, 8, 320, 148, 148},
    {"200 tmr 320/3", Kind::kFixed, 3, 468, 1, 8, 1, 8, 320, 146, 144},
    {"200 tmr output", Kind::kFixed, 7, 466, 1, 8, 1, 1, 320, 140, 136},
    {"1300 tmr 20/1", Kind::kFixed, 3, 1420, 1, 88, 1, 88, 20, 1398, 1398},
    {"1300 tmr 20/2", Kind::kFixed, 3, 1418, 1, 88, 3, 88, 20, 1392, 1392},
    {"1300 tmr 20/3", Kind::kFixed, 3, 1412, 1, 88, 1, 88, 20, 1390, 1390},
    {"1300 tmr 80/1", Kind::kFixed, 5, 5640, 1, 32, 1, 32, 80, 5556, 5556},
    {"1300 tmr 80/2", Kind::kFixed, 5, 5636, 1, 32, 3, 32, 80, 5544, 5540},
    {"1300 tmr 80/3", Kind::kFixed, 5, 5624, 1, 32, 1, 32, 80, 5540, 5540},
    {"1300 tmr 320/1", Kind::kFixed, 7, 22480, 1, 8, 1, 8, 320, 22154, 22150},
    {"1300 tmr 320/2", Kind::kFixed, 7, 22474, 1, 8, 5, 8, 320, 22124, 22124},
    {"1300 tmr 320/3", Kind::kFixed, 7, 22444, 1, 8, 1, 8, 320, 22118, 22114},
    {"1300 tmr output", Kind::kGeneral, 23, 22438, 1, 8, 1, 1, 320, 22096, 22095},
    {"music dense", Kind::kLinear, 1, 1, 1, 48, 1, 2, 1, 0, 0},
    {"odd tconv3 ring out", Kind::kFixed, 3, 40, 3, 5, 2, 7, 5, 20, 25},
    {"odd tconv3 one step", Kind::kFixed, 3, 30, 2, 11, 1, 3, 1, 20, 22},
    {"odd tconv5", Kind::kFixed, 5, 44, 2, 9, 2, 6, 7, 12, 24},
    {"odd tconv7", Kind::kFixed, 7, 50, 1, 13, 1, 5, 6, 30, 33},
    {"tconv7 fast path, ring out", Kind::kFixed, 7, 40, 1, 8, 1, 1, 8, 14, 20},
    {"tconv K 4 rows", Kind::kGeneral, 4, 40, 3, 6, 2, 5, 6, 20, 22},
    {"tconv fast path Cin 3", Kind::kGeneral, 5, 40, 1, 3, 1, 1, 8, 28, 26},
    {"tconv Cout 9 D 1", Kind::kGeneral, 3, 30, 1, 17, 1, 9, 5, 20, 20},
    {"linear K 3 ring", Kind::kLinear, 3, 30, 1, 11, 1, 6, 5, 14, 18},
    {"linear Cout 5", Kind::kLinear, 2, 12, 1, 9, 1, 5, 3, 0, 0},
};

void RunTconv(bool twin, const TconvShape& s, float* out, const float* in, const float* W, const float* b,
              float* scratch) {
    // The dense call receives neither F nor D, but N_out, the ring widths and the reference use
    // both, so a kLinear row must keep them at 1. The bias b reaches this family alone.
    if (s.kind == Kind::kLinear) {
        (twin ? nn_tconv_linear_avx2 : nn_tconv_linear)(out, in, W, s.T, s.K, s.Cin, s.Cout, b, s.steps, s.out_off,
                                                         s.in_off);
    } else if (s.kind == Kind::kGeneral) {
        (twin ? nn_tconv_avx2 : nn_tconv)(out, in, W, s.T, s.F, s.Cin, s.K, s.D, s.Cout, s.steps, s.out_off, s.in_off);
    } else {
        // Any K other than 3 and 5 falls through to the 7-tap kernel; other tap counts belong in
        // kGeneral rows.
        auto fn = s.K == 3 ? (twin ? nn_tconv3_avx2 : nn_tconv3)
                  : s.K == 5 ? (twin ? nn_tconv5_avx2 : nn_tconv5)
                             : (twin ? nn_tconv7_avx2 : nn_tconv7);
        fn(out, in, W, s.T, s.F, s.Cin, s.D, s.Cout, s.steps, s.out_off, s.in_off, scratch);
    }
}

// Output frame j (nominal) = b + sum over k, c of W[o][k][c] · in[j + k·D].
Expected Reference(const TconvShape& s, const Ring& in, const std::vector<float>& W, const std::vector<float>& b) {
    Expected e(s.steps, s.F * s.Cout);
    for (int32_t t = 0; t < s.steps; ++t) {
        // Oldest tap of step t. With K 5, T 44, D 2 and 7 steps, N_out is 36 and t = 0 gives j =
        // 29 with taps 29, 31, 33, 35 and 37; t = 6 ends on frame 43, the newest.
        const int32_t j = s.N_out() - s.steps + t;
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t o = 0; o < s.Cout; ++o) {
                Acc a;
                // With Cin 0 or K 0 the loops below add nothing, which leaves the bias as the
                // expected value for the dense form and zero for the others.
                if (s.kind == Kind::kLinear) a.v = b[o];
                for (int32_t k = 0; k < s.K; ++k) {
                    // Frames are fetched one tap at a time through the ring, since taps D apart
                    // may lie on both sides of its wrap; within a frame, row f starts at f·Cin.
                    const float* x = in.Frame(j + k * s.D, s.steps) + f * s.Cin;
                    for (int32_t c = 0; c < s.Cin; ++c) a.Add(W[(size_t(o) * s.K + k) * s.Cin + c], x[c]);
                }
                e.val[e.Index(t, f * s.Cout + o)] = a.v;
                e.mag[e.Index(t, f * s.Cout + o)] = a.m;
            }
    }
    return e;
}

// Members are initialised in declaration order, so W is drawn from the generator before b.
// Swapping them changes the data for a given seed. b is drawn for every kind, even where the call
// ignores it, and the max keeps the scale finite when K or Cin is 0.
struct Weights {
    std::vector<float> W, b;
    Weights(const TconvShape& s, Rng& rng)
        : W(rng.Vector(size_t(s.Cout) * s.K * s.Cin, 1.0f / std::sqrt(float(std::max(1, s.K * s.Cin))))),
          b(rng.Vector(size_t(s.Cout))) {}
};

void Twins(const TconvShape& s, uint32_t seed) {
    Rng rng(seed);
    const Weights w(s, rng);
    const RingShape inShape = RingShape::Of(s.T, s.in_off, s.F * s.Cin);
    const RingShape outShape = RingShape::Of(s.N_out(), s.out_off, s.F * s.Cout);
    // The longer ring sets the count, so both are run past their length: 20 frames each at 8 steps
    // give 2 + 2 = 4 calls, 32 frames. The max avoids dividing by zero for the rows with steps 0,
    // which get 20 + 2 = 22 calls.
    const int32_t calls = std::max(inShape.L, outShape.L) / std::max(1, s.steps) + 2;
    RunTwins(
        s.what, {inShape}, {s.steps}, outShape, s.steps, calls, s.Scratch(), seed + 1,
        [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
            RunTconv(form == 1 && UseTwin(), s, out, ins[0], w.W.data(), w.b.data(), scratch);
        },
        [&](const std::vector<const Ring*>& ins) { return Reference(s, *ins[0], w.W, w.b); });
}

TEST(NnTconv, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 100;
    // The seed follows the row's position; a row inserted in the middle gives new data to all
    // later ones.
    for (const auto& s : kShapes) Twins(s, seed += 7);
}

TEST(NnTconv, DegenerateSizes) {
    // Cin = 0: zeros (the bias for the dense form) and the counter advances;
    // steps = 0: only the counter is reduced; Cout = 0: only the counter.
    const TconvShape cases[] = {
        {"Cin 0 tconv3", Kind::kFixed, 3, 30, 2, 0, 1, 4, 5, 10, 10},
        {"Cin 0 tconv", Kind::kGeneral, 4, 30, 1, 0, 2, 3, 5, 10, 10},
        {"Cin 0 linear", Kind::kLinear, 2, 30, 1, 0, 1, 3, 5, 10, 10},
        {"K 0 linear", Kind::kLinear, 0, 30, 1, 4, 1, 3, 5, 10, 10},
        {"steps 0 tconv5", Kind::kFixed, 5, 30, 1, 4, 1, 3, 0, 10, 10},
        {"steps 0 tconv", Kind::kGeneral, 2, 30, 1, 4, 1, 3, 0, 10, 10},
        {"Cout 0 tconv7", Kind::kFixed, 7, 30, 1, 4, 1, 0, 5, 10, 10},
    };
    uint32_t seed = 900;
    // For steps 0 the reference loops over no frames, and for Cout 0 its frames have no width, so
    // neither supplies output values to compare.
    for (const auto& s : cases) Twins(s, seed += 3);
}

// y[u] = b + sum over k of W[k] · x[u - (K - 1 - k)·D], x zero before the start.
std::vector<double> Offline(const TconvShape& s, const std::vector<float>& x, const Weights& w,
                            std::vector<double>* mag) {
    // F and Cin must be above zero here, as they form the divisor; the Cin 0 rows therefore go
    // only through Twins.
    const int64_t frames = int64_t(x.size()) / (s.F * s.Cin);
    std::vector<double> y;
    for (int64_t u = 0; u < frames; ++u)
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t o = 0; o < s.Cout; ++o) {
                Acc a;
                if (s.kind == Kind::kLinear) a.v = w.b[o];
                for (int32_t k = 0; k < s.K; ++k) {
                    // With K 5 and D 3, step u = 7 has taps at -5, -2, 1, 4 and 7, and the first
                    // two are skipped as silence.
                    const int64_t t = u - int64_t(s.K - 1 - k) * s.D;
                    if (t < 0) continue;
                    for (int32_t c = 0; c < s.Cin; ++c)
                        a.Add(w.W[(size_t(o) * s.K + k) * s.Cin + c], x[size_t(t * s.F * s.Cin + f * s.Cin + c)]);
                }
                // Values are appended by step, row and output channel, the order in which the
                // streamed frames are compared. mag is appended to without being cleared, so the
                // caller passes an empty vector.
                y.push_back(a.v);
                mag->push_back(a.m);
            }
    return y;
}

TEST(NnTconv, StreamsEqualOneOfflineConvolution) {
    // Chosen by position in kShapes: fixed kernels with 3, 7 and 5 taps, the 23-tap general call,
    // then ring-output shapes of the fixed, general and dense families. Rows added ahead of these
    // shift the selection.
    const TconvShape shapes[] = {kShapes[4], kShapes[9], kShapes[14], kShapes[19], kShapes[21], kShapes[26],
                                 kShapes[29]};
    uint32_t seed = 500;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        Rng rng(seed += 11);
        const Weights w(s, rng);
        // Long enough to overwrite the input ring: 15 frames at 5 steps give 3 + 4 = 7 calls, 35
        // frames. A shape with steps 0 cannot be used here.
        const int32_t calls = s.L_in() / s.steps + 4;
        const auto x = rng.Vector(size_t(calls) * s.steps * s.F * s.Cin);
        std::vector<double> mag;
        const auto want = Offline(s, x, w, &mag);
        for (int form = 0; form < 2; ++form) {
            // The extra float keeps the vector non-empty for the general and dense shapes, whose
            // scratch size is 0.
            std::vector<float> scratch(size_t(s.Scratch()) + 1);
            const auto got = Stream(RingShape::Of(s.T, s.in_off, s.F * s.Cin), s.steps,
                                    RingShape::Of(s.N_out(), s.out_off, s.F * s.Cout), s.steps, x,
                                    [&](float* out, const float* in) {
                                        RunTconv(form == 1 && UseTwin(), s, out, in, w.W.data(), w.b.data(),
                                                 scratch.data());
                                    });
            // Guards the element loop, which indexes want and mag by positions in got.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::fabs(got[i] - want[i]), Bound(mag[i])) << form << " " << i;
        }
    }
}

}  // namespace
