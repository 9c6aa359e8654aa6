#pragma once
// The jitter buffer's packet store: orders received samples for play-out,
// measures how much audio they hold (ms) and discards the oldest on overflow.
//
// Rules:
//  1. Owned by the jitter buffer and used only under its lock (input road,
//     output road, queries); no lock of its own.
//  2. InsertPacket takes ownership of the sample (a refused one goes back to
//     the pool at once); GetFirstPacket/GetLastPacket/GetPackets return
//     samples the cache still owns; DiscardNextPacket forgets the head
//     without releasing it (the caller took it); Reset and the overflow trim
//     release what they remove.
//  3. Map and list nodes are recycled (NodeRecycler): no allocation in steady
//     state. WritePackets formats into the caller's buffer; PacketsToString
//     builds a string (tests and tools, never a trace on the roads).
//
//   PacketCacheByTimestamp cache(20, 48, 2500, &stat, PacketCacheModeByTimestamp, 20);
//   cache.InsertPacket(sample, 48, 60);          // clock units per ms, average delay ms
//   CQixAERTPSample* head = cache.GetFirstPacket();
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jitterbuffer/BurstDetector.h"
#include "jitterbuffer/PacketStat.h"
#include "jitterbuffer/QixAERTPSample.h"
#include "moru/MrTrace.h"

namespace audio_jitter_buffer {

enum PacketCacheMode { PacketCacheModeBySequence = 0, PacketCacheModeByTimestamp = 1 };

// 32-bit timestamp difference read as signed; 0 when it equals its negation.
inline int32_t TimestampDiff(uint32_t x, uint32_t y) {
    uint32_t d = x - y;
    return d == 0x80000000u ? 0 : static_cast<int32_t>(d);
}
// Signed wrap-around distance from b to a; 0 for equal or half-range apart.
inline int SequenceDistance(uint16_t a, uint16_t b) {
    uint16_t fwd = static_cast<uint16_t>(a - b);
    uint16_t back = static_cast<uint16_t>(b - a);
    if (fwd == back) return 0;
    return fwd < back ? static_cast<int>(fwd) : -static_cast<int>(back);
}
inline bool SequenceAhead(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(a - b) < static_cast<uint16_t>(b - a);
}

// Folds sequence numbers, in the given order, into runs "first:last": a
// number 2 or more ahead of the current run's last opens a new run, any other
// becomes its new last. emit(first, last) is called once per closed run.
class SequenceRuns {
public:
    template <class Emit>
    void Add(uint16_t q, Emit&& emit) {
        if (!m_open) {
            m_first = m_last = q;
            m_open = true;
        } else if (SequenceDistance(q, m_last) >= 2) {
            emit(m_first, m_last);
            m_first = m_last = q;
        } else {
            m_last = q;
        }
    }
    template <class Emit>
    void Finish(Emit&& emit) {
        if (m_open) emit(m_first, m_last);
        m_open = false;
    }

private:
    bool m_open = false;
    uint16_t m_first = 0, m_last = 0;
};

// The samples' RTP sequence numbers as runs, "[ 100:109 112:115 ]" (null
// entries skipped). Builds a string: tests and tools, never the roads.
std::string PacketsString(const std::vector<CQixAERTPSample*>& samples);

class PacketCacheBase {
public:
    // The one constructor of every cache (the derived caches inherit it).
    // frameMs: frame length, ms; samplesPerMs: clock units per ms; maxDelayMs:
    // the overflow threshold before bursts raise it, ms; stat: the owner's
    // counters, not owned (may be null); burstFrameInterval and historySeconds
    // are accepted for the caller's record only; burstHoldMs: how long a burst
    // raises the threshold, ms.
    PacketCacheBase(uint32_t frameMs, uint32_t samplesPerMs, uint32_t maxDelayMs, PacketStat* stat,
                    PacketCacheMode mode, uint32_t burstFrameInterval, uint32_t historySeconds = 6,
                    uint32_t burstHoldMs = 8000);
    virtual ~PacketCacheBase();

