/*
 * Checks the playback speed PlaySpeedEstimation picks from buffer length, expected delay, SNR and
 * packet timing, with the clock mocked. The overloads of GetPlaySpeed are different strategies,
 * told apart by their arguments, and they keep state between calls: smoothed averages, a count of
 * calls above target, a slow-down run. Many tests therefore use a fresh object per scenario and
 * spend its first call on initialising the average. A second group covers the minimum length for
 * speeding up, which rises on underruns or late drops and sinks after quiet windows.
 */
#include "jitterbuffer/policy/PlaySpeedEstimation.h"

#include <gtest/gtest.h>

#include "jitterbuffer/policy/GetCurrentMs.h"
#include "moru/MrTime.h"
#include "support/AudioThreadHarness.h"

namespace audio_jitter_buffer {
namespace {

class PlaySpeedEstimationTest : public ::testing::Test {
protected:
    // The mock clock counts microseconds, so this is 5000 ms, the value UpdateBufferLength is
    // expected to return below. Without the clearing in TearDown the frozen clock would leak into
    // later tests.
    void SetUp() override { set_mock_time(5000000); }
    void TearDown() override { clear_mock_time(); }
    PlaySpeedEstimation p;
};

TEST(GetCurrentMsClock, FollowsMockClock) {
    set_mock_time(123456789);
    EXPECT_EQ(123456u, GetCurrentMs());
    advance_mock_time(2000);
    EXPECT_EQ(123458u, GetCurrentMs());
    // 2^32 ms plus 7 ms; the result is cut to 32 bits, which leaves 7.
    set_mock_time((uint64_t{1} << 32) * 1000 + 7000);  // wraps to 7 ms
    EXPECT_EQ(7u, GetCurrentMs());
    clear_mock_time();
}

TEST_F(PlaySpeedEstimationTest, SmoothingStartsAt120) {
    EXPECT_EQ(5000u, p.UpdateBufferLength(999, 999));
    EXPECT_EQ(120u, p.GetAverageBufferSize());
    EXPECT_EQ(120u, p.GetAverageBufferSpan());
    // The first call ignored its 999 and set both averages to 120. From here the size moves by a
    // sixteenth of the distance, 120 + (200 - 120) / 16 = 125, and the span by a fiftieth, 120 +
    // (620 - 120) / 50 = 130.
    p.UpdateBufferLength(200, 0);
    EXPECT_EQ(125u, p.GetAverageBufferSize());
    EXPECT_EQ(120u, p.GetAverageBufferSpan());  // span 0 leaves it
    p.UpdateBufferLength(200, 620);
    EXPECT_EQ(130u, p.GetAverageBufferSpan());
}

TEST_F(PlaySpeedEstimationTest, BasicVariant) {
    p.GetPlaySpeed(0u, 20u);                      // average 120
    EXPECT_FLOAT_EQ(1.0f, p.GetPlaySpeed(200u, 20u));  // 125: r = 1.09 -> 1.0
    PlaySpeedEstimation q;
    q.GetPlaySpeed(0u, 20u);
    // 180 after the second update: r = 1.5, capped at 1.2.
    EXPECT_FLOAT_EQ(1.2f, q.GetPlaySpeed(1080u, 20u));
    // 120 + (1080 - 120) / 16 = 180. With opt 20 the target 2 * 20 + 50 = 90 is below the floor,
    // so 120 applies and the ratio is 180 / 120.
    EXPECT_EQ(180u, q.GetAverageBufferSize());
    // Target is at least 120, and 2 x opt + 50 above that.
    PlaySpeedEstimation r;
    r.GetPlaySpeed(0u, 100u);
    EXPECT_FLOAT_EQ(1.0f, r.GetPlaySpeed(1080u, 100u));  // 180 <= 250
}

TEST_F(PlaySpeedEstimationTest, ReduceDelayVariantBySnr) {
    p.SetMaxBufferLength(2500);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(1.4f, p.GetPlaySpeed(300u, 40u, 25.0f));
    PlaySpeedEstimation q;
    q.SetMaxBufferLength(2500);
    q.GetPlaySpeed(300u, 40u, 50.0f);  // first update: 120 > target 110
    // At this SNR the speed-up waits: 500 calls in a row above target, the first one included,
    // answer 1.0, and the next one speeds up. At SNR 25 above, 1.4 came without waiting. The
    // target of 110 is 2 * 40 + 30.
    for (int i = 2; i <= 500; ++i) ASSERT_FLOAT_EQ(1.0f, q.GetPlaySpeed(300u, 40u, 50.0f)) << i;
    EXPECT_FLOAT_EQ(1.2f, q.GetPlaySpeed(300u, 40u, 50.0f));
    EXPECT_FLOAT_EQ(1.1f, q.GetPlaySpeed(300u, 40u, 150.0f));
    EXPECT_EQ(110u, q.GetTargetBufferLength());
    // One call at or below target restarts the count.
    q.GetPlaySpeed(300u, 400u, 50.0f);
    EXPECT_EQ(0u, q.GetSpeedUpCount());
}

TEST_F(PlaySpeedEstimationTest, ReduceDelayNearlyFullCapsAt12) {
    // 0.8 * 130 = 104, so the average of 120 counts as nearly full. The first call already speeds
    // up here, without the wait the same SNR met in the test before.
    p.SetMaxBufferLength(130);
    // Average 120 lies in (0.8 M, M]: factor 1.0, target max(20 + 30, 80) = 80.
    EXPECT_FLOAT_EQ(1.2f, p.GetPlaySpeed(120u, 20u, 50.0f));
}

TEST_F(PlaySpeedEstimationTest, EstimateStaysWithinBounds) {
    for (unsigned M : {0u, 200u, 2500u}) {
        p.SetMaxBufferLength(M);
        for (unsigned A = 0; A < 3000; A += 37) {
            for (unsigned S : {0u, 100u, 240u, 500u}) {
                for (unsigned C : {0u, 50u, 400u}) {
                    for (unsigned E : {0u, 30u, 200u, 1000u}) {
                        const float s = p.EstimatePlaySpeed(A, S, C, E);
                        // A limit of 0 is part of the sweep; a NaN from a division by it would
                        // fail these comparisons as well.
                        ASSERT_GE(s, 0.9f);
                        ASSERT_LE(s, 1.2f);
                    }
                }
            }
        }
    }
    // Thin buffer with a long expected delay plays slower.
    p.SetMaxBufferLength(2500);
    EXPECT_FLOAT_EQ(0.9f, p.EstimatePlaySpeed(100, 240, 50, 1000));
    EXPECT_FLOAT_EQ(1.0f, p.EstimatePlaySpeed(100, 239, 50, 1000));
}

TEST_F(PlaySpeedEstimationTest, SlowDownArmsOnceAndRunsFourCalls) {
    EXPECT_FLOAT_EQ(1.0f, p.GetPlaySpeed(150u, 100, 100u, 200u, 0u, 0u, 500u));
    EXPECT_FLOAT_EQ(1.0f, p.GetPlaySpeed(100u, 150, 100u, 200u, 0u, 0u, 500u));
    EXPECT_FALSE(p.IsSlowDownArmed());
    // Newest packet arrived longer ago than the buffer lasts: a 0.8 run.
    EXPECT_FLOAT_EQ(0.8f, p.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 200u));
    EXPECT_TRUE(p.IsSlowDownArmed());
    // The last argument is back to 0, so nothing calls for slowing down any more; 0.8 comes from
    // the run begun by the call before. That call counts as the first of the four, so the fifth
    // returns to 1.0.
    EXPECT_FLOAT_EQ(0.8f, p.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 0u));
    EXPECT_FLOAT_EQ(0.8f, p.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 0u));
    EXPECT_FLOAT_EQ(0.8f, p.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 0u));
    EXPECT_FLOAT_EQ(1.0f, p.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 0u));
    // Armed: short buffers no longer bypass.
    EXPECT_FLOAT_EQ(0.8f, p.GetPlaySpeed(50u, 20, 100u, 200u, 0u, 0u, 60u));
    // Jitter near the buffer length slows down; too much delay keeps 1.0.
    PlaySpeedEstimation q;
    q.GetPlaySpeed(150u, 150, 100u, 200u, 0u, 0u, 0u);
    EXPECT_FLOAT_EQ(0.8f, q.GetPlaySpeed(150u, 150, 100u, 200u, 10u, 80u, 0u));
    // Only the fourth argument differs from the call before, 900 instead of 200, and that alone
    // turns 0.8 back into 1.0.
    EXPECT_FLOAT_EQ(1.0f, q.GetPlaySpeed(150u, 150, 100u, 900u, 10u, 80u, 0u));
}

