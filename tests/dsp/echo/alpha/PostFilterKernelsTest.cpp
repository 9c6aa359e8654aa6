// The speech estimator's fast per-bin forms against the reference formula
// (libm exp/log/pow and the iterative exponential integral), and the AVX2
// twin against the portable fast form (bit for bit).
#include "dsp/echo/alpha/PostFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"

namespace {

using speech_est::GainArgs;
using speech_est::PresenceArgs;

double RelErr(double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 1e-30); }

TEST(PostFilterKernels, FastFunctionsAgainstLibm) {
    double worstExp = 0, worstLog = 0, worstE1 = 0;
    for (float x = -86.0f; x <= 87.0f; x += 0.00731f)
        worstExp = std::max(worstExp, RelErr(speech_est::FastExp(x), std::exp(static_cast<double>(x))));
    for (float x = 1e-6f; x < 2e3f; x *= 1.0007f) {
        const double want = std::log(static_cast<double>(x));
        // Absolute near 1, where log itself goes to 0.
        worstLog = std::max(worstLog, std::fabs(speech_est::FastLog(x) - want) / std::max(1.0, std::fabs(want)));
    }
    // E1 against its double-precision value (series below 1, continued
    // fraction above: expint in double without its float rounding).
    auto e1 = [](double x) {
        if (x <= 1.0) {
            double s = -0.5772156649015329 - std::log(x), t = 1.0;
            for (int k = 1; k < 60; ++k) {
                t *= -x / k;
                s -= t / k;
            }
            return s;
        }
        double b = x + 1.0, c = 1e30, d = 1.0 / b, h = d;
        for (int i = 1; i < 300; ++i) {
            const double an = -static_cast<double>(i) * i;
            b += 2.0;
            d = 1.0 / (an * d + b);
            c = b + an / c;
            h *= c * d;
        }
        return h * std::exp(-x);
    };
    for (float x = 2e-10f; x <= 10.0f; x *= 1.001f)
        worstE1 = std::max(worstE1, RelErr(speech_est::FastExpint(x), e1(x)));
    EXPECT_LT(worstExp, 2e-7);
    EXPECT_LT(worstLog, 2e-7);
    EXPECT_LT(worstE1, 1e-6);
    // expint's cut-offs are kept.
    for (float x : {0.0f, 1e-12f, 1e-10f}) EXPECT_EQ(speech_est::FastExpint(x), 1e26f) << x;
    for (float x : {10.001f, 50.0f, 1e20f}) EXPECT_EQ(speech_est::FastExpint(x), 0.0f) << x;
    EXPECT_EQ(speech_est::FastExp(0.0f), 1.0f);
    EXPECT_EQ(speech_est::FastLog(1.0f), 0.0f);
}

// Random per-bin states of the ranges the estimator sees: xi and gamma from
// 1e-4 to 1e5 (log-uniform), q and ps in 0..1, the gain floors it uses.
struct Bins {
    explicit Bins(int n, unsigned seed) : xi(n), gamma(n), q(n), v(n), p(n), ps(n), G(n) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> lg(-4.0f, 5.0f), u(0.0f, 1.0f);
        for (int k = 0; k < n; ++k) {
            xi[k] = std::pow(10.0f, lg(rng));
            gamma[k] = std::max(1.0f, std::pow(10.0f, lg(rng)));
            q[k] = 0.99f * u(rng);
            ps[k] = u(rng);
        }
        // A few of the edges: v at and beyond the cut-offs, certain speech.
        xi[0] = 1e-11f;
        gamma[0] = 1.0f;
        xi[1] = 20.0f;
        gamma[1] = 30.0f;
        ps[2] = 0.0f;
        ps[3] = 1.0f;
    }
    PresenceArgs Presence(int lo, int hi, int band) {
        static const float lower[3] = {6, 4, 3}, range[3] = {4, 4, 3};
        return {xi.data(), gamma.data(), q.data(), v.data(), p.data(), lo, hi, lower[band], range[band], 0.3f};
    }
    GainArgs Gain(int lo, int hi, float minGain) { return {xi.data(), v.data(), ps.data(), G.data(), lo, hi, minGain}; }
    std::vector<float> xi, gamma, q, v, p, ps, G;
};

