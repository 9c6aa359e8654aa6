#include "dsp/mixer/AudioMixerImpl.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kLen = 8;

struct MixerFixture : ::testing::Test {
    AudioMixerImpl mixer{48000, kLen, 3};
    std::vector<float> out = std::vector<float>(kLen * 4, -9.f);
    void SetUp() override { ASSERT_EQ(mixer.Init(), 0); }
};

TEST(AudioMixerImplLife, BeforeInitEverythingFailsSafely) {
    AudioMixerImpl m(48000, kLen, 2);
    std::vector<float> a(kLen, 0.1f), out(kLen);
    float* in[2] = {a.data(), a.data()};
    EXPECT_EQ(m.Reset(), -1);
    EXPECT_EQ(m.Process(in, 2, out.data()), -1);
    EXPECT_EQ(m.Process(in, 1, kLen, out.data()), -1);
    EXPECT_EQ(m.Init(), 0);
    EXPECT_EQ(m.Init(), 0);
    EXPECT_FLOAT_EQ(m.GetGain(0), 1.f);
    EXPECT_FLOAT_EQ(m.GetGain(1), 0.f);
}

TEST_F(MixerFixture, ArgumentErrors) {
    std::vector<float> a(kLen, 0.1f);
    float* in[4] = {a.data(), a.data(), a.data(), a.data()};
    EXPECT_EQ(mixer.Process(nullptr, 2, out.data()), -1);
    EXPECT_EQ(mixer.Process(in, 2, nullptr), -1);
    EXPECT_EQ(mixer.Process(in, 4, out.data()), -2);
    float* nullIn[1] = {nullptr};
    EXPECT_EQ(mixer.Process(nullIn, 1, out.data()), -1);
    for (unsigned k = 0; k < kLen; ++k) EXPECT_EQ(out[k], 0.f);
    EXPECT_EQ(mixer.Process(in, 0, out.data()), 0);
    for (unsigned k = 0; k < kLen; ++k) EXPECT_EQ(out[k], 0.f);
}

TEST_F(MixerFixture, SingleInputPassesUnchangedEvenAboveFullScale) {
    std::vector<float> a = {1.5f, -2.f, 0.3f, 0.f, 1.f, 1.f, -1.f, 0.5f};
    float* in[1] = {a.data()};
    EXPECT_EQ(mixer.Process(in, 1, out.data()), 0);
    for (unsigned k = 0; k < kLen; ++k) EXPECT_EQ(out[k], a[k]);
    EXPECT_FLOAT_EQ(mixer.GetGain(0), 1.f);
}

// The envelope's first peak is the largest |x| over the even samples,
// wherever it lies in a frame (block edges of every length up to 50 and a
// 480-sample frame), a NaN never taken; odd samples are not read.
TEST(AudioMixerImplLevel, PeakOfEvenSamplesAtEveryPosition) {
    for (unsigned len : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 50u, 480u}) {
        for (unsigned at = 0; at < len; ++at) {
            AudioMixerImpl m(48000, len, 2);
            ASSERT_EQ(m.Init(), 0);
            std::vector<float> a(len), b(len, 0.f);
            for (unsigned k = 0; k < len; ++k) a[k] = (k % 2 ? 0.95f : 0.1f) * (k % 3 ? 1.f : -1.f);
            a[at] = at % 2 ? 0.99f : -0.6f;
            if (len > 2) a[(at + 2) % len] = std::nanf("");
            float want = 0.f;
            for (unsigned k = 0; k < len; k += 2) {
                const float v = std::fabs(a[k]);
                if (v > want) want = v;
            }
            float* in[2] = {a.data(), b.data()};
            std::vector<float> out(len);
            ASSERT_EQ(m.Process(in, 2, out.data()), 0);
            ASSERT_EQ(m.GetLevel(0), want) << len << " samples, peak at " << at;
            ASSERT_EQ(m.GetLevel(1), 0.f);
        }
    }
}

// Silent inputs (with -0 samples too) among sounding ones, the sum near the
// clipper's knee and through it: after the one-sample ramp every sample is the
// sum over the inputs in index order at their gains, clipped, bit for bit.
TEST(AudioMixerImplMix, SumOverInputsInOrderWithSilentOnes) {
    constexpr unsigned kN = 480;
    AudioMixerImpl m(48000, kN, 6);
    ASSERT_EQ(m.Init(), 0);
    std::vector<std::vector<float>> x(6, std::vector<float>(kN, 0.f));
    for (unsigned k = 0; k < kN; ++k) {
        x[1][k] = 0.9f * std::sin(0.01f * static_cast<float>(k));
        x[3][k] = (k % 2 ? -0.f : 0.f);
        x[4][k] = 0.7f * std::cos(0.013f * static_cast<float>(k)) + 1e-7f;
    }
    x[5][kN - 2] = 0.25f;  // silent but for its last even sample
    x[2][kN - 1] = 0.125f;  // silent but for an odd sample the envelope never reads
    x[0][0] = 0.5f;         // silent but for the ramp's sample
    std::vector<float*> in;
    for (auto& v : x) in.push_back(v.data());
    std::vector<float> out(kN);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(m.Process(in.data(), 6, out.data()), 0);
        for (unsigned k = 1; k < kN; ++k) {
            float acc = 0.f;
            for (unsigned i = 0; i < 6; ++i) acc += m.GetGain(i) * x[i][k];
            Clipping(&acc);
            ASSERT_EQ(0, std::memcmp(&acc, &out[k], sizeof acc)) << "frame " << frame << ", sample " << k;
        }
    }
}

