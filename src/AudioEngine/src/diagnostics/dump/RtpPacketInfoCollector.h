#pragma once
// Records how the packets of one received RTP stream arrive, compactly, for
// offline replay against the jitter buffer: two bytes per ordinary packet
// (sequence step, arrival gap in ms, size class and level code), blocks of
// tagged 12-bit fields for packets that break the pattern. The bytes leave
// only as trace lines "[JB_DATA_COLLECTOR] F:<n>,T:<ms>,P:<packets>,DATA:<Base64>"
// at level 2, every 5 s or 550 bytes.
//
// Threads:
//  1. One receive channel drives it from its packet input path (under the
//     channel's data lock when it has one) and from its stop; no lock here.
//
// Real time: no allocation (a fixed 10240-byte buffer; an emission is at
// most about 600 bytes, so its Base64 line fits a 1024-byte trace line).
// Per-irregular-packet detail lines are level 4.
//
// Ownership: the packet and codec records stay the caller's.
//
//   CRtpPacketInfoCollector rec;
//   rec.Init(channelId, callId, 5);                  // minutes, 0 = no limit
//   if (rec.IsCollectionActive()) rec.CollectRtpPacket(&pkt, nowMs, &codec);
//   rec.Flush();
#include <cstddef>
#include <cstdint>

#include "jitterbuffer/QixRtpMediaData.h"
#include "qixaecodec/QixAECodec.h"

class CRtpPacketInfoCollector {
public:
    static constexpr size_t kCapacity = 10240;
    static constexpr size_t kFlushBytes = 550;
    static constexpr uint32_t kFlushIntervalMs = 5000;

    CRtpPacketInfoCollector() = default;
    ~CRtpPacketInfoCollector();
    CRtpPacketInfoCollector(const CRtpPacketInfoCollector&) = delete;
    CRtpPacketInfoCollector& operator=(const CRtpPacketInfoCollector&) = delete;

    void Init(unsigned channelId, unsigned callId, unsigned minutes);
    bool IsCollectionActive();
    // nowMs: arrival time from the tick clock.
    void CollectRtpPacket(const QIX_RtpMediaData* packet, unsigned nowMs, const tagQixAECodecInst* codec);
    void Flush();

    bool ShouldFlushLog(unsigned now) const;
    static bool IsVariablePayloadCodec(uint8_t pt) { return pt == 101 || pt == 105 || pt == 106; }
    static uint8_t MapPayloadSize(uint32_t length);
    static uint8_t MapAudioLevel(signed char level, bool flag);
    static uint8_t LevelCode(uint8_t levelByte);
    // RFC 4648 Base64 with "=" padding; returns the text length (0 when out
    // is too small for 4 x ceil(n / 3) + 1 bytes).
    static size_t Base64Encode(const uint8_t* in, size_t n, char* out, size_t outSize);

    // Test access.
    const uint8_t* Buffer() const { return m_buffer; }
    size_t BufferSize() const { return m_size; }
    uint32_t FlushCount() const { return m_flushCount; }
    uint32_t Packets() const { return m_packets; }

private:
    bool HasIrregularConditions(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec, bool& retransmitted,
                                bool& seqOut, bool& arrivalOut, bool& rtpOut, bool& sessionChanged);
    bool IsSessionInfoChanged(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec) const;
    void EncodeRegularPacket(const QIX_RtpMediaData& p);
    void WriteIrregularField(int tag, int value);
    void WriteIrregularFields(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec, bool sessionChanged);
    void WriteFirstPacketAllFields(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec);
    void FlushLogWithBase64();
    void Append(uint8_t a, uint8_t b);
    int HeaderValue(const QIX_RtpMediaData& p) const;
    static uint8_t SizeClassOf(const QIX_RtpMediaData& p);
    static uint8_t LevelCodeOf(const QIX_RtpMediaData& p);
    static int FrameMsOf(const tagQixAECodecInst& c) { return c.plfreq ? c.pacsize * 1000 / c.plfreq : 0; }
    static int RateCode(uint32_t rate);

    uint16_t m_lastSeq = 0;
    uint32_t m_lastArrivalMs = 0;
    uint32_t m_lastRtpTs = 0;
    bool m_hasPrevious = false;
    uint32_t m_ssrc = 0;
    uint8_t m_payloadType = 0;
    uint16_t m_frameMs = 0;
    uint32_t m_clockRate = 0;
    bool m_sessionValid = false;
    uint8_t m_buffer[kCapacity] = {};
    size_t m_size = 0;
    uint32_t m_lastFlushMs = 0;
    uint32_t m_flushIntervalMs = kFlushIntervalMs;
    uint32_t m_nowMs = 0;
    int32_t m_rtpDeviation = 0;
    uint32_t m_startMs = 0;
    uint32_t m_limitMs = 0;
    bool m_active = false;
    bool m_started = false;
    uint32_t m_channelId = 0;
    uint32_t m_callId = 0;
    uint32_t m_packets = 0;
    uint32_t m_regularCount = 0;
    uint32_t m_irregularCount = 0;
    uint32_t m_flushCount = 0;
    bool m_blockOpen = false;
};
