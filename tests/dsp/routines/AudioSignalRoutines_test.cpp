#include "dsp/routines/AudioSignalRoutines.h"
#include "dsp/routines/Comfortable_noise_generator.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <vector>

namespace {

TEST(SignalRoutines, ClippingKnee) {
    const struct { float in, out; } cases[] = {
        {0.75f, 0.75f}, {1.0f, 0.95f}, {1.25f, 1.0f}, {-2.0f, -1.0f}, {-1.0f, -0.95f},
        {0.1f, 0.1f},   {3.0f, 1.0f},
    };
    for (const auto& c : cases) {
        float x = c.in;
        Clipping(&x);
        EXPECT_FLOAT_EQ(x, c.out) << c.in;
    }
    // Continuous and monotone across the knee.
    float prev = 0.f;
    for (float v = 0.f; v < 1.5f; v += 0.001f) {
        float x = v;
        Clipping(&x);
        EXPECT_GE(x, prev - 1e-6f);
        prev = x;
    }
}

TEST(SignalRoutines, ChangeDbToJorvaLevelTable) {
    const struct { float db; int level; } cases[] = {
        {0.f, 100}, {3.f, 100}, {-1e-7f, 100}, {-2.5f, 95}, {-42.5f, 15}, {-45.f, 10},
        {-52.5f, 5}, {-60.f, 0}, {-61.f, 0}, {-20.f, 60}, {-5.f, 90}, {-37.5f, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(ChangeDbToJorvaLevel(c.db), c.level) << c.db;
    EXPECT_EQ(ChangeDbToJorvaLevel(std::nanf("")), 0);
}

TEST(SignalRoutines, LevelMeasures) {
    std::vector<short> full(160, 32767), zero(160, 0);
    EXPECT_NEAR(GetPowerdBShort(full.data(), 160, 32768), -0.0003f, 1e-4f);
    EXPECT_EQ(GetPowerdBShort(zero.data(), 160, 32768), -127.f);
    EXPECT_EQ(GetPowerdBShort(full.data(), 0, 32768), -127.f);
    EXPECT_EQ(GetPowerdBShort(full.data(), 160, 0), -127.f);
    std::vector<float> f(100, 0.5f);
    EXPECT_FLOAT_EQ(GetPowerEnergy(f.data(), 100), 0.25f);
    EXPECT_EQ(GetPowerEnergy(f.data(), 0), 0.f);
    EXPECT_EQ(GetPowerEnergy(nullptr, 10), 0.f);
    EXPECT_FLOAT_EQ(GetPowerLevel(f.data(), 100), 0.5f);
    EXPECT_EQ(GetPowerLevel(f.data(), 0), 0.f);
    EXPECT_NEAR(GetPowerdB(f.data(), 100, 1.f), -6.0206f, 1e-3f);
    EXPECT_EQ(GetPowerdB(f.data(), 0, 1.f), -127.f);
    EXPECT_EQ(GetPowerdB(f.data(), 100, 0.f), -127.f);
    std::vector<float> tiny(100, 1e-4f);
    EXPECT_EQ(GetPowerdB(tiny.data(), 100, 1.f), -127.f);  // below ref / 100000
}

TEST(SignalRoutines, FormatConversions) {
    // The sample boundary's rule: non-finite -> 0, the rest clamped to full
    // scale (written back), then times 32767 truncated.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, kept;
        short out;
    };
    const Case cases[] = {{1.5f, 1.f, 32767},     {-0.5f, -0.5f, -16383}, {std::nanf(""), 0.f, 0},
                          {inf, 0.f, 0},          {-inf, 0.f, 0},         {1e20f, 1.f, 32767},
                          {-1e20f, -1.f, -32767}, {0.25f, 0.25f, 8191}};
    for (const Case& c : cases) {
        float in = c.in;
        short out = 1234;
        FloatToShort(&in, &out, 1);
        EXPECT_EQ(in, c.kept) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    short s[3] = {-32768, 16384, 0};
    float f[3];
    ShortToFloat(s, f, 3);
    EXPECT_EQ(f[0], -1.f);
    EXPECT_EQ(f[1], 0.5f);
    EXPECT_EQ(f[2], 0.f);
}

TEST(SignalRoutines, DcBlocker) {
    EXPECT_NEAR(GetBlokerReflect(20.f, 16000.f), 0.98070f, 1e-4f);
    float state[3] = {GetBlokerReflect(20.f, 16000.f), 0.f, 0.f};
    std::vector<float> x(16000, 1.f);
    EXPECT_EQ(DCBlockerImpl(x.data(), static_cast<int>(x.size()), state), 16000);
    EXPECT_FLOAT_EQ(x[0], 1.f);
    EXPECT_NEAR(x.back(), 0.f, 1e-6f);
    EXPECT_EQ(DCBlockerImpl(x.data(), 0, state), 0);
    EXPECT_EQ(DCBlockerImpl(nullptr, 10, state), -1);
}

TEST(SignalRoutines, DcRemovalRecordLifecycle) {
    tagDCRemoval rec{};
    EXPECT_EQ(DCRemovalCreat(1, &rec), 0);
    EXPECT_EQ(rec.history, nullptr);
    EXPECT_EQ(DCRemovalCreat(1024, &rec), 0);
    EXPECT_EQ(rec.history, nullptr);
    std::vector<float> x(64, 1.f);
    // A record without buffers cannot filter.
    EXPECT_EQ(DCRemovalFilter(x.data(), 64, &rec), -1);
    EXPECT_EQ(DCRemovalDestroy(&rec), -1);
    ASSERT_EQ(DCRemovalCreat(16, &rec), 0);
    EXPECT_EQ(DCRemovalCreat(16, &rec), -1);
    EXPECT_EQ(DCRemovalCreat(16, nullptr), -1);
    // A constant input is removed once the smoothed means settle.
    std::vector<float> dc(16 * 400, 0.25f);
    EXPECT_EQ(DCRemovalFilter(dc.data(), static_cast<int>(dc.size()), &rec), static_cast<int>(dc.size()));
    EXPECT_NEAR(dc.back(), 0.f, 1e-4f);
    EXPECT_EQ(DCRemovalFilter(dc.data(), 0, &rec), 0);
    EXPECT_EQ(DCRemovalDestroy(&rec), 0);
    EXPECT_EQ(rec.len, 0);
    EXPECT_EQ(rec.history, nullptr);
}

TEST(SignalRoutines, SosSection) {
    tagSOSSection s = {0.5f, 0.25f, 0.f, 1.f, -0.5f, 0.f, 2.f, 0.f, 0.f};
    float in[4] = {1.f, 0.f, 0.f, 0.f}, out[4];
    EXPECT_EQ(SOSFileter(&s, in, 0, out), 0);
    EXPECT_EQ(s.z1, 0.f);
    EXPECT_EQ(SOSFileter(&s, in, 4, nullptr), -1);
    EXPECT_EQ(SOSFileter(nullptr, in, 4, out), -1);
    // 2 (0.5 + 0.25 z^-1) / (1 - 0.5 z^-1): 1, 1, 0.5, 0.25
    EXPECT_EQ(SOSFileter(&s, in, 4, in), 4);  // in place
    EXPECT_FLOAT_EQ(in[0], 1.f);
    EXPECT_FLOAT_EQ(in[1], 1.f);
    EXPECT_FLOAT_EQ(in[2], 0.5f);
    EXPECT_FLOAT_EQ(in[3], 0.25f);
}

// Equal bits, or NaN in both.
bool SameBits(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The cascade must give what the sections give one after another over the
// whole block, bit for bit, on each kernel choice, for every count the
// chunking takes (1..5 and chunks of five portable, 1..8 and chunks of eight
// in vector lanes), in place and out of place, over several blocks; one
// block holds subnormal, overflowing and signed-zero samples.
TEST(SignalRoutines, SosCascadeIsSectionAfterSectionBitForBit) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    // Gains of their own, and all 1 (the post equaliser's sections).
    for (bool unitGain : {false, true})
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        std::vector<tagSOSSection> proto;
        for (int c = 0; c < 17; ++c) {
            const float r = 0.9f - 0.04f * c, t = 0.3f + 0.15f * c;
            proto.push_back({1.f - 0.01f * c, -1.7f + 0.1f * c, 0.8f, 1.f, -2 * r * std::cos(t), r * r,
                             unitGain ? 1.f : 0.7f + 0.03f * c, 0.f, 0.f});
        }
        QixAeSetKernelOverrideForTest(mode);
        for (int count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 17}) {
            std::vector<tagSOSSection> a(proto.begin(), proto.begin() + count), b = a;
            // Blocks shorter than, as long as and longer than the cascade, so
            // the state carries across calls of every length.
            const int lengths[] = {333, 1, 4, 333, 5, 2, 7, 9, 6, 333, 64};
            for (int block = 0; block < 11; ++block) {
                std::vector<float> x(static_cast<size_t>(lengths[block]));
                for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37f * (i + 333 * block)) + 0.001f * (i % 7);
                if (block == 10) {
                    for (size_t i = 0; i < x.size(); ++i) {
                        x[i] = i < 20 ? x[i] * 1e-39f : i < 40 ? (i % 2 ? -0.f : 0.f) : x[i] * 3e38f;
                    }
                }
                std::vector<float> ref = x, out(x.size(), -1.f);
                for (int c = 0; c < count; ++c) SOSFileter(&b[c], ref.data(), static_cast<int>(ref.size()), ref.data());
                const bool inPlace = block % 2 == 1;
                ASSERT_EQ(SOSFileterCascade(a.data(), count, x.data(), static_cast<int>(x.size()),
                                            inPlace ? x.data() : out.data()),
                          static_cast<int>(x.size()));
                const std::vector<float>& got = inPlace ? x : out;
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_TRUE(SameBits(got[i], ref[i]))
                        << "mode " << static_cast<int>(mode) << ", unit gain " << unitGain << ", " << count << " sections, block " << block
                        << ", sample " << i << ": " << got[i] << " vs " << ref[i];
                for (int c = 0; c < count; ++c) {
                    ASSERT_TRUE(SameBits(a[c].z1, b[c].z1)) << count << " sections, section " << c;
                    ASSERT_TRUE(SameBits(a[c].z2, b[c].z2)) << count << " sections, section " << c;
                }
            }
        }
    }
    float v[2] = {1.f, 2.f};
    tagSOSSection two[2] = {};
    EXPECT_EQ(SOSFileterCascade(nullptr, 2, v, 2, v), -1);
    EXPECT_EQ(SOSFileterCascade(two, 2, v, 0, v), 0);
}