TEST_F(MixerFixture, LoudInputsShareTheGain) {
    std::vector<float> a(kLen, 0.f), b(kLen, 0.f);
    for (unsigned k = 0; k < kLen; k += 2) a[k] = b[k] = 0.8f;
    float* in[2] = {a.data(), b.data()};
    ASSERT_EQ(mixer.Process(in, 2, out.data()), 0);
    EXPECT_FLOAT_EQ(mixer.GetLevel(0), 0.8f);
    EXPECT_FLOAT_EQ(mixer.GetTotalLevel(), 1.6f);
    EXPECT_FLOAT_EQ(mixer.GetGain(0), 0.5f);
    EXPECT_FLOAT_EQ(mixer.GetGain(1), 0.5f);
    EXPECT_FLOAT_EQ(out[0], 0.75f + 0.05f / (4.f * 0.05f * 0.05f + 1.f));  // Clipping(0.8)
    EXPECT_FLOAT_EQ(out[1], 0.f);
}

TEST_F(MixerFixture, QuietInputsKeepFullGainAndOutputIsClipped) {
    // Envelopes 1.0 and 0: total not above 1.0, both gains 1.0.
    std::vector<float> a(kLen, 1.f), b(kLen, 0.f);
    float* in[2] = {a.data(), b.data()};
    ASSERT_EQ(mixer.Process(in, 2, out.data()), 0);
    EXPECT_FLOAT_EQ(mixer.GetGain(0), 1.f);
    EXPECT_FLOAT_EQ(mixer.GetGain(1), 1.f);
    for (unsigned k = 0; k < kLen; ++k) EXPECT_FLOAT_EQ(out[k], 0.95f);
}

TEST_F(MixerFixture, EnvelopeDecaysByAQuarterPerCallAndIgnoresOddSamples) {
    std::vector<float> a(kLen, 0.f), b(kLen, 0.f), loud(kLen, 0.f);
    loud[0] = 1.f;
    float* in[2] = {loud.data(), b.data()};
    mixer.Process(in, 2, out.data());
    EXPECT_FLOAT_EQ(mixer.GetLevel(0), 1.f);
    in[0] = a.data();
    mixer.Process(in, 2, out.data());
    EXPECT_FLOAT_EQ(mixer.GetLevel(0), 0.75f);
    mixer.Process(in, 2, out.data());
    EXPECT_FLOAT_EQ(mixer.GetLevel(0), 0.5625f);
    // A large odd-indexed sample does not raise the envelope.
    b[1] = 5.f;
    in[1] = b.data();
    mixer.Process(in, 2, out.data());
    EXPECT_FLOAT_EQ(mixer.GetLevel(1), 0.f);
    // A null entry counts as silence.
    in[1] = nullptr;
    EXPECT_EQ(mixer.Process(in, 2, out.data()), 0);
    EXPECT_FLOAT_EQ(mixer.GetLevel(1), 0.f);
    EXPECT_EQ(mixer.Reset(), 0);
    EXPECT_FLOAT_EQ(mixer.GetLevel(0), 0.f);
    EXPECT_FLOAT_EQ(mixer.GetGain(0), 1.f);
    EXPECT_FLOAT_EQ(mixer.GetGain(1), 0.f);
}

TEST_F(MixerFixture, LongFormRunsWholeFramesThenTheRemainder) {
    // 2.5 frames: two frame passes, then a half-frame pass with its own update.
    const unsigned len = kLen * 2 + kLen / 2;
    std::vector<float> a(len, 0.f), b(len, 0.f);
    for (unsigned k = 0; k < len; k += 2) {
        const float v = k < 2 * kLen ? 0.2f : 0.9f;
        a[k] = v;
        b[k] = v;
    }
    float* in[2] = {a.data(), b.data()};
    ASSERT_EQ(mixer.Process(in, 2, len, out.data()), 0);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[kLen], 0.4f);
    // The remainder saw peaks of 0.9 on both: gains 0.5 each.
    EXPECT_FLOAT_EQ(mixer.GetGain(0), 0.5f);
    float want = 0.9f;
    Clipping(&want);
    EXPECT_FLOAT_EQ(out[2 * kLen], want);
    EXPECT_EQ(out[len], -9.f);  // nothing written past len
}

}  // namespace

