#pragma once
// One received RTP payload (up to 511 bytes) with what the jitter buffer, its
// caches and the decoder need to know about it. Samples come from one
// process-wide pool.
//
// Rules:
//  1. New and Release: any thread. Taking a returned sample and releasing one
//     are lock-free; only growing the pool (warm-up) takes the pool's lock and
//     allocates.
//  2. A sample belongs to one owner at a time: the buffer (and its cache)
//     while buffered, then the caller of GetOutputPacket, who gives it back
//     with Release. The accessors are plain, unsynchronised reads.
//  3. Times are ms ticks; the DRED configuration is shared with the codec
//     library (shared_ptr), the payload is copied in.
//
//   CQixAERTPSample* s = CQixAERTPSample::New();
//   if (s && s->InitializeData(p, len, ssrc, seq, ts, pt, false, now, play, n, true, 0)) ...
//   CQixAERTPSample::Release(s);
#include <cstdint>
#include <memory>

#include "foundation/ObjectPool.h"

namespace audio_jitter_buffer {

class CQixAERTPSample {
public:
    static constexpr uint32_t kMaxPayload = 512;  // bytes of storage; 511 usable

    CQixAERTPSample();
    ~CQixAERTPSample();

    // Returns false (and keeps no payload) when len does not fit.
    bool InitializeData(const uint8_t* data, uint32_t len, uint32_t ssrc, uint16_t rtpSequence,
                        uint32_t rtpTimestamp, uint8_t payloadType, bool unused,
                        uint32_t receivedTime, uint32_t estimatedPlaybackTime,
                        uint32_t sampleSequence, bool primary, char marker);

    uint32_t GetEstimatedPlaybackTime() const { return m_ulEstimatedPlaybackTime; }
    bool SetEstimatedPlaybackTime(uint32_t t) { m_ulEstimatedPlaybackTime = t; return true; }
    uint32_t GetReceivedTime() const { return m_ulReceivedTime; }
    uint32_t GetFirstReceivedTime() const { return m_ulFirstReceivedTime; }
    bool SetReceivedTime(uint32_t t);
    const uint8_t* GetDataPtr() const { return m_data; }
    uint8_t* GetDataPtr() { return m_data; }
    uint32_t GetDataLen() const { return m_ulDataLen; }
    uint16_t GetRTPSequence() const { return m_usRTPSequence; }
    bool SetRTPSequence(uint16_t s) { m_usRTPSequence = s; return true; }
    uint32_t GetSampleSequence() const { return m_ulSampleSequence; }
    bool SetSampleSequence(uint32_t s) { m_ulSampleSequence = s; return true; }
    uint32_t GetRTPTimestamp() const { return m_ulRTPTimestamp; }
    int SetRTPTimestamp(uint32_t t) { m_ulRTPTimestamp = t; return 0; }
    uint8_t GetPayloadType() const { return m_ucPayloadType; }
    int SetPayloadType(uint8_t t) { m_ucPayloadType = t; return 0; }
    int SetPrimaryData(bool p) { m_bPrimaryData = p; return 0; }
    bool IsPrimaryData() const { return m_bPrimaryData; }
    int GetDredoffset() const { return m_nDredOffset; }
    bool GetLBRRFlag() const { return m_bLBRRFlag; }
    char GetMarker() const { return m_cMarker; }
    int SetMarker(char m) { m_cMarker = m; return 0; }
    uint32_t GetSSRC() const { return m_ulSSRC; }
    int SetSSRC(uint32_t s) { m_ulSSRC = s; return 0; }
    uint32_t GetAudioRtpCSI() const { return m_ulAudioRtpCSI; }
    int SetAudioRtpCSI(uint32_t c) { m_ulAudioRtpCSI = c; return 0; }
    bool GetCNGFlag() const { return m_bCNGFlag; }
    int SetCNGFlag(bool f) { m_bCNGFlag = f; return 0; }
    void EnableRxDTXForG711(bool f) { m_bRxDTXForG711 = f; }
    bool IsRxDTXForG711Enabled() const { return m_bRxDTXForG711; }
    int64_t GetClockDelta() const { return m_llClockDelta; }
    int SetClockDelta(int64_t d) { m_llClockDelta = d; return 0; }
    uint8_t GetPayloadVersion() const { return m_ucPayloadVersion; }
    int SetPayloadVersion(uint8_t v) { m_ucPayloadVersion = v; return 0; }
    uint32_t GetCaptureTick() const { return m_ulCaptureTick; }
    int SetCaptureTick(uint32_t t) { m_ulCaptureTick = t; return 0; }
    bool GetCNGFlagFromWebrtcClient() const { return m_bCNGFlagFromWebrtcClient; }
    int SetCNGFlagFromWebrtcClient(bool f) { m_bCNGFlagFromWebrtcClient = f; return 0; }

    int SetOpusDredConfig(std::shared_ptr<void> config, bool lbrr, int dredOffset);
    std::shared_ptr<void> GetDRED() const { return m_dredConfig; }
    bool IsOpusDeepRedData() const { return m_nDredOffset > 0 || m_bLBRRFlag; }

    // The pool every sample of the process comes from.
    static ObjectPool<CQixAERTPSample, DefaultMemoryAllocator>& Pool();
    static CQixAERTPSample* New() { return Pool().New(); }
    static void Release(CQixAERTPSample* s) { Pool().Delete(s); }
    // The same pool under its member name, bound at load time; code that runs
    // during static initialisation uses Pool().
    static ObjectPool<CQixAERTPSample, DefaultMemoryAllocator>& m_AudioSampleObjPool;

    uint32_t m_ulStayStartTimestamp;
    uint32_t m_ulStayLastCheckTime;
    uint32_t m_ulStayStartTime;
    uint8_t m_data[kMaxPayload];
    uint32_t m_ulDataLen;
    uint16_t m_usRTPSequence;
    uint32_t m_ulRTPTimestamp;
    uint32_t m_ulReceivedTime;
    uint32_t m_ulFirstReceivedTime;
    uint32_t m_ulEstimatedPlaybackTime;
    uint32_t m_ulSampleSequence;
    uint32_t m_ulSSRC;
    uint32_t m_ulAudioRtpCSI;
    uint8_t m_ucPayloadType;
    uint32_t m_ulDurationMs;
    bool m_bPrimaryData;
    bool m_bLBRRFlag;
    int m_nDredOffset;
    std::shared_ptr<void> m_dredConfig;
    char m_cMarker;
    bool m_bCNGFlag;
    bool m_bCNGFlagFromWebrtcClient;
    bool m_bRxDTXForG711;
    uint8_t m_ucStreamPayloadType;
    int64_t m_llClockDelta;
    uint32_t m_ulCaptureTick;
    bool m_bOpusDTX;
    uint64_t m_ullSourceTime;
    uint8_t m_ucPayloadVersion;
};

}  // namespace audio_jitter_buffer
