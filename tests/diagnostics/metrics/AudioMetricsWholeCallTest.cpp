// Whole-call figures and the call metrics record for a scripted call; the
// per-second rates are driven through the mock clock.
#include <gtest/gtest.h>

#include "diagnostics/metrics/AudioMetrics.h"
#include "moru/MrTime.h"

using namespace audio_metrics;

namespace {
class MockClock {
public:
    explicit MockClock(uint64_t us) { set_mock_time(us); }
    ~MockClock() { clear_mock_time(); }
};
}  // namespace

TEST(AudioMetricsWholeCall, ScriptedCallRecord) {
    MockClock clock(10 * 1000000ull);
    CAudioMetrics m(48000);
    CAudioMetricsWholeCall& call = m.WholeCall();
    // Capture packets per second 0, 50, 80, 95: buckets 0, 2, 3, 4 of (1, 45, 70, 90).
    const unsigned caps[] = {0, 50, 80, 95};
    for (unsigned v : caps) m.SetCurrentCapMetrics(v, 100);
    m.SetCurrentNetworkMetrics(25);  // bucket 2 of (1, 20, 30, 40)
    const uint32_t remote[2] = {0, 5000};
    m.SetMetricsInfofromRemoteAudioTrack(remote);  // second word: bucket 2 of (1000, 3000, 6000, 8000)
    m.SetMetricsInfofromLocalAudioTrack(nullptr);  // counts 0
    m.NotifyStartCaptureResult(0, 1, 3600000, 48000, 2);
    m.NotifyStartPlaybackResult(-5, 2, 40, 44100, 3);
    call.NotifyOpen(kObjectCapture, 0, 7, 3600000, 9);  // no cost: the record keeps 3600000
    call.NotifyOpen(kObjectPlayback, 1, 8, 25, 10);
    call.NotifyOpen(kObjectPlayback, 1, 8, 3600000, 10);  // keeps 25
    m.SetDeviceVolumeMetrics(kObjectCapture, 65535);
    m.SetDeviceVolumeMetrics(kObjectPlayback, 32768);
    m.SetAudioLevelMetrics(kObjectCapture, -45.0f);  // class 1
    m.SetAudioLevelMetrics(kObjectCapture, -5.0f);   // class 5
    call.SetShareMaxRms(-20.0f);
    call.SetTiming(0, 0xFFFFFFFFu, 12);
    unsigned mic[16] = {95, 5};
    call.SetMicLevels(mic, false);
    call.SetString(CAudioMetricsWholeCall::kCaptureDevice, "mic-1");
    call.SetFlag(CAudioMetricsWholeCall::kNewAgc, true);

    tagQIXAEAudioDataMetics rec;
    m.GetAudioMetricsData(rec);
    const float capPercent[5] = {25, 0, 25, 25, 25};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(rec.stats[kCallGroupCapture].percent[i], capPercent[i]) << i;
    EXPECT_FLOAT_EQ(rec.stats[kCallGroupNetwork].percent[2], 100.0f);
    EXPECT_FLOAT_EQ(rec.stats[kCallGroupDecodeBitrate].percent[2], 100.0f);
    EXPECT_FLOAT_EQ(rec.stats[kCallGroupCaptureEncodeBitrate].percent[0], 100.0f);
    EXPECT_EQ(rec.stats[kCallGroupCapture].latest, 100u);
    EXPECT_EQ(rec.stats[kCallGroupCapture].rate, 0u);  // the clock starts here
    EXPECT_EQ(rec.stats[kCallGroupNetwork].latest, 0u);
    EXPECT_EQ(rec.capture_start_value4, 48000u);
    EXPECT_EQ(rec.capture_start_cost, kNoCost);
    EXPECT_EQ(rec.playback_start_result, -5);
    EXPECT_EQ(rec.playback_start_cost, 40u);
    EXPECT_EQ(rec.capture_open_cost, kNoCost);
    EXPECT_EQ(rec.playback_open_cost, 25u);
    EXPECT_EQ(rec.capture_open_value4, 9);
    EXPECT_EQ(rec.capture_start_status, 2);
    EXPECT_EQ(rec.capture_volume, 100u);
    EXPECT_EQ(rec.playback_volume, 50u);
    EXPECT_FLOAT_EQ(rec.capture_levels[1], 50.0f);
    EXPECT_FLOAT_EQ(rec.capture_levels[5], 50.0f);
    EXPECT_FLOAT_EQ(rec.share_peak_rms, -20.0f);
    EXPECT_EQ(rec.capture_callback_jitter[0], 0x7fffffffu);
    EXPECT_EQ(rec.capture_callback_jitter[1], 12u);
    EXPECT_FLOAT_EQ(rec.mic_table[0][0], 0.95f);
    EXPECT_FLOAT_EQ(rec.mic_table[0][1], 0.05f);
    EXPECT_EQ(rec.mic_peak_flag[0], 1);
    EXPECT_EQ(rec.mic_peak_index[0], 0);
    EXPECT_EQ(rec.mic_peak_flag[1], 0);
    EXPECT_EQ(rec.mic_peak_index[1], -1);
    EXPECT_EQ(rec.capture_device, "mic-1");
    EXPECT_EQ(rec.new_agc, 1);
    EXPECT_EQ(rec.playback_restart_status, -1);

    // Three seconds and 300 packets later: 100 per second. The same second
    // again leaves the rate; the share peak was reset by the first read.
    m.SetCurrentCapMetrics(50, 400);
    advance_mock_time(3 * 1000000ull);
    tagQIXAEAudioDataMetics second;
    m.GetAudioMetricsData(second);
    EXPECT_EQ(second.stats[kCallGroupCapture].rate, 100u);
    EXPECT_FLOAT_EQ(second.share_peak_rms, -127.0f);
    m.SetCurrentCapMetrics(50, 700);
    m.GetAudioMetricsData(second);
    EXPECT_EQ(second.stats[kCallGroupCapture].rate, 100u);

    // The current copy recalculates nothing and keeps the share peak.
    call.SetShareMaxRms(-10.0f);
    m.SetCurrentCapMetrics(0, 700);
    tagQIXAEAudioDataMetics current;
    m.GetCurrentMetrics(current);
    EXPECT_FLOAT_EQ(current.share_peak_rms, -10.0f);
    // Six values counted at the last calculation (one in bucket 0); the seventh is not in yet.
    EXPECT_FLOAT_EQ(current.stats[kCallGroupCapture].percent[0], 100.0f / 6.0f);
    EXPECT_EQ(current.capture_device, "mic-1");
    m.GetCurrentMetrics(current);
    EXPECT_FLOAT_EQ(current.share_peak_rms, -10.0f);
}

TEST(AudioMetricsWholeCall, MaxRmsValues) {
    CAudioMetrics m(48000);
    EXPECT_EQ(m.GetAudioTxMaxRmsValue(), -1000);
    EXPECT_EQ(m.GetAudioRxMaxRmsValue(), -1000);
    UlmarinAEAECMetricsOnline aec;
    aec.near_power = 0.02f;
    UlmarinAECaptureAGCMetricsOnline agc{};
    UlmarinAEPlaybackAGCMetricsOnline play;
    play.output_power = 0.001f;
    for (int i = 0; i < 40; ++i) {
        m.SetAudioAecOnlineMetrics(&aec);
        m.SetAudioCaptureAgcOnlineMetrics(&agc);
        m.SetAudioPlaybackAgcOnlineMetrics(&play);
    }
    EXPECT_EQ(m.GetAudioTxMaxRmsValue(), -17);  // 10 log10(0.02) = -16.99
    EXPECT_EQ(m.GetAudioRxMaxRmsValue(), -30);
}
