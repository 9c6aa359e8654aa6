#include "speechsdk/runtime/se_upper_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kEps = 2.220446e-16f;

struct UbDeleter {
    void operator()(se_upper_band* p) const { se_free_if_set(p); }
};
using Ub = std::unique_ptr<se_upper_band, UbDeleter>;

// Band signal of ours: white noise with a steady tone (bin 20, 2 kHz at
// 16 kHz) that starts after a second of noise alone.
std::vector<float> BandSignal(int frames, unsigned seed, double noise = 0.01, double tone = 0.05) {
    std::mt19937 g(seed);
    std::normal_distribution<double> n(0.0, noise);
    std::vector<float> v(static_cast<size_t>(frames) * 320);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = i >= 16000 ? tone * std::sin(2 * kPi * 20.0 * static_cast<double>(i) / 160.0) : 0.0;
        v[i] = static_cast<float>(n(g) + t);
    }
    return v;
}

// The suppressor written from its formulas in double precision: a direct DFT
// of each sine-windowed 160-sample frame at hop 80, the per-bin recurrences,
// the inverse DFT and the windowed overlap-add.
class Reference {
public:
    explicit Reference(int delay) : m_delay(delay), m_hist(560, 0.0), m_ov(80, 0.0), m_n(81, 0.0), m_q(81, 0.5),
                                    m_gam(81, 1.0), m_g(81, 1.0), m_w(160), m_cos(160), m_sin(160) {
        for (int m = 0; m < 160; ++m) {
            m_cos[m] = std::cos(2 * kPi * m / 160.0);
            m_sin[m] = std::sin(2 * kPi * m / 160.0);
        }
        for (int n = 0; n < 80; ++n) {
            m_w[n] = static_cast<float>(std::sin(kPi * n / 160.0));  // the table's rounding
            m_w[159 - n] = m_w[n];
        }
    }

    void Frame(float* x) {
        std::copy(m_hist.begin() + 320, m_hist.begin() + 320 + m_delay, m_hist.begin());
        for (int i = 0; i < 320; ++i) m_hist[m_delay + i] = x[i];
        for (int h = 0; h < 4; ++h) Hop(h, x + 80 * h);
    }

private:
    void Hop(int h, float* out) {
        std::vector<double> re(81), im(81);
        for (int k = 0; k <= 80; ++k) {
            double r = 0, i = 0;
            for (int n = 0; n < 160; ++n) {
                const double v = m_hist[80 * h + n] * m_w[n];
                r += v * m_cos[(k * n) % 160];
                i -= v * m_sin[(k * n) % 160];
            }
            re[k] = r;
            im[k] = i;
        }
        for (int k = 0; k <= 80; ++k) {
            const double p_k = re[k] * re[k] + im[k] * im[k];
            const double llr = 0.9968477 * p_k / (m_n[k] + kEps) - 5.75962;
            const double p = llr > 50 ? 1.0 : std::exp(llr) / (std::exp(llr) + 1.0);
            m_q[k] += 0.1 * (p - m_q[k]);
            const double a = (p > 0.99 && m_q[k] > 0.99) ? 0.0019999982 : 0.2 - 0.2 * p;
            m_n[k] = std::max(m_n[k] + a * (p_k - m_n[k]), static_cast<double>(kEps));
            const double gamma = p_k / m_n[k];
            const double xi = std::max(gamma - 1.0, 0.0) * 0.014999986 + 0.985 * m_g[k] * m_g[k] * m_gam[k];
            m_gam[k] = gamma;
            m_g[k] = std::min(std::max(xi / (xi + 1.0), 0.1), 1.0);
            re[k] *= m_g[k];
            im[k] *= m_g[k];
        }
        std::vector<double> t(160);
        for (int n = 0; n < 160; ++n) {
            double s = re[0] + re[80] * ((n & 1) ? -1.0 : 1.0);
            for (int k = 1; k < 80; ++k) {
                s += 2.0 * (re[k] * m_cos[(k * n) % 160] - im[k] * m_sin[(k * n) % 160]);
            }
            t[n] = s / 160.0;
        }
        for (int n = 0; n < 80; ++n) {
            out[n] = static_cast<float>(t[n] * m_w[n] + m_ov[n]);
            m_ov[n] = t[80 + n] * m_w[80 + n];
        }
    }

