#pragma once
// Playback-side online figures of the metrics store: the 20-frame window of
// the playback-AGC output level, its 200-frame (2 s) period mean, the two
// receive-side sample arrays they feed, and the per-minute and whole-call
// maxima of the window mean.
//
// Threads:
//  1. OnPlaybackAgc: the playback I/O thread, once per 10 ms frame; no
//     allocation, no lock, no trace.
//  2. Drain and the maxima: any thread (the receive-side reader).
//  3. RestartMinute: the receive-side reader; taken at the next frame.
//
// Ownership: the record stays the caller's.
//
//   audio_metrics::CAudioMetricsPlaybackOnline play;
//   play.OnPlaybackAgc(record);                 // playback thread
//   uint8_t arrays[2][32]; uint32_t n = play.Drain(arrays);
#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsPlaybackOnline {
public:
    static constexpr int kPeriodFrames = 200;

    // False when the window index is out of range.
    bool OnPlaybackAgc(const UlmarinAEPlaybackAGCMetricsOnline& r);
    // arrays[0]: window means, arrays[1]: period means (32 bytes each).
    uint32_t Drain(uint8_t (*arrays)[32]) { return m_samples.Drain(arrays); }
    uint32_t Held() const { return m_samples.Held(); }
    // Largest window mean since the last RestartMinute / in the call (-1 = none).
    double MinuteMax() const { return m_minuteRestart.Pending() ? -1.0 : m_minuteMax.Get(); }
    double CallMax() const { return m_callMax.Get(); }
    void RestartMinute() { m_minuteRestart.Raise(); }

private:
    int m_index = 0;
    int m_frame = 0;
    CAudioMetricsRing m_level;
    uint64_t m_periodSum = 0;
    uint32_t m_periodFrames = 0;
    CMetricsSampleArrays<2> m_samples;
    MetricsField<double> m_minuteMax{-1.0};
    MetricsField<double> m_callMax{-1.0};
    CMetricsRestartFlag m_minuteRestart;
};

}  // namespace audio_metrics
