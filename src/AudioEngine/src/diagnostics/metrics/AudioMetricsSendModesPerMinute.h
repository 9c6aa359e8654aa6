#pragma once
// Per-minute mode figures of the send side: the system-capture flag share,
// the multi-channel preprocessing figures and the multi-microphone mode run.
//
// Threads:
//  1. The On* calls: the thread of the stage that sends the record, per
//     frame; no allocation, no lock, no trace.
//  2. Getters: any thread. Restart (send-side reader) and
//     RestartMultiChannel (each capture publication): taken at the next record.
//
//   audio_metrics::CAudioMetricsSendModesPerMinute m;
//   m.OnMultiMic(rec);
//   uint8_t mode = m.MultiMicMode();      // 255 = none
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsSendModesPerMinute {
public:
    void OnSystemCapture(char flag);
    void OnMultiChannel(const UlmarinAEMultiChannelPreprocessMetricsOnline& r);
    void OnMultiMic(const UlmarinAEMultiMicMetricsOnline& r);
    void Restart() {
        m_systemRestart.Raise();
        m_multiChannelRestart.Raise();
        m_multiMicRestart.Raise();
    }
    bool RestartPending() const { return m_systemRestart.Pending(); }
    void RestartMultiChannel() { m_multiChannelRestart.Raise(); }

    uint32_t SystemCalls() const { return m_systemCalls.Get(); }
    uint32_t SystemZeroCalls() const { return m_systemZero.Get(); }
    uint8_t MultiChannelMode() const { return m_mcMode.Get(); }
    uint32_t MultiChannelCount() const { return m_mcCount.Get(); }
    double MultiChannelSumA() const { return m_mcSumA.Get(); }
    double MultiChannelSumB() const { return m_mcSumB.Get(); }
    uint8_t MultiMicMode() const { return m_micMode.Get(); }
    uint32_t MultiMicFrames() const { return m_micFrames.Get(); }
    uint32_t MultiMicLevelSum() const { return m_micLevelSum.Get(); }

private:
    MetricsField<uint32_t> m_systemCalls;
    MetricsField<uint32_t> m_systemZero;
    MetricsField<uint8_t> m_mcMode;
    MetricsField<uint32_t> m_mcCount;
    MetricsField<double> m_mcSumA, m_mcSumB;
    MetricsField<uint64_t> m_mcValueSum;
    MetricsField<uint8_t> m_micMode{255};
    MetricsField<uint32_t> m_micFrames;
    MetricsField<uint32_t> m_micLevelSum;
    CMetricsRestartFlag m_systemRestart;
    CMetricsRestartFlag m_multiChannelRestart;
    CMetricsRestartFlag m_multiMicRestart;
    bool m_mcFresh = true;  // feeding thread: the first record after a restart sets the mode
};

}  // namespace audio_metrics