    int m_delay;
    std::vector<double> m_hist, m_ov, m_n, m_q, m_gam, m_g;
    std::vector<float> m_w;
    std::vector<double> m_cos, m_sin;
};

// Each test starts on the portable form (the flag as the process loads it)
// and leaves the flag as it found it.
class SeUpperBand : public ::testing::Test {
protected:
    void SetUp() override { se_clear_avx2_for_test(); }
    const qix_test::SdkAvx2FlagScope keep_;
};

TEST_F(SeUpperBand, CreateRefusesDelaysOutsideItsHistoryAndStartsAtInitialValues) {
    const struct {
        int32_t delay;
        bool ok;
    } cases[] = {{-1, false}, {0, false}, {79, false}, {80, true}, {159, true}, {160, true}, {239, true}, {240, true}, {241, false}};
    for (const auto& c : cases) {
        Ub p(se_upper_band_create(c.delay));
        ASSERT_EQ(p != nullptr, c.ok) << c.delay;
        if (!p) continue;
        EXPECT_EQ(p->band_delay, c.delay);
        for (const se_upper_band_state* st : {&p->band1_state, &p->band2_state}) {
            for (int k = 0; k < 81; ++k) {
                ASSERT_EQ(st->noise[k], 0.0f);
                ASSERT_EQ(st->presence[k], 0.5f);
                ASSERT_EQ(st->gamma[k], 1.0f);
                ASSERT_EQ(st->gain[k], 1.0f);
            }
            for (float v : st->history) ASSERT_EQ(v, 0.0f);
            for (float v : st->overlap) ASSERT_EQ(v, 0.0f);
        }
    }
    se_free_if_set(nullptr);
}

TEST_F(SeUpperBand, FrameFunctionChosenOnceByTheFlag) {
    se_clear_avx2_for_test();
    Ub portable(se_upper_band_create(80));
    EXPECT_EQ(portable->frame_fn, &se_upper_band_frame);
    se_set_avx2(1);
    Ub wide(se_upper_band_create(80));
    EXPECT_EQ(wide->frame_fn, QixAeUseAvx2Kernels() ? &se_upper_band_frame_avx2 : &se_upper_band_frame);
    EXPECT_EQ(portable->frame_fn, &se_upper_band_frame);  // earlier records keep their form
}

TEST_F(SeUpperBand, MatchesDoublePrecisionReferenceAtEveryDelay) {
    for (int delay : {80, 123, 160, 239}) {
        Ub p(se_upper_band_create(delay));
        Reference ref(delay);
        auto sig = BandSignal(80, 7);  // the tone starts at frame 50
        auto want = sig;
        double worst = 0;
        for (int f = 0; f < 80; ++f) {
            float* x = sig.data() + 320 * f;
            se_upper_band_frame(p.get(), &p->band1_state, x, 3);
            ref.Frame(want.data() + 320 * f);
            for (int i = 0; i < 320; ++i) worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - want[320 * f + i]));
        }
        EXPECT_LT(worst, 2e-5) << "delay " << delay;  // signal peaks near 0.09
    }
}