TEST(ComfortNoise, ReproducibleShapedAndLevelSwitched) {
    CComfortable_noise_generator g1, g2;
    std::vector<float> a(480), b(480);
    std::srand(1234);
    EXPECT_EQ(g1.ComfortableNoiseGenerator(480, a.data()), 480);
    std::srand(1234);
    EXPECT_EQ(g2.ComfortableNoiseGenerator(480, b.data()), 480);
    EXPECT_EQ(a, b);
    EXPECT_EQ(g1.ComfortableNoiseGenerator(0, a.data()), 0);
    // Low level by default; the flag switches the gain at once (x 16).
    std::srand(99);
    g1.ComfortableNoiseGenerator(480, a.data());
    g2.SetHighLevelComfortNoiseFlag(true);
    std::srand(99);
    g2.ComfortableNoiseGenerator(480, b.data());
    for (int i = 0; i < 480; ++i) EXPECT_NEAR(b[i], a[i] * 16.f, 1e-6f + std::fabs(a[i]) * 1e-4f);
    // More than 1024 samples are clamped, never overrun.
    std::vector<float> big(2000, -7.f);
    EXPECT_EQ(g1.ComfortableNoiseGenerator(2000, big.data()), 1024);
    EXPECT_EQ(big[1024], -7.f);
}

