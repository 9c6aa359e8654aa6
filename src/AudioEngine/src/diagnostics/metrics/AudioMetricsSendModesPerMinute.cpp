/*
 * Keeps three independent groups of send-side figures, each cleared by its own flag at that
 * group's next record, so one stage's thread does not clear fields that another is feeding.
 */
#include "diagnostics/metrics/AudioMetricsSendModesPerMinute.h"

namespace audio_metrics {

void CAudioMetricsSendModesPerMinute::OnSystemCapture(char flag) {
    if (m_systemRestart.Take()) {
        m_systemCalls.Set(0);
        m_systemZero.Set(0);
    }
    m_systemCalls.Add(1);
    if (flag == 0) m_systemZero.Add(1);
}

void CAudioMetricsSendModesPerMinute::OnMultiChannel(const UlmarinAEMultiChannelPreprocessMetricsOnline& r) {
    if (m_multiChannelRestart.Take()) {
        m_mcMode.Set(0);
        m_mcCount.Set(0);
        m_mcSumA.Set(0);
        m_mcSumB.Set(0);
        m_mcValueSum.Set(0);
        m_mcFresh = true;
    }
    // The first record sets the mode as it is; later non-zero modes set it to 1, and zeros leave
    // it. Modes 0, 2, 0 end as 1, while a lone 2 stays 2.
    if (m_mcFresh) {
        m_mcMode.Set(r.mode);
        m_mcFresh = false;
    } else if (r.mode != 0) {
        m_mcMode.Set(1);
    }
    if (r.figure_a > 0.0f || r.figure_b > 0.0f) {
        m_mcSumA.Add(r.figure_a);
        m_mcSumB.Add(r.figure_b);
        m_mcCount.Add(1);
    }
    m_mcValueSum.Add(r.value);
}

void CAudioMetricsSendModesPerMinute::OnMultiMic(const UlmarinAEMultiMicMetricsOnline& r) {
    bool restart = m_multiMicRestart.Take();
    // A changed mode starts a new run that includes this record: modes 1, 1, 2 leave mode 2 with
    // one frame.
    if (restart || r.mode == 255 || r.mode != m_micMode.Get()) {
        m_micFrames.Set(0);
        m_micLevelSum.Set(0);
        m_micMode.Set(r.mode);
        if (r.mode == 255) return;  // leaves the run empty
    }
    m_micFrames.Add(1);
    m_micLevelSum.Add(r.level);
}

}  // namespace audio_metrics
