// The speech estimator's fast per-bin forms against the reference formula
// (libm exp/log/pow and the iterative exponential integral), and the AVX2
// twins of the post-filter's and noise estimator's kernels against their
// portable forms (element-wise results bit for bit, sums within rounding).
#include "dsp/echo/alpha/PostFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
    // Ranges that start and end off the eight-bin grid; the second fixture
    // has stretches where every lane of a step has v past exp's clamp and
    // E1 = 0, where the gain before the floor is 1 as well, where the final
    // exponent is 0 (the twin skips those exp and log calls), where E1 is
    // tiny but not 0 in every lane (the exp is not skipped), where every
    // lane's gain is at the 0.01 floor (the twin takes the floor's log), and
    // a NaN among them. Floors of 1 and above make the floor every bin's
    // base (the twin skips gh1 altogether).
    for (int loud = 0; loud < 2; ++loud) {
        for (float floor : {0.01f, 1.0f, 2.0f}) {
            for (const auto& r : {std::pair<int, int>{0, n}, {3, 510}, {5, 12}, {7, 7}}) {
                Bins a(n, 5), b(n, 5);
                for (Bins* x : {&a, &b}) {
                    if (!loud) break;
                    for (int k = 16; k < 64; ++k) {
                        x->xi[k] = k < 48 ? 1e9f : 2.0f;
                        x->gamma[k] = k < 48 ? 1e9f : 1e3f;
                        if (k >= 32 && k < 48) x->ps[k] = 1.0f;
                    }
                    x->xi[90] = std::numeric_limits<float>::quiet_NaN();
                    for (int k = 80; k < 96; ++k) x->gamma[k] = 1e9f;
                    // gh1 about 0.0075: below the 0.01 floor.
                    for (int k = 96; k < 128; ++k) {
                        x->xi[k] = 1e-4f;
                        x->gamma[k] = 1.0f;
                    }
                    // v just below E1's cut-off: E1 tiny but not 0, exp of
                    // half of it just above 1.
                    for (int k = 128; k < 160; ++k) {
                        x->xi[k] = 1e3f;
                        x->gamma[k] = 8.5f + 0.04f * static_cast<float>(k - 128);
                    }
                }
                speech_est::PresencePortable(a.Presence(r.first, r.second, 1));
                speech_est::PresenceAvx2(b.Presence(r.first, r.second, 1));
                speech_est::GainPortable(a.Gain(r.first, r.second, floor));
                speech_est::GainAvx2(b.Gain(r.first, r.second, floor));
                for (int k = 0; k < n; ++k) {
                    ASSERT_EQ(0, std::memcmp(&a.q[k], &b.q[k], sizeof(float))) << k;
                    ASSERT_EQ(0, std::memcmp(&a.p[k], &b.p[k], sizeof(float))) << k;
                    ASSERT_EQ(0, std::memcmp(&a.G[k], &b.G[k], sizeof(float))) << k << " floor " << floor;
                }
                if (floor == 0.01f && loud && r.first == 0) {
                    for (int k = 104; k < 120; ++k) ASSERT_LT(b.G[k], 0.011f) << k;  // the stretch is at the floor
                }
            }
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


bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random spectra and gains over the post-filter's ranges (powers from 1e-9
// to 10, gains 0..1, a few zeros).
struct Spectra {
    explicit Spectra(int n, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> lg(-9.0f, 1.0f), u(0.0f, 1.0f), s(-1.0f, 1.0f);
        for (auto* v : {&E, &D, &Y, &X}) {
            v->resize(2 * n);
            for (float& x : *v) x = s(rng) * std::sqrt(std::pow(10.0f, lg(rng)));
        }
        for (auto* v : {&P, &Q, &G, &w}) v->resize(n);
        for (int k = 0; k < n; ++k) {
            P[k] = k % 13 == 0 ? 0.0f : std::pow(10.0f, lg(rng));
            Q[k] = std::pow(10.0f, lg(rng));
            G[k] = k % 11 == 0 ? 1.0f : u(rng);
            w[k] = 0.5f + u(rng);
        }
    }
    std::vector<float> E, D, Y, X, P, Q, G, w;
};

TEST(PostFilterKernels, Avx2PostFilterKernelsMatchPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA on this CPU";
    constexpr int n = 517;
    const post_filter::Kernels& P = post_filter::kPortable;
    const post_filter::Kernels& A = post_filter::kAvx2;
    auto sumsAgree = [](double a, double b) { return std::fabs(a - b) <= 1e-13 * std::max(std::fabs(b), 1e-30); };
    for (const auto& r : {std::pair<int, int>{0, n}, {3, 510}, {5, 12}, {7, 7}, {1, 192}}) {
        const int lo = r.first, hi = r.second;
        SCOPED_TRACE(testing::Message() << lo << ".." << hi);
        Spectra in(n, 21);
        for (bool pelk : {false, true}) {
            std::vector<float> out[2][6];
            for (int f = 0; f < 2; ++f) {
                for (auto& v : out[f]) v.assign(n, 0.5f);
                post_filter::PowerArgs a{in.E.data(),      in.D.data(),      in.Y.data(),      out[f][0].data(),
                                         out[f][1].data(), out[f][2].data(), out[f][3].data(), out[f][4].data(),
                                         out[f][5].data(), hi,               0.25f,            pelk};
                (f == 0 ? P : A).powers(a);
            }
            for (int j = 0; j < 6; ++j)
                for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(out[0][j][k], out[1][j][k])) << j << " " << k;
        }
        // Element-wise kernels, each on its own copy of the outputs.
        std::vector<float> a1 = in.G, a2 = in.G, b1 = in.P, b2 = in.P;
        P.snr(in.P.data(), in.Q.data(), in.G.data(), a1.data(), b1.data(), lo, hi);
        A.snr(in.P.data(), in.Q.data(), in.G.data(), a2.data(), b2.data(), lo, hi);
        std::vector<float> v1(n, 0.f), v2(n, 0.f), s1(n, 0.f), s2(n, 0.f), g1 = in.G, g2 = in.G;
        P.weigh(in.G.data(), in.P.data(), v1.data(), lo, hi);
        A.weigh(in.G.data(), in.P.data(), v2.data(), lo, hi);
        P.structure(in.Q.data(), v1.data(), s1.data(), lo, hi);
        A.structure(in.Q.data(), v1.data(), s2.data(), lo, hi);
        P.limit(s1.data(), g1.data(), lo, hi);
        A.limit(s1.data(), g2.data(), lo, hi);
        // The NLP gain: ratios below and above 1, zero numerators, and zero
        // denominators (an infinite r^2 makes 2x/(1+x) NaN, which min takes to 1).
        for (const auto& ad : {std::pair<const float*, const float*>{in.Q.data(), in.P.data()},
                               {in.P.data(), in.Q.data()}}) {
            std::vector<float> n1(n, 0.5f), n2(n, 0.5f);
            P.nlpGain(ad.first, ad.second, n1.data(), hi);
            A.nlpGain(ad.first, ad.second, n2.data(), hi);
            for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(n1[k], n2[k])) << "nlp gain " << k;
        }
        // The leak recursion: echo below, at and just above its floor, the
        // ratio to the input on both sides of 0.1, leaks above and below
        // their smoothed values.
        std::vector<float> py = in.P, L1(n), L2(n), S1(n), S2(n), R1(n, 0.f), R2(n, 0.f);
        for (int k = 0; k < n; ++k) {
            if (k % 7 == 0) py[k] = 5e-5f;
            if (k % 11 == 0) py[k] = post_filter::kLeakEchoFloor;
            if (k % 13 == 0) py[k] = std::nextafter(post_filter::kLeakEchoFloor, 0.f);
            L1[k] = L2[k] = 0.4f * in.G[k];
            S1[k] = S2[k] = 0.4f * in.G[(k * 5) % n];
        }
        P.leak(py.data(), in.Q.data(), L1.data(), S1.data(), R1.data(), lo, hi, 0.7f);
        A.leak(py.data(), in.Q.data(), L2.data(), S2.data(), R2.data(), lo, hi, 0.7f);
        for (int k = 0; k < n; ++k)
            ASSERT_TRUE(SameBits(L1[k], L2[k]) && SameBits(S1[k], S2[k]) && SameBits(R1[k], R2[k])) << "leak " << k;
        for (int k = 0; k < n; ++k) {
            ASSERT_TRUE(SameBits(a1[k], a2[k]) && SameBits(b1[k], b2[k])) << "snr " << k;
            ASSERT_TRUE(SameBits(v1[k], v2[k])) << "weigh " << k;
            ASSERT_TRUE(SameBits(s1[k], s2[k])) << "structure " << k;
            ASSERT_TRUE(SameBits(g1[k], g2[k])) << "limit " << k;
        }
        // Sums: the twin adds in another order.
        for (const float* X : {static_cast<const float*>(nullptr), static_cast<const float*>(in.X.data())}) {
            double l1[3], l2[3];
            P.levelSums(in.w.data(), in.G.data(), in.P.data(), in.Q.data(), X, hi, l1);
            A.levelSums(in.w.data(), in.G.data(), in.P.data(), in.Q.data(), X, hi, l2);
            for (int j = 0; j < 3; ++j) EXPECT_TRUE(sumsAgree(l2[j], l1[j])) << j << ": " << l2[j] << " vs " << l1[j];
        }
        double x1, y1, x2, y2;
        P.limiterSums(in.G.data(), in.P.data(), in.Q.data(), hi, &x1, &y1);
        A.limiterSums(in.G.data(), in.P.data(), in.Q.data(), hi, &x2, &y2);
        EXPECT_TRUE(sumsAgree(x2, x1) && sumsAgree(y2, y1)) << "limiter";
        P.noiseSums(in.P.data(), in.G.data(), lo, hi, &x1, &y1);
        A.noiseSums(in.P.data(), in.G.data(), lo, hi, &x2, &y2);
        EXPECT_TRUE(sumsAgree(x2, x1) && sumsAgree(y2, y1)) << "noise";
        P.pairSums(in.P.data(), in.Q.data(), lo, hi, &x1, &y1);
        A.pairSums(in.P.data(), in.Q.data(), lo, hi, &x2, &y2);
        EXPECT_TRUE(sumsAgree(x2, x1) && sumsAgree(y2, y1)) << "pair";
    }
}

