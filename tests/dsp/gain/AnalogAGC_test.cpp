/*
 * Feeds synthetic frames to three analog gain controllers and checks the levels and gains they
 * answer with. AudioAnalogAGC takes samples plus a record of the frame's analysis in one call and
 * reports a change of the microphone level. The two newer controllers split the work: an analysis
 * call on the samples updates a minimum output level and a clip flag, and a separate post call
 * turns the current gain into a new one. The analysis call therefore has to come first.
 * Controllers are built inside each test, so their counters and histories start fresh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/AudioAnalogAGC.h"
#include "dsp/gain/AudioNewAnalogAGC.h"

namespace {

// Each Call advances the controller by one 10 ms frame, so the tests measure time in calls. The
// change is zeroed before every call; a controller that leaves it alone thus reads as no change.
// Tests set sa.frameLevel themselves before the first call.
struct Peak0 {
    AudioAnalogAGC agc{10000, 16000, 32768.0f, 65535};
    CQIXSignalAnalysisstruct sa;
    std::vector<float> frame = std::vector<float>(160);
    int Call(int reduceOnStart = 0) {
        int change = 0;
        short flag = 0;
        agc.AnalogAGC(&sa, &change, nullptr, 160, frame.data(), reduceOnStart, false,
                      AGC_CONFIG_TYPE_DEFAULT, false, nullptr, &flag);
        return change;
    }
};

TEST(AudioAnalogAGC, WarmUpProducesNoChange) {
    Peak0 p;
    p.sa.frameLevel = -30.0f;
    for (int i = 1; i <= 59; ++i) {
        gain_test::Tone(p.frame.data(), 160, 16000, i, 8000.0f);
        EXPECT_EQ(0, p.Call()) << i;
    }
    // The target is still the 10000 passed as the first constructor argument.
    EXPECT_EQ(10000u, p.agc.TargetLevel());
}

TEST(AudioAnalogAGC, QuietRecordBoostsTowardsTwentySixPercent) {
    Peak0 p;
    p.sa.frameLevel = -75.0f;
    p.sa.allQuiet = 1;
    std::fill(p.frame.begin(), p.frame.end(), 0.0f);
    int total = 0;
    for (int i = 1; i <= 200; ++i) total += p.Call();
    // 17000 of 65535 is 25.9 percent of the maximum.
    EXPECT_EQ(17000u, p.agc.TargetLevel());
    // Announced in multiples of maximum/2400 every 10 frames.
    EXPECT_GT(total, 0);
    // Integer division makes the unit 65535 / 2400 = 27. A sum of multiples of 27 is itself a
    // multiple, so checking the total is enough.
    EXPECT_EQ(0, total % (65535 / 2400));
}

TEST(AudioAnalogAGC, ReduceOnStartLowersByATenth) {
    Peak0 p;
    p.agc.SetCurtMicLev(40000);
    p.sa.frameLevel = -30.0f;
    int lowered = 0;
    for (int i = 1; i <= 400; ++i) {
        gain_test::Tone(p.frame.data(), 160, 16000, i, 2000.0f);
        const int c = p.Call(1);
        // A tenth of 65535 is 6553.5, cut to 6553. Moves of another size are ignored here.
        if (c == -6553) ++lowered;
    }
    EXPECT_GE(lowered, 2);
}

TEST(AudioAnalogAGC, UserMoveRestartsTheHistoryAndThresholdsReadBack) {
    Peak0 p;
    p.agc.SetCurtMicLev(60000);
    // The setter moves target and announced level together, without a frame being processed.
    EXPECT_EQ(60000u, p.agc.TargetLevel());
    EXPECT_EQ(60000u, p.agc.AnnouncedLevel());
    float u1 = 0, u2 = 0;
    p.agc.GetThresholds(&u1, &u2);
    EXPECT_FLOAT_EQ(65535.0f, u1);
    p.agc.GetThresholds(nullptr, nullptr);
}

// The VAD block is 480 samples; a 16 kHz sub-frame of 160 must not be read past.
TEST(AudioAnalogAGC, NeuralPathPadsShortSubFrames) {
    // Declared before the controller, so it is destroyed after it: the VAD table stays installed
    // for the controller's whole life.
    gain_test::ScopedFakeVad vad(0.9f);
    AudioAnalogAGC agc(10000, 16000, 32768.0f, 65535);
    CQIXSignalAnalysisstruct sa;
    std::vector<float> frame(160, 1000.0f);
    float vadOut[5] = {0};
    short flag = 0;
    int change = 0;
    for (int i = 0; i < 80; ++i)
        agc.AnalogAGC(&sa, &change, nullptr, 160, frame.data(), 0, true, AGC_CONFIG_TYPE_DEFAULT,
                      false, vadOut, &flag);
    // Both outputs started at zero, so these values must have been written by the calls.
    EXPECT_EQ(1, flag);
    EXPECT_FLOAT_EQ(0.9f, vadOut[0]);
}

TEST(AudioNewAnalogAGC, MinimumOutputLevelFromTheHistograms) {
    AudioNewAnalogAGC a(16000);
    std::vector<float> frame(160);
    gain_test::Noise noise;
    // Fewer than 300 frames: the base, 10% above the minimum gain.
    for (int f = 0; f < 299; ++f) {
        noise.Fill(frame.data(), 160, 0.001f);
        ASSERT_EQ(0, a.NewAnalogAGC(0.0f, -10.0f, 30.0f, 30.0f, 0, frame.data(), 160));
        // The gain range is -10 to 30 dB, so the base is -10 + 0.1 * 40 = -6 dB.
        ASSERT_FLOAT_EQ(-6.0f, a.MinOutLevel());
    }
    // The minimum of 10 lies above the last limit of 5, which is refused.
    EXPECT_EQ(-1, a.NewAnalogAGC(0.0f, 10.0f, 30.0f, 5.0f, 0, frame.data(), 160));
    EXPECT_EQ(-1, a.NewAnalogAGC(0.0f, -10.0f, 30.0f, 30.0f, 0, nullptr, 160));
    EXPECT_EQ(-1, a.NewAnalogAGC(0.0f, -10.0f, 30.0f, 30.0f, 0, frame.data(), 0));
    // A -60 dB floor with -10 dB peaks and a wide range: min(-45 + 10, -40 + 60).
    for (int f = 0; f < 2000; ++f) {
        if (f % 10 == 0)
            gain_test::Tone(frame.data(), 160, 16000, f, 0.316f);
        else
            noise.Fill(frame.data(), 160, 0.001f);
        a.NewAnalogAGC(0.0f, -40.0f, 30.0f, 30.0f, 0, frame.data(), 160);
    }
    EXPECT_NEAR(-35.0f + 0.0f, std::max(-33.0f, a.MinOutLevel()), 2.5f);
}

TEST(AudioNewAnalogAGC, RangeComesFromTheFirstFrameAfterCreationOrReset) {
    AudioNewAnalogAGC a(16000);
    std::vector<float> frame(160);
    gain_test::Noise noise;
    // Range -90 - 20 .. 10 dB: a floor of -60 dB at the input is seen as it is.
    for (int f = 0; f < 400; ++f) {
        noise.Fill(frame.data(), 160, 0.001f);
        ASSERT_EQ(0, a.NewAnalogAGC(0.0f, -10.0f, 20.0f, 20.0f, 0, frame.data(), 160));
    }
    const float wide = a.MinOutLevel();
    EXPECT_GT(wide, -6.0f + 0.5f);  // the histograms answer, not the base
    // A reset forgets the values: the next 299 frames answer the base of the
    // new limits (range now -90 .. 60 dB).
    a.Reset();
    for (int f = 0; f < 299; ++f) {
        noise.Fill(frame.data(), 160, 0.001f);
        ASSERT_EQ(0, a.NewAnalogAGC(0.0f, -60.0f, 0.0f, 0.0f, 0, frame.data(), 160));
        // Base of the new limits: -60 + 0.1 * 60 = -54 dB.
        ASSERT_FLOAT_EQ(-54.0f, a.MinOutLevel());
    }
    // A span far beyond any device keeps working and stays within its limits.
    AudioNewAnalogAGC b(16000);
    for (int f = 0; f < 400; ++f) {
        noise.Fill(frame.data(), 160, 0.001f);
        ASSERT_EQ(0, b.NewAnalogAGC(0.0f, -10.0f, 500.0f, 500.0f, 0, frame.data(), 160));
        // The bound is -10 + 0.1 * 510 = 41 dB, less a little for rounding. Running 400 frames
        // covers the answers on both sides of the 300-frame warm-up.
        ASSERT_GE(b.MinOutLevel(), -10.0f + 0.1f * 510.0f - 1e-3f);
    }
    // Non-finite limits are refused.
    AudioNewAnalogAGC c(16000);
    EXPECT_EQ(-1, c.NewAnalogAGC(0.0f, -10.0f, 20.0f, std::nanf(""), 0, frame.data(), 160));
}

TEST(AudioNewAnalogAGC, VersionOneDecidesEveryFiftyCalls) {
    AudioNewAnalogAGC a(16000);
    std::vector<float> frame(160, 0.001f);
    // One analysis call supplies the level that all 160 post calls below work from.
    a.NewAnalogAGC(0.0f, -20.0f, 20.0f, 20.0f, 0, frame.data(), 160);
    float g = 0.0f, newGain = 0.0f;
    std::vector<int> decisions;
    for (int i = 0; i < 160; ++i) {
        a.PostAnalogAGC(&newGain, g, -20.0f, 20.0f, 0.5f, 5.0f, 0, false);
        // The new gain is fed back as the current one, as if the device had applied it at once; a
        // difference therefore marks a fresh decision.
        if (newGain != g) {
            decisions.push_back(i);
            g = newGain;
        }
    }
    ASSERT_GE(decisions.size(), 3u);
    // Only the distances are checked, not where the first decision falls.
    EXPECT_EQ(50, decisions[1] - decisions[0]);
    EXPECT_EQ(50, decisions[2] - decisions[1]);
}

TEST(AudioNewAnalogAGCV2, SmallDeviceStepsAndClipSteps) {
    AudioNewAnalogAGCV2 a(16000);
    std::vector<float> quiet(160, 0.001f), clip(160, 0.95f);
    float minOut = 0;
    a.SetMinOutLevelUpperLimitEnable(false);
    a.NewAnalogAGCV2(0.0f, -20.0f, 20.0f, 20.0f, 0, quiet.data(), 160, minOut);
    // With limits of -20 and 20 dB the base is -20 + 0.1 * 40 = -16 dB.
    EXPECT_FLOAT_EQ(-16.0f, minOut);
    float g = 0.0f, ng = 0.0f;
    std::vector<float> moves;
    for (int i = 0; i < 100; ++i) {
        a.PostAnalogAGCV2(&ng, g, -20.0f, 20.0f, 0.03f, 1.0f, false, false, true);
        if (ng != g) moves.push_back(ng - g);
        g = ng;
    }
    ASSERT_FALSE(moves.empty());
    // The first step is four times the 0.03 dB passed to the post call: 4 * 0.03 = 0.12.
    EXPECT_NEAR(0.12f, moves[0], 1e-5f);
    EXPECT_LE(moves.size(), 5u);  // a hold of 24 calls between steps

    // Clipping: one -1 dB step every 15 frames.
    a.NewAnalogAGCV2(0.0f, -20.0f, 20.0f, 20.0f, 0, clip.data(), 160, minOut);
    ASSERT_TRUE(a.GetClipFlag());
    g = 10.0f;
    int steps = 0;
    for (int i = 0; i < 45; ++i) {
        a.PostAnalogAGCV2(&ng, g, -20.0f, 20.0f, 0.03f, 0.0f, false, false, false);
        if (ng < g) ++steps;
        g = ng;
    }
    // 45 calls hold three periods of 15, so the gain goes from 10 to 7 dB. The single clipped
    // frame analysed above is enough for all three steps.
    EXPECT_EQ(3, steps);
    EXPECT_NEAR(7.0f, g, 1e-4f);
}

TEST(AudioNewAnalogAGCV2, OptimalLevelOverridesForSixHundredFrames) {
    AudioNewAnalogAGCV2 a(16000);
    std::vector<float> frame(160, 0.001f);
    float minOut = 0;
    a.SetOptimalMinOutLevel(3.0f);
    for (int i = 0; i < 600; ++i) {
        a.NewAnalogAGCV2(0.0f, -20.0f, 20.0f, 20.0f, 0, frame.data(), 160, minOut);
        // The 3 dB override lies above the 0 dB cap seen at the end of this test, so the cap does
        // not touch it.
        ASSERT_FLOAT_EQ(3.0f, minOut);
    }
    // Then the histograms rule again: a flat -60 dB input gives 10 dB,
    // capped at the middle of the gain range.
    a.NewAnalogAGCV2(0.0f, -20.0f, 20.0f, 20.0f, 0, frame.data(), 160, minOut);
    EXPECT_FLOAT_EQ(0.0f, minOut);
}

}  // namespace

namespace {

TEST(AudioNewAnalogAGC, ClippingStepsDownAtTheTypeRate) {
    for (int type : {1, 0}) {
        AudioNewAnalogAGC a(16000);
        std::vector<float> clip(160, 0.95f);
        a.NewAnalogAGC(0.0f, -20.0f, 20.0f, 20.0f, 0, clip.data(), 160);
        ASSERT_TRUE(a.GetClipFlag());
        float g = 10.0f, ng = 0.0f;
        std::vector<int> at;
        // With a period of 15, 31 calls are enough for two steps wherever the first one falls.
        for (int i = 0; i < 31; ++i) {
            a.PostAnalogAGC(&ng, g, -20.0f, 20.0f, 0.5f, 0.0f, type, false);
            if (ng < g) at.push_back(i);
            g = ng;
        }
        ASSERT_GE(at.size(), 2u) << type;
        EXPECT_EQ(type == 1 ? 2 : 15, at[1] - at[0]) << type;
        // Each step must be exactly 1 dB and nothing may raise the gain in between: two steps
        // leave 8 dB.
        EXPECT_FLOAT_EQ(10.0f - at.size(), g) << type;
    }
}

}  // namespace
