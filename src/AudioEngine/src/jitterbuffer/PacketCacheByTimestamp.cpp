/*
 * Keeps samples in wrap-around RTP order and accounts for the silence that DTX packets stand for.
 * InsertPacket checks the order window, replaces duplicates, records the timestamp history and
 * then marks DTX samples. CacheLengthMS and ShouldRemovePacket read that mark together with
 * m_bCNGFlag, the first to count silence as buffered time, the second to hold a DTX head. The
 * shared overflow trimming gets its length through the virtual CacheLengthMS, so silence counts
 * towards overflow too.
 */
#include "jitterbuffer/PacketCacheByTimestamp.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace audio_jitter_buffer {

namespace {
std::atomic<uint32_t> g_overflowNoticeByTimestamp{0};
}

PacketCacheByTimestamp::~PacketCacheByTimestamp() {
    uint16_t last = 0;
    Reset(last);
}

// WrapAroundLess orders keys consistently only while they all lie within less than half the number
// space. The new span is the old one plus the shorter way round to q. With 100 to 110 stored,
// 32860 gives 10 + 32750 = 32760 and fits, while 32870 gives 32770 and does not.
bool PacketCacheByTimestamp::FitsOrderWindow(uint16_t q) const {
    if (m_packets.empty()) return true;
    uint16_t oldest = m_packets.begin()->first;
    uint16_t newest = m_packets.rbegin()->first;
    uint16_t span = static_cast<uint16_t>(newest - oldest);
    uint16_t fromOldest = static_cast<uint16_t>(q - oldest);
    // A number between the ends does not widen the span.
    if (fromOldest <= span) return true;
    uint16_t ahead = static_cast<uint16_t>(q - newest);
    uint16_t behind = static_cast<uint16_t>(oldest - q);
    uint32_t newSpan = ahead < behind ? static_cast<uint32_t>(span) + ahead : static_cast<uint32_t>(span) + behind;
    return newSpan < 32768u;
}

void PacketCacheByTimestamp::InsertPacket(CQixAERTPSample* sample, uint32_t samplesPerMs, uint32_t averageDelay) {
    if (!sample || sample->m_ulDurationMs == 0 || samplesPerMs == 0 || m_ulSamplesPerMs == 0) {
        CQixAERTPSample::Release(sample);
        return;
    }
    const uint16_t q = sample->m_usRTPSequence;
    // Tested before the burst detector, frame length and history are touched, so a refused packet
    // leaves them as they were.
    if (!FitsOrderWindow(q)) {
        // A sequence this far from the stored ones would break the map order;
        // such a packet cannot be played in order anyway.
        ++m_ulRefusedOutOfWindow;
        if (m_pPacketStat) m_pPacketStat->byOthers += 1;
        QIXAE_TRACE(4, "[AJB buffer]:" << "PacketCacheByTimestamp::InsertPacket refused, rtpSeq:" << q
                                       << ", packets:" << PacketsText{this});
        CQixAERTPSample::Release(sample);
        return;
    }
    if (sample->m_ucPayloadType == 101) m_burstDetector.InsertPacket(GetCurrentMs(), 20);
    m_ulFrameMs = sample->m_ulDurationMs;
    m_ulSamplesPerMs = samplesPerMs;
    ReleaseSameTimestamp(m_packets, sample);
    auto found = m_packets.find(q);
    if (found != m_packets.end()) {
        // The old sample must go back to the pool before its pointer is overwritten, as the map
        // holds the only reference the cache has to it.
        CQixAERTPSample::Release(found->second);
        found->second = sample;
    } else {
        m_packets.emplace(q, sample);
    }
    // Makes room before the write below, which keeps the history at 100 entries or fewer.
    if (m_seqTimestampHistory.size() >= 100) m_seqTimestampHistory.erase(m_seqTimestampHistory.begin());
    // Must come before IsOpusDTXPacket, which looks q up in the history to find its neighbour.
    m_seqTimestampHistory[q] = sample->m_ulRTPTimestamp;
    if (IsOpusDTXPacket(q, sample->m_ulRTPTimestamp, sample->m_ulDataLen, sample->m_ucPayloadType))
        sample->m_bOpusDTX = true;
    QIXAE_TRACE(4, "[AJB buffer]:" << "PacketCacheByTimestamp::InsertPacket, seq:" << sample->m_ulSampleSequence
                                   << ",rtpSeq:" << q << ", isDTX:" << (sample->m_bOpusDTX && sample->m_bCNGFlag)
                                   << ",avgDelay:" << averageDelay << ",actualBuffer:" << CacheLengthMS()
                                   << ",size:" << sample->m_ulDataLen << ",rtpTs:" << sample->m_ulRTPTimestamp
                                   << ",Size:" << Size() << "," << PacketsText{this});
}

