/*
 * Feeds CTavDagc 10 ms frames on the 16-bit sample scale and checks its output together with the
 * state it exposes: gate gain, tracking mode, tracked frames and echo hold. Params supplies a
 * common setup in which the initial and target levels are equal, so the processor starts at 0 dB.
 * Tests then change the one setting they are about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/TavDagc.h"

namespace {

constexpr int kRate = 16000;
constexpr int kN = 160;

tag_TAVDagcControlParameters Params(int mode, int limiterDb = 0) {
    tag_TAVDagcControlParameters p{};
    p.initialLevel = 26;
    p.targetLevel = 26;
    p.levelThreshold = 55;
    p.trackingMode = mode;
    p.limiterThreshold = limiterDb;
    p.noiseGateThreshold = 0;
    p.noiseGateFeedback = 24;
    p.echoThreshold = 500;
    p.startHoldFrames = 100;
    p.releaseTime = 3.0f;
    p.maxGain = 8.0f;
    p.startHold = 0;
    return p;
}

TEST(TavDagc, BeforeSpeechTheOutputIsTheInputTimesTheGate) {
    CTavDagc agc(kRate);
    agc.SetNewDagcParameters(Params(1));
    std::vector<float> in(kN), out(kN);
    gain_test::Noise noise;
    noise.Fill(in.data(), kN, 300.0f);
    ASSERT_EQ(0, agc.DoAgcProcess(in.data(), out.data(), kN, 0));
    // Comparing with the gate gain alone works because the starting gain is 26 - 26 = 0 dB.
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(in[i] * agc.GateGain(), out[i], 1e-3f);
}

TEST(TavDagc, LoudPeaksAreCutToThirtyTwoThousand) {
    CTavDagc agc(kRate);
    tag_TAVDagcControlParameters p = Params(1);
    p.initialLevel = 46;  // start with +20 dB
    agc.SetNewDagcParameters(p);
    std::vector<float> in(kN), out(kN);
    gain_test::Tone(in.data(), kN, kRate, 0, 10000.0f, 500.0);
    agc.DoAgcProcess(in.data(), out.data(), kN, 0);
    float peak = 0;
    // +20 dB would take the 10000 peak to 100000. The search skips the first 64 samples; the 96
    // left hold three whole periods of 500 Hz.
    for (int i = 64; i < kN; ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(32000.0f, peak, 32000.0f * 0.02f);
}

TEST(TavDagc, UnknownTrackingModeBecomesFixedGainAtTheFirstVoicedFrame) {
    CTavDagc agc(kRate);
    agc.SetNewDagcParameters(Params(0));
    std::vector<float> in(kN), out(kN);
    // Mode 0 must survive until a voiced frame arrives; the loop stops at the switch and gives it
    // at most 3 s.
    for (int f = 0; f < 300 && agc.TrackingMode() != 3; ++f) {
        gain_test::SpeechFrame(in.data(), kN, kRate, f, 8000.0f);
        agc.DoAgcProcess(in.data(), out.data(), kN, 0);
    }
    EXPECT_EQ(3, agc.TrackingMode());
}

TEST(TavDagc, TracksVoicedSpeechAndLimitsRms) {
    CTavDagc agc(kRate);
    agc.SetNewDagcParameters(Params(1, 6));
    std::vector<float> in(kN), out(kN);
    for (int f = 0; f < 600; ++f) {
        gain_test::SpeechFrame(in.data(), kN, kRate, f, 12000.0f);
        agc.DoAgcProcess(in.data(), out.data(), kN, 0);
    }
    EXPECT_GT(agc.TrackedFrames(), 0);
    // A long full-scale sine ends near the limiter threshold (-6 dB = 16422.6).
    for (int f = 0; f < 200; ++f) {
        gain_test::Tone(in.data(), kN, kRate, f, 32767.0f, 500.0);
        agc.DoAgcProcess(in.data(), out.data(), kN, 0);
    }
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    // Only the last frame is measured. The bound leaves room above the threshold, yet lies well
    // below the 32767 that an unlimited sine would reach.
    EXPECT_LT(peak, 20000.0f);
}

TEST(TavDagc, EchoValuesBelowTheThresholdNeverArmTheHold) {
    CTavDagc agc(kRate);
    agc.SetNewDagcParameters(Params(1));
    std::vector<float> in(kN, 0.0f), out(kN);
    agc.DoAgcProcess(in.data(), out.data(), kN, 100);
    EXPECT_EQ(0, agc.EchoHold());
    // A value over the threshold of 500 loads the hold with 3. A smaller non-zero value counts it
    // down by one, whereas 0 clears it at once, here from 2.
    agc.DoAgcProcess(in.data(), out.data(), kN, 600);
    EXPECT_EQ(3, agc.EchoHold());
    agc.DoAgcProcess(in.data(), out.data(), kN, 100);
    EXPECT_EQ(2, agc.EchoHold());
    agc.DoAgcProcess(in.data(), out.data(), kN, 0);
    EXPECT_EQ(0, agc.EchoHold());
}

TEST(TavDagc, RefusesFramesItCannotHold) {
    CTavDagc agc(48000);
    std::vector<float> in(481, 1.0f), out(481, 5.0f);
    EXPECT_EQ(-1, agc.DoAgcProcess(in.data(), out.data(), 481, 0));
    EXPECT_EQ(-1, agc.DoAgcProcess(in.data(), out.data(), 63, 0));
    EXPECT_EQ(-1, agc.DoAgcProcess(nullptr, out.data(), 480, 0));
    // Refused calls must leave out alone, unlike CNewDagc, which copies the input when it has no
    // VAD.
    EXPECT_EQ(5.0f, out[0]);
    EXPECT_EQ(0, agc.DoAgcProcess(in.data(), out.data(), 480, 0));
}

}  // namespace
