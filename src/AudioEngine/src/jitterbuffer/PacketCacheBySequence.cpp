#include "jitterbuffer/PacketCacheBySequence.h"

#include <atomic>

namespace audio_jitter_buffer {

namespace {
std::atomic<uint32_t> g_overflowNoticeBySequence{0};
}

PacketCacheBySequence::PacketCacheBySequence(uint32_t frameMs, uint32_t samplesPerMs, uint32_t maxDelayMs,
                                             PacketStat* stat, PacketCacheMode mode,
                                             uint32_t burstFrameInterval, uint32_t historySeconds,
                                             uint32_t burstHoldMs)
    : PacketCacheBase(frameMs, samplesPerMs, maxDelayMs, stat, mode, burstFrameInterval, historySeconds,
                      burstHoldMs) {}

PacketCacheBySequence::~PacketCacheBySequence() {
    uint16_t last = 0;
    Reset(last);
}

void PacketCacheBySequence::InsertPacket(CQixAERTPSample* sample, uint32_t samplesPerMs, uint32_t) {
    if (!sample || sample->m_ulDurationMs == 0 || samplesPerMs == 0 || m_ulSamplesPerMs == 0) {
        CQixAERTPSample::Release(sample);
        return;
    }
    if (sample->m_ucPayloadType == 101) m_burstDetector.InsertPacket(GetCurrentMs(), 20);
    m_ulFrameMs = sample->m_ulDurationMs;
    m_ulSamplesPerMs = samplesPerMs;
    for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
        if (it->second && it->second->m_ulRTPTimestamp == sample->m_ulRTPTimestamp) {
            CQixAERTPSample::Release(it->second);
            m_packets.erase(it);
            break;
        }
    }
    auto found = m_packets.find(sample->m_ulSampleSequence);
    if (found != m_packets.end()) {
        CQixAERTPSample::Release(sample);
        return;
    }
    m_packets.emplace(sample->m_ulSampleSequence, sample);
    QIXAE_TRACE(4, "[AJB buffer]:" << "PacketCacheBySequence::InsertPacket, seq:" << sample->m_ulSampleSequence
                                   << ",rtpSeq:" << sample->m_usRTPSequence);
}

void PacketCacheBySequence::Reset(uint16_t& lastRemovedSequence) {
    CountDrop(&PacketStat::byEmpty, m_packets.size());
    for (auto& kv : m_packets) {
        if (kv.second) {
            lastRemovedSequence = kv.second->m_usRTPSequence;
            CQixAERTPSample::Release(kv.second);
        }
    }
    m_packets.clear();
}

CQixAERTPSample* PacketCacheBySequence::GetFirstPacket() const {
    return m_packets.empty() ? nullptr : m_packets.begin()->second;
}

CQixAERTPSample* PacketCacheBySequence::GetLastPacket() const {
    return m_packets.empty() ? nullptr : m_packets.rbegin()->second;
}

void PacketCacheBySequence::GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out,
                                       bool all) {
    if (all) {
        for (auto& kv : m_packets) out.push_back(kv.second);
        return;
    }
    int k = 0;
    for (auto& kv : m_packets) {
        if (count <= 0) break;
        CQixAERTPSample* s = kv.second;
        if (!s || s->m_ulDataLen == 0) continue;
        int d = SequenceDistance(s->m_usRTPSequence, startSequence);
        if (d > k) break;
        if (d == k) {
            out.push_back(s);
            --count;
            ++k;
        }
    }
}

void PacketCacheBySequence::DiscardNextPacket() {
    if (!m_packets.empty()) m_packets.erase(m_packets.begin());
}

int PacketCacheBySequence::CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) {
    int thr = 0, len = 0;
    int r = ProcessOverflow(m_packets, keepMs, lastRemovedSequence, false, thr, len);
    if (r < 0) {
        uint32_t n = g_overflowNoticeBySequence.fetch_add(1) % 100;
        if (n == 0) {
            uint32_t now = GetCurrentMs();
            QIXAE_TRACE(2, "CheckAndProcessBufferOverflow, m_overflowThreshold:" << thr
                               << ", cacheLength:" << len << ", burstTime:" << m_ulLastBurstTime
                               << ", delta:" << (now - m_ulLastBurstTime));
        }
        return 0;
    }
    return r;
}

std::string PacketCacheBySequence::PacketsToString() const {
    std::vector<CQixAERTPSample*> v;
    v.reserve(m_packets.size());
    for (const auto& kv : m_packets) v.push_back(kv.second);
    return PacketsString(v);
}

}  // namespace audio_jitter_buffer
