/*
 * Collects intervals into two histogram pairs. When a restart is waiting, the feeding call first
 * publishes the finished histograms through fields that readers can load, then resets them, so the
 * arriving record opens the new minute.
 */
#include "diagnostics/metrics/AudioMetricsSendTimingPerMinute.h"

namespace audio_metrics {

void CAudioMetricsSendTimingPerMinute::OnCaptureNode(const UlmarinAECaptureNodeMetricsOnline& r) {
    if (m_nodeRestart.Take()) {
        for (int i = 0; i < 2; ++i) {
            m_nodeMask[i].Set(m_node[i].BitMask());
            m_node[i].Reset();
        }
    }
    m_node[0].AddInterval(r.start, true);
    m_node[1].AddInterval(r.end, true);
}

void CAudioMetricsSendTimingPerMinute::OnAfterPacketSend(const UlmarinAEAfterPacketSendMetricsOnline& r) {
    if (m_sendRestart.Take()) {
        for (int i = 0; i < 2; ++i) {
            m_sendMask[i].Set(m_send[i].BitMask());
            // Preset to the no-value mark, which stands unless CentrePercentiles overwrites it.
            uint16_t median = 65535;
            uint16_t p95 = 65535;
            m_send[i].CentrePercentiles(median, p95);
            m_sendMedian[i].Set(median);
            m_sendP95[i].Set(p95);
            m_send[i].Reset();
        }
    }
    bool continued = r.continued != 0;
    m_send[0].AddInterval(r.first, continued);
    m_send[1].AddInterval(r.second, continued);
}

}  // namespace audio_metrics
