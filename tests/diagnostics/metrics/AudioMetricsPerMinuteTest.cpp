// Per-minute figures across the minute boundary (a read, then the feeding
// thread's next frame), the bandwidth estimate, speech runs and the MOS list.
#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsBandwidth.h"
#include "diagnostics/metrics/AudioMetricsTestSupport.h"

using namespace audio_metrics;
using namespace metrics_test;

namespace {
// Mean -50 dB up to bin 99, -70 dB from bin 100 (over `frames` frames).
std::vector<float> StepSpectrum(int frames) {
    std::vector<float> s(512);
    // The estimate takes a spectrum summed over frames. With 10 frames the low bins hold 1e-4,
    // which averages back to 1e-5, or -50 dB.
    for (int k = 0; k < 512; ++k) s[k] = static_cast<float>((k < 100 ? 1e-5 : 1e-7) * frames);
    return s;
}
}  // namespace

// The bin width 46.875 Hz is 24000 / 512. At a 16 kHz rate the band ends at 8000 Hz, and 8000 /
// 46.875 = 170.7 leaves 170 whole bins. Bad input (no frames, no bins, a null spectrum, a rate
// below 8000) gives kNoBandwidth, which differs from a real result of 0.
TEST(AudioMetricsBandwidth, Cases) {
    std::vector<float> spectrum = StepSpectrum(10);
    std::vector<float> flat(512, 10 * 1e-5f);  // never falls to -60 dB
    struct Case {
        const float* s;
        int frames, bins;
        unsigned rate;
        uint32_t hz;
    } cases[] = {
        {spectrum.data(), 10, 512, 16000, 4710},          // floor((101 - 0.5) x 46.875)
        {flat.data(), 10, 512, 16000, 7968},          // 170 usable bins: floor(170 x 46.875)
        {flat.data(), 10, 512, 48000, 24000},
        {flat.data(), 10, 512, 96000, 48000},         // rate above 48 kHz: no read past bin 511
        {spectrum.data(), 10, 512, 7999, kNoBandwidth},
        {spectrum.data(), 0, 512, 16000, kNoBandwidth},
        {nullptr, 10, 512, 16000, kNoBandwidth},
        {spectrum.data(), 10, 0, 16000, kNoBandwidth},
        {spectrum.data(), 10, 2, 8000, 0},                // usable below one bin
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalculateBandwidth(c.s, c.frames, c.bins, c.rate), c.hz) << c.rate << " " << c.bins;
    }
}

// A minute needs 500 frames for an estimate, so 499 gives none. The estimate is made when the next
// minute's first frame restarts the figures, so it shows up one read late.
TEST(AudioMetricsPerMinute, BandwidthMadeAtTheRestartAndReportedNextMinute) {
    struct Case {
        int frames;
        uint32_t hz;
    } cases[] = {{499, kNoBandwidth}, {500, 4710}};
    for (const Case& c : cases) {
        CAudioMetrics m(48000);
        m.NotifyStartCaptureResult(0, 0, 20, 16000, 0);  // capture at 16 kHz
        std::vector<float> frame(512);
        for (int k = 0; k < 512; ++k) frame[k] = k < 100 ? 1e-5f : 1e-7f;
        UlmarinAEAECMetricsOnline r;
        // The record only points at the spectrum, so frame has to stay alive while r is being fed.
        r.spectrum = frame.data();
        r.spectrum_bins = 512;
        r.out_power = 1e-4f;
        for (int i = 0; i < c.frames; ++i) m.SetAudioAecOnlinePerMinMetrics(&r);
        _tagQIXAEAudioTXMQEDataMetrics first;
        ASSERT_TRUE(m.GetAudioProcessDataPerMinMetrics(&first));
        EXPECT_EQ(first.bandwidth_hz, kNoBandwidth);
        // This frame is also what lets the second read succeed: a minute without AEC frames makes
        // the read return false.
        m.SetAudioAecOnlinePerMinMetrics(&r);  // the next minute's first frame restarts
        _tagQIXAEAudioTXMQEDataMetrics second;
        ASSERT_TRUE(m.GetAudioProcessDataPerMinMetrics(&second));
        EXPECT_EQ(second.bandwidth_hz, c.hz) << c.frames;
    }
}

// A run counts once it reaches nine frames, and then with all of them: 9 gives 9, not 1. Shorter
// runs add nothing.
TEST(AudioMetricsPerMinute, SpeechRunNeedsNineFrames) {
    struct Case {
        int frames;
        uint32_t total;
    } cases[] = {{8, 0}, {9, 9}, {30, 30}};
    for (const Case& c : cases) {
        CMetricsSpeechRun run;
        for (int i = 0; i < c.frames; ++i) run.Step(true, 1.0, 2.0);
        // Read while the run is still open, so a long enough run must count before it ends.
        EXPECT_EQ(run.TotalFrames(), c.total) << "in progress " << c.frames;
        run.Step(false, 0.0);
        // Ending the run must not add its frames a second time, so the total has to match the one
        // read before the end.
        EXPECT_EQ(run.TotalFrames(), c.total) << "ended " << c.frames;
        // Index 1 picks the second value given to Step, 2.0 per frame: 30 frames give 60, and the
        // dropped run of 8 gives 0.
        EXPECT_DOUBLE_EQ(run.TotalSum(1), 2.0 * c.total);
    }
}

