#pragma once
// The playback and capture figures of the whole-call record that follow the
// engine's metrics minute: capture timeouts, playback overruns, the
// need-data callback histograms, the playback processing histograms and the
// playback buffer figures. Each restarts at its first call after the engine
// raises the new-minute flags, publishing the minute that ended.
//
// Threads:
//  1. The On* calls: the capture or playback I/O thread that reports them,
//     per callback or frame; no allocation, no lock, no trace.
//  2. NotifyMinuteStart: the engine thread. Fill: status threads.
//
//   audio_metrics::CAudioMetricsMinuteFigures m;
//   m.NotifyMinuteStart(true);                  // engine, once a minute
//   m.OnPlaybackProcessing(2.5f, 3.0f);         // ms, playback thread
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsCallRecord.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsMinuteFigures {
public:
    // Sets (true) or clears all five new-minute flags.
    void NotifyMinuteStart(bool start);
    void OnCaptureTimeout();
    void OnPlaybackOverrun(bool overrun, float ms);
    // value: ms; t: the callback's time point.
    void OnNeedData(SteadyTime t, float value);
    bool OnPlaybackProcessing(float a, float b);
    void OnPlaybackBuffer(unsigned value, unsigned size, float ms);
    // The published figures (and the buffer value / range) into the record.
    void Fill(tagQIXAEAudioDataMetics& rec) const;

private:
    enum Flag { kTimeout, kOverrun, kNeedData, kProcessing, kBuffer, kFlagCount };
    bool TakeFlag(Flag f);

    std::atomic<bool> m_flags[kFlagCount] = {};
    uint32_t m_timeouts = 0;
    uint32_t m_overruns = 0;
    float m_overrunMs = 0;
    CAudioMetricsHistogram m_needValue;
    CAudioMetricsHistogram m_needDeviation;
    CAudioMetricsHistogram m_processA;
    CAudioMetricsHistogram m_processB;
    CAudioMetricsHistogram m_buffer;

    MetricsField<uint32_t> m_pubTimeouts;
    MetricsField<uint32_t> m_pubOverruns;
    MetricsField<float> m_pubOverrunMs;
    MetricsField<uint64_t> m_pubNeedMask[2];
    MetricsField<uint64_t> m_pubProcessMask;
    MetricsField<uint16_t> m_pubProcessP95[2]{MetricsField<uint16_t>(65535), MetricsField<uint16_t>(65535)};
    MetricsField<uint64_t> m_pubBufferMask;
    MetricsField<uint16_t> m_pubBufferP95{65535};
    MetricsField<uint32_t> m_bufferValue;
    MetricsField<uint32_t> m_bufferMin;
    MetricsField<uint32_t> m_bufferMax;
    bool m_bufferRangeSet = false;
};

}  // namespace audio_metrics
