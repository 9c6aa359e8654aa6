// 8 kHz kernels and the 26-tap low-pass: the table against its given values
// and response, both kernels against direct filter sums, the twins against
// the portable forms, and the figures of the round trip.
#include "dsp/modelrate/se_rs_8k.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/modelrate/ModelRateCheck.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

using namespace modelrate_check;
const float* const c = se_rs_lowpass26;

TEST(SeRsLowpass26, ValuesSymmetryAndSums) {
    const float given[13] = {-1.4995023e-18f, -0.0026137219f, -0.00052105315f, 0.0067481315f, 0.0027383028f,
                             -0.016086882f,   -0.009230097f,  0.03284867f,     0.02511955f,   -0.06409221f,
                             -0.06838313f,    0.1585015f,     0.43497095f};
    double sum = 0, even = 0, odd = 0;
    for (int k = 0; k < 26; ++k) {
        EXPECT_EQ(c[k], c[25 - k]) << k;
        if (k < 13) {
            EXPECT_EQ(c[k], given[k]) << k;
        }
        sum += c[k];
        (k % 2 == 0 ? even : odd) += c[k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-7);
    // Going up, alternate outputs meet only the even or only the odd taps. Each half sums to 0.5,
    // which the factor 2 turns into 1; unequal halves would make a constant ripple from sample to
    // sample.
    EXPECT_NEAR(even, 0.5, 1e-7);
    EXPECT_NEAR(odd, 0.5, 1e-7);
}

TEST(SeRsLowpass26, ResponseAtSixteenKilohertz) {
    for (double f = 0; f <= 3000; f += 25) {
        const double db = ResponseDb(c, 26, f, 16000);
        EXPECT_GE(db, -0.215) << f;  // the stated -0.21 .. +0.03, to their rounding
        EXPECT_LE(db, 0.035) << f;
    }
    EXPECT_NEAR(ResponseDb(c, 26, 3600, 16000), -3.0, 0.3);
    EXPECT_NEAR(ResponseDb(c, 26, 4000, 16000), -8.7, 0.1);
    for (double f = 4900; f <= 8000; f += 25) EXPECT_LE(ResponseDb(c, 26, f, 16000), -52.0) << f;
    // At half the sampling rate neighbouring taps enter with opposite signs, so the gain is the
    // even sum minus the odd one, which symmetry over 26 taps cancels down to rounding.
    EXPECT_LT(ResponseDb(c, 26, 8000, 16000), -120.0);
}

struct Form {
    const char* name;
    DownFn in;
    UpFn out;
};
const Form kForms[] = {{"portable", se_rs_in_8k, se_rs_out_8k}, {"avx2", se_rs_in_8k_avx2, se_rs_out_8k_avx2}};

bool Available(const Form& f) { return f.in == se_rs_in_8k || qix_test::TwinsRunnable(); }

// Up: zero-stuffed 8 kHz input filtered with c, times 2 in_gain; down: the
// 16 kHz input filtered with c, the outputs on the odd model samples.
TEST(SeRs8k, BothKernelsMatchTheDirectFilterSumsInBothBlockSizes) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int32_t n : {320, 160}) {
            SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
            const int32_t m = n / 2;
            // n counts samples at the model rate; the device side runs at half of it, so 12 blocks
            // are 12 m in and 12 n out.
            const auto dev = Noise(12 * m, 11);
            Rec up;
            up->in_gain = 0.7f;
            const auto model = RunDown(up, f.in, dev, n, m);
            const Ref ru = StuffFilter(dev, c, 26, 2 * 0.7);
            ASSERT_TRUE(qix_test::NearReference(model.data(), ru.y.data(), ru.mag.data(), model.size(), kSumBound));

            const auto x = Noise(12 * n, 12);
            Rec down;
            down->out_gain = 1.3f;
            const auto out = RunUp(down, f.out, x, n, m);
            const Ref rd = FilterKeep(x, c, 26, 2, 1, out.size(), 1.3);
            ASSERT_TRUE(qix_test::NearReference(out.data(), rd.y.data(), rd.mag.data(), out.size(), kSumBound));
        }
    }
}

