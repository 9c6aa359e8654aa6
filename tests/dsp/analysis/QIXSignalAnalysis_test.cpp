/*
 * Checks the level, quiet and overload figures that the signal analysis writes into a
 * CQIXSignalAnalysisstruct, along with its separate power and filter helpers. SignalAnalysis takes
 * two signals of equal length, cuts them into 10 ms sub-frames by the sample rate in the record,
 * and scores each signal for overload on its own. The caller must therefore set the rate before
 * the call. ComputePowerLevel also keeps a smoothed power between calls, so the order of those
 * calls affects the results.
 */
#include "dsp/analysis/QIXSignalAnalysis.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct SigAnalysis : ::testing::Test {
    std::unique_ptr<ISigAnaly, void (*)(ISigAnaly*)> sa{CreateISigAnalyInst(false), DeleteISigAnalyInst};
    CQIXSignalAnalysisstruct rec;
    void SetUp() override {
        ASSERT_NE(sa, nullptr);
        rec.sampleRate = 48000;
    }
};

TEST_F(SigAnalysis, RejectsBadArgumentsAndTooManySubframes) {
    std::vector<float> a(2880, 0.f), b(2880, 0.f);
    EXPECT_EQ(sa->SignalAnalysis(480, nullptr, b.data(), &rec), -1);
    EXPECT_EQ(sa->SignalAnalysis(480, a.data(), nullptr, &rec), -1);
    EXPECT_EQ(sa->SignalAnalysis(480, a.data(), b.data(), nullptr), -1);
    // At 99 Hz a 10 ms sub-frame would hold less than one sample.
    rec.sampleRate = 99;
    EXPECT_EQ(sa->SignalAnalysis(480, a.data(), b.data(), &rec), -1);
    rec.sampleRate = 48000;
    // A sub-frame is 480 samples at 48 kHz, so 2880 samples make 6 and 2400 make 5, the most
    // accepted.
    EXPECT_EQ(sa->SignalAnalysis(2880, a.data(), b.data(), &rec), -1);  // six sub-frames
    EXPECT_EQ(sa->SignalAnalysis(2400, a.data(), b.data(), &rec), 0);   // five
}

TEST_F(SigAnalysis, SilenceIsQuietAtMinus90) {
    std::vector<float> a(480, 0.f), b(480, 0.f);
    ASSERT_EQ(sa->SignalAnalysis(480, a.data(), b.data(), &rec), 0);
    EXPECT_EQ(rec.level, -90.f);
    EXPECT_EQ(rec.allQuiet, 1);
    EXPECT_EQ(rec.firstOverload, 0);
    EXPECT_EQ(rec.secondOverload, 0);
}

TEST_F(SigAnalysis, LevelOfLastSubframeAndQuietFlag) {
    // Two 10 ms sub-frames at 16 kHz: quiet first, a -20 dB square wave last.
    rec.sampleRate = 16000;
    std::vector<float> a(320, 0.f), b(320, 0.f);
    // A square wave has an RMS equal to its amplitude, and 3276.8 / 32768 = 0.1 is -20 dB. One
    // loud sub-frame is enough to clear the quiet flag.
    for (int i = 160; i < 320; ++i) a[i] = (i & 1 ? 1.f : -1.f) * 3276.8f;
    ASSERT_EQ(sa->SignalAnalysis(320, a.data(), b.data(), &rec), 0);
    EXPECT_NEAR(rec.level, -20.f, 1e-3f);
    EXPECT_EQ(rec.allQuiet, 0);
}

