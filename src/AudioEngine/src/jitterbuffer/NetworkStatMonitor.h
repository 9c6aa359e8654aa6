#pragma once
// Averages the caller's last network reports over a window of reports.
//
// Rules:
//  1. Owned by the jitter buffer and used under its lock: Update on the input
//     road, Get from queries. A copy is a snapshot (the buffer hands out
//     copies).
//  2. Update ignores a report not newer than the last (reportTimeMs, ms), a
//     send loss above 1.0 or not a number, and a round trip above 2000 ms.
//     Get answers only with a full window and a report from the last 5 s
//     (nowMs, ms tick).
//
//   NetworkStatMonitor m(10);  // reports averaged, 1..
//   m.Update(report);
//   QIXAENetworkStat avg;
//   if (m.Get(avg, nowMs)) ...
#include <cstdint>
#include <vector>

#include "jitterbuffer/QixRtpMediaData.h"

class NetworkStatMonitor {
public:
    explicit NetworkStatMonitor(uint32_t window = 10);
    virtual ~NetworkStatMonitor();

    void Update(QIXAENetworkStat stat);
    bool Get(QIXAENetworkStat& out, uint32_t nowMs) const;
    uint64_t Count() const { return m_count; }

private:
    std::vector<QIXAENetworkStat> m_window;
    uint32_t m_uWindow;
    uint64_t m_count = 0;
    uint32_t m_ulLastReportTime = 0;
};
