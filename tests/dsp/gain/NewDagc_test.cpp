#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/NewDagc.h"

namespace {

constexpr int kRate = 48000;
constexpr int kN = 480;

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
    for (; f < 116; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.02f);
        ASSERT_EQ(0, r.Frame(0));
        if (!r.agc.IsReady()) {
            ASSERT_FLOAT_EQ(0.0f, r.gain) << f;
        }
    }
    ASSERT_TRUE(r.agc.IsReady());
    float prev = r.gain;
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
    for (int i = kN / 40; i < kN; ++i) peak = std::max(peak, std::fabs(r.out[i]));
    // The frame peak is taken as at least 1.0, so 0.99 in comes out at 0.891.
    EXPECT_NEAR(0.99f * 0.9f, peak, 0.002f);
}

TEST(NewDagc, ShortFramesAreSafe) {
    V1Run r;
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