    virtual void InsertPacket(CQixAERTPSample* sample, uint32_t samplesPerMs, uint32_t averageDelay) = 0;
    virtual int Size() const = 0;
    virtual int CacheLengthMS() = 0;
    virtual int CacheSpanLengthMS(uint32_t now, uint32_t& sinceLastArrival) = 0;
    virtual void Reset(uint16_t& lastRemovedSequence) = 0;
    virtual CQixAERTPSample* GetFirstPacket() const = 0;
    virtual CQixAERTPSample* GetLastPacket() const = 0;
    virtual void GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out,
                            bool all) = 0;
    virtual void DiscardNextPacket() = 0;
    virtual int CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) = 0;
    virtual void Clear() = 0;
    virtual bool ShouldRemovePacket(uint32_t now, CQixAERTPSample* sample) = 0;
    // The cached sequences as ranges, "[ 100:109 112:115 ]". WritePackets
    // allocates nothing (trace lines of the render road use it through
    // PacketsText); PacketsToString builds a string (tests and tools).
    virtual void WritePackets(CMrTextFormator& f) const = 0;
    std::string PacketsToString() const;

    int GetOverflowThreshold(uint32_t now);
    bool IsOpusDTXPacket(uint16_t rtpSequence, uint32_t rtpTimestamp, uint32_t dataLen, uint8_t payloadType);
    float BurstResultToMultiple(uint32_t now, BurstDetector::BurstDetectionResult r) const;
    static bool IsBurstExpired(uint32_t now, uint32_t burstTime, uint32_t holdMs);

    PacketCacheMode Mode() const { return m_mode; }
    void SetMaxDelay(uint32_t ms) { m_maxDelayMS = ms; }
    uint32_t MaxDelay() const { return m_maxDelayMS; }
    BurstDetector& GetBurstDetector() { return m_burstDetector; }

    uint32_t m_ulFrameMs;
    uint32_t m_ulSamplesPerMs;
    uint32_t m_maxDelayMS;
    PacketStat* m_pPacketStat;
    PacketCacheMode m_mode;
    std::map<uint16_t, uint32_t, std::less<uint16_t>, RecyclingAllocator<std::pair<const uint16_t, uint32_t>>>
        m_seqTimestampHistory;
    BurstDetector m_burstDetector;
    uint32_t m_ulBurstHoldMs;
    int m_nLastBurstLevel = 0;
    uint32_t m_ulLastBurstTime = 0;
    uint32_t m_ulRaisedThresholdCount = 0;
    uint32_t m_ulLastOverflowTime = 0;
    bool m_bSumDurations = false;

protected:
    // Shared overflow trimming over any ordered map of samples.
    template <class Map>
    int ProcessOverflow(Map& packets, int keepMs, uint16_t& lastRemovedSequence, bool byTimestamp,
                        int& thr, int& length);
    template <class Map>
    int BaseLength(const Map& packets) const;
    void CountDrop(uint64_t PacketStat::*reason, uint64_t n = 1);

    // Steps both caches take alike over their own maps (the maps differ only
    // in key type and order).
    template <class Map>
    void ReleaseAll(Map& packets, uint16_t& lastRemovedSequence);
    template <class Map>
    static CQixAERTPSample* FirstOf(const Map& packets) {
        return packets.empty() ? nullptr : packets.begin()->second;
    }
    template <class Map>
    static CQixAERTPSample* LastOf(const Map& packets) {
        return packets.empty() ? nullptr : packets.rbegin()->second;
    }
    template <class Map>
    static void DropFirst(Map& packets) {
        if (!packets.empty()) packets.erase(packets.begin());
    }
    // A new sample replaces a stored one of the same RTP timestamp.
    template <class Map>
    static void ReleaseSameTimestamp(Map& packets, const CQixAERTPSample* sample);
    template <class Map>
    static void CollectRun(const Map& packets, uint16_t startSequence, int count,
                           std::vector<CQixAERTPSample*>& out, bool all);
    template <class Map>
    static void WriteMap(CMrTextFormator& f, const Map& packets);
    // Overflow trimming plus the rate-limited notice when the length is still
    // under the threshold (every 100th across the process, per cache kind).
    template <class Map>
    int TrimOverflow(Map& packets, int keepMs, uint16_t& lastRemovedSequence, bool byTimestamp,
                     std::atomic<uint32_t>& notices, const char* thresholdLabel);
};

}  // namespace audio_jitter_buffer

// ---- shared trimming, used by both caches ----
#include "foundation/AeTrace.h"
#include "jitterbuffer/policy/GetCurrentMs.h"