// The generator against its definition step by step: the all-pole sum from 0
// over the newest-first history, the history shifted per sample, then the two
// sections one after the other and the gain; bit for bit over calls of
// different lengths (1 to 3 reach the stages' lead-in and drain), so the
// history carries across calls.
TEST(ComfortNoise, MatchesStepByStepDefinition) {
    float coef[16];
    double c = 1.0;
    for (int k = 1; k <= 16; ++k) {
        c *= (k - 1.5) / k;
        coef[k - 1] = static_cast<float>(c);
    }
    float state[16] = {};
    tagSOSSection s1{1.f, 2.f, 1.f, 1.f, -1.5f, 0.5625f, 0.00390625f, 0.f, 0.f};
    tagSOSSection s2{1.f, 0.f, 0.f, 1.f, -0.75f, 0.f, 1.0f, 0.f, 0.f};
    CComfortable_noise_generator g;
    std::srand(777);
    for (int n : {480, 160, 1, 2, 3, 17, 1023}) {
        std::vector<float> got(n), want(n);
        const unsigned seed = static_cast<unsigned>(std::rand());
        std::srand(seed);
        ASSERT_EQ(g.ComfortableNoiseGenerator(n, got.data()), n);
        std::srand(seed);
        for (int i = 0; i < n; ++i) {
            const float u = 2.f * static_cast<float>(std::rand()) * 4.656613e-10f - 1.f;
            float acc = 0.f;
            for (int k = 0; k < 16; ++k) acc += coef[k] * state[k];
            const float y = u - acc;
            for (int k = 15; k >= 1; --k) state[k] = state[k - 1];
            state[0] = y;
            want[i] = y;
        }
        SOSFileter(&s1, want.data(), n, want.data());
        SOSFileter(&s2, want.data(), n, want.data());
        for (float& v : want) v *= 1.5625e-05f;
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * n)) << n << " samples";
    }
}

