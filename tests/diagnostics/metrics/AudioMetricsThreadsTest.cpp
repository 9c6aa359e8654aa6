// Real-time behaviour of the per-frame intake: nothing allocates or locks
// once warmed up, and an audio thread feeding while a control thread reads
// stays race-free (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsTestSupport.h"
#include "support/AudioThreadHarness.h"

namespace {

// One set of input records is filled once and reused for every frame, so the only heap buffer the
// frame helpers rely on is allocated when Frames is constructed, ahead of the measured scope.
struct Frames {
    std::vector<float> spectrum = std::vector<float>(512, 1e-6f);
    UlmarinAEAECMetricsOnline aec;
    UlmarinAECaptureAGCMetricsOnline agc{};
    UlmarinAEBNRMetricsOnline bnr{};
    UlmarinAEBNRPerMinMetricsOnline bnrMin{};
    UlmarinAEBeforeEncodeMetricsOnline enc{};
    UlmarinAEBeforeCaptureDagcMetricsOnline dagc{};
    UlmarinAEAfterEncodeMetricsOnline after{};
    UlmarinAECaptureNodeMetricsOnline node{};
    UlmarinAEAfterPacketSendMetricsOnline sent{};
    UlmarinAEMultiChannelPreprocessMetricsOnline mc{};
    UlmarinAEMultiMicMetricsOnline mic{};
    UlmarinAEPlaybackAGCMetricsOnline play;
    Frames() {
        aec.near_power = 0.01f;
        aec.out_power = 1e-3f;
        // Borrowed pointer into this object's own vector: resizing the vector can leave it
        // dangling, and a copied Frames would still point at the source's buffer. The bin count
        // below has to match the vector's 512 elements.
        aec.spectrum = spectrum.data();
        aec.spectrum_bins = 512;
        aec.speech_probability = 0.9f;
        enc.level = 0.003f;
        mc.figure_a = 0.5f;
        mic.mode = 1;
        play.output_power = 0.01f;
        play.speech_probability = 0.9f;
    }
};

// One 10 ms frame of every per-frame intake call, capture and playback side.
void CaptureFrame(CAudioMetrics& m, Frames& f, int i) {
    // The delay rises by one every 50 frames: frames 0 to 49 give 0, frame 50 gives 1, so the
    // intake sees both steady stretches and changes.
    f.aec.echo_delay = static_cast<uint32_t>(i / 50);
    m.SetAudioAecOnlineMetrics(&f.aec);
    m.SetAudioAecOnlinePerMinMetrics(&f.aec);
    m.SetAudioCaptureAgcOnlineMetrics(&f.agc);
    m.SetAudioBeforeCaptureDagcOnlinePerMinMetrics(&f.dagc);
    // Time comes from the frame number, not from a clock: frame 3 starts at 30 ms. Start equals
    // end, so the node reports zero duration.
    f.node.start = f.node.end = audio_metrics::SteadyTime(std::chrono::milliseconds(10 * i));
    m.SetAudioCaptureNodeOnlinePerMinMetrics(&f.node);
    m.SetAudioMultiChannelPreprocessOnlinePerMinMetrics(&f.mc);
    m.SetMultiMicOnlinePerMinMetrics(&f.mic);
    m.SetAudioSystemCaptureOnlinePerMinMetrics(0);
    m.SetMetricsInfofromCaptureTimeoutErrorCount();
    m.SetAudioLevelMetrics(1, -30.0f);
    // These calls run on even frames only, so at 10 ms a frame they arrive every 20 ms.
    if (i % 2 == 0) {
        m.SetAudioBnrOnlineMetrics(&f.bnr);
        m.SetAudioBnrOnlinePerMinMetrics(&f.bnrMin);
        m.SetAudioBeforeEncodeOnlinePerMinMetrics(&f.enc);
        m.SetAudioAfterEncodeOnlinePerMinMetrics(&f.after);
        f.sent.first = f.sent.second = f.node.start;
        m.SetAudioAfterPacketSendOnlinePerMinMetrics(&f.sent);
    }
}

void PlaybackFrame(CAudioMetrics& m, Frames& f, int i) {
    m.SetAudioPlaybackAgcOnlineMetrics(&f.play);
    m.SetAudioPlaybackAgcOnlinePerMinMetrics(&f.play);
    m.SetAudioRxSEPowerMetrics(0.1f, 0.2f);
    // The flag is true on frames 0, 7, 14 and so on, which mixes overrun and normal callbacks.
    m.SetMetricsInfofromOnPlaybackProcessOverRun(i % 7 == 0, 1.0f);
    m.SetMetricsInfofromplaybackOnNeedDataHistogramBitmask(
        audio_metrics::SteadyTime(std::chrono::milliseconds(10 * i)), 10.0f);
    m.SetMetricsInfofromAudioPlaybackProcessing(2.0f, 3.0f);
    m.SetMetricsInfofromPlaybackBufferInfo(5, 40, 10.0f);
}

}  // namespace