TEST(PostFilterKernels, Avx2NoiseParameterUpdateMatchesPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA on this CPU";
    for (int c : {1, 3, 36, 97}) {
        Spectra in(97, 31 + c);
        // sigma spans tiny (1/Q capped at 0.5) to large; variance at or
        // below 1e-26 where the moments agree.
        std::vector<float> sigma(97);
        for (int b = 0; b < 97; ++b) sigma[b] = b % 5 == 0 ? 1e-12f : in.Q[b];
        std::vector<float> p1[2], p2[2], C[2], Cs[2];
        double q[2];
        for (int f = 0; f < 2; ++f) {
            p1[f] = in.G;
            p2[f] = in.Q;
            p2[f][0] = p1[f][0] * p1[f][0];
            C[f].assign(97, 0.f);
            Cs[f].assign(97, 0.f);
            const noise_est::ParaArgs a{in.w.data(),  in.P.data(),  sigma.data(), p1[f].data(),
                                        p2[f].data(), C[f].data(), Cs[f].data(), c};
            q[f] = f == 0 ? noise_est::UpdateParaPortable(a) : noise_est::UpdateParaAvx2(a);
        }
        for (int b = 0; b < 97; ++b) {
            ASSERT_TRUE(SameBits(p1[0][b], p1[1][b]) && SameBits(p2[0][b], p2[1][b])) << c << " " << b;
            ASSERT_TRUE(SameBits(C[0][b], C[1][b]) && SameBits(Cs[0][b], Cs[1][b])) << c << " " << b;
        }
        EXPECT_NEAR(q[1], q[0], 1e-13 * q[0]) << c;
        EXPECT_LE(q[0], 0.5 * c);
    }
}


