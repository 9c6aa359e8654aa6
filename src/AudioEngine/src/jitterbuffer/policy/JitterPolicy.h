#pragma once
// Delay-policy interface of the jitter buffer: for every scheduled primary
// packet it decides the absolute play time and keeps the jitter figures.
// Times are ms of audio_jitter_buffer::GetCurrentMs() and may wrap.
#include <cstdint>

#include "jitterbuffer/policy/QixAEAJBStatistics.h"

class IQixJitterPolicy {
public:
    virtual ~IQixJitterPolicy() = default;

    // samplesPer10ms: RTP units per 10 ms, valid 1..480 (else TAV_E_AJB_OUT_OF_RANGE,
    // nothing changes and playbackTime is not written).
    virtual uint32_t JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms, uint32_t receivedTime,
                                  uint16_t rtpSequence, uint32_t rtpTimestamp,
                                  uint32_t& playbackTime, bool retransmitted) = 0;
    virtual uint32_t GetJitterInformation(QixAEAJBStatistics& out) = 0;
    virtual uint32_t SetDelay(int minDelay, int maxDelay) = 0;
    virtual uint32_t GetDelay(int& minDelay, int& maxDelay) = 0;
    virtual uint32_t Reset() = 0;
    // Current target play-out delay, ms.
    virtual int GetAverageDelay() = 0;
    virtual void UpdateE2EDelay(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual void EnableReduceDelay(bool enable) = 0;
    virtual void ResetFirstPacketArrivalFlag() = 0;
};
