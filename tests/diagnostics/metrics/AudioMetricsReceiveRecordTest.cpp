// The receive-side quality record of a scripted minute, byte for byte, with
// the expected fields worked out from the field rules; the short-minute rules.
#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsTestSupport.h"

using namespace metrics_test;

namespace {

UlmarinAEPlaybackAGCMetricsOnline PlaybackFrame() {
    UlmarinAEPlaybackAGCMetricsOnline r;
    r.output_power = 0.01f;
    r.output_power_copy = 0.01f;
    r.input_power = 0.02f;
    // 0.875 is exact in binary, so summing it over the frames adds no rounding error. The record
    // keeps 87, with the fraction of 87.5 cut off.
    r.speech_probability = 0.875f;
    r.field1_sum = 10;
    // Together with field1_sum this gives the ratio 10000 / 2000 = 5 after 1000 frames.
    r.field1_nonzero_frames = 2;
    r.field2_max = 9;
    r.field2_sum = 8;
    r.field3_sum = 4;
    r.field4_sum = 3;
    r.field5_sum = 1;
    r.field6_sum = 6;
    r.field6_max = 7;
    r.field6_nonzero_frames = 2;
    return r;
}

// Feeds the same frame to the 200-frame period figures and to the per-minute figures, which are
// separate inputs of one record. A failed ASSERT leaves only this helper; the calling test goes
// on.
void RunPlayback(CAudioMetrics& m, int frames) {
    UlmarinAEPlaybackAGCMetricsOnline r = PlaybackFrame();
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(m.SetAudioPlaybackAgcOnlineMetrics(&r));
        ASSERT_TRUE(m.SetAudioPlaybackAgcOnlinePerMinMetrics(&r));
    }
}

}  // namespace