// The delay is band_delay: a tone that rises far above the learnt noise looks
// like speech (p = 1, Q near 1), so its bin passes with gain near 1 and the
// output tracks the input band_delay samples earlier. (The noise estimate
// leaks towards a tone at 0.2 % a hop, so after some 50 hops it starts to
// count as noise; the check stays inside that time.)
TEST_F(SeUpperBand, RisingTonePassesDelayedByBandDelay) {
    for (int delay : {80, 160, 239}) {
        Ub p(se_upper_band_create(delay));
        const auto in = BandSignal(60, 8, 1e-4, 0.1);  // tone from frame 50
        auto out = in;
        for (int f = 0; f < 60; ++f) se_upper_band_frame(p.get(), &p->band1_state, out.data() + 320 * f, 3);
        EXPECT_GT(p->band1_state.presence[20], 0.98f);  // 1 - 0.9^40 after 40 hops of tone
        EXPECT_GT(p->band1_state.gain[20], 0.95f);
        double err = 0, ref = 0;
        for (size_t i = 53 * 320; i < out.size(); ++i) {
            err += std::pow(out[i] - in[i - delay], 2);
            ref += std::pow(in[i - delay], 2);
        }
        // Within the window pair's ripple (0.17 dB, about -28 dB of error).
        EXPECT_LT(10 * std::log10(err / ref), -25.0) << "delay " << delay;
        // One sample off would leave a large error: the delay is exact.
        double off = 0;
        for (size_t i = 53 * 320; i < out.size(); ++i) off += std::pow(out[i] - in[i - delay - 1], 2);
        EXPECT_GT(10 * std::log10(off / ref), -15.0);
    }
}

TEST_F(SeUpperBand, SilenceDecaysNoiseToFloorAndGainToMinimum) {
    Ub p(se_upper_band_create(80));
    std::vector<float> x(320, 0.0f);
    for (int f = 0; f < 200; ++f) se_upper_band_frame(p.get(), &p->band1_state, x.data(), 3);
    const double p_silence = std::exp(-5.75962) / (std::exp(-5.75962) + 1.0);  // 0.00315
    for (int k = 0; k < 81; ++k) {
        EXPECT_EQ(p->band1_state.noise[k], kEps);
        EXPECT_NEAR(p->band1_state.presence[k], p_silence, 1e-5);
        EXPECT_EQ(p->band1_state.gain[k], 0.1f);
    }
    for (float v : x) EXPECT_EQ(v, 0.0f);
}

// From N = 0 every bin looks like speech; the noise estimate first moves on
// the hop where Q passes 0.99, the 38th.
TEST_F(SeUpperBand, NoiseEstimateStartsOnThe38thHop) {
    Ub p(se_upper_band_create(80));
    auto sig = BandSignal(10, 9);
    for (int f = 0; f < 9; ++f) se_upper_band_frame(p.get(), &p->band1_state, sig.data() + 320 * f, 3);
    for (int k = 0; k < 81; ++k) ASSERT_EQ(p->band1_state.noise[k], kEps) << k;  // 36 hops
    se_upper_band_frame(p.get(), &p->band1_state, sig.data() + 320 * 9, 1);      // hops 37, 38
    for (int k = 0; k < 81; ++k) EXPECT_GT(p->band1_state.noise[k], kEps) << k;
}

TEST_F(SeUpperBand, HalvesEqualWholeFrameAndResetEqualsFresh) {
    Ub whole(se_upper_band_create(123));
    Ub halves(se_upper_band_create(123));
    auto a = BandSignal(60, 10);
    auto b = a;
    for (int f = 0; f < 60; ++f) {
        se_upper_band_frame(whole.get(), &whole->band1_state, a.data() + 320 * f, 3);
        se_upper_band_frame(halves.get(), &halves->band1_state, b.data() + 320 * f, 1);
        se_upper_band_frame(halves.get(), &halves->band1_state, b.data() + 320 * f, 2);
        se_upper_band_frame(halves.get(), &halves->band1_state, b.data() + 320 * f, 0);  // nothing
    }
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));

    se_upper_band_reset(whole.get());
    Ub fresh(se_upper_band_create(123));
    EXPECT_EQ(0, std::memcmp(&whole->band1_state, &fresh->band1_state, sizeof(se_upper_band_state)));
    EXPECT_EQ(0, std::memcmp(&whole->band2_state, &fresh->band2_state, sizeof(se_upper_band_state)));
    EXPECT_EQ(whole->band_delay, 123);
}