// The form that also takes a frame's energy: the same samples as the plain
// form and, bit for bit, GetPowerEnergy over the samples written (clamped
// requests included); nothing to sum leaves the energy alone.
TEST(ComfortNoise, EnergyBesideTheNoiseIsGetPowerEnergy) {
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.013f * static_cast<float>((i * 7919u) % 211u) - 1.3f;
    CComfortable_noise_generator plain, both;
    for (int n : {1, 2, 3, 17, 480, 1023, 1024, 2000}) {
        std::vector<float> a(2000, -7.f), b(2000, -7.f);
        const unsigned seed = 31u * static_cast<unsigned>(n);
        std::srand(seed);
        const int wrote = plain.ComfortableNoiseGenerator(n, a.data());
        std::srand(seed);
        float e = -1.f;
        ASSERT_EQ(both.ComfortableNoiseGenerator(n, b.data(), x.data(), &e), wrote) << n;
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * a.size())) << n;
        const float want = GetPowerEnergy(x.data(), wrote);
        ASSERT_EQ(0, std::memcmp(&e, &want, sizeof e)) << n << ": " << e << " vs " << want;
    }
    float e = -1.f;
    std::vector<float> out(8);
    EXPECT_EQ(both.ComfortableNoiseGenerator(0, out.data(), x.data(), &e), 0);
    EXPECT_EQ(both.ComfortableNoiseGenerator(8, out.data(), nullptr, &e), 8);
    EXPECT_EQ(e, -1.f);
}

TEST(ComfortNoise, NoiseIsPink) {
    // Energy falls with frequency: compare a low and a high band over 1 s.
    CComfortable_noise_generator g;
    std::srand(7);
    std::vector<float> x(16000);
    for (int i = 0; i < 16000; i += 400) g.ComfortableNoiseGenerator(400, x.data() + i);
    double lo = 0, hi = 0;
    // Band energies by first differences: the differenced signal weights high
    // frequencies; for pink noise their ratio is far below white noise's 2.
    for (size_t i = 1; i < x.size(); ++i) {
        lo += x[i] * x[i];
        hi += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    }
    EXPECT_LT(hi / lo, 0.5);
}

TEST(PrePosDcRemove, ConstantInputDecaysToZero) {
    CPrePosDcRemove dc(16000, 10.f, 1);
    EXPECT_EQ(dc.m_nFrameLen, 160);
    std::vector<float> frame(160);
    float last = 1.f;
    for (int f = 0; f < 300; ++f) {
        std::fill(frame.begin(), frame.end(), 1000.f);
        dc.preprocess(frame.data(), nullptr);
        last = frame.back();
    }
    EXPECT_LT(std::fabs(last), 1000.f * 1e-4f);  // below -80 dB of the input
    // With a copy target the input stays untouched.
    std::vector<float> in(160, 5.f), out(160);
    dc.preprocess(in.data(), out.data());
    EXPECT_EQ(in[0], 5.f);
}

