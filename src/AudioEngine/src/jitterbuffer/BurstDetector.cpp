/*
 * Detects bursts in packet arrival times by asking, for each configured group, whether its number
 * of packets came in faster than the frame rate times a threshold. Reset works out the packet
 * counts, InsertPacket keeps the arrivals with the newest in front, and GetBurstTrafficInfo
 * measures back from the newest. A change of frame interval clears the history.
 */
#include "jitterbuffer/BurstDetector.h"

#include <sstream>

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

void BurstDetector::Init(const std::vector<PacketGroup>& groups, uint32_t frameInterval) {
    m_frameInterval = frameInterval;
    m_groups = groups;
    Reset();
    QIXAE_TRACE(2, "[AJB buffer]:" << "BurstDetector::Init " << ToStr());
}

void BurstDetector::Reset() {
    m_arrivals.clear();
    m_result = {0, 0};
    if (m_frameInterval == 0) m_frameInterval = 20;
    for (auto& g : m_groups) {
        if (g.level >= 1 && g.level <= 3) {
            // Level is the window length in seconds: level 2 with 20 ms frames and threshold 1.5
            // gives 2 * 50 * 1.5 = 150 packets.
            float n = static_cast<float>(g.level) * 1000.0f / static_cast<float>(m_frameInterval) * g.burstThreshold;
            g.packetCount = static_cast<uint32_t>(static_cast<int>(n));
        }
    }
}

void BurstDetector::InsertPacket(uint32_t arrivalTime, uint32_t frameInterval) {
    if (frameInterval != m_frameInterval) {
        m_frameInterval = frameInterval;
        Reset();
    }
    uint32_t fi = m_frameInterval ? m_frameInterval : 20;
    size_t cap = static_cast<size_t>(1000u / fi) * m_ulHistorySeconds;
    if (cap == 0) cap = 1;
    while (m_arrivals.size() >= cap) m_arrivals.pop_back();
    m_arrivals.push_front(arrivalTime);
}

BurstDetector::BurstDetectionResult BurstDetector::GetBurstTrafficInfo() {
    if (m_arrivals.empty()) return m_result;
    uint32_t a0 = m_arrivals.front();
    uint32_t best = 0;
    uint32_t when = 0;
    for (const auto& g : m_groups) {
        // Index packetCount exists only with at least packetCount + 1 arrivals, so a group waits
        // until the history is long enough.
        if (g.packetCount >= m_arrivals.size()) continue;
        auto it = m_arrivals.begin();
        std::advance(it, g.packetCount);
        uint32_t a = *it;
        if (a0 >= a && HasBurstDetected(g.burstThreshold, g.packetCount, a0 - a) && g.level > best) {
            best = g.level;
            when = a0;
        }
    }
    // A higher level replaces the result at once, another one only when over 1000 ms newer: after
    // level 3 at 5000, level 1 is ignored at 5600 and taken at 6001. Without a burst, when is 0
    // and the old result stays.
    if (static_cast<int>(best) > m_result.burstLevel ||
        static_cast<int64_t>(when) - static_cast<int64_t>(m_result.burstTimestamp) > 1000) {
        m_result = {static_cast<int>(best), when};
    }
    return m_result;
}

bool BurstDetector::HasBurstDetected(float burstThreshold, uint32_t packetCount,
                                     uint32_t intervalMs) const {
    if (intervalMs == 0) {
        QIXAE_TRACE(1, "[AJB buffer]:" << "BurstDetector::HasBurstDetected, spend interval is 0");
        return true;
    }
    if (m_frameInterval == 0) {
        QIXAE_TRACE(1, "[AJB buffer]:" << "BurstDetector::HasBurstDetected, m_frameInterval is 0");
        return false;
    }
    // Whole frames are counted before scaling. For 150 packets and threshold 1.5 at 20 ms, 1900 ms
    // gives 95 frames and 142, a burst; 2020 ms gives 101 and 151, none.
    int expected = static_cast<int>(static_cast<float>(intervalMs / m_frameInterval) * burstThreshold);
    if (expected > static_cast<int64_t>(packetCount)) return false;
    QIXAE_TRACE(4, "[AJB buffer]:" << "BurstDetector::HasBurstDetected,buffer overflow, m_frameInterval:"
                                    << m_frameInterval << ", burstThreshold:" << burstThreshold
                                    << ", actualPacketCnt:" << packetCount << ", interval:" << intervalMs
                                    << ", packetsWithBurstSpeed:" << expected);
    return true;
}

std::string BurstDetector::ToStr() const {
    std::ostringstream o;
    o << ", m_frameInterval:" << m_frameInterval << ", burstTimestamp:" << m_result.burstTimestamp
      << ", burstLevel:" << m_result.burstLevel;
    for (const auto& g : m_groups) o << ", level" << g.level << ":" << g.packetCount << " " << g.burstThreshold;
    return o.str();
}

}  // namespace audio_jitter_buffer
