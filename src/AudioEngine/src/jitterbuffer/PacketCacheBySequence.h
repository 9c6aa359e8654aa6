#pragma once
// Packet cache ordered by the extended sample sequence the buffer assigns;
// a sample with a sequence already held is refused. Rules and ownership as
// in PacketCacheBase.h.
#include <map>

#include "jitterbuffer/PacketCacheBase.h"

namespace audio_jitter_buffer {

class PacketCacheBySequence : public PacketCacheBase {
public:
    PacketCacheBySequence(uint32_t frameMs, uint32_t samplesPerMs, uint32_t maxDelayMs, PacketStat* stat, PacketCacheMode mode,
          uint32_t burstFrameInterval, uint32_t historySeconds = 6, uint32_t burstHoldMs = 8000)
        : PacketCacheBase(frameMs, samplesPerMs, maxDelayMs, stat, mode, burstFrameInterval, historySeconds,
                          burstHoldMs) {
        // The first node chunk is made here, not on the first insert (which
        // may run on the render thread).
        m_packets.emplace(0, nullptr);
        m_packets.clear();
    }
    ~PacketCacheBySequence() override;

    void InsertPacket(CQixAERTPSample* sample, uint32_t samplesPerMs, uint32_t averageDelay) override;
    int Size() const override { return static_cast<int>(m_packets.size()); }
    int CacheLengthMS() override { return BaseLength(m_packets); }
    int CacheSpanLengthMS(uint32_t, uint32_t&) override { return 0; }
    void Reset(uint16_t& lastRemovedSequence) override;
    CQixAERTPSample* GetFirstPacket() const override;
    CQixAERTPSample* GetLastPacket() const override;
    void GetPackets(uint16_t startSequence, int count, std::vector<CQixAERTPSample*>& out, bool all) override;
    void DiscardNextPacket() override;
    int CheckAndProcessBufferOverflow(int keepMs, uint16_t& lastRemovedSequence) override;
    void Clear() override { m_packets.clear(); }
    bool ShouldRemovePacket(uint32_t, CQixAERTPSample*) override { return true; }
    void WritePackets(CMrTextFormator& f) const override;

private:
    std::map<uint32_t, CQixAERTPSample*, std::less<uint32_t>,
             RecyclingAllocator<std::pair<const uint32_t, CQixAERTPSample*>>>
        m_packets;
};

}  // namespace audio_jitter_buffer