TEST(AudioMetricsThreads, PerFrameIntakeIsRealTimeSafe) {
    // Declared before the metrics object, so it is destroyed after it and the pointer handed over
    // stays valid throughout.
    metrics_test::FixedNarrowBand nb(1e-4f, 1e-6f);
    CAudioMetrics m(48000, &nb);
    Frames f;
    for (int i = 0; i < 10; ++i) {  // warm-up
        CaptureFrame(m, f, i);
        PlaybackFrame(m, f, i);
    }
    // Readers between the scoped frames raise restarts and minute flags, so
    // the restart paths (bandwidth estimate, histogram resets) run in scope too.
    for (int round = 0; round < 3; ++round) {
        _tagQIXAEAudioTXMQEDataMetrics tx;
        _tagQIXAEAudioRXMQEDataMetrics rx;
        m.GetAudioTXMQEDataMetrics(&tx);
        m.GetAudioRXMQEDataMetrics(&rx);
        m.NotifyMetricsOneMinuteStartFlag(true);
        // Opened after the reads and the flag call, so only intake work is measured. It closes at
        // the end of each round, which keeps the next round's reader calls outside as well.
        qix_test::AudioThreadScope scope("metrics intake");
        for (int i = 0; i < 700; ++i) {
            // Numbering continues after the ten warm-up frames: round 0 covers 10 to 709, round 1
            // starts at 710 and the last frame is 2109. Frame times therefore keep rising by 10 ms
            // across rounds.
            CaptureFrame(m, f, 10 + 700 * round + i);
            PlaybackFrame(m, f, 10 + 700 * round + i);
        }
    }
}

TEST(AudioMetricsThreads, AudioThreadFeedsWhileControlThreadReads) {
    CAudioMetrics m(48000);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // Local to the audio thread, so the metrics object and the atomic flag are all that the
        // two threads share.
        Frames f;
        for (int i = 0; i < 20000; ++i) {
            CaptureFrame(m, f, i);
            PlaybackFrame(m, f, i);
        }
        done.store(true);
    });
    int reads = 0;
    uint32_t samples = 0;
    // The second condition guarantees three reads even when the audio thread finishes before this
    // loop gets going.
    while (!done.load() || reads < 3) {
        _tagQIXAEAudioTXMQEDataMetrics tx;
        _tagQIXAEAudioRXMQEDataMetrics rx;
        tagQIXAEAudioDataMetics rec;
        m.GetAudioTXMQEDataMetrics(&tx);
        m.GetAudioRXMQEDataMetrics(&rx);
        m.GetAudioMetricsData(rec);
        m.NotifyMetricsOneMinuteStartFlag(reads % 2 == 0);
        m.SetAudioPlaybackQuomMetrics(4.0f, 1);
        samples += tx.sample_count;
        EXPECT_LE(tx.sample_count, 32u);
        EXPECT_LE(rx.sample_count, 32u);
        ++reads;
    }
    // Joining first means no further sample can be published, so the read below collects whatever
    // arrived after the loop's last read.
    audio.join();
    _tagQIXAEAudioTXMQEDataMetrics last;
    m.GetAudioProcessDataMetrics(&last);
    // 20000 capture frames publish 100 periods; every sample is read exactly once
    // unless 32 were already held (dropped), so never more than 100.
    EXPECT_LE(samples + last.sample_count, 100u);
    EXPECT_GT(samples + last.sample_count, 0u);
}
