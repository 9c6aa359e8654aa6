/*
 * Checks a sliding histogram of dB levels. Add sorts a level into a bin and, once the window is
 * full, pushes the oldest value out; GetThresholdLevel walks the cumulative share and answers the
 * lowest level that reaches a percent. Queries fail until enough values are in, and Configure
 * starts the history over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/gain/Histogram.h"

namespace {

TEST(Histogram, SizeAndWarmUp) {
    CHistogram h(30, -90.0f, 0.0f, 0.5f);
    // 90 dB in steps of 0.5 gives 180 intervals, plus one bin so that both ends are included: 181.
    EXPECT_EQ(181, h.Bins());
    EXPECT_EQ(3000, h.Length());
    float level = 123.0f;
    for (int i = 0; i < 299; ++i) h.Add(-60.0f);
    EXPECT_EQ(-1, h.GetThresholdLevel(level, 5));
    // A failed query leaves the caller's variable as it was.
    EXPECT_EQ(123.0f, level);
    h.Add(-60.0f);
    EXPECT_EQ(0, h.GetThresholdLevel(level, 5));
    EXPECT_FLOAT_EQ(-60.0f, level);
}

TEST(Histogram, ClampsOutOfRangeAndNaN) {
    CHistogram h(1, -90.0f, 0.0f, 0.5f);
    EXPECT_EQ(0, h.LevelToIndex(-100.0f));
    EXPECT_EQ(180, h.LevelToIndex(5.0f));
    EXPECT_EQ(0, h.LevelToIndex(std::numeric_limits<float>::quiet_NaN()));
    // Even turns add NaN and odd turns 5 dB, so the lowest and the highest bin get 50 values each.
    // The lowest alone reaches 50 percent; 100 percent needs the highest.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(0, h.Add(i % 2 ? 5.0f : std::nanf("")));
    float level = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(level, 50));
    EXPECT_FLOAT_EQ(-90.0f, level);
    ASSERT_EQ(0, h.GetThresholdLevel(level, 100));
    EXPECT_FLOAT_EQ(0.0f, level);
    // Beyond 100 percent the answer stays inside the range.
    ASSERT_EQ(0, h.GetThresholdLevel(level, 250));
    EXPECT_FLOAT_EQ(0.0f, level);
}

TEST(Histogram, OldValuesLeaveTheCount) {
    CHistogram h(30, -90.0f, 0.0f, 0.5f);
    for (int i = 0; i < 3001; ++i) h.Add(-60.0f);
    // 3000 new values replace the full window. Were 30 or more old ones still counted, they would
    // make up 1 percent and the query would answer -60.
    for (int i = 0; i < 3000; ++i) h.Add(-30.0f);
    float level = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(level, 1));
    EXPECT_FLOAT_EQ(-30.0f, level);
}

TEST(Histogram, PercentilesOfAMixture) {
    CHistogram h(10, -90.0f, 0.0f, 0.5f);
    // 900 values at -70 and 100 at -20: 5 percent is reached at -70, while 95 percent needs 950
    // values and so lands on -20.
    for (int i = 0; i < 1000; ++i) h.Add(i % 10 == 0 ? -20.0f : -70.0f);
    float p5 = 0, p95 = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(p5, 5));
    ASSERT_EQ(0, h.GetThresholdLevel(p95, 95));
    EXPECT_FLOAT_EQ(-70.0f, p5);
    EXPECT_FLOAT_EQ(-20.0f, p95);
}

TEST(Histogram, PercentBoundaryIsInclusive) {
    // 301 of 1000 entries filled: 15 at -80 dB is 4.98 %, 16 is 5.32 %; the
    // answer is the lowest level whose cumulative share reaches the percent.
    struct Case {
        // How many of the 301 values go to -80 dB; the rest go to -10. A percent of zero or less
        // is met by the lowest bin even when it is empty, hence -90.
        int low;
        int percent;
        float want;
    } const cases[] = {
        {15, 4, -80.0f}, {15, 5, -10.0f}, {16, 5, -80.0f}, {301, 100, -80.0f},
        {0, 0, -90.0f},  {15, -3, -90.0f}, {20, 99, -10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        CHistogram h(10, -90.0f, 0.0f, 0.5f);
        for (int i = 0; i < 301; ++i) h.Add(i < c.low ? -80.0f : -10.0f);
        float level = 1.0f;
        ASSERT_EQ(0, h.GetThresholdLevel(level, c.percent));
        EXPECT_FLOAT_EQ(c.want, level);
    }
    // Exactly on the boundary: 50 of 1000 is 5 %.
    CHistogram h(10, -90.0f, 0.0f, 0.5f);
    for (int i = 0; i < 1000; ++i) h.Add(i < 50 ? -80.0f : -10.0f);
    float level = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(level, 5));
    EXPECT_FLOAT_EQ(-80.0f, level);
    ASSERT_EQ(0, h.GetThresholdLevel(level, 6));
    EXPECT_FLOAT_EQ(-10.0f, level);
}

TEST(Histogram, FactoryValidatesArguments) {
    // The 0.2 dB range is narrower than one 0.5 dB step.
    EXPECT_EQ(nullptr, CreateIHistogramInst(30, -90.0f, -89.8f, 0.5f));
    EXPECT_EQ(nullptr, CreateIHistogramInst(0, -90.0f, 0.0f, 0.5f));
    EXPECT_EQ(nullptr, CreateIHistogramInst(30, -90.0f, 0.0f, 0.0f));
    // Ranges whose bin count cannot be represented are refused, not overflowed.
    EXPECT_EQ(nullptr, CreateIHistogramInst(30, -90.0f, 0.0f, 1e-30f));
    EXPECT_EQ(nullptr, CreateIHistogramInst(30, -std::numeric_limits<float>::infinity(), 0.0f, 0.5f));
    EXPECT_EQ(nullptr, CreateIHistogramInst(30, std::nanf(""), 0.0f, 0.5f));
    IHistogram* h = CreateIHistogramInst(30, -90.0f, 0.0f, 0.5f);
    ASSERT_NE(nullptr, h);
    DeleteIHistogramInst(h);
}

TEST(Histogram, ConfigureReusesItsStorage) {
    // Reserves 181 bins but sets no range, so Add fails until Configure succeeds.
    CHistogram h(1, 181);
    float level = 0;
    EXPECT_EQ(-1, h.Add(-10.0f));  // no range yet
    EXPECT_FALSE(h.Configure(-100.0f, 0.0f, 0.5f));  // 201 bins do not fit
    ASSERT_TRUE(h.Configure(-90.0f, 0.0f, 0.5f));
    EXPECT_EQ(181, h.Bins());
    for (int i = 0; i < 100; ++i) h.Add(-60.0f);
    ASSERT_EQ(0, h.GetThresholdLevel(level, 5));
    EXPECT_FLOAT_EQ(-60.0f, level);
    // A new range forgets the old values.
    ASSERT_TRUE(h.Configure(-40.0f, 0.0f, 0.5f));
    EXPECT_EQ(-1, h.GetThresholdLevel(level, 5));
    for (int i = 0; i < 100; ++i) h.Add(-60.0f);
    ASSERT_EQ(0, h.GetThresholdLevel(level, 5));
    // -60 lies under the new range and was clamped to its lowest bin.
    EXPECT_FLOAT_EQ(-40.0f, level);
    h.Unconfigure();
    EXPECT_EQ(-1, h.GetThresholdLevel(level, 5));
}

}  // namespace
