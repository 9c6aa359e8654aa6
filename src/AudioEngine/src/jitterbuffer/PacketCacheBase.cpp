/*
 * Holds what both packet caches need whatever their map type: drop counting, the overflow
 * threshold, DTX recognition and text output. The shared trimming asks GetOverflowThreshold for
 * its limit, which a recent burst can lift above m_maxDelayMS for a while. On insertion the
 * timestamp cache first writes m_seqTimestampHistory and then asks IsOpusDTXPacket, which compares
 * the packet with its neighbour there.
 */
#include "jitterbuffer/PacketCacheBase.h"

#include <cstdlib>

namespace audio_jitter_buffer {

// Sequences 100, 101, 102, 105 give "[ 100:102 105:105 ]"; an empty list gives "[ ]".
std::string PacketsString(const std::vector<CQixAERTPSample*>& samples) {
    std::string out = "[";
    SequenceRuns runs;
    auto emit = [&out](uint16_t first, uint16_t last) {
        out += ' ';
        out += std::to_string(first);
        out += ':';
        out += std::to_string(last);
    };
    for (const CQixAERTPSample* s : samples)
        if (s) runs.Add(s->m_usRTPSequence, emit);
    // Add emits a run only when the next one opens, so the last run would be missing without this
    // call.
    runs.Finish(emit);
    out += " ]";
    return out;
}

std::string PacketCacheBase::PacketsToString() const {
    char buf[4096];
    CMrTextFormator f(buf, sizeof buf);
    WritePackets(f);
    return std::string(buf, static_cast<std::size_t>(f.tell()));
}

PacketCacheBase::PacketCacheBase(uint32_t frameMs, uint32_t samplesPerMs, uint32_t maxDelayMs,
                                 PacketStat* stat, PacketCacheMode mode, uint32_t burstFrameInterval,
                                 uint32_t historySeconds, uint32_t burstHoldMs)
    : m_ulFrameMs(frameMs), m_ulSamplesPerMs(samplesPerMs), m_maxDelayMS(maxDelayMs),
      m_pPacketStat(stat), m_mode(mode), m_ulBurstHoldMs(burstHoldMs) {
    (void)burstFrameInterval;
    (void)historySeconds;
    // First node chunks now, not on the render thread's first insert.
    m_seqTimestampHistory.emplace(0, 0);
    m_seqTimestampHistory.clear();
}

PacketCacheBase::~PacketCacheBase() = default;

// Raises the total and one reason together, so callers pass only the reason's member pointer.
void PacketCacheBase::CountDrop(uint64_t PacketStat::*reason, uint64_t n) {
    if (!m_pPacketStat) return;
    m_pPacketStat->JitterBufferLost += n;
    m_pPacketStat->*reason += n;
}

// The second test treats a burst time of 0 (0 - 1 wraps to the maximum) and one later than now as
// expired. With burstTime 1000 and holdMs 8000, 9000 is still inside the hold and 9001 is not.
bool PacketCacheBase::IsBurstExpired(uint32_t now, uint32_t burstTime, uint32_t holdMs) {
    return now - burstTime > holdMs || burstTime - 1u >= now;
}

float PacketCacheBase::BurstResultToMultiple(uint32_t now, BurstDetector::BurstDetectionResult r) const {
    if (!(r.burstTimestamp >= 1 && r.burstTimestamp <= now)) return 1.0f;
    switch (r.burstLevel) {
        case 1: return 1.4f;
        case 2: return 1.5f;
        case 3: return 1.6f;
        default: return 1.0f;
    }
}

// The multiple stretches both the hold and the threshold. At burst level 2 with m_maxDelayMS 2500
// and a hold of 8000 ms, the threshold is 3750 ms for 12000 ms after the burst.
int PacketCacheBase::GetOverflowThreshold(uint32_t now) {
    BurstDetector::BurstDetectionResult r = m_burstDetector.GetBurstTrafficInfo();
    float multiple = BurstResultToMultiple(now, r);
    uint32_t hold = static_cast<uint32_t>(static_cast<int>(static_cast<float>(m_ulBurstHoldMs) * multiple));
    if (IsBurstExpired(now, r.burstTimestamp, hold)) {
        QIXAE_TRACE(4, "[AJB buffer]:" << "GetOverflowThreshold, recover to normal overflow threshold:"
                                       << m_maxDelayMS << ", burstTime:" << m_ulLastBurstTime);
        return static_cast<int>(m_maxDelayMS);
    }
    int t = static_cast<int>(multiple * static_cast<float>(m_maxDelayMS));
    // The result is not allowed below m_maxDelayMS, and only real raises reach the counter.
    if (t <= static_cast<int>(m_maxDelayMS)) return static_cast<int>(m_maxDelayMS);
    ++m_ulRaisedThresholdCount;
    // Traces a burst once, when it is newer or stronger than the last one noted, not on every
    // query.
    if (r.burstLevel > m_nLastBurstLevel || r.burstTimestamp > m_ulLastBurstTime) {
        QIXAE_TRACE(4, "[AJB buffer]:" << "GetOverflowThreshold, overflowThreshold:" << t
                                       << ", deltaSinceBurst:" << (now - r.burstTimestamp)
                                       << ", burstTime:" << r.burstTimestamp << ", burstLevel:" << r.burstLevel);
        m_nLastBurstLevel = r.burstLevel;
        m_ulLastBurstTime = r.burstTimestamp;
    }
    return t;
}

// Expects q to be in the history already; if it is absent or has no lower neighbour, only the
// one-byte rule can give true.
bool PacketCacheBase::IsOpusDTXPacket(uint16_t q, uint32_t t, uint32_t dataLen, uint8_t payloadType) {
    if (payloadType != 101 || m_seqTimestampHistory.empty()) return false;
    if (dataLen == 1) return true;
    auto it = m_seqTimestampHistory.find(q);
    if (it == m_seqTimestampHistory.end() || it == m_seqTimestampHistory.begin()) return false;
    auto prev = std::prev(it);
    uint16_t p = prev->first;
    uint32_t tp = prev->second;
    int gap = SequenceDistance(q, p);
    int delta = 0;
    // A zero clock rate leaves delta at 0, which avoids the division and matches no DTX pattern.
    if (static_cast<int64_t>(m_ulSamplesPerMs) * 1000 > 0)
        delta = TimestampDiff(t, tp) / static_cast<int>(m_ulSamplesPerMs);
    // With 20 ms frames, consecutive packets 400 or 420 ms apart are DTX, as are packets three
    // numbers and 1200 ms apart.
    bool dtx = (gap >= 2 && static_cast<int64_t>(delta) >= 400LL * gap) ||
               (gap >= 1 && gap <= 2 &&
                (delta == 400 || static_cast<int64_t>(delta) == 400 + static_cast<int64_t>(m_ulFrameMs)));
    if (delta >= 100 && !dtx) {
        QIXAE_TRACE(4, "[AJB buffer]:" << "PacketCacheByTimestamp::InsertPacket error, seq:" << p << ",rtpSeq:" << q
                                       << ",ts:" << tp << ",pidTS:" << t << ", deltaMS:" << delta);
    }
    return dtx;
}

}  // namespace audio_jitter_buffer
