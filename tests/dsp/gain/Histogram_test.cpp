#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/gain/Histogram.h"

namespace {

TEST(Histogram, SizeAndWarmUp) {
    CHistogram h(30, -90.0f, 0.0f, 0.5f);
    EXPECT_EQ(181, h.Bins());
    EXPECT_EQ(3000, h.Length());
    float level = 123.0f;
    for (int i = 0; i < 299; ++i) h.Add(-60.0f);
    EXPECT_EQ(-1, h.GetThresholdLevel(level, 5));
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
    for (int i = 0; i < 3000; ++i) h.Add(-30.0f);
    float level = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(level, 1));
    EXPECT_FLOAT_EQ(-30.0f, level);
}

TEST(Histogram, PercentilesOfAMixture) {
    CHistogram h(10, -90.0f, 0.0f, 0.5f);
    for (int i = 0; i < 1000; ++i) h.Add(i % 10 == 0 ? -20.0f : -70.0f);
    float p5 = 0, p95 = 0;
    ASSERT_EQ(0, h.GetThresholdLevel(p5, 5));
    ASSERT_EQ(0, h.GetThresholdLevel(p95, 95));
    EXPECT_FLOAT_EQ(-70.0f, p5);
    EXPECT_FLOAT_EQ(-20.0f, p95);
}

TEST(Histogram, FactoryValidatesArguments) {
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
    EXPECT_FLOAT_EQ(-40.0f, level);
    h.Unconfigure();
    EXPECT_EQ(-1, h.GetThresholdLevel(level, 5));
}

}  // namespace
