#pragma once
// Packet cache ordered by RTP sequence in wrap-around order, with the
// handling of Opus discontinuous transmission (DTX length, the hold of a DTX
// head); a sample with a sequence already held replaces it, and one too far
// from the held sequences to keep the order is refused and counted. Rules
// and ownership as in PacketCacheBase.h.
#include <map>

#include "jitterbuffer/PacketCacheBase.h"

namespace audio_jitter_buffer {

struct WrapAroundLess {
    bool operator()(uint16_t a, uint16_t b) const {
        return static_cast<uint16_t>(b - a) < static_cast<uint16_t>(a - b);
    }
};

class PacketCacheByTimestamp : public PacketCacheBase {
public:
    PacketCacheByTimestamp(uint32_t frameMs, uint32_t samplesPerMs, uint32_t maxDelayMs, PacketStat* stat, PacketCacheMode mode,
          uint32_t burstFrameInterval, uint32_t historySeconds = 6, uint32_t burstHoldMs = 8000)
        : PacketCacheBase(frameMs, samplesPerMs, maxDelayMs, stat, mode, burstFrameInterval, historySeconds,
                          burstHoldMs) {
        // The first node chunk is made here, not on the first insert (which
        // may run on the render thread).
        m_packets.emplace(0, nullptr);
        m_packets.clear();
    }
    ~PacketCacheByTimestamp() override;

    void InsertPacket(CQixAERTPSample* sample, uint32_t samplesPerMs, uint32_t averageDelay) override;
    int Size() const override { return static_cast<int>(m_packets.size()); }
    int CacheLengthMS() override;
    int CacheSpanLengthMS(uint32_t now, uint32_t& sinceLastArrival) override;
    void Reset(uint16_t& lastRemovedSequence) override;
    CQixAERTPSample* GetFirstPacket() const override;
    CQixAERTPSample* GetLastPacket() const override;
    void GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out, bool all) override;
    void DiscardNextPacket() override;
    int CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) override;
    void Clear() override { m_packets.clear(); }
    bool ShouldRemovePacket(uint32_t now, CQixAERTPSample* sample) override;
    void WritePackets(CMrTextFormator& f) const override;

    // Refused insertions whose sequence lay half the number space or more
    // away from the stored ones (the map order would no longer hold).
    uint32_t RefusedOutOfWindow() const { return m_ulRefusedOutOfWindow; }

private:
    bool FitsOrderWindow(uint16_t q) const;

    std::map<uint16_t, CQixAERTPSample*, WrapAroundLess,
             RecyclingAllocator<std::pair<const uint16_t, CQixAERTPSample*>>>
        m_packets;
    uint32_t m_ulRefusedOutOfWindow = 0;
};

}  // namespace audio_jitter_buffer
