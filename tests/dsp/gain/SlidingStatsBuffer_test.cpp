/*
 * Checks the sliding window statistics against values recomputed from scratch after each push.
 * Pushing into a full ring evicts the oldest value, and the sum, the extremes and the sorted lag
 * windows must follow that change. The tests that read max and min pass true as Init's second
 * argument, and those that read sum pass true as its third.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/gain/SlidingStatsBuffer.h"

namespace {

TEST(SlidingStatsBuffer, PushEvictAndRunningSum) {
    SlidingStatsBuffer<float> w;
    ASSERT_TRUE(w.Init(4, true, true));
    EXPECT_TRUE(w.Push(1.5f));
    // head is the oldest entry and tail the newest; head stays at 0 until the ring is full and a
    // push has to evict.
    EXPECT_EQ(0, w.head);
    EXPECT_EQ(0, w.tail);
    EXPECT_FLOAT_EQ(1.5f, w.sum);
    w.Push(2.0f);
    EXPECT_EQ(0, w.head);
    EXPECT_EQ(1, w.tail);
    w.Push(3.0f);
    w.Push(4.0f);
    EXPECT_EQ(1, w.full);
    EXPECT_FLOAT_EQ(10.5f, w.sum);
    EXPECT_FLOAT_EQ(4.0f, w.max);
    w.Push(0.5f);  // evicts 1.5
    EXPECT_EQ(1, w.head);
    EXPECT_FLOAT_EQ(9.5f, w.sum);
    w.Push(0.25f);  // evicts 2.0
    w.Push(0.25f);  // evicts 3.0
    w.Push(0.25f);  // evicts 4.0, the maximum: recomputed over the ring
    EXPECT_FLOAT_EQ(0.5f, w.max);
    EXPECT_FLOAT_EQ(0.25f, w.min);  // the zero-filled slots left one by one
}

TEST(SlidingStatsBuffer, IntegerFlagsCountTheLastN) {
    SlidingStatsBuffer<int32_t> w;
    w.Init(50, false, true);
    std::vector<int> pushed;
    for (int i = 0; i < 333; ++i) {
        // The flags repeat 1, 0, 0, 1, 0, so a full window of 50 holds 20 ones.
        const int f = (i * 7 % 5) < 2 ? 1 : 0;
        pushed.push_back(f);
        w.Push(f);
        int expect = 0;
        for (int k = std::max(0, i - 49); k <= i; ++k) expect += pushed[k];
        ASSERT_EQ(expect, w.sum) << i;
    }
}

TEST(SlidingStatsBuffer, FloatSumDoesNotDrift) {
    SlidingStatsBuffer<float> w;
    w.Init(500, false, true);
    unsigned s = 7;
    std::vector<float> ring(500, 0.0f);
    // The ring wraps 4000 times. A sum kept by adding and subtracting rounds on each push, and
    // those errors must stay below 1e-3 in total.
    for (int i = 0; i < 2000000; ++i) {
        s = s * 1664525u + 1013904223u;
        const float v = (s >> 8) / 16777216.0f * 0.01f;
        ring[i % 500] = v;
        w.Push(v);
    }
    double truth = 0.0;
    for (float v : ring) truth += v;
    EXPECT_NEAR(truth, w.sum, 1e-3);
}

// The sorted sub-window is always the sorted multiset of its lag range.
TEST(SlidingStatsBuffer, SortedWindowMatchesItsLagRange) {
    SlidingStatsBuffer<float> w;
    w.Init(40, false, false);
    // Lag 0 is the newest value and both ends are included: lags 5 to 20 make 16 entries, of which
    // the largest 4 are averaged.
    ASSERT_TRUE(w.ConfigureWindow(0, 5, 20, 4));
    ASSERT_TRUE(w.ConfigureWindow(1, 0, 30, 3));
    unsigned s = 99;
    std::vector<float> pushed;
    for (int i = 0; i < 500; ++i) {
        s = s * 1664525u + 1013904223u;
        // Only 97 distinct values occur, so duplicates are common and an eviction must remove just
        // one copy. Multiples of 0.125 are exact in float, which allows the strict comparison.
        const float v = static_cast<float>((s >> 16) % 97) * 0.125f;
        pushed.push_back(v);
        w.Push(v);
        for (int which = 0; which < 2; ++which) {
            const auto& win = w.window[which];
            std::vector<float> expect;
            for (int lag = win.startLag; lag <= win.endLag; ++lag) {
                const int idx = static_cast<int>(pushed.size()) - 1 - lag;
                expect.push_back(idx >= 0 ? pushed[idx] : 0.0f);
            }
            std::sort(expect.begin(), expect.end());
            std::vector<float> got(win.sorted, win.sorted + win.count);
            ASSERT_EQ(expect, got) << "push " << i << " window " << which;
            double top = 0.0;
            for (int k = win.count - win.topCount; k < win.count; ++k) top += expect[k];
            ASSERT_NEAR(top / win.topCount, w.TopMean(which), 1e-9);
        }
    }
}

TEST(SlidingStatsBuffer, ConstantInputFillsTheWindowAndResetDisablesIt) {
    SlidingStatsBuffer<float> w;
    w.Init(300, false, false);
    w.ConfigureWindow(0, 50, 100, 5);
    // 101 pushes are needed: after 100, lag 100 would still be a zero from the initial fill.
    for (int i = 0; i <= 100; ++i) w.Push(2.5f);
    for (int k = 0; k < w.window[0].count; ++k) EXPECT_FLOAT_EQ(2.5f, w.window[0].sorted[k]);
    w.Reset();
    // Reset drops the window's configuration along with the data, so TopMean stays 0 even after a
    // new push.
    EXPECT_EQ(-1, w.window[0].count);
    EXPECT_EQ(-1, w.head);
    w.Push(9.0f);
    EXPECT_DOUBLE_EQ(0.0, w.TopMean(0));
}

}  // namespace
