/*
 * Keeps samples in a map keyed by m_ulSampleSequence and leaves all but insertion to the base
 * class templates. InsertPacket first removes a stored sample of the same RTP timestamp and then
 * refuses a sequence still held, so that order decides which of two samples survives.
 */
#include "jitterbuffer/PacketCacheBySequence.h"

#include <atomic>

namespace audio_jitter_buffer {

namespace {
std::atomic<uint32_t> g_overflowNoticeBySequence{0};
}

// Samples still held are released and counted as byEmpty, so a non-null PacketStat must outlive
// the cache.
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
    // BaseLength multiplies the packet count by this value unless m_bSumDurations is set, so the
    // newest sample's duration applies to all: three packets after a 20 ms one count as 60 ms.
    m_ulFrameMs = sample->m_ulDurationMs;
    m_ulSamplesPerMs = samplesPerMs;
    ReleaseSameTimestamp(m_packets, sample);
    auto found = m_packets.find(sample->m_ulSampleSequence);
    if (found != m_packets.end()) {
        CQixAERTPSample::Release(sample);
        return;
    }
    m_packets.emplace(sample->m_ulSampleSequence, sample);
    QIXAE_TRACE(4, "[AJB buffer]:" << "PacketCacheBySequence::InsertPacket, seq:" << sample->m_ulSampleSequence
                                   << ",rtpSeq:" << sample->m_usRTPSequence);
}

void PacketCacheBySequence::Reset(uint16_t& lastRemovedSequence) { ReleaseAll(m_packets, lastRemovedSequence); }

CQixAERTPSample* PacketCacheBySequence::GetFirstPacket() const { return FirstOf(m_packets); }

CQixAERTPSample* PacketCacheBySequence::GetLastPacket() const { return LastOf(m_packets); }

void PacketCacheBySequence::GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out,
                                       bool all) {
    CollectRun(m_packets, startSequence, count, out, all);
}

void PacketCacheBySequence::DiscardNextPacket() { DropFirst(m_packets); }

// Passing false leaves out the 20-second rule on repeated overflows.
int PacketCacheBySequence::CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) {
    return TrimOverflow(m_packets, keepMs, lastRemovedSequence, false, g_overflowNoticeBySequence,
                        "m_overflowThreshold:");
}

void PacketCacheBySequence::WritePackets(CMrTextFormator& f) const { WriteMap(f, m_packets); }

}  // namespace audio_jitter_buffer