namespace audio_jitter_buffer {

template <class Map>
int PacketCacheBase::BaseLength(const Map& packets) const {
    if (packets.empty()) return 0;
    if (!m_bSumDurations) return static_cast<int>(packets.size() * m_ulFrameMs);
    uint64_t sum = 0;
    for (const auto& kv : packets)
        if (kv.second) sum += kv.second->m_ulDurationMs;
    return static_cast<int>(sum);
}

template <class Map>
void PacketCacheBase::ReleaseAll(Map& packets, uint16_t& lastRemovedSequence) {
    CountDrop(&PacketStat::byEmpty, packets.size());
    for (auto& kv : packets) {
        if (kv.second) {
            lastRemovedSequence = kv.second->m_usRTPSequence;
            CQixAERTPSample::Release(kv.second);
        }
    }
    packets.clear();
}

template <class Map>
void PacketCacheBase::ReleaseSameTimestamp(Map& packets, const CQixAERTPSample* sample) {
    for (auto it = packets.begin(); it != packets.end(); ++it) {
        if (it->second && it->second->m_ulRTPTimestamp == sample->m_ulRTPTimestamp) {
            CQixAERTPSample::Release(it->second);
            packets.erase(it);
            return;
        }
    }
}

template <class Map>
void PacketCacheBase::CollectRun(const Map& packets, uint16_t startSequence, int count,
                                 std::vector<CQixAERTPSample*>& out, bool all) {
    if (all) {
        for (const auto& kv : packets) out.push_back(kv.second);
        return;
    }
    int k = 0;
    for (const auto& kv : packets) {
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

template <class Map>
void PacketCacheBase::WriteMap(CMrTextFormator& f, const Map& packets) {
    SequenceRuns runs;
    auto emit = [&f](uint16_t first, uint16_t last) { f << " " << first << ":" << last; };
    f << "[";
    for (const auto& kv : packets)
        if (kv.second) runs.Add(kv.second->m_usRTPSequence, emit);
    runs.Finish(emit);
    f << " ]";
}

// A cache's packets in a trace body: `<< PacketsText{cache}`.
struct PacketsText {
    const PacketCacheBase* cache;
};
inline CMrTextFormator& operator<<(CMrTextFormator& f, const PacketsText& t) {
    if (t.cache != nullptr) t.cache->WritePackets(f);
    return f;
}

template <class Map>
int PacketCacheBase::TrimOverflow(Map& packets, int keepMs, uint16_t& lastRemovedSequence, bool byTimestamp,
                                  std::atomic<uint32_t>& notices, const char* thresholdLabel) {
    int thr = 0, len = 0;
    int r = ProcessOverflow(packets, keepMs, lastRemovedSequence, byTimestamp, thr, len);
    if (r >= 0) return r;
    if (notices.fetch_add(1) % 100 == 0) {
        uint32_t now = GetCurrentMs();
        QIXAE_TRACE(2, "CheckAndProcessBufferOverflow, " << thresholdLabel << thr << ", cacheLength:" << len
                           << ", burstTime:" << m_ulLastBurstTime << ", delta:" << (now - m_ulLastBurstTime));
    }
    return 0;
}

template <class Map>
int PacketCacheBase::ProcessOverflow(Map& packets, int keepMs, uint16_t& lastRemovedSequence,
                                     bool byTimestamp, int& thr, int& length) {
    uint32_t now = GetCurrentMs();
    int L = CacheLengthMS();
    length = L;
    thr = 0;
    if (L < static_cast<int>(m_maxDelayMS)) return 0;
    thr = GetOverflowThreshold(GetCurrentMs());
    if (thr <= 0 || L < thr) return -1;  // caller writes the rate-limited line
    const uint32_t fifth = static_cast<uint32_t>(thr) / 5;
    const uint32_t half = static_cast<uint32_t>(thr) / 2;
    uint32_t R = 0;
    const bool raised = thr > static_cast<int>(m_maxDelayMS);
    while (!packets.empty()) {
        if (raised && R >= fifth) break;
        if (!(L > static_cast<int>(half))) break;
        if (!(L > keepMs || R < fifth)) break;
        if (byTimestamp) {
            bool recent = (now - m_ulLastOverflowTime < 20000u) || !(now > m_ulLastOverflowTime);
            if (!(R < fifth || recent)) break;
        }
        auto it = packets.begin();
        CQixAERTPSample* s = it->second;
        packets.erase(it);
        if (s) {
            R += s->m_ulDurationMs;
            L -= static_cast<int>(s->m_ulDurationMs);
            lastRemovedSequence = s->m_usRTPSequence;
            CQixAERTPSample::Release(s);
        }
        if (m_pPacketStat) {
            m_pPacketStat->JitterBufferLost += 1;
            m_pPacketStat->byOverflow += 1;
        }
    }
    if (byTimestamp) m_ulLastOverflowTime = now;
    QIXAE_TRACE(1, "[AJB buffer]:" << "PacketCacheByTimestamp::CheckAndProcessBufferOverflow(), buffer overflow, cacheLength:"
                                   << L << ", size:" << static_cast<int>(packets.size()) << ", deleteLengthMS:" << R
                                   << (byTimestamp ? ", lastRemoveRtpSequence:" : "")
                                   << (byTimestamp ? std::to_string(lastRemovedSequence) : std::string())
                                   << ", m_maxDelayMS:" << m_maxDelayMS << ", overflowThreshold:" << thr
                                   << ", burstTime:" << m_ulLastBurstTime
                                   << (byTimestamp ? ", DeltaSinceBurst:" : ", delta:")
                                   << (now - m_ulLastBurstTime));
    return static_cast<int>(R);
}

}  // namespace audio_jitter_buffer
