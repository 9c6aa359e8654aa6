/*
 * Tallies capture and playback figures minute by minute. The engine raises one flag per group; the
 * group's next call takes it, publishes and clears the running tallies (the buffer histogram only
 * when ms is above 0), then counts itself into the new minute. Fill reads published fields, except
 * the buffer value and range, which are live.
 */
#include "diagnostics/metrics/AudioMetricsMinuteFigures.h"

namespace audio_metrics {

void CAudioMetricsMinuteFigures::NotifyMinuteStart(bool start) {
    for (std::atomic<bool>& f : m_flags) f.store(start, std::memory_order_release);
}

// The relaxed load spares the usual call a read-modify-write. The exchange clears the flag as it
// reads it, so one raise gives one rollover, and two raises before the next call also give one.
bool CAudioMetricsMinuteFigures::TakeFlag(Flag f) {
    if (!m_flags[f].load(std::memory_order_relaxed)) return false;
    return m_flags[f].exchange(false, std::memory_order_acq_rel);
}

void CAudioMetricsMinuteFigures::OnCaptureTimeout() {
    if (TakeFlag(kTimeout)) {
        m_pubTimeouts.Set(m_timeouts);
        m_timeouts = 0;
    }
    // After 3 timeouts and a new minute, the next timeout publishes 3 and leaves 1 here.
    ++m_timeouts;
}

void CAudioMetricsMinuteFigures::OnPlaybackOverrun(bool overrun, float ms) {
    if (TakeFlag(kOverrun)) {
        m_pubOverruns.Set(m_overruns);
        m_pubOverrunMs.Set(m_overrunMs);
        m_overruns = 0;
        m_overrunMs = 0;
    }
    // The flag is taken above even when overrun is false, so a call without an overrun still
    // closes the minute.
    if (overrun) {
        ++m_overruns;
        m_overrunMs += ms;
    }
}

void CAudioMetricsMinuteFigures::OnNeedData(SteadyTime t, float value) {
    if (TakeFlag(kNeedData)) {
        m_pubNeedMask[0].Set(m_needValue.BitMask());
        m_pubNeedMask[1].Set(m_needDeviation.BitMask());
        m_needValue.Reset();
        m_needDeviation.Reset();
    }
    m_needValue.Add(value);
    m_needDeviation.AddDeviation(t, value);
}

bool CAudioMetricsMinuteFigures::OnPlaybackProcessing(float a, float b) {
    if (TakeFlag(kProcessing)) {
        m_pubProcessMask.Set(m_processA.BitMask());
        m_pubProcessP95[0].Set(m_processA.Percentile95());
        m_pubProcessP95[1].Set(m_processB.Percentile95());
        m_processA.Reset();
        m_processB.Reset();
    }
    m_processA.Add(a);
    m_processB.Add(b);
    return true;
}

void CAudioMetricsMinuteFigures::OnPlaybackBuffer(unsigned value, unsigned size, float ms) {
    if (TakeFlag(kBuffer)) {
        if (ms > 0) {
            m_pubBufferMask.Set(m_buffer.BitMask());
            m_pubBufferP95.Set(m_buffer.Percentile95());
            m_buffer.Reset();
        }
        m_bufferRangeSet = false;
        m_bufferMin.Set(0);
        m_bufferMax.Set(0);
    }
    m_bufferValue.Set(value);
    if (size != 0) {
        // The reset leaves the minimum at 0, which no size could undercut, so the first non-zero
        // size sets both ends. Sizes 480, 0, 960 give 480 and 960.
        if (!m_bufferRangeSet || size < m_bufferMin.Get()) m_bufferMin.Set(size);
        if (!m_bufferRangeSet || size > m_bufferMax.Get()) m_bufferMax.Set(size);
        m_bufferRangeSet = true;
    }
    if (ms > 0) m_buffer.Add(ms);
}

void CAudioMetricsMinuteFigures::Fill(tagQIXAEAudioDataMetics& rec) const {
    rec.capture_timeout_count = m_pubTimeouts.Get();
    rec.overrun_count = m_pubOverruns.Get();
    rec.overrun_time = m_pubOverrunMs.Get();
    rec.callback_value_mask = m_pubNeedMask[0].Get();
    rec.callback_interval_mask = m_pubNeedMask[1].Get();
    rec.processing_mask = m_pubProcessMask.Get();
    rec.processing_p95[0] = m_pubProcessP95[0].Get();
    rec.processing_p95[1] = m_pubProcessP95[1].Get();
    rec.buffer_mask = m_pubBufferMask.Get();
    rec.buffer_p95 = m_pubBufferP95.Get();
    rec.playback_buffer_value = m_bufferValue.Get();
    rec.playback_buffer_min = m_bufferMin.Get();
    rec.playback_buffer_max = m_bufferMax.Get();
}

}  // namespace audio_metrics
