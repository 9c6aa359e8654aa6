#include "speechsdk/runtime/se_vad_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace {

std::vector<float> Block(double mean_square_db) {
    // A constant block has its mean square in every sample.
    return std::vector<float>(kSeVadAgcBlock, static_cast<float>(std::pow(10.0, mean_square_db / 20.0)));
}

TEST(SeVadAgcInit, KeepsASetTargetElseMinusTwelve) {
    const struct {
        float before;
        float after;
    } cases[] = {{0.0f, -12.0f}, {-20.0f, -20.0f}, {std::numeric_limits<float>::quiet_NaN(), -12.0f}};
    for (const auto& c : cases) {
        se_vad_agc st{7.0f, 3, c.before};
        se_vad_agc_init(&st);
        EXPECT_EQ(st.gain_db, 0.0f);
        EXPECT_EQ(st.fast_blocks, 300);
        EXPECT_EQ(st.target_db, c.after);
    }
}

// One step of the recurrence from a given state: (gain, fast blocks, block
// level) -> new gain in dB; desired = target - level, at most 50.
TEST(SeVadAgcUpdate, RatesCapAndOvershootBound) {
    const struct {
        float gain_db;
        int32_t fast;
        double level_db;  // block mean square, dB (-200: silence)
        double want_db;
    } cases[] = {
        {0.0f, 300, -200.0, 0.0 + 0.009950167 * 50.0},       // silence: desired capped at 50, fast rate
        {0.0f, 0, -200.0, 0.0009995002 * 50.0},              // slow rate once the fast blocks are spent
        {10.0f, 5, -30.0, 10.0 + 0.009950167 * (18.0 - 10.0)},  // desired -12 + 30 = 18
        {1.0f, 5, -10.0, 1.0 + 0.63212055 * (-2.0 - 1.0)},     // louder: 63 % of the gap at once
        {30.0f, 5, -20.0, 8.0 + 2.0},                       // ... but not more than 2 dB above desired 8
        {50.0f, 0, -52.0, 42.0},                            // desired 40: never more than 2 dB above
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const auto& c = cases[k];
        se_vad_agc st{c.gain_db, c.fast, -12.0f};
        const auto b = c.level_db < -150 ? std::vector<float>(kSeVadAgcBlock, 0.0f) : Block(c.level_db);
        float gains[kSeVadAgcBlock];
        se_vad_agc_update(gains, &st, b.data());
        EXPECT_NEAR(st.gain_db, c.want_db, 2e-3) << "case " << k;
        EXPECT_EQ(st.fast_blocks, c.fast > 0 ? c.fast - 1 : 0);
        for (float g : gains) EXPECT_FLOAT_EQ(g, static_cast<float>(std::pow(10.0, st.gain_db / 20.0)));
    }
}

TEST(SeVadAgcUpdate, SilenceClimbsFastThenSlowAndNeverPassesCapPlusTwo) {
    se_vad_agc st{};
    se_vad_agc_init(&st);
    const std::vector<float> zero(kSeVadAgcBlock, 0.0f);
    float gains[kSeVadAgcBlock];
    double ref = 0.0;
    for (int n = 0; n < 2000; ++n) {
        se_vad_agc_update(gains, &st, zero.data());
        ref += (n < 300 ? 1.0 - std::exp(-0.01) : 1.0 - std::exp(-0.001)) * (50.0 - ref);
        ASSERT_NEAR(st.gain_db, ref, 1e-3) << n;
        ASSERT_LE(st.gain_db, 52.0f);
    }
    // A NaN block counts as silence rather than poisoning the gain.
    std::vector<float> bad(kSeVadAgcBlock, std::numeric_limits<float>::quiet_NaN());
    se_vad_agc_update(gains, &st, bad.data());
    EXPECT_TRUE(std::isfinite(st.gain_db));
}

TEST(SeVadAgcRealTime, UpdateAllocatesNothing) {
    se_vad_agc st{};
    se_vad_agc_init(&st);
    const auto b = Block(-40.0);
    float gains[kSeVadAgcBlock];
    {
        qix_test::AudioThreadScope rt("VAD input gain");
        for (int n = 0; n < 5000; ++n) se_vad_agc_update(gains, &st, b.data());
    }
    EXPECT_NEAR(st.gain_db, -12.0 + 40.0, 0.05);  // the block brought to the target
}

}  // namespace