TEST(PostFilterKernels, PortableWithinBoundOfReference) {
    constexpr int n = 512;
    double worstP = 0, worstG = 0;
    for (int band = 0; band < 3; ++band) {
        for (float minGain : {1.0f, 0.03162f, 0.01f, 0.001f}) {
            Bins ref(n, 11 + band), fast(n, 11 + band);
            speech_est::PresenceReference(ref.Presence(0, n, band));
            speech_est::PresencePortable(fast.Presence(0, n, band));
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(ref.q[k], fast.q[k]) << k;  // no transcendental in q and v
                ASSERT_EQ(ref.v[k], fast.v[k]) << k;
                worstP = std::max(worstP, std::fabs(static_cast<double>(fast.p[k]) - ref.p[k]));
            }
            speech_est::GainReference(ref.Gain(0, n, minGain));
            speech_est::GainPortable(fast.Gain(0, n, minGain));
            for (int k = 0; k < n; ++k) worstG = std::max(worstG, RelErr(fast.G[k], ref.G[k]));
        }
    }
    EXPECT_LT(worstP, 2e-7);
    EXPECT_LT(worstG, 2e-6);
}

TEST(PostFilterKernels, Avx2TwinMatchesPortableBitForBit) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA on this CPU";
    constexpr int n = 517;
    // Ranges that start and end off the eight-bin grid.
    for (const auto& r : {std::pair<int, int>{0, n}, {3, 510}, {5, 12}, {7, 7}}) {
        Bins a(n, 5), b(n, 5);
        speech_est::PresencePortable(a.Presence(r.first, r.second, 1));
        speech_est::PresenceAvx2(b.Presence(r.first, r.second, 1));
        speech_est::GainPortable(a.Gain(r.first, r.second, 0.01f));
        speech_est::GainAvx2(b.Gain(r.first, r.second, 0.01f));
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(0, std::memcmp(&a.q[k], &b.q[k], sizeof(float))) << k;
            ASSERT_EQ(0, std::memcmp(&a.p[k], &b.p[k], sizeof(float))) << k;
            ASSERT_EQ(0, std::memcmp(&a.G[k], &b.G[k], sizeof(float))) << k;
        }
    }
}

// The whole estimator, frame after frame (its gains feed back into the next
// frame's a-priori SNR): the chosen fast form stays within 1e-5 of the
// reference on noise with speech-like bursts.
TEST(PostFilterKernels, EstimatorFollowsTheReferenceOverTime) {
    constexpr int n = 512;
    CSpeechEst ref(48000, 0, 1024), fast(48000, 0, 1024);
    ref.SetKernel(SpeechEstKernel::kReference);
    EXPECT_EQ(fast.Kernel(), QixAeUseAvx2Kernels() ? SpeechEstKernel::kAvx2 : SpeechEstKernel::kPortable);
    for (CSpeechEst* e : {&ref, &fast}) {
        e->SetRange(2, n);
        e->SetMinGain(0.01f);
    }
    std::mt19937 rng(9);
    std::exponential_distribution<float> ex(1.0f);
    std::vector<float> P(n), N(n, 1e-4f);
    double worst = 0;
    for (int f = 0; f < 300; ++f) {
        const bool burst = (f / 25) % 2 == 1;
        for (int k = 0; k < n; ++k) {
            const float speech = burst && k > 10 && k < 200 && k % 7 < 3 ? 0.05f : 0.0f;
            P[k] = (1e-4f + speech) * ex(rng);
        }
        ref.Porcess(P.data(), n, N.data(), n);
        fast.Porcess(P.data(), n, N.data(), n);
        for (int k = 0; k < n; ++k) worst = std::max(worst, RelErr(fast.Gain()[k], ref.Gain()[k]));
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_NEAR(fast.GetSpeechProb(), ref.GetSpeechProb(), 1e-5);
}

}  // namespace
