/*
 * Drives CNewDagc frame by frame, 10 ms each where 480 samples are used, and runs its Compressor
 * and ApplyGain stages alone. V1Run keeps a processor with its buffers and the gain it reports, so
 * state carries over between the frames of a test. The slow gain steps are checked over hundreds
 * of frames, the clip guard on the very frame that sets it off. Compressor and ApplyGain must
 * equal the formulas written out here bit for bit, so even a regrouped float operation can fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/NewDagc.h"

namespace {

constexpr int kRate = 48000;
constexpr int kN = 480;

// With external true the vad array feeds the processor; with false it depends on a VAD of its own
// and fails when it has none. step and gain hold the results of the latest call.
struct V1Run {
    CNewDagc agc;
    std::vector<float> in = std::vector<float>(kN), out = std::vector<float>(kN);
    float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    float step = 0, gain = 0;
    explicit V1Run(bool external = true) : agc(kRate, external) {}
    int Frame(int mode, float speechProb = 0.9f) {
        tag_NewDagcControlParameters p;
        p.mode = mode;
        for (float& v : vad) v = speechProb;
        return agc.DoNewAgcProcess(in.data(), out.data(), kN, p, vad, step, gain);
    }
};

TEST(NewDagc, WithoutVadCopiesAndFails) {
    V1Run r(false);
    gain_test::Tone(r.in.data(), kN, kRate, 0, 0.1f);
    EXPECT_EQ(-1, r.Frame(0));
    EXPECT_EQ(r.in, r.out);
    EXPECT_EQ(-1, r.agc.DoNewAgcProcess(nullptr, r.out.data(), kN, {}, r.vad, r.step, r.gain));
    EXPECT_EQ(-1, r.agc.DoNewAgcProcess(r.in.data(), r.out.data(), 1, {}, r.vad, r.step, r.gain));
}

TEST(NewDagc, GainWaitsForReadyThenMovesByFixedSteps) {
    V1Run r;
    // Quiet speech, 20 dB under the window: the gain must rise.
    int f = 0;
    // The gain must stay exactly 0 dB until IsReady turns true, which has to happen within these
    // 1.16 s.
    for (; f < 116; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.02f);
        ASSERT_EQ(0, r.Frame(0));
        if (!r.agc.IsReady()) {
            ASSERT_FLOAT_EQ(0.0f, r.gain) << f;
        }
    }
    ASSERT_TRUE(r.agc.IsReady());
    float prev = r.gain;
    // 200 steps of 0.008 dB add only 1.6 dB, far less than the gap to the window, so no step is
    // cut short by arriving there.
    for (int k = 0; k < 200; ++k, ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.02f);
        ASSERT_EQ(0, r.Frame(0));
        ASSERT_NEAR(0.008f, r.gain - prev, 1e-5f);  // type 4 step
        prev = r.gain;
    }
}

TEST(NewDagc, ModeThreeJumpsToTheWindowEdge) {
    V1Run r;
    for (int f = 0; f < 130; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.1f);  // -23 dB mean square
        r.Frame(3);
    }
    // -23 dB already inside -24..-21: no move. Now 6 dB louder: down to the
    // upper edge, limited to -5 dB.
    for (int f = 0; f < 4000; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.2f);
        r.Frame(3);
    }
    // A sine of amplitude 0.2 has a mean square of 20 log10(0.2 / 1.414) = -17 dB; reaching the
    // edge at -21 takes -4 dB, within the -5 dB limit.
    EXPECT_NEAR(-21.0f - (-17.0f), r.gain, 0.1f);
    EXPECT_GE(r.gain, -5.0f);
}

TEST(NewDagc, ClipGuardBringsThePeakToPointNine) {
    V1Run r;
    for (int f = 0; f < 130; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.02f);
        r.Frame(2);
    }
    // A sudden full-scale tone with the gain still up.
    gain_test::Tone(r.in.data(), kN, kRate, 0, 0.99f);
    r.Frame(2);
    float peak = 0;
    // Starts at sample 480 / 40 = 12, so the first samples, where the earlier gain may still show,
    // do not count.
    for (int i = kN / 40; i < kN; ++i) peak = std::max(peak, std::fabs(r.out[i]));
    // The frame peak is taken as at least 1.0, so 0.99 in comes out at 0.891.
    EXPECT_NEAR(0.99f * 0.9f, peak, 0.002f);
}

TEST(NewDagc, ShortFramesAreSafe) {
    V1Run r;
    // n / 40 is 0 for the first two lengths and 1 for the last two. At 0.95 each sample also
    // exceeds the clip guard's 0.8.
    for (int n : {2, 39, 40, 79}) {
        std::vector<float> in(n, 0.95f), out(n, 0.0f);
        tag_NewDagcControlParameters p;
        EXPECT_EQ(0, r.agc.DoNewAgcProcess(in.data(), out.data(), n, p, r.vad, r.step, r.gain));
        for (float v : out) EXPECT_TRUE(std::isfinite(v));
    }
    std::vector<float> big(kN + 1, 0.1f), out(kN + 1);
    EXPECT_EQ(-1, r.agc.DoNewAgcProcess(big.data(), out.data(), kN + 1, {}, r.vad, r.step, r.gain));
}

TEST(NewDagc, CompressorHoldsPeaksNearPointEight) {
    CNewDagc c(kRate, true);
    std::vector<float> in(kN), out(kN);
    for (int f = 0; f < 20; ++f) {
        gain_test::Tone(in.data(), kN, kRate, f, 1.0f);
        c.Compressor(in.data(), out.data(), kN);
    }
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.85f);
    EXPECT_GT(peak, 0.5f);
}

// Comparing bits lets a NaN match an identical NaN and tells -0 from +0, neither of which a float
// comparison does.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The compressor's recurrence, sample by sample: the reference its steady
// stretches must match bit for bit.
struct CompressorRef {
    float g = 1.0f, t = 1.0f;
    void Run(const float* in, float* out, int n) {
        bool limited = false;
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            if (std::fabs(x * g) > 0.8f) {
                // The target uses the gain from before this sample's update. With g = 1 and x = 1,
                // t = 0.7 and g falls to 0.94; a second x = 1 gives t = 0.658 and g = 0.8836.
                t = 0.7f * g / std::fabs(x);
                limited = true;
            }
            g = g + (t - g) / 5.0f;
            out[i] = g * x;
            // Clamping follows the output, so a sample can be scaled by less than 0.5. After a
            // burst of 3.0 at g = 1, t is 0.233; from g = 0.5 the next sample gets 0.447, while
            // 0.5 is what is stored.
            g = std::min(std::max(g, 0.5f), 1.0f);
        }
        // Release happens at most once per call, and only if no sample was over the limit: from
        // 0.7 the target needs about six such frames to return to 1.0.
        if (!limited) t = std::min(std::max(t + 0.05f, 0.5f), 1.0f);
    }
};

TEST(NewDagc, CompressorMatchesItsRecurrenceBitForBit) {
    struct Case {
        const char* name;
        int n;
        float amp;      // tone level
        int burstAt;    // sample of a loud burst in every third frame, -1 none
        float burst;
        bool inPlace;
    };
    // The burst positions fit blocks of eight: 203 is inside a block, 8 starts one, 485 lies in
    // the seven samples after 480. An infinite sample sets t to 0 and cuts g by a fifth; a NaN
    // leaves both untouched, so the gain stays finite either way.
    const Case cases[] = {
        {"quiet", 480, 0.3f, -1, 0.0f, false},
        {"loud tone", 480, 1.0f, -1, 0.0f, true},
        {"burst mid block", 480, 0.2f, 203, 0.95f, false},
        {"burst in tail", 487, 0.2f, 485, 0.9f, true},
        {"burst on block edge", 161, 0.1f, 8, 1.5f, false},
        {"gain clamped low", 480, 0.1f, 17, 3.0f, true},
        {"short frames", 7, 0.5f, 3, 2.0f, false},
        {"single samples", 1, 0.7f, 0, 1.2f, true},
        {"non-finite", 96, 0.2f, 40, std::numeric_limits<float>::infinity(), false},
        {"nan", 96, 0.2f, 41, std::nanf(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNewDagc agc(kRate, true);
        CompressorRef ref;
        std::vector<float> in(c.n), out(c.n), want(c.n);
        for (int f = 0; f < 40; ++f) {
            gain_test::Tone(in.data(), c.n, kRate, f, c.amp);
            if (c.burstAt >= 0 && f % 3 == 1) in[c.burstAt] = c.burst;
            ref.Run(in.data(), want.data(), c.n);
            if (c.inPlace) {
                out = in;
                agc.Compressor(out.data(), out.data(), c.n);
            } else {
                agc.Compressor(in.data(), out.data(), c.n);
            }
            for (int i = 0; i < c.n; ++i)
                ASSERT_EQ(Bits(want[i]), Bits(out[i])) << "frame " << f << " sample " << i;
        }
    }
}

TEST(NewDagc, ApplyGainRampsLinearlyBetweenTheTwoGains) {
    // out[i] = in[i] * (a0 + i * (a1 - a0) / (n - 1)), a = 10^(dB / 20):
    // block and tail lengths, in place and not.
    for (int n : {2, 7, 8, 9, 17, 480, 487}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(n);
            CNewDagc agc(kRate, true);
            std::vector<float> in(n), out(n);
            gain_test::Tone(in.data(), n, kRate, 3, 0.6f);
            const float a0 = std::pow(10.0f, -3.0f / 20.0f), a1 = std::pow(10.0f, 7.5f / 20.0f);
            // The step is divided out first and then multiplied by i; another grouping may round
            // differently and break the bitwise match.
            const float d = (a1 - a0) / (n - 1);
            std::vector<float> want(n);
            for (int i = 0; i < n; ++i) want[i] = in[i] * (a0 + i * d);
            if (inPlace) {
                out = in;
                agc.ApplyGain(out.data(), out.data(), n, -3.0f, 7.5f);
            } else {
                agc.ApplyGain(in.data(), out.data(), n, -3.0f, 7.5f);
            }
            for (int i = 0; i < n; ++i) ASSERT_EQ(Bits(want[i]), Bits(out[i])) << i;
        }
    }
}

TEST(NewDagc, ClipGuardActsAboveOnePercentOverPointEight) {
    // At 0 dB a frame clips when more than 1 % of its samples exceed 0.8 in
    // magnitude; the gain then becomes 20 log10(0.9 / max(peak, 1)).
    struct Case {
        // One percent of 480 is 4.8 samples, so four pass and five clip; a level of exactly 0.8
        // does not count. A peak of 1.25 gives 20 log10(0.72) = -2.85 dB, one of 0.95 counts as
        // 1.0 and gives -0.92 dB.
        int n, first, count;
        float level;
        bool clips;
    } const cases[] = {
        {480, 0, 4, 0.95f, false}, {480, 0, 5, 0.95f, true},    {477, 472, 4, -0.9f, false},
        {477, 472, 5, -0.9f, true}, {477, 100, 5, 1.25f, true}, {401, 396, 5, 0.81f, true},
        {401, 396, 5, 0.8f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " " << c.first << " " << c.count);
        CNewDagc agc(kRate, true);
        std::vector<float> in(c.n, 0.1f), out(c.n);
        for (int i = c.first; i < c.first + c.count; ++i) in[i] = c.level;
        tag_NewDagcControlParameters p;
        float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, step = 0, gain = 1;
        ASSERT_EQ(0, agc.DoNewAgcProcess(in.data(), out.data(), c.n, p, vad, step, gain));
        const float peak = std::max(std::fabs(c.level), 1.0f);
        if (c.clips) {
            EXPECT_NEAR(20.0f * std::log10(0.9f / peak), gain, 1e-4f);
            EXPECT_NEAR(0.1f * 0.9f / peak, out[c.n / 2], 1e-6f);
        } else {
            EXPECT_EQ(0.0f, gain);
            for (int i = 0; i < c.n; ++i) ASSERT_EQ(in[i], out[i]) << i;
        }
    }
}

TEST(NewDagc, TypeThreeRunsItsVadThroughTheSeam) {
    gain_test::ScopedFakeVad vad(0.9f);
    V1Run r(false);
    for (int f = 0; f < 300; ++f) {
        gain_test::SpeechFrame(r.in.data(), kN, kRate, f, 0.05f);
        ASSERT_EQ(0, r.Frame(0));
    }
    EXPECT_EQ(300, gain_test::FakeVad::Calls());
    EXPECT_TRUE(r.agc.IsReady());
}

}  // namespace
