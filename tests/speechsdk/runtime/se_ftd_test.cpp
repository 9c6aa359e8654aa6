#include "speechsdk/runtime/se_ftd.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/AudioThreadHarness.h"

namespace {

struct FtdDeleter {
    void operator()(se_ftd* f) const { se_ftd_free(f); }
};
using Ftd = std::unique_ptr<se_ftd, FtdDeleter>;

// Energy of a frame at -30 dB mean square: above the -36 dB floor.
constexpr float kLoud = 320.0f * 0.001f;
constexpr float kQuiet = 320.0f * 0.0001f;  // -40 dB: below it

int32_t Feed(se_ftd* d, int n, float level, float energy = kLoud, int a = 1, int b = 1) {
    int32_t r = 0;
    for (int i = 0; i < n; ++i) r = se_ftd_update(d, a, b, 0.0f, level, energy);
    return r;
}

TEST(SeFtdCreate, SizesFromRateAndFrameAndRefusesBadFrames) {
    const struct {
        int32_t rate, frame;
        bool ok;
        int32_t snr_len, energy_len, startup;
    } cases[] = {
        {16000, 320, true, 150, 50, 3000},
        {16000, 160, true, 300, 100, 6000},
        {16000, 0, false, 0, 0, 0},   // would divide by zero
        {16000, -320, false, 0, 0, 0},
        {100, 320, false, 0, 0, 0},   // no whole frame in a second: empty rings
    };
    for (const auto& c : cases) {
        Ftd d(se_ftd_create(c.rate, c.frame, 0));
        ASSERT_EQ(d != nullptr, c.ok) << c.rate << "/" << c.frame;
        if (!d) continue;
        EXPECT_EQ(d->snr_len, c.snr_len);
        EXPECT_EQ(d->energy_len, c.energy_len);
        EXPECT_EQ(d->startup, c.startup);
        EXPECT_FLOAT_EQ(d->energy_floor, c.frame * 0.000251188643f);
        EXPECT_EQ(d->snr_max, 15.0f);
        EXPECT_EQ(d->ref_level, 15.0f);
        EXPECT_EQ(d->ftd_result, 0);
        for (int i = 0; i < d->snr_len; ++i) ASSERT_EQ(d->snr_ring[i], 15.0f);
        for (int i = 0; i < d->energy_len; ++i) ASSERT_EQ(d->energy_ring[i], 0.0f);
    }
    se_ftd_free(nullptr);
}

TEST(SeFtdUpdate, DecidesAgainstLearntMaximumAfterStartup) {
    // (level during learning, energy, level of the test frame) -> result
    const struct {
        float learnt;
        float energy;
        float probe;
        int32_t want;
    } cases[] = {
        {20, kLoud, 7, 1},    // 13 dB below the learnt 20
        {20, kLoud, 9, 0},    // 11 dB below
        {20, kLoud, 8, 1},    // exactly 12 dB
        {20, kQuiet, 7, 0},   // quiet frames teach nothing: reference stays 15
        {20, kQuiet, 2, 1},
    };
    for (const auto& c : cases) {
        Ftd d(se_ftd_create(16000, 320, 0));
        EXPECT_EQ(Feed(d.get(), 3000, c.learnt, c.energy), 0);  // startup: never reports
        EXPECT_EQ(d->startup, 0);
        EXPECT_EQ(se_ftd_update(d.get(), 1, 1, 0.0f, c.probe, c.energy), c.want)
            << c.learnt << " " << c.energy << " " << c.probe;
        EXPECT_EQ(d->ref_level, d->snr_max);
    }
}

TEST(SeFtdUpdate, DetectionFreezesReferenceUntilLevelReturns) {
    Ftd d(se_ftd_create(16000, 320, 0));
    Feed(d.get(), 3000, 20.0f);
    EXPECT_EQ(Feed(d.get(), 400, -10.0f), 1);  // longer than the 150-frame ring
    EXPECT_EQ(d->snr_max, 20.0f);
    EXPECT_EQ(Feed(d.get(), 1, 9.0f), 0);  // within 12 dB again: cleared at once
}

TEST(SeFtdUpdate, NothingLearntWithoutBothFlagsStartupCountsActiveFrames) {
    const struct {
        int a, b;
        int32_t startup_after;
    } cases[] = {{0, 1, 2990}, {1, 0, 3000}, {0, 0, 3000}};
    for (const auto& c : cases) {
        Ftd d(se_ftd_create(16000, 320, 0));
        Feed(d.get(), 10, 40.0f, kLoud, c.a, c.b);
        EXPECT_EQ(d->startup, c.startup_after) << c.a << c.b;
        EXPECT_EQ(d->snr_max, 15.0f);
        EXPECT_EQ(d->energy_max, 0.0f);
        EXPECT_EQ(d->long_countdown, 0);
    }
}

TEST(SeFtdUpdate, RingMaximumFallsWhenItsEntryIsOverwritten) {
    Ftd d(se_ftd_create(16000, 320, 0));
    Feed(d.get(), 10, 30.0f);
    EXPECT_EQ(d->snr_max, 30.0f);
    EXPECT_EQ(d->long_max, 30.0f);  // the first long push follows the first SNR push
    Feed(d.get(), 149, 10.0f);
    EXPECT_EQ(d->snr_max, 30.0f);  // one 30 still in the 150-frame ring
    Feed(d.get(), 1, 10.0f);
    EXPECT_EQ(d->snr_max, 10.0f);
    // The long ring took snr_max at learning frames 1, 61 and 121.
    EXPECT_EQ(d->long_max, 30.0f);
    EXPECT_EQ(d->long_pos, 3);
}

TEST(SeFtdRealTime, UpdateAllocatesNothing) {
    Ftd d(se_ftd_create(16000, 320, 0));
    qix_test::AudioThreadScope rt("far-talker detector");
    Feed(d.get(), 3200, 12.0f);
}

}  // namespace
