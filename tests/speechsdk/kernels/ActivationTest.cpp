// Activations against the exact functions in double precision, their
// saturation, symmetry, NaN and infinity behaviour, masked tails, and the
// sigmoid's rings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Double keeps the reference finite over the whole sweep: at x = -100 it needs exp(100), about
// 2.7e43, which a float cannot hold.
double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// One frame of n values through a plain buffer (T = steps = 1).
std::vector<float> Sigmoid(bool twin, const std::vector<float>& x) {
    // The one spare element keeps -3, a value no sigmoid can give, so a store just past the frame
    // shows up.
    std::vector<float> y(x.size() + 1, -3.0f);
    (twin ? nn_sigmoid_avx2 : nn_sigmoid)(y.data(), x.data(), 1, 1, int32_t(x.size()), 1, 0, 0);
    return y;
}

std::vector<float> Sweep(float lo, float hi, int n) {
    std::vector<float> x(size_t(n) + 3);  // + 3: the twin's scalar tail too
    // The step is (hi - lo) / n, so index n lands on hi and the last two points lie just beyond
    // it. With n = 200000 there are 200003 points, which is 25000 vectors of eight and a tail of
    // three.
    for (size_t i = 0; i < x.size(); ++i) x[i] = lo + (hi - lo) * float(i) / float(n);
    return x;
}

TEST(NnSigmoid, WholeRangeAgainstTheLogisticFunction) {
    const auto x = Sweep(-100.0f, 100.0f, 200000);
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const auto y = Sigmoid(twin, x);
        for (size_t i = 0; i < x.size(); ++i) {
            const double want = Logistic(x[i]);
            ASSERT_LE(std::fabs(y[i] - want), 3e-7) << twin << " x " << x[i];
            // The absolute bound alone would accept 0 for x = -20, where the true value is about
            // 2e-9, so small results also get a relative bound. It stops at 1e-37 (x near -85),
            // shortly before floats turn subnormal and lose relative precision.
            if (want > 1e-37) {
                ASSERT_LE(std::fabs(y[i] - want), 1e-5 * want) << twin << " x " << x[i];
            }
        }
        EXPECT_EQ(y[x.size()], -3.0f) << "wrote past the frame";
    }
}

TEST(NnSigmoid, SpecialValues) {
    // Eight copies fill the twin's vector body; the ninth its scalar tail.
    struct Case {
        float x;
        // A bound of 0.0 selects the exact comparison.
        float want;  // exactly, or the bound below
        double within;
    };
    // NaN must come out as 1, unlike in the tanh, which passes it on. At -88 the true value is
    // about 6e-39, below the smallest normal float, so the bound accepts both a subnormal result
    // and a plain 0.
    const Case cases[] = {
        {0.0f, 0.5f, 3e-7},   {88.0f, 1.0f, 3e-7},  {88.5f, 1.0f, 0.0}, {-88.5f, 0.0f, 0.0}, {kInf, 1.0f, 0.0},
        {-kInf, 0.0f, 0.0},   {kNaN, 1.0f, 0.0},    {-88.0f, 0.0f, 1.18e-38},
    };
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        for (const auto& c : cases) {
            const auto y = Sigmoid(twin, std::vector<float>(9, c.x));
            for (int i = 0; i < 9; ++i) {
                if (c.within == 0.0) {
                    EXPECT_EQ(y[i], c.want) << twin << " x " << c.x << " lane " << i;
                } else {
                    EXPECT_LE(std::fabs(y[i] - c.want), c.within) << twin << " x " << c.x << " lane " << i;
                }
            }
        }
    }
    EXPECT_EQ(Sigmoid(false, {0.0f})[0], 0.5f);  // exact division
    EXPECT_EQ(Sigmoid(false, {88.0f})[0], 1.0f);
}