namespace {

// Frame lengths with and without a tail past whole groups of eight, at a
// level where some samples reach the clipper and some do not.
class AudioMixerImplOrderLen : public ::testing::TestWithParam<unsigned> {};

TEST_P(AudioMixerImplOrderLen, MatchesSampleBySampleSumAndAllowsOutputOverInput) {
    const unsigned len = GetParam(), n = 5;
    AudioMixerImpl m(48000, len, 20), ref(48000, len, 20);
    m.Init();
    std::vector<std::vector<float>> x(n, std::vector<float>(len));
    for (unsigned i = 0; i < n; ++i)
        for (unsigned k = 0; k < len; ++k) {
            // Spikes into the clipper: one every other group and the last sample (a tail's).
            const float spike = k % 16 == 5 || k + 1 == len ? 0.6f : 0.0f;
            x[i][k] = 0.37f * std::sin(0.013f * (i + 1) * k + i) + spike;
        }
    std::vector<float*> p(n);
    for (unsigned i = 0; i < n; ++i) p[i] = x[i].data();
    p[2] = nullptr;
    std::vector<float> out(len);
    ASSERT_EQ(m.Process(p.data(), n, out.data()), 0);
    // Reference: the plain per-sample sum of gain x input, then the clipper.
    unsigned clipped = 0;
    for (unsigned k = 1; k < len; ++k) {
        float acc = 0.f;
        for (unsigned i = 0; i < n; ++i)
            if (p[i]) acc += m.GetGain(i) * p[i][k];
        if (std::fabs(acc) > 0.75f) ++clipped;
        Clipping(&acc);
        ASSERT_EQ(out[k], acc) << k;
    }
    EXPECT_GT(clipped, 0u);
    EXPECT_LT(clipped, len / 2);
    // Output over input 0 gives the same samples.
    ref.Init();
    std::vector<float> copy0 = x[0];
    std::vector<float> outRef(len);
    std::vector<float*> q = p;
    ASSERT_EQ(ref.Process(q.data(), n, outRef.data()), 0);
    ref.Reset();
    ASSERT_EQ(ref.Process(q.data(), n, x[0].data()), 0);
    for (unsigned k = 0; k < len; ++k) ASSERT_EQ(x[0][k], outRef[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Lengths, AudioMixerImplOrderLen, ::testing::Values(480u, 441u, 483u));

// An output that overlaps an input one sample on (not the same pointer) must
// still give the sample-by-sample result: each sample reads the input as the
// earlier samples left it.
TEST(AudioMixerImplOrder, OutputOverlappingAnInputMixesSampleBySample) {
    const unsigned len = 480, n = 3;
    AudioMixerImpl m(48000, len, 4);
    m.Init();
    std::vector<std::vector<float>> x(n, std::vector<float>(len + 1));
    for (unsigned i = 0; i < n; ++i)
        for (unsigned k = 0; k <= len; ++k) x[i][k] = 0.6f * std::sin(0.021f * (i + 1) * k + i);
    const std::vector<float> in1 = x[1];
    std::vector<float*> p = {x[0].data(), x[1].data(), x[2].data()};
    float* out = x[1].data() + 1;
    ASSERT_EQ(m.Process(p.data(), n, out), 0);
    std::vector<float> b = in1;  // input 1 as the sample-by-sample mix leaves it
    b[1] = out[0];
    for (unsigned k = 1; k < len; ++k) {
        float acc = 0.f;
        for (unsigned i = 0; i < n; ++i) acc += m.GetGain(i) * (i == 1 ? b[k] : x[i][k]);
        Clipping(&acc);
        b[k + 1] = acc;
        ASSERT_EQ(out[k], acc) << k;
    }
}

// A silent input whose last sample is the output's first: the ramp writes a
// sound there before the rest of the frame reads that input, so the input is
// no longer silent when it is summed (sample by sample it would be read so).
TEST(AudioMixerImplOrder, RampWritingIntoASilentInputIsMixed) {
    const unsigned len = 480;
    AudioMixerImpl m(48000, len, 2);
    m.Init();
    std::vector<float> a(len), buf(2 * len, 0.f);
    for (unsigned k = 0; k < len; ++k) a[k] = 0.5f * std::sin(0.02f * k + 0.3f);
    float* silent = buf.data();
    float* out = buf.data() + len - 1;
    std::vector<float*> p = {a.data(), silent};
    ASSERT_EQ(m.Process(p.data(), 2, out), 0);
    // Sample by sample over a copy of the buffer, as the output leaves it.
    std::vector<float> b(2 * len, 0.f);
    b[len - 1] = out[0];
    for (unsigned k = 1; k < len; ++k) {
        float acc = m.GetGain(0) * a[k] + m.GetGain(1) * b[k];
        Clipping(&acc);
        ASSERT_EQ(0, std::memcmp(&acc, &out[k], sizeof acc)) << k;
        b[len - 1 + k] = acc;
    }
    ASSERT_NE(out[0], 0.f);
}

// Inputs the caller vouches silent are not read, yet every output bit, gain
// and level stays what reading them gives: over frames where those inputs
// were loud before (levels decaying), where the loud mix shares the gain, and
// where an input turned +inf (its gain no longer finite, so its zeros are
// read and give NaN as before). A -0 input counts as silent.
TEST(AudioMixerImplOrder, VouchedSilentInputsMixAsReadOnes) {
    const unsigned len = 480, n = 6;
    struct Case {
        const char* name;
        float loud;      // inputs 2.. before they fall silent
        float inf;       // one frame of input 3 at this value, then silence
    };
    const Case cases[] = {{"quiet", 0.2f, 0.f}, {"loud, shared gain", 0.9f, 0.f},
                          {"an input went infinite", 0.4f, INFINITY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixerImpl hinted(48000, len, n), plain(48000, len, n);
        ASSERT_EQ(hinted.Init(), 0);
        ASSERT_EQ(plain.Init(), 0);
        std::vector<std::vector<float>> x(n, std::vector<float>(len));
        std::vector<float*> p(n);
        for (unsigned i = 0; i < n; ++i) p[i] = x[i].data();
        std::vector<float> a(len), b(len);
        for (int f = 0; f < 12; ++f) {
            const bool silentTail = f >= 3;
            for (unsigned i = 0; i < n; ++i) {
                for (unsigned k = 0; k < len; ++k) {
                    const float s = std::sin(0.011f * (i + 1) * k + f);
                    x[i][k] = i < 2 ? 0.45f * s : silentTail ? (k % 3 == 0 ? -0.f : 0.f) : c.loud * s;
                }
            }
            if (f == 2 && c.inf != 0.f) x[3][8] = c.inf;  // an even sample: it enters the envelope
            const unsigned from = silentTail ? 2 : n;
            ASSERT_EQ(hinted.Process(p.data(), n, a.data(), from), 0);
            ASSERT_EQ(plain.Process(p.data(), n, b.data()), 0);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), len * sizeof(float))) << "frame " << f;
            for (unsigned i = 0; i < n; ++i) {
                const float gh = hinted.GetGain(i), gp = plain.GetGain(i);
                const float lh = hinted.GetLevel(i), lp = plain.GetLevel(i);
                ASSERT_EQ(0, std::memcmp(&gh, &gp, sizeof gh)) << "frame " << f << " gain " << i;
                ASSERT_EQ(0, std::memcmp(&lh, &lp, sizeof lh)) << "frame " << f << " level " << i;
            }
        }
        if (c.inf != 0.f) {
            EXPECT_TRUE(std::isnan(a[0])) << "the infinite input's NaN gain still meets its zeros";
        }
    }
}

TEST(AudioMixerImplRealTime, FramesStayOffTheHeapAndLocks) {
    const unsigned len = 480, n = 20;
    AudioMixerImpl m(48000, len, n);
    ASSERT_EQ(m.Init(), 0);
    std::vector<qix_test::ToneGenerator> tones;
    for (unsigned i = 0; i < n; ++i) tones.emplace_back(200.0 * (i + 1), 48000.0, 0.2);
    std::vector<std::vector<float>> x(n, std::vector<float>(2 * len + 100));
    std::vector<float*> p(n);
    std::vector<float> out(2 * len + 100);
    qix_test::AudioThreadScope rt("mixer frames");
    for (int f = 0; f < 50; ++f) {
        for (unsigned i = 0; i < n; ++i) {
            tones[i].Fill(x[i].data(), x[i].size());
            p[i] = (f + i) % 5 == 0 ? nullptr : x[i].data();
        }
        const unsigned count = 2 + static_cast<unsigned>(f) % (n - 1);
        EXPECT_EQ(m.Process(p.data(), count, out.data()), 0);
        EXPECT_EQ(m.Process(p.data(), count, 2 * len + 100, out.data()), 0);
        EXPECT_EQ(m.Process(p.data(), count, out.data(), 1), 0);
        p[0] = x[0].data();
        EXPECT_EQ(m.Process(p.data(), 1, out.data()), 0);
        if (f == 25) {
            EXPECT_EQ(m.Reset(), 0);
        }
    }
}

}  // namespace
