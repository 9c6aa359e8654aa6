#pragma once
// Detects Opus packets arriving markedly faster than real time (the catch-up
// burst after a network stall), so that the caches do not throw them away.
//
// Rules:
//  1. Owned by one packet cache and used under its owner's lock (the jitter
//     buffer's): Init at construction, InsertPacket on the input road,
//     GetBurstTrafficInfo on either road.
//  2. Arrival times are ms ticks; frameInterval is ms (20 for Opus). The
//     arrival list recycles its nodes (NodeRecycler), so steady input does
//     not allocate; ToStr allocates (traces only).
//
//   BurstDetector d;
//   d.Init({{0, 1, 2.0f}, {0, 2, 1.6f}, {0, 3, 1.6f}}, 20);  // level, seconds, rate factor
//   d.InsertPacket(nowMs, 20);
//   BurstDetector::BurstDetectionResult r = d.GetBurstTrafficInfo();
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

    // The arrival list's nodes for 3 s of 10 ms packets and a burst beyond
    // (kPrimedArrivals) are made here, not as packets come (which may be on
    // the render thread).
    static constexpr unsigned kPrimedArrivals = 512;
    BurstDetector() {
        for (unsigned i = 0; i < kPrimedArrivals; ++i) m_arrivals.push_back(0);
        m_arrivals.clear();
    }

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
