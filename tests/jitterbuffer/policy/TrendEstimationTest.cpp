/*
 * Drives a trend detector and a rate-limited parameter picker with made-up clocks, so no test
 * waits for real time. The trend tests feed time and value pairs and read back a signed run count,
 * which has to reach 20 before a rising trend is reported. The picker test walks one timeline
 * through refusal, change, hold and release, so its steps depend on their order.
 */
#include "jitterbuffer/policy/TrendEstimation.h"

#include <gtest/gtest.h>

#include "jitterbuffer/policy/DynamicParameterFetcher.h"
#include "support/AudioThreadHarness.h"

namespace audio_jitter_buffer {
namespace {

TEST(TrendEstimation, RisingRunMakesTrend) {
    TrendEstimation t(0.6f, 0.7f, 0.8f, 20, 3000);
    uint32_t now = 1000;
    t.Update(now, 50);
    EXPECT_EQ(1, t.GetConsecutiveCount());
    int v = 50;
    // The first update already counts as 1, so these 18 stop at 19, one short of a trend.
    for (int i = 0; i < 18; ++i) t.Update(now += 100, v += 10);
    EXPECT_EQ(0, t.GetTrend());
    t.Update(now += 100, v += 10);
    EXPECT_EQ(20, t.GetConsecutiveCount());
    EXPECT_EQ(1, t.GetTrend());
    // Gap longer than 3000 ms: restart at the new value.
    t.Update(now += 3001, 7);
    EXPECT_EQ(1, t.GetConsecutiveCount());
    EXPECT_FLOAT_EQ(7.0f, t.GetSlow());
}

TEST(TrendEstimation, FallingRisingOrMixedUpdate) {
    TrendEstimation t(0.6f, 0.7f, 0.8f, 20, 3000);
    uint32_t now = 1;
    t.Update(now, 0);
    int v = 0;
    for (int i = 0; i < 8; ++i) t.Update(now += 10, v += 100);
    ASSERT_EQ(9, t.GetConsecutiveCount());
    // One more update from here: falling restarts the run at -1, rising
    // extends it, anything else divides it by 4.
    bool seen[3] = {false, false, false};
    for (int x = -2000; x <= 2000; x += 5) {
        // Updating a copy keeps the run at 9 for every x, so the mixed case is 9 / 4 = 2.
        TrendEstimation c = t;
        c.Update(now + 10, x);
        const int n = c.GetConsecutiveCount();
        ASSERT_TRUE(n == -1 || n == 10 || n == 2) << x << " -> " << n;
        seen[n == -1 ? 0 : (n == 10 ? 1 : 2)] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    for (int i = 0; i < 25; ++i) t.Update(now += 10, v -= 300);
    EXPECT_EQ(-1, t.GetTrend());
}

struct Params {};
TEST(DynamicParameterFetcher, ChangesRateLimitedAndHolds) {
    DynamicParameterFetcher<Params, int> f;
    f.SetValue(0, 30);
    f.SetValue(1, 0);
    bool changed = false;
    // The 60 s limit applies even before any change, counted from time 0.
    EXPECT_EQ(0, f.Fetch(0, 59999, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(30, f.Fetch(0, 60000, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(30, f.Fetch(1, 100000, changed));  // within 60 s of the change
    uint32_t now = 60000;
    // Keys 1, 0, 1 ask for 0, 30, 0 at 120000, 180000 and 240000; this flipping brings on the
    // hold.
    for (int i = 0; i < 3; ++i) f.Fetch(i % 2 ? 0 : 1, now += 60000, changed);
    EXPECT_TRUE(f.IsHolding());
    const int held = f.GetCurrentValue();
    // Picks the key whose value differs from the held one, otherwise an unchanged result would
    // prove nothing.
    EXPECT_EQ(held, f.Fetch(held == 30 ? 1 : 0, now + 200000, changed));
    EXPECT_FALSE(changed);
    f.Fetch(held == 30 ? 1 : 0, now + 300001, changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(f.IsHolding());
}

// The trend update runs on the packet road (every tenth packet): no
// allocation, free or lock.
TEST(TrendEstimation, UpdateIsRealTimeSafe) {
    TrendEstimation t(0.6f, 0.7f, 0.8f, 20, 3000);
    uint32_t now = 1000;
    t.Update(now, 60);
    qix_test::AudioThreadScope scope("trend per packet");
    for (int i = 0; i < 2000; ++i) {
        // Values climb from 60 to 99, then fall from 60 to 21, exercising both directions; 200 ms
        // steps stay below the 3000 ms restart gap.
        t.Update(now += 200, 60 + (i % 40) * (i % 80 < 40 ? 1 : -1));
        t.GetTrend();
    }
}

}  // namespace
}  // namespace audio_jitter_buffer