// If the newest packet is not DTX, this is the plain base length. Otherwise the time since its
// arrival is added, and if the oldest is DTX too, the arrival distance replaces the packet count.
// DTX ends received at 1000 and 1400 give 100 + 400 = 500 ms at 1500; a single 20 ms DTX packet
// received at 1000 gives 120 ms at 1100.
int PacketCacheByTimestamp::CacheLengthMS() {
    if (m_packets.empty()) return 0;
    int L = BaseLength(m_packets);
    const CQixAERTPSample* newest = m_packets.rbegin()->second;
    if (!newest || !(newest->m_bOpusDTX && newest->m_bCNGFlag)) return L;
    uint32_t now = GetCurrentMs();
    uint32_t extra = 0;
    // Capped at 400 ms, the same step IsOpusDTXPacket looks for, so a stream that stops does not
    // make the length grow without end.
    if (newest->m_ulReceivedTime != 0 && now > newest->m_ulReceivedTime)
        extra = std::min<uint32_t>(now - newest->m_ulReceivedTime, 400);
    const CQixAERTPSample* oldest = m_packets.begin()->second;
    if (m_packets.size() >= 2 && oldest && oldest->m_bOpusDTX && oldest->m_bCNGFlag) {
        if (newest->m_ulReceivedTime > oldest->m_ulReceivedTime)
            return static_cast<int>(extra + (newest->m_ulReceivedTime - oldest->m_ulReceivedTime));
        return static_cast<int>(extra) + L;
    }
    return static_cast<int>(extra) + L;
}

// Measures by RTP timestamps instead of packet count, so gaps are included. With 48 units per ms,
// ends 2880 units apart, a 20 ms newest packet and 5 ms since its arrival, the result is 5 + 60 +
// 20 = 85. An empty cache returns 0 and leaves sinceLastArrival unwritten.
int PacketCacheByTimestamp::CacheSpanLengthMS(uint32_t now, uint32_t& sinceLastArrival) {
    if (m_packets.empty()) return 0;
    const CQixAERTPSample* oldest = m_packets.begin()->second;
    const CQixAERTPSample* newest = m_packets.rbegin()->second;
    if (!oldest || !newest) return 0;
    sinceLastArrival = now > newest->m_ulReceivedTime ? now - newest->m_ulReceivedTime : 0;
    int64_t r = sinceLastArrival;
    if (static_cast<int64_t>(m_ulSamplesPerMs) * 1000 > 0)
        r += TimestampDiff(newest->m_ulRTPTimestamp, oldest->m_ulRTPTimestamp) / static_cast<int>(m_ulSamplesPerMs);
    r += newest->m_ulDurationMs;
    return static_cast<int>(r);
}

void PacketCacheByTimestamp::Reset(uint16_t& lastRemovedSequence) { ReleaseAll(m_packets, lastRemovedSequence); }

CQixAERTPSample* PacketCacheByTimestamp::GetFirstPacket() const { return FirstOf(m_packets); }

CQixAERTPSample* PacketCacheByTimestamp::GetLastPacket() const { return LastOf(m_packets); }