// The list holds twelve scores. Both the thirteenth score and a read empty it, and an empty list
// reports a median of 0.
TEST(AudioMetricsPerMinute, MosListAndReceiveRestart) {
    CAudioMetrics m(48000);
    for (int i = 0; i < 13; ++i) m.SetAudioPlaybackQuomMetrics(4.0f, 20000);
    _tagQIXAEAudioRXMQEDataMetrics rx;
    m.GetAudioRXMQEDataMetrics(&rx);
    EXPECT_EQ(rx.mos_median, 0.0f);  // the 13th value emptied the list

    // A score of 0.9 does not enter the list, so the median below rests on 3.0 alone.
    m.SetAudioPlaybackQuomMetrics(0.9f, 1);
    m.SetAudioPlaybackQuomMetrics(3.0f, 1);
    m.GetAudioRXMQEDataMetrics(&rx);
    EXPECT_EQ(rx.mos_median, 3.0f);
    m.GetAudioRXMQEDataMetrics(&rx);
    EXPECT_EQ(rx.mos_median, 0.0f);  // emptied by the read
}

// Speech time is frames / 25, limited to 240: 7000 / 25 = 280 becomes 240, and 2000 / 25 = 80.
// With 500 frames there is too little speech and it stays 0.
TEST(AudioMetricsPerMinute, BeforeEncodeSpeechTimeAndBypass) {
    struct Case {
        int frames;
        bool bypass;
        uint8_t speechTime;
    } cases[] = {{7000, false, 240}, {2000, false, 80}, {500, false, 0}, {7000, true, 0}};
    for (const Case& c : cases) {
        CAudioMetrics m(48000);
        UlmarinAEAECMetricsOnline aec;
        aec.speech_probability = 0.9f;
        aec.capture_muted = c.bypass ? 1 : 0;
        // Fed before the encoder frames because it carries the mute flag that decides whether they
        // count. It also gives the minute the AEC frame the read needs.
        m.SetAudioAecOnlinePerMinMetrics(&aec);
        UlmarinAEBeforeEncodeMetricsOnline enc{};
        enc.level = 0.01f;
        for (int i = 0; i < c.frames; ++i) m.SetAudioBeforeEncodeOnlinePerMinMetrics(&enc);
        _tagQIXAEAudioTXMQEDataMetrics tx;
        ASSERT_TRUE(m.GetAudioProcessDataPerMinMetrics(&tx));
        EXPECT_EQ(tx.speech_time, c.speechTime) << c.frames << (c.bypass ? " bypass" : "");
        // 255 is the value for a maximum that was never set, so muted frames must leave it
        // untouched.
        EXPECT_EQ(tx.max_encode_power, c.bypass ? 255 : PowerByte(0.01)) << c.frames;
    }
}

// The flag itself publishes nothing. Each setter notices it on its own next call, publishes the
// ended minute and then starts the new one with the event it was called for.
TEST(AudioMetricsPerMinute, NewMinuteFlagsPublishTheEndedMinute) {
    CAudioMetrics m(48000);
    for (int i = 0; i < 3; ++i) m.SetMetricsInfofromCaptureTimeoutErrorCount();
    m.SetMetricsInfofromOnPlaybackProcessOverRun(true, 2.5f);
    // A call with false adds neither to the count nor to the time, so 9.0 must be missing from the
    // sum 2.5 + 1.5 = 4.0.
    m.SetMetricsInfofromOnPlaybackProcessOverRun(false, 9.0f);
    m.SetMetricsInfofromOnPlaybackProcessOverRun(true, 1.5f);
    m.SetMetricsInfofromPlaybackBufferInfo(7, 40, 0.0f);
    m.SetMetricsInfofromPlaybackBufferInfo(8, 20, 0.0f);
    tagQIXAEAudioDataMetics before;
    m.GetAudioMetricsData(before);
    EXPECT_EQ(before.capture_timeout_count, 0u);  // nothing published yet
    // The buffer range is readable during the running minute, unlike the timeout count.
    EXPECT_EQ(before.playback_buffer_min, 20u);
    EXPECT_EQ(before.playback_buffer_max, 40u);

    m.NotifyMetricsOneMinuteStartFlag(true);
    // Publishes the three earlier timeouts and counts itself as the first of the new minute.
    m.SetMetricsInfofromCaptureTimeoutErrorCount();
    m.SetMetricsInfofromOnPlaybackProcessOverRun(false, 0.0f);
    m.SetMetricsInfofromPlaybackBufferInfo(9, 30, 0.0f);
    tagQIXAEAudioDataMetics after;
    m.GetAudioMetricsData(after);
    EXPECT_EQ(after.capture_timeout_count, 3u);
    EXPECT_EQ(after.overrun_count, 2u);
    EXPECT_FLOAT_EQ(after.overrun_time, 4.0f);
    EXPECT_EQ(after.playback_buffer_value, 9u);
    // Both limits are 30 because the new minute starts from its own first value and forgets 20 and
    // 40.
    EXPECT_EQ(after.playback_buffer_min, 30u);
    EXPECT_EQ(after.playback_buffer_max, 30u);
    EXPECT_EQ(after.buffer_p95, 65535);  // below 1000 samples

    // Each flag is taken once: the next calls count into the new minute.
    m.SetMetricsInfofromCaptureTimeoutErrorCount();
    m.NotifyMetricsOneMinuteStartFlag(true);
    m.SetMetricsInfofromCaptureTimeoutErrorCount();
    m.GetAudioMetricsData(after);
    // The two are the call that took the first flag and the one after it. The call that takes the
    // second flag publishes them and already belongs to the third minute.
    EXPECT_EQ(after.capture_timeout_count, 2u);
}