TEST_F(SigAnalysis, OverloadScore) {
    std::vector<float> quiet(480, 100.f), hot(480, 100.f), warm(480, 100.f);
    for (int i = 0; i < 48; ++i) hot[i * 10] = 32767.f;   // 10% at full scale: 0.5
    for (int i = 0; i < 24; ++i) warm[i * 20] = 31500.f;  // 5% near it: 0.05
    // The flags follow the argument order. The hot signal scores 48 x 5 / 480 = 0.5 and the warm
    // one 24 x 1 / 480 = 0.05, on either side of the 0.08 limit.
    ASSERT_EQ(sa->SignalAnalysis(480, quiet.data(), hot.data(), &rec), 0);
    EXPECT_EQ(rec.firstOverload, 0);
    EXPECT_EQ(rec.secondOverload, 1);
    ASSERT_EQ(sa->SignalAnalysis(480, warm.data(), hot.data(), &rec), 0);
    EXPECT_EQ(rec.firstOverload, 0);
    ASSERT_EQ(sa->SignalAnalysis(480, hot.data(), quiet.data(), &rec), 0);
    EXPECT_EQ(rec.firstOverload, 1);
    EXPECT_EQ(rec.secondOverload, 0);
}

// The flag against the score computed from its definition (5 per sample at
// |x| >= 32000, 1 in [31000, 32000), flagged above 0.08 per sample), with the
// loud samples at the frame's start, spread, or only in the last m % 8, and
// counts on both sides of the threshold.
TEST(SigAnalysisOverflow, FlagFollowsTheScoreAtEveryLengthAndPlace) {
    CQIXSignalAnalysis sa(false);
    for (int m : {1, 7, 8, 13, 80, 160, 441, 479, 480}) {
        for (float loud : {32000.f, -32767.f, 31000.f, -31999.f}) {
            const int points = std::fabs(loud) >= 32000.f ? 5 : 1;
            for (int place = 0; place < 3; ++place) {
                // Place 2 uses only the samples left over after groups of eight, where a
                // vectorised loop would need separate handling. With m = 13 these are the last 5;
                // with m = 8 there are none and only count 0 is tried.
                const int room = place == 2 ? m % 8 : m;
                for (int count = 0; count <= room; ++count) {
                    // The background of 30999 lies just below the lowest scoring level, so only
                    // the placed samples add points.
                    std::vector<float> x(static_cast<size_t>(m), 30999.f);
                    for (int j = 0; j < count; ++j) {
                        // In the spread case count never exceeds m, so (j * m) / count gives a
                        // different index for each j. With count 0 the loop doesn't run and
                        // nothing is divided by zero.
                        const int at = place == 0 ? j : place == 1 ? (j * m) / count : m - room + j;
                        x[static_cast<size_t>(at)] = loud;
                    }
                    // For m = 441 and full-scale samples, 7 of them score 35 / 441 = 0.079 and
                    // stay below the limit, while 8 score 40 / 441 = 0.091. No length here is a
                    // multiple of 25, so a score never equals 0.08 exactly.
                    const bool want = static_cast<float>(points * count) / static_cast<float>(m) > 0.08f;
                    ASSERT_EQ(sa.Overflow(x.data(), m), want)
                        << "m " << m << " loud " << loud << " place " << place << " count " << count;
                }
            }
        }
    }
    EXPECT_FALSE(sa.Overflow(nullptr, 8));
    // Comparisons with NaN are false, so such samples must score nothing.
    const float nan[8] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    EXPECT_FALSE(sa.Overflow(nan, 8));
}