TEST_F(PlaySpeedEstimationTest, ReduceDelayPolicyWindow) {
    ReduceJBDelayMetricsTag m;
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
    m.underrunCount = 1;
    m.underrunSeen = true;
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(90u, p.GetMinBufferLengthForSpeedUp());
    EXPECT_TRUE(m.raisedInWindow);
    EXPECT_FALSE(m.underrunSeen);
    // The call before consumed underrunSeen. The count is still 1, but without a new event it must
    // not raise the minimum again.
    p.UpdateMinBufferLengthForSpeedUp(m);  // nothing new seen
    EXPECT_EQ(90u, p.GetMinBufferLengthForSpeedUp());
    m.windowElapsed = true;  // window with a raise: kept
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(90u, p.GetMinBufferLengthForSpeedUp());
    EXPECT_EQ(0u, m.underrunCount);
    // Closing the previous window also dropped its mark of a raise, so this one counts as quiet
    // and goes down by 10. The third window finds the minimum at its floor of 80.
    m.windowElapsed = true;  // window without a raise: lowered
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
    m.windowElapsed = true;
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
    // Late drops: two needed; both causes in one call raise once; never above 120.
    m.lateDropCount = 1;
    m.lateDropSeen = true;
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
    // The raises go 90, 100, 110, 120 and then stop, so ten rounds prove the upper limit.
    for (int i = 0; i < 10; ++i) {
        m.lateDropCount = 2;
        m.lateDropSeen = true;
        m.underrunCount = 1;
        m.underrunSeen = true;
        p.UpdateMinBufferLengthForSpeedUp(m);
        if (i == 0) {
            EXPECT_EQ(90u, p.GetMinBufferLengthForSpeedUp());
        }
    }
    EXPECT_EQ(120u, p.GetMinBufferLengthForSpeedUp());
}