TEST(SeRs8k, TwinsAgreeWithThePortableFormsOnCopiesOfOneState) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    const int32_t n = 320, m = 160;
    // One stream each way: three blocks on the portable form, then both forms
    // on copies of that state.
    const auto dev = Noise(11 * m, 3), x = Noise(11 * n, 4);
    const std::vector<float> devWarm(dev.begin(), dev.begin() + 3 * m), devRest(dev.begin() + 3 * m, dev.end());
    const std::vector<float> xWarm(x.begin(), x.begin() + 3 * n), xRest(x.begin() + 3 * n, x.end());
    Rec a(0, 300);
    a->in_gain = 0.9f;
    a->out_gain = 1.1f;
    RunDown(a, se_rs_in_8k, devWarm, n, m);
    RunUp(a, se_rs_out_8k, xWarm, n, m);
    // The copy is taken after the warm-up, so both forms continue from the same filled history.
    Rec b(a);
    const auto ya = RunDown(a, se_rs_in_8k, devRest, n, m), yb = RunDown(b, se_rs_in_8k_avx2, devRest, n, m);
    const auto za = RunUp(a, se_rs_out_8k, xRest, n, m), zb = RunUp(b, se_rs_out_8k_avx2, xRest, n, m);
    const Ref ry = StuffFilter(dev, c, 26, 2 * 0.9), rz = FilterKeep(x, c, 26, 2, 1, x.size() / 2, 1.1);
    // The reference covers the whole stream, warm-up included. Three warm blocks gave 3 n = 960
    // outputs going up and 3 m = 480 going down, so the bounds start at those offsets.
    EXPECT_TRUE(qix_test::WithinProductBound(ya.data(), yb.data(), ry.mag.data() + 3 * n, ya.size(), kSumBound));
    EXPECT_TRUE(qix_test::WithinProductBound(za.data(), zb.data(), rz.mag.data() + 3 * m, za.size(), kSumBound));
    EXPECT_EQ(a.delay, b.delay);  // the same unscaled copies
}

TEST(SeRs8k, ConstantAndImpulseOnTheInputSide) {
    Rec r;
    std::vector<float> one(160, 1.0f);
    const auto y = RunDown(r, se_rs_in_8k, one, 320, 160);
    // Output 24 meets the even lags 0 to 24, thus inputs 12 to 0; output 23 would still need lag
    // 25, one sample before the start.
    for (size_t t = 24; t < y.size(); ++t) EXPECT_NEAR(y[t], 1.0f, 2e-7) << t;  // from device sample 12

    Rec q;
    std::vector<float> imp(480, 0.0f);
    imp[0] = 1.0f;
    const auto h = RunDown(q, se_rs_in_8k, imp, 320, 160);
    // Doubling a float is exact, so the impulse response can be compared for equality; the zeros
    // from sample 26 on span the later blocks too and show that no history lingers.
    for (size_t t = 0; t < h.size(); ++t) EXPECT_EQ(h[t], t < 26 ? 2 * c[t] : 0.0f) << t;
}

TEST(SeRs8k, RoundTripDelaysTwelveSamplesAndGainsTheFilterSquared) {
    const int32_t n = 320, m = 160;
    const auto x = Sine(30 * m, 1000, 8000, 0.5);
    Rec r;
    const auto model = RunDown(r, se_rs_in_8k, x, n, m);
    const auto y = RunUp(r, se_rs_out_8k, model, n, m);
    // The tone passes c twice. Dividing decibels by 10 instead of 20 gives the squared amplitude
    // gain, the product of both passes.
    const double g = std::pow(10.0, ResponseDb(c, 26, 1000, 16000) / 10.0);  // |C|^2 at 1 kHz
    EXPECT_NEAR(g, 1.003, 0.0005);
    // Two passes delay by 2 x 12.5 = 25 model samples; the way down keeps the odd ones, so y[j]
    // looks back from 2 j + 1 to 2 j - 24, which is device sample j - 12.
    for (size_t t = 200; t < y.size(); ++t) ASSERT_NEAR(y[t], g * x[t - 12], 2e-6) << t;
}

TEST(SeRs8k, PerFrameCallsAreRealTimeSafe) {
    Rec r(0, 400);
    const auto dev = Noise(160, 5);
    std::vector<float> model(320), out(160);
    qix_test::AudioThreadScope rt("8 kHz kernels");
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int i = 0; i < 4; ++i) {
            r->io = const_cast<float*>(dev.data());
            f.in(r.get(), model.data(), 320);
            r->io = out.data();
            f.out(r.get(), model.data(), 320);
        }
    }
}

}  // namespace
