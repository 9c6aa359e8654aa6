/*
 * Turns each playback-AGC record into a ring-window mean that feeds the minute and call maxima,
 * and at each 200th frame appends two level codes: that window mean and the mean of the period
 * just ended.
 */
#include "diagnostics/metrics/AudioMetricsPlaybackOnline.h"

namespace audio_metrics {

bool CAudioMetricsPlaybackOnline::OnPlaybackAgc(const UlmarinAEPlaybackAGCMetricsOnline& r) {
    // The clear runs on the feeding thread, so a reader's request cannot collide with the update
    // of the maximum further down.
    if (m_minuteRestart.Take()) m_minuteMax.Set(-1.0);
    if (m_index < 0 || m_index >= CAudioMetricsRing::kSlots) return false;
    m_level.PushAt(m_index, r.output_power);
    // Sums in fixed point with 1e8 steps per unit: a power of 0.25 adds 25000000, and the division
    // by 1e8 at the period end undoes the scale.
    m_periodSum += static_cast<uint64_t>(static_cast<double>(r.output_power) * 1e8);
    ++m_periodFrames;
    m_index = (m_index + 1) % CAudioMetricsRing::kSlots;
    double window = m_level.Mean();
    if (++m_frame >= kPeriodFrames) {
        m_frame = 0;
        double period = m_periodFrames >= 5 ? static_cast<double>(m_periodSum) / m_periodFrames / 1e8 : 0.0;
        m_periodSum = 0;
        m_periodFrames = 0;
        const uint8_t bytes[2] = {Rms2Byte(static_cast<float>(window)), Rms2Byte(static_cast<float>(period))};
        m_samples.Append(bytes);
    }
    m_minuteMax.Max(window);
    m_callMax.Max(window);
    return true;
}

}  // namespace audio_metrics
