/*
 * Compares the speech statistics of a 500-frame period with formulas worked out in double
 * precision. CalculateDbValues turns sums and counters into levels, percentages and seconds
 * without clearing them, and ClearPeriodSums then resets the sums for the next period, so the two
 * are called in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processing/AudioDAGCStatistics.h"

namespace {

using ulmarin::AudioDAGCStatistics;

// Reference in double: max(-127, 10 x log10(sum / k + 1e-20)); NaN -> -127.
float RefSpeechDb(double sum, double k) {
    // The 1e-20 keeps the logarithm finite: zero power gives -200 dB, which the next line lifts to
    // -127. NaN needs its own test there, as it compares false with everything.
    double db = 10.0 * std::log10(sum / k + 1e-20);
    if (std::isnan(db) || db < -127.0) return -127.0f;
    return static_cast<float>(db);
}

TEST(AudioDAGCStatistics, CalculateDbValuesFollowsTheFormulas) {
    // In the half-period case 250 frames of 0.01 give -20 dB in and -10 dB out; 250 and 100 of 500
    // frames are 50 % and 20 %, and a run of 123 frames lasts 1.23 s.
    struct Case {
        const char* name;
        float inSum, outSum;
        uint16_t speech, farTalk;
        uint32_t longest;
    } cases[] = {
        {"no speech", 5.0f, 5.0f, 0, 0, 0},
        {"half a period of speech", 250 * 1e-2f, 250 * 1e-1f, 250, 100, 123},
        {"full period", 500 * 0.5f, 500 * 2.0f, 500, 500, 500},
        {"speech of zero power", 0.0f, 0.0f, 10, 0, 10},
        {"one frame", 1e-6f, 4e-6f, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDAGCStatistics s{};
        s.speech_input_power_sum = c.inSum;
        s.speech_output_power_sum = c.outSum;
        s.speech_frames = c.speech;
        s.far_talk_frames = c.farTalk;
        s.longest_speech_run = c.longest;
        s.speech_run = 3;
        ulmarin::CalculateDbValues(s);
        if (c.speech == 0) {
            // Without speech frames there is nothing to divide by. The result is -128, one below
            // the floor of measured speech, so the two cases stay distinct.
            EXPECT_FLOAT_EQ(s.speech_input_db, -128.0f);
            EXPECT_FLOAT_EQ(s.speech_output_db, -128.0f);
        } else {
            // Single precision in the code: a few ulps from the double reference.
            EXPECT_NEAR(s.speech_input_db, RefSpeechDb(c.inSum, c.speech), 1e-4);
            EXPECT_NEAR(s.speech_output_db, RefSpeechDb(c.outSum, c.speech), 1e-4);
        }
        EXPECT_NEAR(s.near_talk_percentage, c.speech * 100.0 / 500.0, 1e-4);
        EXPECT_NEAR(s.far_talk_percentage, c.farTalk * 100.0 / 500.0, 1e-4);
        EXPECT_NEAR(s.longest_speech_duration_s, c.longest * 0.010, 1e-6);
        EXPECT_EQ(s.speech_frames, c.speech);  // nothing cleared
    }
}

TEST(AudioDAGCStatistics, NamedFiguresOfTheEdgeCases) {
    AudioDAGCStatistics s{};
    s.speech_frames = 250;
    s.longest_speech_run = 123;
    s.speech_input_power_sum = 250 * 1e-2f;  // -20 dB per frame
    // A NaN sum ends at the floor of -127 instead of spreading into the reported level.
    s.speech_output_power_sum = std::numeric_limits<float>::quiet_NaN();
    ulmarin::CalculateDbValues(s);
    EXPECT_FLOAT_EQ(s.near_talk_percentage, 50.0f);
    EXPECT_FLOAT_EQ(s.longest_speech_duration_s, 1.23f);
    EXPECT_NEAR(s.speech_input_db, -20.0f, 1e-4);
    EXPECT_FLOAT_EQ(s.speech_output_db, -127.0f);
}

TEST(AudioDAGCStatistics, ClearPeriodSumsKeepsTheCurrentRun) {
    AudioDAGCStatistics s{};
    s.speech_input_power_sum = 1.0f;
    s.speech_output_power_sum = 2.0f;
    s.instant_gain_db = 6.0f;
    s.speech_frames = 30;
    s.far_talk_frames = 20;
    s.speech_run = 17;
    s.longest_speech_run = 25;
    s.speech_flag = 1;
    ulmarin::CalculateDbValues(s);
    const float inDb = s.speech_input_db;
    ulmarin::ClearPeriodSums(s);
    EXPECT_EQ(s.speech_input_power_sum, 0.0f);
    EXPECT_EQ(s.speech_output_power_sum, 0.0f);
    EXPECT_EQ(s.instant_gain_db, 0.0f);
    EXPECT_EQ(s.speech_frames, 0);
    EXPECT_EQ(s.far_talk_frames, 0);
    EXPECT_EQ(s.longest_speech_run, 0u);
    // The current run survives, so speech that crosses the period's edge keeps its length. The
    // longest run starts again from zero, and the computed levels stay readable.
    EXPECT_EQ(s.speech_run, 17u);
    EXPECT_EQ(s.speech_flag, 1);
    EXPECT_EQ(s.speech_input_db, inDb);
}

}  // namespace
