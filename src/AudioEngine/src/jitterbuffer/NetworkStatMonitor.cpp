/*
 * Keeps accepted network reports in a ring and answers queries with their mean. Both methods rely
 * on the running count, which picks the slot to overwrite and tells when the ring is full.
 */
#include "jitterbuffer/NetworkStatMonitor.h"

#include "foundation/AeTrace.h"

// A window of 0 becomes 1, so the modulo and the divisions by it stay defined.
NetworkStatMonitor::NetworkStatMonitor(uint32_t window)
    : m_window(window ? window : 1, QIXAENetworkStat{}), m_uWindow(window ? window : 1) {}

NetworkStatMonitor::~NetworkStatMonitor() = default;

void NetworkStatMonitor::Update(QIXAENetworkStat stat) {
    if (stat.reportTimeMs <= m_ulLastReportTime) return;
    // Also refuses NaN losses, which compare false with everything.
    if (!(stat.txH2HLoss <= 1.0f)) return;
    if (stat.rttMs > 2000) return;
    // Set only after the checks, so a refused report does not keep the average fresh.
    m_ulLastReportTime = stat.reportTimeMs;
    // With a window of 10 and a count of 12, slot 2 is overwritten.
    QIXAENetworkStat& e = m_window[m_count % m_uWindow];
    e.txH2HLoss = stat.txH2HLoss;
    e.rxH2HLoss = stat.rxH2HLoss;
    e.rttMs = stat.rttMs;
    e.byRtxEnable = stat.byRtxEnable;
    ++m_count;
    QIXAE_TRACE(3, "NetworkStatMonitor::Update()," << "m_count:" << static_cast<unsigned long long>(m_count)
                       << ", txH2HLoss:" << stat.txH2HLoss << ", rxH2HLoss:" << stat.rxH2HLoss << ", rttMs:"
                       << stat.rttMs << ", rtxEnable:" << static_cast<unsigned>(stat.byRtxEnable));
}

bool NetworkStatMonitor::Get(QIXAENetworkStat& out, uint32_t nowMs) const {
    if (m_count < m_uWindow) return false;
    // The subtraction is unsigned, so a report time later than nowMs gives a huge age and fails
    // too.
    if (nowMs - m_ulLastReportTime > 4999) return false;
    double tx = 0, rx = 0;
    int64_t rtt = 0;
    for (const auto& e : m_window) {
        tx += e.txH2HLoss;
        rx += e.rxH2HLoss;
        rtt += e.rttMs;
    }
    out.txH2HLoss = static_cast<float>(tx / m_uWindow);
    out.rxH2HLoss = static_cast<float>(rx / m_uWindow);
    out.rttMs = static_cast<int32_t>(rtt / static_cast<int64_t>(m_uWindow));
    out.byFlag = m_window[0].byFlag;
    out.byRtxEnable = m_window[0].byRtxEnable;
    out.reportTimeMs = m_ulLastReportTime;
    return true;
}