// Frame after frame, bit for bit against the removal written sample by
// sample: the high-pass section, the mean of the filtered frame (even and
// odd samples summed apart), the ramp from the last estimate to the tracked
// one subtracted, the tracker moved 0.4 % towards the mean. Frame lengths
// with and without a tail past a multiple of eight, odd and even.
TEST(PrePosDcRemove, MatchesSampleBySampleDefinition) {
    for (const int rate : {8000, 11025, 16000, 22050, 44100, 48000}) {
        CPrePosDcRemove dc(rate, 10.f, 1);
        const int n = dc.m_nFrameLen;
        tagSOSSection hp{1.f, -2.f, 1.f, 1.f, -1.986936f, 0.98702073f, 0.99348921f, 0.f, 0.f};
        float prev = 0.f, target = 0.f;
        for (int f = 0; f < 40; ++f) {
            std::vector<float> x(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                x[static_cast<size_t>(i)] = 3000.f + 8000.f * std::sin(0.013f * static_cast<float>(f * n + i)) +
                                            static_cast<float>((i * 7919 + f * 31) % 601) - 300.f;
            std::vector<float> want = x;
            SOSFileter(&hp, want.data(), n, want.data());
            const float step = (target - prev) / static_cast<float>(n);
            float sumEven = 0.f, sumOdd = 0.f;
            for (int i = 0; i < n; ++i) {
                if (i & 1) sumOdd += want[static_cast<size_t>(i)];
                else sumEven += want[static_cast<size_t>(i)];
                want[static_cast<size_t>(i)] -= prev + static_cast<float>(i + 1) * step;
            }
            const float mean = (sumEven + sumOdd) / static_cast<float>(n);
            prev = target;
            target += (mean - target) * 0.004f;
            dc.preprocess(x.data(), nullptr);
            ASSERT_EQ(0, std::memcmp(x.data(), want.data(), want.size() * sizeof(float)))
                << "rate " << rate << " frame " << f;
        }
    }
}

TEST(PrePosDcRemove, PostEqIsStableAndBoostsAroundSevenKhz) {
    auto gainDb = [](double f) {
        CPrePosDcRemove dc(48000, 10.f, 1);
        qix_test::ToneGenerator tone(f, 48000.0, 1.0);
        std::vector<float> x(480);
        double ein = 0, eout = 0;
        for (int frame = 0; frame < 40; ++frame) {
            tone.Fill(x.data(), x.size());
            if (frame >= 20)
                for (float v : x) ein += v * v;
            dc.PostEQForOpus(x.data());
            if (frame >= 20)
                for (float v : x) eout += v * v;
        }
        return 10 * std::log10(eout / ein);
    };
    EXPECT_NEAR(gainDb(500.0), 0.0, 0.5);
    EXPECT_GT(gainDb(7000.0), 1.5);
    EXPECT_NEAR(gainDb(15000.0), 0.0, 0.7);
}

// The per-frame routines of the chains and the comfort-noise generator. The
// generator draws from the C library's rand(), which takes glibc's internal
// lock (not a pthread mutex, so not counted here; see the README).
TEST(SignalRoutinesRealTime, FramesStayOffTheHeapAndLocks) {
    qix_test::ToneGenerator tone(440.0, 48000.0, 0.5);
    std::vector<float> x(480), y(480);
    std::vector<short> pcm(480);
    float blocker[3] = {GetBlokerReflect(20.f, 48000.f), 0.f, 0.f};
    tagDCRemoval rec = {};
    ASSERT_EQ(DCRemovalCreat(160, &rec), 0);
    tagSOSSection sos = {1.f, -2.f, 1.f, 1.f, -1.98f, 0.98f, 0.99f, 0.f, 0.f};
    CComfortable_noise_generator cng;
    CPrePosDcRemove dc(48000, 10.f, 2);
    {
        qix_test::AudioThreadScope rt("signal routines");
        for (int f = 0; f < 50; ++f) {
            tone.Fill(x.data(), x.size());
            for (float& v : x) Clipping(&v);
            GetPowerLevel(x.data(), 480);
            GetPowerEnergy(x.data(), 480);
            GetPowerdB(x.data(), 480, 1.f);
            FloatToShort(x.data(), pcm.data(), 480);
            GetPowerdBShort(pcm.data(), 480, 32767);
            ChangeDbToJorvaLevel(GetPowerdB(x.data(), 480, 1.f));
            ShortToFloat(pcm.data(), x.data(), 480);
            EXPECT_EQ(DCBlockerImpl(x.data(), 480, blocker), 480);
            EXPECT_EQ(DCRemovalFilter(x.data(), 480, &rec), 480);
            EXPECT_EQ(SOSFileter(&sos, x.data(), 480, y.data()), 480);
            EXPECT_EQ(cng.ComfortableNoiseGenerator(480, y.data()), 480);
            cng.SetHighLevelComfortNoiseFlag(f % 2 == 0);
            dc.preprocess(x.data(), y.data());
            dc.preprocess(x.data(), nullptr);
            dc.PostEQForOpus(y.data());
        }
    }
    EXPECT_EQ(DCRemovalDestroy(&rec), 0);
}

}  // namespace
