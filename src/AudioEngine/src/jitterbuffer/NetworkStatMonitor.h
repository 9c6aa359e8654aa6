#pragma once
// Averages the caller's last network reports over a window.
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
