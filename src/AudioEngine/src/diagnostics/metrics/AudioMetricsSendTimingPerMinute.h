#pragma once
// Per-minute timing figures of the send side: the interval histograms of the
// capture node (start and end of each frame's processing) and of the packet
// sends. At each restart the feeding thread keeps their bitmasks (and the
// send histograms' centre percentiles) and resets them; the send-side reader
// reports what the previous restart kept.
//
// Threads:
//  1. OnCaptureNode: the capture I/O thread; OnAfterPacketSend: the send
//     channel's thread. Per frame; no allocation, no lock, no trace.
//  2. Getters: any thread. Restart: the send-side reader; each histogram
//     pair restarts at its next record.
//
//   audio_metrics::CAudioMetricsSendTimingPerMinute t;
//   t.OnCaptureNode(rec);
//   uint64_t mask = t.CaptureNodeMask(0);
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsSendTimingPerMinute {
public:
    void OnCaptureNode(const UlmarinAECaptureNodeMetricsOnline& r);
    void OnAfterPacketSend(const UlmarinAEAfterPacketSendMetricsOnline& r);
    void Restart() {
        m_nodeRestart.Raise();
        m_sendRestart.Raise();
    }
    // which: 0 = histogram A (first time point), 1 = B.
    uint64_t CaptureNodeMask(int which) const { return m_nodeMask[which & 1].Get(); }
    uint64_t SendMask(int which) const { return m_sendMask[which & 1].Get(); }
    // 65535 = no value.
    uint16_t SendMedian(int which) const { return m_sendMedian[which & 1].Get(); }
    uint16_t SendP95(int which) const { return m_sendP95[which & 1].Get(); }

private:
    CAudioMetricsHistogram m_node[2];
    CAudioMetricsHistogram m_send[2];
    MetricsField<uint64_t> m_nodeMask[2];
    MetricsField<uint64_t> m_sendMask[2];
    MetricsField<uint16_t> m_sendMedian[2]{MetricsField<uint16_t>(65535), MetricsField<uint16_t>(65535)};
    MetricsField<uint16_t> m_sendP95[2]{MetricsField<uint16_t>(65535), MetricsField<uint16_t>(65535)};
    CMetricsRestartFlag m_nodeRestart;
    CMetricsRestartFlag m_sendRestart;
};

}  // namespace audio_metrics
