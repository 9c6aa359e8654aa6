/*
 * Runs the digital gain control on 10 ms frames of 16-bit-scaled samples and checks the gain it
 * settles on, its hold, its output delay and its clamping. Gain and hold count carry over from
 * frame to frame, so results depend on the whole run of calls and not on the last frame alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/JorvaAgc.h"

namespace {

constexpr int kRate = 16000;
constexpr int kN = 160;

// The rate is set once here; the gain-control parameters keep their defaults unless a test changes
// them.
struct Classic {
    CJorvaAgc agc;
    std::vector<float> in = std::vector<float>(kN), out = std::vector<float>(kN);
    Classic() { agc.SetAGCParameters(tagAGCParameters{kRate, 0, 0}); }
};

TEST(JorvaAgc, LimitLevelHoldsASteadyToneAtOnePointFive) {
    Classic c;
    for (int f = 0; f < 100; ++f) {
        gain_test::Tone(c.in.data(), kN, kRate, f, 5000.0f, 500.0);
        ASSERT_EQ(0, c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, 0));
    }
    // A 5000 peak thus comes out at about 7500.
    EXPECT_NEAR(1.5f, c.agc.Gain(), 0.01f);
}

TEST(JorvaAgc, QuietInputIsGatedTowardsMinusTwentyDb) {
    Classic c;
    for (int f = 0; f < 100; ++f) {
        gain_test::Tone(c.in.data(), kN, kRate, f, 300.0f, 500.0);
        c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, 0);
    }
    // A factor of 0.1 is -20 dB. The peak of 300 lies under the default lowLevel of 400, which the
    // fixed-gain test below reads back.
    EXPECT_NEAR(0.1f, c.agc.Gain(), 0.001f);
}

TEST(JorvaAgc, HoldFlagKeepsTheGainFromRising) {
    Classic c;
    for (int f = 0; f < 50; ++f) {
        gain_test::Tone(c.in.data(), kN, kRate, f, 300.0f, 500.0);
        c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, 0);
    }
    // Now a level the curve would boost; the hold count of 10 keeps the gain
    // put for this frame and the nine after it.
    const float g0 = c.agc.Gain();
    for (int f = 0; f < 10; ++f) {
        gain_test::Tone(c.in.data(), kN, kRate, f, 1000.0f, 500.0);
        // Only the first frame raises the flag; the other nine are held by the count it started.
        c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, f == 0 ? 1 : 0);
        ASSERT_FLOAT_EQ(g0, c.agc.Gain()) << f;
    }
    // The eleventh call repeats the last frame, and now the gain may rise.
    c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, 0);
    EXPECT_GT(c.agc.Gain(), g0);
}

TEST(JorvaAgc, OutputIsDelayedByTheTwoMillisecondOverlap) {
    Classic c;
    // 2 ms at 16000 Hz is 32 samples.
    ASSERT_EQ(32, c.agc.Overlap());
    std::fill(c.in.begin(), c.in.end(), 1000.0f);
    c.agc.DoAgcProcess(c.in.data(), c.out.data(), kN, 0);
    // The first 32 outputs come from the tail kept from before the first frame, which is still
    // zero.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0.0f, c.out[i]) << i;
    EXPECT_GT(c.out[100], 0.0f);
    // Short frames cannot fill the tails and are refused.
    EXPECT_EQ(1, c.agc.DoAgcProcess(c.in.data(), c.out.data(), 16, 0));
    EXPECT_EQ(1, c.agc.DoAgcProcess(nullptr, c.out.data(), kN, 0));
}

TEST(JorvaAgc, FixedGainClampsToSixteenBits) {
    Classic c;
    float in[2] = {20000.0f, -20000.0f}, out[2];
    EXPECT_EQ(0, c.agc.DoFixedgainDagcProcess(in, out, 2, 2.0f));
    // 20000 * 2 = 40000 exceeds 16 bits and stops at 32767; the negative side reaches one further.
    EXPECT_EQ(32767.0f, out[0]);
    EXPECT_EQ(-32768.0f, out[1]);
    tagAGCGainControlParameters p;
    EXPECT_EQ(0, c.agc.GetAGCGainControlParamters(p));
    EXPECT_FLOAT_EQ(400.0f, p.lowLevel);
    EXPECT_FLOAT_EQ(5.0f, p.maxGain);
}

TEST(JorvaAgc, SampleToSixteenBitsFollowsTheSampleBoundary) {
    // Non-finite -> 0; the rest scaled by the gain, clamped, truncated.
    Classic c;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int16_t want;
    } cases[] = {{std::nanf(""), 0}, {inf, 0}, {-inf, 0}, {1e20f, 32767}, {-1e20f, -32768}, {0.0f, 0}};
    for (const auto& k : cases) EXPECT_EQ(k.want, c.agc.Agc(k.x)) << k.x;
}

TEST(JorvaAgc, AdaptiveModeRunsAtWideBandRatesWithinBounds) {
    CJorvaAgc agc;
    agc.SetAGCParameters(tagAGCParameters{48000, 0, 0});
    tagAGCGainControlParameters p;
    p.adaptive = 1;
    agc.SetAGCGainControlParamters(p);
    std::vector<float> in(480), out(480);
    // 500 frames are 5 s, or 20 cycles of the 4 Hz envelope, so the gain meets both swells and
    // near pauses.
    for (int f = 0; f < 500; ++f) {
        gain_test::SpeechFrame(in.data(), 480, 48000, f, 3000.0f);
        ASSERT_EQ(0, agc.DoAgcProcess(in.data(), out.data(), 480, 0));
        ASSERT_LE(agc.Gain(), 100.0f);
        for (float y : out) ASSERT_LE(std::fabs(y), 65536.0f);
    }
}

}  // namespace