TEST(AudioMetricsReceiveRecord, ScriptedMinuteByteForByte) {
    CAudioMetrics m(48000);
    QixAEChannelMetricsInfo first;  // the first report after a read only restarts the figures
    // This count is not subtracted from the next report: (2975 - 1000) / 50 + 0.5 would give 40,
    // not the expected 60.
    first.play_counts[0] = 1000;
    m.SetMetricsInfofromPlaybackChannel(&first);
    QixAEChannelMetricsInfo report;
    // 2975 and 2974 sit on either side of a rounding edge: 59.5 + 0.5 reaches 60, while 59.48 +
    // 0.5 is cut to 59. The 9000 below would give 180 and tests the limit of 60.
    report.play_counts[0] = 2975;
    report.play_counts[1] = 2974;
    report.play_counts[2] = 9000;
    report.play_denominator = 10;
    report.play_numerator = 4;
    // One more than 32 bits can hold. The record must saturate at 0x7FFFFFFF; plain truncation
    // would give 0.
    report.play_peak = 0x100000000ull;
    report.play_sum_a = 7;
    report.play_sum_b = 8;
    m.SetMetricsInfofromPlaybackChannel(&report);
    RunPlayback(m, 1000);
    m.SetAudioRxSEPowerMetrics(0.1f, 0.001f);
    // 0.9 is dropped, which leaves 3, 4 and 5 with median and mean both 4.
    const float mos[] = {4.0f, 3.0f, 0.9f, 5.0f};
    for (float v : mos) m.SetAudioPlaybackQuomMetrics(v, 3);

    _tagQIXAEAudioRXMQEDataMetrics rx;
    ASSERT_TRUE(m.GetAudioRXMQEDataMetrics(&rx));

    // Starts with the default values, so a field not set below is expected to keep its default.
    _tagQIXAEAudioRXMQEDataMetrics w;
    w.sample_count = 5;  // 1000 frames: five 200-frame publications
    for (int k = 0; k < 5; ++k) w.window_level[k] = w.period_level[k] = LevelByte(0.01);
    w.speech_time = 40;  // 1000 / 25
    w.speech_level = LevelByte(0.01);
    w.speech_input_level = LevelByte(0.02);
    w.speech_probability = 87;
    w.short_runs = 0;
    w.max_window_level = LevelByte(0.01, 1e-12);
    w.mean_level = LevelByte(0.01);
    w.max_input_power = PowerByte(0.02);
    w.max_power_a = PowerByte(0.1);
    w.max_power_b = PowerByte(0.001);
    w.word4_ratio = 5;  // 10000 / 2000
    w.word8_sum = 4000;
    w.max24 = 9;
    w.word7_ratio = 2;
    w.word9_10_sums[0] = 3000;
    w.word9_10_sums[1] = 1000;
    w.max48 = 7;
    w.word11_ratio = 3;
    w.channel_counts[0] = 60;  // 2975 / 50 + 0.5 = 60
    w.channel_counts[1] = 59;
    w.channel_counts[2] = 60;  // limited
    w.channel_counts[3] = 0;
    w.channel_ratio = 0.4f;
    w.channel_peak = 0x7FFFFFFF;
    w.channel_sums[0] = 7;
    w.channel_sums[1] = 8;
    w.mos_median = 4.0f;
    double mean = 4.0;
    // The deviations from the mean are 0, 1 and 1, so this is sqrt(2 / 3) / 4, about 0.204.
    w.mos_dispersion = static_cast<float>(std::sqrt((0.0 + 1.0 + 1.0) / 3.0) / (mean + 1e-10));
    EXPECT_NEAR(rx.mos_dispersion, w.mos_dispersion, 1e-6);
    EXPECT_NEAR(rx.channel_ratio, w.channel_ratio, 1e-6);
    // Already checked within a tolerance, so the store's own bits are taken over to keep rounding
    // out of the byte comparison.
    w.mos_dispersion = rx.mos_dispersion;
    w.channel_ratio = rx.channel_ratio;
    int diff = FirstDifference(rx, w);
    EXPECT_EQ(diff, -1) << "first differing offset " << diff;

    // The read restarted everything: an empty minute reads the defaults, and
    // the next playback report only restarts the channel figures.
    m.SetMetricsInfofromPlaybackChannel(&report);
    _tagQIXAEAudioRXMQEDataMetrics next;
    m.GetAudioRXMQEDataMetrics(&next);
    EXPECT_EQ(FirstDifference(next, _tagQIXAEAudioRXMQEDataMetrics()), -1);
}

// The mean level appears with fewer frames than the maxima: 10 frames are enough for it, while the
// maxima are still at 255 and are written in the 21-frame case.
TEST(AudioMetricsReceiveRecord, ShortMinutes) {
    struct Case {
        int frames;
        bool levels;   // 100, 102..104 written
        bool meanSet;  // 101 written
    } cases[] = {{0, false, false}, {10, false, true}, {21, true, true}};
    for (const Case& c : cases) {
        CAudioMetrics m(48000);
        // A read without a record, made before the first frame. Its result is not checked; the
        // call must return and the figures counted afterwards must come out as usual.
        m.GetAudioRXMQEDataMetrics(nullptr);
        RunPlayback(m, c.frames);
        _tagQIXAEAudioRXMQEDataMetrics rx;
        m.GetAudioRXMQEDataMetrics(&rx);
        EXPECT_EQ(rx.max_window_level, c.levels ? LevelByte(0.01, 1e-12) : 255) << c.frames;
        EXPECT_EQ(rx.max_input_power, c.levels ? PowerByte(0.02) : 255) << c.frames;
        // Once written, zero energy gives PowerByte(0.0), which is a different statement from 255
        // for not written.
        EXPECT_EQ(rx.max_power_a, c.levels ? PowerByte(0.0) : 255) << c.frames;  // no energy reported
        EXPECT_EQ(rx.mean_level, c.meanSet ? LevelByte(0.01) : 255) << c.frames;
        // Below 501 frames the speech figures keep their "none" values.
        EXPECT_EQ(rx.speech_level, 255);
        EXPECT_EQ(rx.speech_time, 0);
    }
}