TEST_F(SigAnalysis, Rfc6464AndPowerLevel) {
    std::vector<float> sq(480), zero(480, 0.f);
    for (int i = 0; i < 480; ++i) sq[i] = i & 1 ? 32767.f : -32767.f;
    // Silence gives the floor of -127 instead of the logarithm of zero, and a full-scale square
    // wave gives 0 dB.
    EXPECT_EQ(sa->ComputeEnergyRFC6464(zero.data(), 480, 32767.f), -127.f);
    EXPECT_NEAR(sa->ComputeEnergyRFC6464(sq.data(), 480, 32767.f), 0.f, 1e-4f);
    // The smoothed power rises fast (0.9 of a louder frame) and falls slowly.
    const float first = sa->ComputePowerLevel(sq.data(), 480);
    const double p = (32767.0 / 32768.0) * (32767.0 / 32768.0);
    // The factor 1000 puts the level in hundredths of a decibel: 0.99 x 0.9 gives about -50, which
    // is -0.5 dB. The added 1e-10 keeps the logarithm finite for silence.
    EXPECT_NEAR(first, 1000.0 * std::log10(0.99 * 0.9 * p + 1e-10), 0.5);
    const float after = sa->ComputePowerLevel(zero.data(), 480);
    // The silent block keeps 0.825 of the smoothed power left by the call before, so the two calls
    // can't be swapped.
    EXPECT_NEAR(after, 1000.0 * std::log10(0.99 * 0.825 * 0.9 * p + 1e-10), 0.5);
    // A block longer than the initial buffer is handled.
    std::vector<float> big(3000, 0.f);
    EXPECT_LT(sa->ComputePowerLevel(big.data(), 3000), after);
    EXPECT_EQ(CQIXSignalAnalysis::ComputePowerEnergy(nullptr, 10), -12800.f);
}

TEST(SigAnalysisHelpers, PeakFractionsAndHighPass) {
    CQIXSignalAnalysisstruct rec;
    std::vector<float> x(320, 0.f);
    for (int i = 0; i < 40; ++i) x[i] = 30000.f;
    // Only the first 160 samples are passed: 40 at 30000 and 120 at zero, which gives fractions of
    // 0.25 and 0.75.
    CQIXSignalAnalysis::Computepeak(x.data(), 160, &rec);
    EXPECT_FLOAT_EQ(rec.quietFraction, 120.f / 160.f);
    EXPECT_FLOAT_EQ(rec.loudFraction, 40.f / 160.f);
    EXPECT_TRUE(CQIXSignalAnalysis::Zero_flag(-80.1f));
    EXPECT_FALSE(CQIXSignalAnalysis::Zero_flag(-80.f));
    float st[2] = {0.f, 0.f};
    std::vector<float> dc(4000, 1.f), y(4000);
    // The high-pass must remove a constant input; 4000 samples give it time to decay.
    CQIXSignalAnalysis::noiredHPfiltv(st, dc.data(), y.data(), 4000);
    EXPECT_NEAR(y.back(), 0.f, 1e-3f);
}

TEST_F(SigAnalysis, FramesStayOffTheHeapAndLocks) {
    // The peak of 31500 lies in the band worth one point per sample. The sine stays at or above
    // 31000 for about 11 % of the time, which exceeds 0.08 and sets the first flag checked at the
    // end.
    qix_test::ToneGenerator speech(300.0, 48000.0, 31500.0), echo(1000.0, 48000.0, 2000.0);
    std::vector<float> first(480), second(480), filtered(480);
    float st[2] = {0.f, 0.f};
    // Blocks up to the 1440 samples the instance holds need no allocation.
    std::vector<float> longest(CQIXSignalAnalysis::kWorkLen, 100.f);
    qix_test::AudioThreadScope rt("signal analysis frames");
    for (int f = 0; f < 50; ++f) {
        speech.Fill(first.data(), first.size());
        echo.Fill(second.data(), second.size());
        EXPECT_EQ(sa->SignalAnalysis(480, first.data(), second.data(), &rec), 0);
        sa->ComputePowerLevel(first.data(), 480);
        sa->ComputePowerLevel(longest.data(), CQIXSignalAnalysis::kWorkLen);
        sa->ComputeEnergyRFC6464(first.data(), 480, 32767.f);
        CQIXSignalAnalysis::Computepeak(first.data(), 480, &rec);
        CQIXSignalAnalysis::noiredHPfiltv(st, first.data(), filtered.data(), 480);
    }
    EXPECT_EQ(rec.firstOverload, 1);
}

}  // namespace
