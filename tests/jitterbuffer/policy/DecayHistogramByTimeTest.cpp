/*
 * Checks a histogram in which newer samples weigh more, so that old ones fade without being
 * touched. Weights grow with the time since a base second. When that distance gets large, the base
 * moves forward and the stored weights shrink by the same factor, which keeps their ratios.
 */
#include "jitterbuffer/policy/DecayHistogramByTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audio_jitter_buffer {
namespace {

TEST(DecayHistogramByTime, WeightsDoublePerHalfLife) {
    DecayHistogramByTime h(100);
    EXPECT_EQ(-1, h.GetPercentile(80));
    h.AddSample(5, 10000);
    EXPECT_DOUBLE_EQ(1.0, h.GetBucketWeight(5));
    h.AddSample(5, 10000);
    EXPECT_DOUBLE_EQ(2.0, h.GetBucketWeight(5));  // the first one was set, then added
    h.AddSample(7, 40000);                          // 30 s later
    // One half-life is 30 s, so this sample weighs 2^(30/30) = 2.
    EXPECT_DOUBLE_EQ(2.0, h.GetBucketWeight(7));
    EXPECT_DOUBLE_EQ(4.0, h.GetTotalWeight());
}

TEST(DecayHistogramByTime, IgnoresOutOfRangeAndZeroTick) {
    DecayHistogramByTime h(100);
    h.AddSample(-1, 1000);
    h.AddSample(100, 1000);
    h.AddSample(3, 0);
    EXPECT_EQ(-1, h.GetPercentile(50));
    EXPECT_EQ(0.0, h.GetTotalWeight());
}

TEST(DecayHistogramByTime, RescalesToMultipleOfHalfLife) {
    DecayHistogramByTime h(100);
    h.AddSample(1, 7000);     // base 7 s
    h.AddSample(2, 317000);   // 310 s later: base moves to 300
    // 300 is the multiple of 30 at or below 317. Seconds 7 and 317 then lie at -293 and +17 from
    // the base.
    EXPECT_EQ(300u, h.GetBaseSecond());
    EXPECT_NEAR(std::pow(2.0, -293.0 / 30.0), h.GetBucketWeight(1), 1e-12);
    EXPECT_NEAR(std::pow(2.0, 17.0 / 30.0), h.GetBucketWeight(2), 1e-12);
    EXPECT_NEAR(h.GetBucketWeight(1) + h.GetBucketWeight(2), h.GetTotalWeight(), 1e-12);
}

TEST(DecayHistogramByTime, PercentileIsFirstBucketStrictlyAbove) {
    DecayHistogramByTime h(100);
    // Ticks 1000 and 1001 fall into the same second, so all weights are 1.
    for (int b : {1, 2, 3, 4, 5}) h.AddSample(b, 1000 + (b > 1 ? 1 : 0));
    // Weights 1 each (same second), total 5: 80% = 4.0 needs the fifth bucket.
    EXPECT_EQ(5, h.GetPercentile(80));
    // Half of 5 is 2.5, and the running sum first exceeds it at bucket 3.
    EXPECT_EQ(3, h.GetPercentile(50));
    EXPECT_EQ(1, h.GetPercentile(0));
    // No running sum can exceed the total.
    EXPECT_EQ(-1, h.GetPercentile(100));
    EXPECT_EQ("1:1 2:1 3:1 4:1 5:1 ", h.BucketToStr());
    h.Reset();
    EXPECT_EQ(-1, h.GetPercentile(50));
}

}  // namespace
}  // namespace audio_jitter_buffer