TEST_F(PlaySpeedEstimationTest, ConfigurationClamped) {
    ReduceJBDelayPolicyConfTag c;
    c.firstLengthMs = 10;
    c.minBufferLengthFloorMs = 500;
    c.raiseStepMs = 1;
    c.lowerStepMs = 99;
    c.underrunThreshold = 0;
    c.lateDropThreshold = 50;
    c.windowSeconds = 1000;
    EXPECT_EQ(0, p.SetReduceJBDelayPolicyConf(c));
    const auto& s = p.GetReduceJBDelayPolicyConf();
    EXPECT_EQ(60u, s.firstLengthMs);
    EXPECT_EQ(120u, s.minBufferLengthFloorMs);
    EXPECT_EQ(5u, s.raiseStepMs);
    EXPECT_EQ(20u, s.lowerStepMs);
    EXPECT_EQ(0u, s.underrunThreshold);
    EXPECT_EQ(10u, s.lateDropThreshold);
    EXPECT_EQ(120u, s.windowSeconds);
    // Setting the configuration clamps and stores it but leaves the current minimum where it was,
    // even though the floor is now 120.
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
    // A threshold of 0 never raises.
    ReduceJBDelayMetricsTag m;
    m.underrunCount = 5;
    m.underrunSeen = true;
    p.UpdateMinBufferLengthForSpeedUp(m);
    EXPECT_EQ(80u, p.GetMinBufferLengthForSpeedUp());
}

}  // namespace
}  // namespace audio_jitter_buffer

namespace audio_jitter_buffer {
namespace {

TEST_F(PlaySpeedEstimationTest, ExtremeArgumentsStayInRange) {
    const unsigned big = 0xFFFFFFFFu;
    for (unsigned len : {0u, 1u, 5000u, big}) {
        for (unsigned opt : {0u, 60u, big}) {
            const float a = p.GetPlaySpeed(len, opt);
            const float b = p.GetPlaySpeed(len, opt, 20.0f);
            const float c = p.GetPlaySpeed2(len, len, opt);
            // For the largest length the cast makes the second argument -1, so a negative span is
            // covered too. All four variants share p, and the limits below span their combined
            // range: 0.8 for the slow-down run, 1.4 for low SNR.
            const float d = p.GetPlaySpeed(len, static_cast<int>(len), opt, big, big, big, big);
            for (float s : {a, b, c, d}) {
                ASSERT_GE(s, 0.8f);
                ASSERT_LE(s, 1.4f);
            }
        }
    }
}

// Every speed decision the buffer makes per frame, and the reduce-delay window
// update, after a warm-up: no allocation, free or lock.
TEST_F(PlaySpeedEstimationTest, PerFrameDecisionsAreRealTimeSafe) {
    p.SetMaxBufferLength(2500);
    for (int i = 0; i < 10; ++i) p.GetPlaySpeed(100u, 60u);
    ReduceJBDelayMetricsTag m;
    qix_test::AudioThreadScope scope("play speed per frame");
    for (unsigned i = 0; i < 3000; ++i) {
        advance_mock_time(20000);
        const unsigned len = 40 + (i * 37) % 700;
        p.GetPlaySpeed(len, 60u);
        p.GetPlaySpeed(len, 60u, i % 2 ? 20.0f : 60.0f);
        p.GetPlaySpeed2(len, len + 20, 80u);
        // Every seventh call passes 200 as the last argument, which is above the shorter buffer
        // lengths and so reaches the slow-down branch as well.
        p.GetPlaySpeed(len, static_cast<int>(len) - 10, 120u, 400u, i % 90, i % 60, i % 7 ? 20u : 200u);
        m.underrunSeen = i % 13 == 0;
        m.underrunCount = i % 3;
        m.windowElapsed = i % 500 == 0;
        p.UpdateMinBufferLengthForSpeedUp(m);
    }
}

}  // namespace
}  // namespace audio_jitter_buffer
