// The in-place multi-channel down-mix and its channel vote.
#include <gtest/gtest.h>

#include <vector>

#include "capture/ArrayBase.h"
#include "moru/MrTrace.h"

namespace {

TEST(ArrayBaseTest, ReduceChannelPlusAveragesEachFrame) {
    {
        std::vector<short> d{-3, 0, 7, 8, 1, 2};
        ArrayBase a;
        a.SetData(d.data(), 12);
        a.ReduceChannelPlus(2);
        EXPECT_EQ(std::vector<short>(d.begin(), d.begin() + 3), (std::vector<short>{-1, 7, 1}));  // toward zero
    }
    {
        std::vector<float> d{0.25f, 0.75f, -1.0f, 0.5f};
        ArrayBase a;
        a.SetType(ArrayBase::kTypeFloat);
        a.SetData(d.data(), 16);
        a.ReduceChannelPlus(2);
        EXPECT_EQ(d[0], 0.5f);
        EXPECT_EQ(d[1], -0.25f);
    }
    {
        std::vector<short> d{4, 5, 6};  // fewer samples than channels: untouched
        ArrayBase a;
        a.SetData(d.data(), 6);
        a.ReduceChannelPlus(4);
        EXPECT_EQ(d, (std::vector<short>{4, 5, 6}));
        a.ReduceChannelPlus(0);  // invalid: untouched
        EXPECT_EQ(d, (std::vector<short>{4, 5, 6}));
    }
}

TEST(ArrayBaseTest, ForcedMonoWithMoreThanTwoChannelsAverages) {
    std::vector<short> d{6, 6, 6, 6, 6, 12};
    ArrayBase a;
    a.SetData(d.data(), 12);
    a.StereoToMonoByForce(6);
    EXPECT_EQ(d[0], 7);
}

// Feeds `blocks` stereo 16-bit blocks of 480 frames with the given peaks and
// returns the first output sample of each block (left = 100 + k, right = 16384).
std::vector<short> FeedStereo(ArrayBase& a, int blocks, short left, short right) {
    std::vector<short> firsts;
    for (int b = 0; b < blocks; ++b) {
        std::vector<short> d(960);
        for (int k = 0; k < 480; ++k) {
            d[2 * k] = (k % 2) ? left : static_cast<short>(-left);
            d[2 * k + 1] = (k % 2) ? right : static_cast<short>(-right);
        }
        a.SetData(d.data(), 1920);
        a.StereoToMonoByForce(2);
        firsts.push_back(d[0]);
    }
    return firsts;
}

TEST(ArrayBaseTest, FifteenLoudBlocksFixTheChannelFromTheNextBlockOn) {
    CMrScopedTraceCapture traces(2);
    ArrayBase a;
    std::vector<short> out = FeedStereo(a, 16, 100, 16384);
    for (int b = 0; b < 15; ++b) EXPECT_EQ(out[b], -100) << "block " << b;  // channel 0 kept meanwhile
    EXPECT_EQ(out[15], -16384);                                               // channel 1 from the 16th
    EXPECT_EQ(traces.Sink().Count("ArrayBase::FindCorrectChannel(), use  channel 1"), 1u);
    // Decided: the choice holds until a reset.
    EXPECT_EQ(FeedStereo(a, 1, 16384, 10).back(), -10);
    a.ResetChannelSelect();
    EXPECT_EQ(FeedStereo(a, 1, 16384, 10).back(), -16384);
}

TEST(ArrayBaseTest, SilenceBetweenLoudBlocksStartsTheCountAgain) {
    ArrayBase a;
    FeedStereo(a, 14, 100, 16384);
    FeedStereo(a, 1, 10, 10);  // neither qualifies (peak below 0.03)
    std::vector<short> out = FeedStereo(a, 15, 100, 16384);
    EXPECT_EQ(out.back(), -100);  // 15th of the new run decides, still channel 0 for it
    EXPECT_EQ(FeedStereo(a, 1, 100, 16384).back(), -16384);
}

TEST(ArrayBaseTest, ChangingTheTypeResetsTheChoiceAndTheSameTypeKeepsIt) {
    ArrayBase a;
    FeedStereo(a, 16, 100, 16384);
    a.SetType(ArrayBase::kTypeShort);
    EXPECT_EQ(a.SelectedChannel(), 1u);
    a.SetType(ArrayBase::kTypeFloat);
    EXPECT_EQ(a.SelectedChannel(), 0u);
    // Float stereo (0.5, 0.1): channel 0 wins and stays.
    std::vector<float> d(960);
    for (int k = 0; k < 480; ++k) {
        d[2 * k] = 0.5f;
        d[2 * k + 1] = 0.1f;
    }
    for (int b = 0; b < 16; ++b) {
        std::vector<float> blk = d;
        a.SetData(blk.data(), 3840);
        a.StereoToMonoByForce(2);
        EXPECT_EQ(blk[1], 0.5f);
    }
    EXPECT_EQ(a.SelectedChannel(), 0u);
}

}  // namespace
