/*
 * Folds the canceller records of a minute into running sums that other code reads through the
 * getters. OnAec first carries out a pending restart, then stores the latest values, counts the
 * frame and passes the record to EchoEvent and StableRun. Those two compare it with the mode and
 * delay kept from earlier records, which a restart leaves in place.
 */
#include "diagnostics/metrics/AudioMetricsAecPerMinute.h"

#include <algorithm>

#include "diagnostics/metrics/AudioMetricsBandwidth.h"

namespace audio_metrics {

void CAudioMetricsAecPerMinute::RestartNow() {
    // Has to run before the spectrum and its frame count are cleared, since the estimate divides
    // the summed powers by that count.
    m_bandwidth.Set(m_spectrumFrames >= 500
                        ? CalculateBandwidth(m_spectrum, m_spectrumFrames, kSpectrumBins, m_rate.Get())
                        : kNoBandwidth);
    std::fill(m_spectrum, m_spectrum + kSpectrumBins, 0.0f);
    m_spectrumFrames = 0;
    m_stableValue.Set(kNoStableValue);
    m_stableMean.Set(0);
    m_stableFrames = 0;
    m_stableSum = 0;
    for (StateSums& s : m_state) {
        s.frames.Set(0);
        s.count48.Set(0);
        for (int i = 0; i < 4; ++i) {
            s.level[i].Set(0);
            s.event[i].Set(0);
        }
    }
    m_stateOneFrames.Set(0);
    m_events.Set(0);
    m_allFrames.Set(0);
    m_nearSum.Set(0);
    m_fillSum.Set(0);
    m_maxCausal.Set(INT32_MIN);
}

void CAudioMetricsAecPerMinute::OnAec(const UlmarinAEAECMetricsOnline& r) {
    if (m_restart.Take()) RestartNow();
    m_bypass.Set(r.capture_muted != 0);
    m_speechProbability.Set(r.speech_probability);
    m_cancellerType.Set(r.canceller_type);
    m_mode.Set(r.echo_mode);
    // Past the limit the sums stand still until a restart, while the latest values above keep
    // following the records.
    if (m_allFrames.Get() >= kMaxFramesPerMinute) return;
    m_allFrames.Add(1);
    m_maxCausal.Max(r.causal_delay);
    m_nearSum.Add(r.near_power);
    bool doubleTalk = r.double_talk_state == 2;
    StateSums& s = m_state[doubleTalk ? 1 : 0];
    s.frames.Add(1);
    s.level[kNear].Add(r.near_power);
    s.level[kLinear].Add(r.linear_out_power);
    s.level[kOut].Add(r.out_power);
    s.level[kFar].Add(r.delayed_far_power);
    s.count48.Add(static_cast<uint32_t>(r.echo_value));
    if (r.double_talk_state == 1) m_stateOneFrames.Add(1);
    m_fillSum.Add(r.reference_fill);
    // EchoEvent compares against the mode of an earlier record, so m_previousMode is updated only
    // after it; StableRun expects m_maxCausal to include this frame already.
    EchoEvent(r, s);
    StableRun(r);
    if (r.spectrum != nullptr && r.spectrum_bins == static_cast<uint32_t>(kSpectrumBins) &&
        r.out_power > 3.1622778e-5f) {
        for (int k = 0; k < kSpectrumBins; ++k) m_spectrum[k] += r.spectrum[k];
        ++m_spectrumFrames;
    }
    m_previousMode = r.echo_mode;
}

void CAudioMetricsAecPerMinute::EchoEvent(const UlmarinAEAECMetricsOnline& r, StateSums& s) {
    bool bypass = r.capture_muted != 0;
    bool echo = r.far_active != 0;
    bool event = false;
    if (!bypass) {
        if (r.echo_mode == 0) event = echo && r.speech == 0;
        if (r.echo_mode == 3) event = echo;
    }
    if (event) m_events.Add(1);
    bool take = (m_previousMode != 0 && r.echo_mode == 3) || (m_previousMode == 0 && r.speech_probability < 0.5f);
    if (echo && !bypass && take) {
        s.event[kFar].Add(r.delayed_far_power);
        s.event[kNear].Add(r.near_power);
        s.event[kOut].Add(r.out_power);
        s.event[kLinear].Add(r.linear_out_power);
    }
}

void CAudioMetricsAecPerMinute::StableRun(const UlmarinAEAECMetricsOnline& r) {
    bool same = m_hasPrevious && r.echo_delay == m_previousValue60;
    m_previousValue60 = r.echo_delay;
    m_hasPrevious = true;
    if (!same || r.delay_confidence == 0) {
        m_stableFrames = 0;
        m_stableSum = 0;
        return;
    }
    // The first record of a new delay is not counted: 40, 40, 40, 40 publishes at the fourth
    // record, and confidences 10, 20, 30 on the last three give a mean of 20.
    ++m_stableFrames;
    m_stableSum += r.delay_confidence;
    if (m_stableFrames < 3) return;
    // Once a causal delay of 1 or more was seen since the restart, frames below 1 leave the
    // published value as it is.
    if (r.causal_delay < 1 && m_maxCausal.Get() >= 1) return;
    m_stableValue.Set(static_cast<uint8_t>(r.echo_delay & 0xFF));
    m_stableMean.Set(static_cast<uint32_t>(m_stableSum / m_stableFrames));
}

}  // namespace audio_metrics
