#pragma once
// Delay-policy interface of the jitter buffer: for every scheduled primary
// packet it decides the absolute play time and keeps the jitter figures.
// Times are ms of audio_jitter_buffer::GetCurrentMs() and may wrap.
//
// Threads:
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Calls after construction allocate nothing.
//  3. JitterPolicy runs once per primary packet (network thread); Reset and
//     ResetFirstPacketArrivalFlag on the packet road; GetAverageDelay on both
//     roads; GetJitterInformation on the render thread and the statistics
//     tick; SetDelay/GetDelay from the buffer's configuration calls.
//
// Ownership: the buffer creates and deletes its policies; the statistics
// record is the caller's and is only written.
//
//   uint32_t play = 0;
//   if (policy->JitterPolicy(ssrc, 480, GetCurrentMs(), seq, ts, play, false) == 0) {
//       // schedule the packet for play (ms)
//   }
#include <cstdint>

#include "jitterbuffer/policy/QixAEAJBStatistics.h"

class IQixJitterPolicy {
public:
    virtual ~IQixJitterPolicy() = default;

    // samplesPer10ms: RTP units per 10 ms, valid 1..480 (else TAV_E_AJB_OUT_OF_RANGE,
    // nothing changes and playbackTime is not written); receivedTime: arrival, ms;
    // rtpTimestamp in RTP units; playbackTime: play time, ms (same clock).
    virtual uint32_t JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms, uint32_t receivedTime,
                                  uint16_t rtpSequence, uint32_t rtpTimestamp,
                                  uint32_t& playbackTime, bool retransmitted) = 0;
    // Fills the policy's fields of out (counts, jitter ms, loss ratio 0..1).
    virtual uint32_t GetJitterInformation(QixAEAJBStatistics& out) = 0;
    // Bounds of the target delay, ms; each policy states its range.
    virtual uint32_t SetDelay(int minDelay, int maxDelay) = 0;
    virtual uint32_t GetDelay(int& minDelay, int& maxDelay) = 0;
    virtual uint32_t Reset() = 0;
    // Current target play-out delay, ms.
    virtual int GetAverageDelay() = 0;
    virtual void UpdateE2EDelay(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual void EnableReduceDelay(bool enable) = 0;
    virtual void ResetFirstPacketArrivalFlag() = 0;
};
