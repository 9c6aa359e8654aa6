#pragma once
// Detects Opus packets arriving markedly faster than real time (the catch-up
// burst after a network stall), so that the caches do not throw them away.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "jitterbuffer/NodeRecycler.h"

namespace audio_jitter_buffer {

class BurstDetector {
public:
    struct PacketGroup {
        uint32_t packetCount;
        uint32_t level;
        float burstThreshold;
    };
    struct BurstDetectionResult {
        int burstLevel;
        uint32_t burstTimestamp;
    };

    BurstDetector() = default;

    void Init(const std::vector<PacketGroup>& groups, uint32_t frameInterval);
    void Reset();
    void InsertPacket(uint32_t arrivalTime, uint32_t frameInterval);
    BurstDetectionResult GetBurstTrafficInfo();
    bool HasBurstDetected(float burstThreshold, uint32_t packetCount, uint32_t intervalMs) const;
    std::string ToStr() const;

    const std::vector<PacketGroup>& Groups() const { return m_groups; }
    size_t ArrivalCount() const { return m_arrivals.size(); }

private:
    uint32_t m_frameInterval = 20;
    BurstDetectionResult m_result{0, 0};
    std::vector<PacketGroup> m_groups;
    std::list<uint32_t, RecyclingAllocator<uint32_t>> m_arrivals;  // newest first
    uint32_t m_ulHistorySeconds = 6;
};

}  // namespace audio_jitter_buffer