void PacketCacheByTimestamp::GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out,
                                        bool all) {
    CollectRun(m_packets, startSequence, count, out, all);
    QIXAE_TRACE(4, "PacketCacheByTimestamp::GetPackets, seq:" << startSequence << ", get:"
                       << static_cast<int>(out.size()) << ",packetStr:" << PacketsText{this});
}

void PacketCacheByTimestamp::DiscardNextPacket() { DropFirst(m_packets); }

// Passing true makes the extent depend on the previous overflow. With a threshold of 2500 equal to
// m_maxDelayMS, a length of 2600, keepMs 1000 and 20 ms packets, trimming stops after 500 ms, but
// runs down to half the threshold, 1250, if the last overflow was under 20 seconds ago.
int PacketCacheByTimestamp::CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) {
    return TrimOverflow(m_packets, keepMs, lastRemovedSequence, true, g_overflowNoticeByTimestamp,
                        "overflowThreshold:");
}

// True lets the head go; false holds it so that one DTX packet covers the silence after it. The
// sample is expected to be the head, since its successor is read from the second map entry.
bool PacketCacheByTimestamp::ShouldRemovePacket(uint32_t now, CQixAERTPSample* sample) {
    if (!sample) return true;
    const bool g711 = (sample->m_ucStreamPayloadType == 0 || sample->m_ucStreamPayloadType == 8) &&
                      sample->m_bRxDTXForG711;
    if ((!g711 && !sample->m_bOpusDTX) || !sample->m_bCNGFlag) return true;
    // Zero means the hold has not begun; the original timestamp is kept because the sample's own
    // moves below.
    if (sample->m_ulStayStartTime == 0) {
        sample->m_ulStayStartTime = now;
        sample->m_ulStayStartTimestamp = sample->m_ulRTPTimestamp;
        sample->m_ulStayLastCheckTime = now;
    } else if (now > sample->m_ulStayLastCheckTime) {
        uint32_t e = now - sample->m_ulStayLastCheckTime;
        // The held packet moves along with the clock: 10 ms at 48 units per ms adds 480 to its
        // timestamp and 10 to its arrival time.
        sample->m_ulRTPTimestamp += m_ulSamplesPerMs * e;
        sample->m_ulReceivedTime += e;
        if (sample->m_ulFirstReceivedTime == 0) sample->m_ulFirstReceivedTime = sample->m_ulReceivedTime;
        sample->m_ulStayLastCheckTime = now;
    }
    // Also keeps the unsigned subtractions below from wrapping if the clock stepped back.
    if (sample->m_ulStayStartTime > now) return true;
    if (m_packets.size() >= 2) {
        auto it = m_packets.begin();
        ++it;
        const CQixAERTPSample* n = it->second;
        int d = 0;
        if (n) {
            if (!(static_cast<int64_t>(m_ulSamplesPerMs) * 1000 > 0)) {
                if (static_cast<int32_t>(m_ulFrameMs) >= 0) return true;
            } else {
                int sp = static_cast<int>(m_ulSamplesPerMs);
                // The head gives way once the next packet is at most one frame ahead. With 20 ms
                // frames and a successor 400 ms later, that happens after 380 ms of holding.
                if (TimestampDiff(n->m_ulRTPTimestamp, sample->m_ulRTPTimestamp) / sp <=
                    static_cast<int64_t>(m_ulFrameMs))
                    return true;
                d = TimestampDiff(n->m_ulRTPTimestamp, sample->m_ulStayStartTimestamp) / sp;
            }
            if (g711 && now - sample->m_ulStayStartTime >= static_cast<uint32_t>(std::abs(d))) return true;
        }
    }
    // Upper limit of the hold: one begun at 1000 still holds at 1419 and ends at 1420.
    return now - sample->m_ulStayStartTime >= 420;
}

void PacketCacheByTimestamp::WritePackets(CMrTextFormator& f) const { WriteMap(f, m_packets); }

}  // namespace audio_jitter_buffer