// The reported speech probability is the third largest presence probability
// of the analysis range (0 with fewer than three positive ones), also where
// most blocks of eight hold nothing above the smallest of the top five.
TEST(PostFilterKernels, SpeechProbabilityIsTheThirdLargestPresence) {
    constexpr int n = 192;
    std::mt19937 rng(41);
    std::exponential_distribution<float> ex(1.0f);
    for (const auto& r : {std::pair<int, int>{0, n}, {2, n}, {5, 37}, {0, 2}}) {
        CSpeechEst e(48000, 0, 2 * n);
        e.SetRange(r.first, r.second);
        std::vector<float> P(n), N(n, 1e-4f);
        // Frame 8: three loud bins, two of them four and eight bins before a
        // NaN power (its presence is no value); frame 9: every bin loud
        // (repeated presences).
        for (int f = 0; f < 10; ++f) {
            for (int k = 0; k < n; ++k) P[k] = 1e-4f * ex(rng) * (k % 29 == 3 || f == 9 ? 300.0f : 1.0f);
            if (f == 8) {
                for (int k = 0; k < n; ++k) P[k] = 1e-4f * ex(rng);
                const int s = r.first;
                for (const int k : {s + 2, s + 6, s + 20}) P[k] = 0.03f * (1.0f + 0.1f * static_cast<float>(k - s));
                P[s + 10] = std::numeric_limits<float>::quiet_NaN();
            }
            e.Porcess(P.data(), n, N.data(), n);
            std::vector<float> p;
            for (int k = r.first; k < r.second; ++k)
                if (!std::isnan(e.Presence()[k])) p.push_back(e.Presence()[k]);
            std::sort(p.begin(), p.end(), [](float a, float b) { return a > b; });
            const float want = p.size() >= 3 && p[2] > 0 ? p[2] : 0.0f;
            ASSERT_EQ(want, e.GetSpeechProb()) << r.first << ".." << r.second << " frame " << f;
        }
    }
}

}  // namespace