TEST(NnSigmoid, RingsAndFrames) {
    struct Shape {
        const char* what;
        int32_t T, F, C, steps, out_off, in_off;
    };
    // A ring holds T minus its offset frames. The mask rows have rings of 4 frames for 4 steps;
    // the last row has 7 output and 9 input frames for 3 steps, so the output ring's end falls
    // inside a call, and its 15-float frame leaves a partial vector.
    const Shape shapes[] = {
        {"200 tmr mask", 12, 81, 4, 4, 8, 8},
        {"1300 tmr mask", 284, 161, 4, 4, 280, 280},
        {"rings, odd frame", 20, 3, 5, 3, 13, 11},
    };
    uint32_t seed = 60;
    for (const auto& s : shapes) {
        const int32_t n = s.F * s.C;
        // The call count carries the stream past the input ring's end: the last row makes 9 / 3 +
        // 2 = 5 calls, or 15 frames. Without AVX2 support, form 1 runs the plain function again.
        RunTwins(
            s.what, {RingShape::Of(s.T, s.in_off, n)}, {s.steps}, RingShape::Of(s.T, s.out_off, n), s.steps,
            (s.T - s.in_off) / s.steps + 2, 0, seed += 3,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_sigmoid_avx2 : nn_sigmoid)(out, ins[0], s.T, s.F, s.C, s.steps,
                                                                         s.out_off, s.in_off);
            },
            [&](const std::vector<const Ring*>& ins) {
                Expected e(s.steps, n);
                // Output step t belongs to the t-th of the newest input frames, nominal frames 17
                // to 19 in the last row.
                for (int32_t t = 0; t < s.steps; ++t)
                    for (int32_t i = 0; i < n; ++i) e.val[e.Index(t, i)] = Logistic(ins[0]->Nominal(s.T - s.steps + t, i, s.steps));
                return e;
            },
            Tolerance{0.0, 3e-7, false});
    }
}

std::vector<float> Tanh(bool twin, const std::vector<float>& x, int32_t n) {
    std::vector<float> y(x.size() + 8, -3.0f);
    (twin ? nn_tanh_vec_avx2 : nn_tanh_vec)(y.data(), x.data(), n);
    return y;
}

TEST(NnTanhVec, WholeRangeSymmetryAndSaturation) {
    const auto x = Sweep(-12.0f, 12.0f, 240000);
    const int32_t n = int32_t(x.size());
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const auto y = Tanh(twin, x, n);
        std::vector<float> neg(x.size());
        for (size_t i = 0; i < x.size(); ++i) neg[i] = -x[i];
        const auto yn = Tanh(twin, neg, n);
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_LE(std::fabs(y[i] - std::tanh(double(x[i]))), 3e-7) << twin << " x " << x[i];
            // Negating a float is exact, so the results must mirror exactly too; a clamp or
            // rounding that differs by sign fails here.
            ASSERT_EQ(yn[i], -y[i]) << twin << " x " << x[i];
            if (std::fabs(x[i]) >= 9.010914f) {
                ASSERT_LE(std::fabs(std::fabs(y[i]) - 1.0), 3e-7) << twin;
            }
        }
        // Five values do not fill a vector of eight, so in the twin they go through the
        // partial-vector path.
        const auto sp = Tanh(twin, {kInf, -kInf, kNaN, 0.0f, -0.0f}, 5);
        EXPECT_LE(std::fabs(sp[0] - 1.0f), 3e-7);
        EXPECT_LE(std::fabs(sp[1] + 1.0f), 3e-7);
        EXPECT_TRUE(std::isnan(sp[2])) << twin;
        EXPECT_EQ(sp[3], 0.0f);
    }
}

TEST(NnTanhVec, TailsWriteNothingPastTheArrayAndInPlaceWorks) {
    Rng rng(5);
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        for (int32_t n : {-3, 0, 1, 5, 7, 8, 9, 17, 320}) {
            SCOPED_TRACE(n);
            // A negative count is clamped before the cast, since size_t(-3) would be a huge size.
            // The eight extra floats act as guards in the in-place run.
            const auto x = rng.Vector(size_t(std::max(n, 0)) + 8, 4.0f);
            Guarded out(std::max(n, 0));
            (twin ? nn_tanh_vec_avx2 : nn_tanh_vec)(out.data(), x.data(), n);
            EXPECT_TRUE(out.GuardsIntact());
            auto inPlace = x;
            (twin ? nn_tanh_vec_avx2 : nn_tanh_vec)(inPlace.data(), inPlace.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_TRUE(SameBits(out.data()[i], inPlace[size_t(i)])) << i;
                EXPECT_LE(std::fabs(out.data()[i] - std::tanh(double(x[size_t(i)]))), 3e-7) << i;
            }
            // For n = 5 this checks elements 5 to 12, so a full eight-float store at the tail
            // would be caught.
            for (size_t i = size_t(std::max(n, 0)); i < x.size(); ++i) EXPECT_TRUE(SameBits(inPlace[i], x[i])) << i;
        }
    }
}

}  // namespace
