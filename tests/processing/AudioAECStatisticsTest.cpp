/*
 * Checks the decibel figures computed from power sums over a period of 500 frames. RefDb repeats
 * the conversion in long double, so expected values come from a separate calculation.
 * CalculateDbValues reads the sums and frame counts and writes the figures without changing its
 * inputs; ClearPeriodSums then zeroes the inputs and keeps the figures, so a period is computed
 * first and cleared second. Two low values differ in meaning: -127 is the floor for too little
 * power, -128 marks a group without frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processing/AudioAECStatistics.h"

namespace {

using ulmarin::AudioAECStatistics;

// Reference: 10 x log10(x + 1e-20) in long double, floored at -127 (NaN too).
float RefDb(long double x) {
    // The 1e-20 keeps the logarithm finite for zero power: it gives -200, which the floor then
    // raises to -127.
    long double db = 10.0L * std::log10(x + 1e-20L);
    // NaN needs its own test, because any ordered comparison with it is false and it would slip
    // past the floor.
    if (std::isnan(db) || db < -127.0L) return -127.0f;
    return static_cast<float>(db);
}

AudioAECStatistics Zeroed() {
    AudioAECStatistics s{};
    return s;
}

TEST(AudioAECStatistics, PeriodFramesAreOneFiveHundredOneAndSoOn) {
    // A period frame leaves remainder 1 when divided by 500: 501 and 1001 do, and 250001 is 500 x
    // 500 + 1. Frame 0 is not one.
    struct Case { uint32_t frame; bool period; } cases[] = {
        {0, false}, {1, true}, {2, false}, {500, false}, {501, true}, {1000, false}, {1001, true}, {250001, true}};
    for (const auto& c : cases) EXPECT_EQ(ulmarin::IsStatisticsPeriodFrame(c.frame), c.period) << c.frame;
}

TEST(AudioAECStatistics, DbFloorsAtMinus127AndSendsNanThere) {
    EXPECT_FLOAT_EQ(ulmarin::StatisticsDb(0.0), -127.0f);  // not -200
    // 1e-13 would be about -130 dB, which lies below the floor.
    EXPECT_FLOAT_EQ(ulmarin::StatisticsDb(1e-13), -127.0f);
    EXPECT_FLOAT_EQ(ulmarin::StatisticsDb(std::numeric_limits<double>::quiet_NaN()), -127.0f);
    EXPECT_FLOAT_EQ(ulmarin::StatisticsDb(-1.0), -127.0f);  // log of a negative is NaN
    EXPECT_NEAR(ulmarin::StatisticsDb(1e-3), -30.0f, 1e-5);
    EXPECT_NEAR(ulmarin::StatisticsDb(1.0), 0.0f, 1e-6);
}

// Overall figures divide by the period length 500, the conditional ones by
// their group's frame count; a group without frames gives -128 and ERLE 0.
TEST(AudioAECStatistics, CalculateDbValuesFollowsTheFormulas) {
    struct Case {
        const char* name;
        // These are sums over the period, not averages: 0.5 stands for 500 frames of 1e-3 and
        // comes out as -30 dB.
        float far, near, lin, out;
        float nearFo, linFo, outFo;
        float nearDt, linDt, outDt;
        uint16_t foFrames, dtFrames;
    } cases[] = {
        {"empty period", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"sums of 500 x 1e-3", 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0},
        {"far-end only group", 2.0f, 3.0f, 0.2f, 0.02f, 2.0f, 0.02f, 0.002f, 0, 0, 0, 200, 0},
        {"double talk group", 1.0f, 5.0f, 4.0f, 1.0f, 0, 0, 0, 4.0f, 2.0f, 0.4f, 0, 40},
        {"both groups", 7.0f, 9.0f, 3.0f, 0.5f, 6.0f, 0.6f, 0.06f, 3.0f, 1.5f, 0.3f, 300, 100},
        {"zero sums with frames", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioAECStatistics s = Zeroed();
        s.far_power_sum = c.far;
        s.near_power_sum = c.near;
        s.linear_out_power_sum = c.lin;
        s.out_power_sum = c.out;
        s.near_sum_far_only = c.nearFo;
        s.linear_out_sum_far_only = c.linFo;
        s.out_sum_far_only = c.outFo;
        s.near_sum_double_talk = c.nearDt;
        s.linear_out_sum_double_talk = c.linDt;
        s.out_sum_double_talk = c.outDt;
        s.far_only_frames = c.foFrames;
        s.double_talk_frames = c.dtFrames;
        // Adding two uint16_t values gives an int, hence the cast back.
        s.echo_frames = static_cast<uint16_t>(c.foFrames + c.dtFrames);
        // A value other than zero, so the check at the end can show that the computation leaves
        // the delay alone.
        s.delay = 7;
        ulmarin::CalculateDbValues(s);

        EXPECT_FLOAT_EQ(s.near_db, RefDb(c.near / 500.0L));
        EXPECT_FLOAT_EQ(s.linear_out_db, RefDb(c.lin / 500.0L));
        EXPECT_FLOAT_EQ(s.out_db, RefDb(c.out / 500.0L));
        EXPECT_FLOAT_EQ(s.far_db, RefDb(c.far / 500.0L));

        // The count is tested before the division. In the far-end only row, 2.0 over 200 frames is
        // 1e-2 or -20 dB and 0.02 is 1e-4 or -40 dB, which makes the linear ERLE 20. A group with
        // frames but zero sums gives -127 instead of -128.
        const float nearFo = c.foFrames ? RefDb(static_cast<long double>(c.nearFo) / c.foFrames) : -128.0f;
        const float linFo = c.foFrames ? RefDb(static_cast<long double>(c.linFo) / c.foFrames) : -128.0f;
        const float outFo = c.foFrames ? RefDb(static_cast<long double>(c.outFo) / c.foFrames) : -128.0f;
        const float nearDt = c.dtFrames ? RefDb(static_cast<long double>(c.nearDt) / c.dtFrames) : -128.0f;
        const float linDt = c.dtFrames ? RefDb(static_cast<long double>(c.linDt) / c.dtFrames) : -128.0f;
        const float outDt = c.dtFrames ? RefDb(static_cast<long double>(c.outDt) / c.dtFrames) : -128.0f;
        EXPECT_FLOAT_EQ(s.near_db_far_only, nearFo);
        EXPECT_FLOAT_EQ(s.linear_out_db_far_only, linFo);
        EXPECT_FLOAT_EQ(s.out_db_far_only, outFo);
        EXPECT_FLOAT_EQ(s.near_db_double_talk, nearDt);
        EXPECT_FLOAT_EQ(s.linear_out_db_double_talk, linDt);
        EXPECT_FLOAT_EQ(s.out_db_double_talk, outDt);
        // ERLE is a difference of two dB figures, so an empty group gives -128 - (-128) = 0. The
        // tolerance covers the rounding of both terms.
        EXPECT_NEAR(s.erle_linear_far_only, nearFo - linFo, 1e-4);
        EXPECT_NEAR(s.erle_out_far_only, nearFo - outFo, 1e-4);
        EXPECT_NEAR(s.erle_linear_double_talk, nearDt - linDt, 1e-4);
        EXPECT_NEAR(s.erle_out_double_talk, nearDt - outDt, 1e-4);
        // Nothing is cleared by the computation.
        EXPECT_EQ(s.far_only_frames, c.foFrames);
        EXPECT_EQ(s.double_talk_frames, c.dtFrames);
        EXPECT_FLOAT_EQ(s.near_power_sum, c.near);
        EXPECT_EQ(s.delay, 7);
    }
}

TEST(AudioAECStatistics, NamedFiguresOfTheEdgeCases) {
    AudioAECStatistics s = Zeroed();
    ulmarin::CalculateDbValues(s);
    EXPECT_FLOAT_EQ(s.near_db, -127.0f);
    EXPECT_FLOAT_EQ(s.near_db_far_only, -128.0f);
    EXPECT_FLOAT_EQ(s.out_db_double_talk, -128.0f);
    EXPECT_FLOAT_EQ(s.erle_linear_far_only, 0.0f);
    EXPECT_FLOAT_EQ(s.erle_out_double_talk, 0.0f);

    s.near_power_sum = s.far_power_sum = s.linear_out_power_sum = s.out_power_sum = 500 * 1e-3f;
    s.far_only_frames = 200;
    s.near_sum_far_only = 2.0f;        // 1e-2 per frame: -20 dB
    s.linear_out_sum_far_only = 0.02f;  // 1e-4: -40 dB
    s.out_sum_far_only = 0.0f;          // floor
    // The second call on the same struct must replace the earlier figures, since they depend on
    // the current sums alone.
    ulmarin::CalculateDbValues(s);
    EXPECT_NEAR(s.near_db, -30.0f, 1e-4);
    EXPECT_NEAR(s.far_db, -30.0f, 1e-4);
    EXPECT_NEAR(s.near_db_far_only, -20.0f, 1e-4);
    EXPECT_NEAR(s.linear_out_db_far_only, -40.0f, 1e-4);
    EXPECT_FLOAT_EQ(s.out_db_far_only, -127.0f);
    EXPECT_NEAR(s.erle_linear_far_only, 20.0f, 1e-4);
    // A silent output stops at the floor, so the ERLE is -20 - (-127) = 107 and stays finite.
    EXPECT_NEAR(s.erle_out_far_only, 107.0f, 1e-4);
}

TEST(AudioAECStatistics, ClearPeriodSumsKeepsDelayAndFigures) {
    AudioAECStatistics s = Zeroed();
    // The pointers refer to members of s itself, so the later loop sees what ClearPeriodSums did
    // to it.
    float* sums[] = {&s.far_power_sum,         &s.near_power_sum,           &s.linear_out_power_sum,
                     &s.out_power_sum,         &s.near_sum_far_only,        &s.linear_out_sum_far_only,
                     &s.out_sum_far_only,      &s.near_sum_double_talk,     &s.linear_out_sum_double_talk,
                     &s.out_sum_double_talk};
    for (float* p : sums) *p = 3.0f;
    s.echo_frames = 9;
    s.double_talk_frames = 4;
    s.far_only_frames = 5;
    s.delay = 12;
    // Run before the clearing so that the kept figures are not zero: 3 / 500 gives a near_db of
    // about -22.2.
    ulmarin::CalculateDbValues(s);
    // A full copy, which the clearing of s can't reach.
    const AudioAECStatistics computed = s;
    ulmarin::ClearPeriodSums(s);
    for (float* p : sums) EXPECT_EQ(*p, 0.0f);
    EXPECT_EQ(s.echo_frames, 0);
    EXPECT_EQ(s.double_talk_frames, 0);
    EXPECT_EQ(s.far_only_frames, 0);
    EXPECT_EQ(s.delay, 12);
    EXPECT_EQ(s.near_db, computed.near_db);
    EXPECT_EQ(s.out_db_double_talk, computed.out_db_double_talk);
    EXPECT_EQ(s.erle_out_far_only, computed.erle_out_far_only);
}

}  // namespace