TEST_F(SeUpperBand, ProcessRunsEachGivenBandOnItsOwnState) {
    Ub p(se_upper_band_create(80));
    Ub q(se_upper_band_create(80));
    auto b1 = BandSignal(20, 11), b2 = BandSignal(20, 12);
    auto r1 = b1, r2 = b2;
    for (int f = 0; f < 20; ++f) {
        se_upper_band_process(p.get(), b1.data() + 320 * f, b2.data() + 320 * f, 3);
        se_upper_band_frame(q.get(), &q->band1_state, r1.data() + 320 * f, 3);
        se_upper_band_frame(q.get(), &q->band2_state, r2.data() + 320 * f, 3);
    }
    EXPECT_EQ(0, std::memcmp(b1.data(), r1.data(), b1.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(b2.data(), r2.data(), b2.size() * sizeof(float)));
    const auto before = p->band1_state.noise[5];
    se_upper_band_process(p.get(), nullptr, nullptr, 3);  // nothing to do
    EXPECT_EQ(p->band1_state.noise[5], before);
    EXPECT_EQ(0, std::memcmp(&p->band1_state, &q->band1_state, sizeof(se_upper_band_state)));
}

TEST_F(SeUpperBand, TwinAgreesWithPortableOnCopies) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    for (int delay : {80, 160}) {
        Ub p(se_upper_band_create(delay));
        Ub a(se_upper_band_create(delay));
        auto x = BandSignal(150, 13);
        auto y = x;
        double worst = 0;
        for (int f = 0; f < 150; ++f) {
            se_upper_band_frame(p.get(), &p->band1_state, x.data() + 320 * f, 3);
            se_upper_band_frame_avx2(a.get(), &a->band1_state, y.data() + 320 * f, 3);
        }
        for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - y[i]));
        EXPECT_LT(worst, 2e-6) << "delay " << delay;  // signal peaks near 0.09
        for (int k = 0; k < 81; ++k) {
            EXPECT_NEAR(p->band1_state.gain[k], a->band1_state.gain[k], 1e-4) << k;
            EXPECT_NEAR(p->band1_state.noise[k], a->band1_state.noise[k], 1e-4 * p->band1_state.noise[k]) << k;
        }
    }
}

// Change detector, not a reference: the twin's outputs and state over every
// phase (each pair of hops alone and all four), band delays 80, 160 and 240,
// hashed. The hashes were taken from the twin running one hop at a time;
// running the hops in pairs must not move a bit, which the bound above would
// let through.
uint64_t TwinHash(int delay, uint32_t seed) {
    Ub a(se_upper_band_create(delay));
    std::vector<float> x(320);
    uint64_t h = 1469598103934665603ull;
    auto fnv = [&h](const void* p, size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    for (int f = 0; f < 120; ++f) {
        for (auto& v : x) {
            seed = seed * 1664525u + 1013904223u;
            v = (f >= 60 ? 0.1f : 0.01f) * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        const uint32_t phase = f < 40 ? 3u : (f % 2 == 0 ? 1u : 2u);
        se_upper_band_frame_avx2(a.get(), &a->band1_state, x.data(), phase);
        fnv(x.data(), x.size() * sizeof(float));
    }
    fnv(&a->band1_state, sizeof(se_upper_band_state));
    fnv(a->spectrum, sizeof(a->spectrum));
    fnv(a->pow, sizeof(a->pow));
    return h;
}

TEST_F(SeUpperBand, TwinKeepsItsBits) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    EXPECT_EQ(TwinHash(80, 85u), 0xf0c55eb07e0c96bcull);
    EXPECT_EQ(TwinHash(160, 165u), 0x0df14396466982d4ull);
    EXPECT_EQ(TwinHash(240, 245u), 0x8f43460570687b0bull);
}

TEST_F(SeUpperBand, PerFrameCallsAllocateNothing) {
    se_set_avx2(1);
    Ub wide(se_upper_band_create(80));
    se_clear_avx2_for_test();
    Ub portable(se_upper_band_create(160));
    auto b1 = BandSignal(50, 14), b2 = BandSignal(50, 15);
    qix_test::AudioThreadScope rt("upper-band suppressor");
    for (int f = 0; f < 50; ++f) {
        se_upper_band_process(wide.get(), b1.data() + 320 * f, b2.data() + 320 * f, 3);
        se_upper_band_process(portable.get(), b1.data() + 320 * f, nullptr, 1);
        se_upper_band_process(portable.get(), b1.data() + 320 * f, nullptr, 2);
    }
}

}  // namespace
