#pragma once
// Turns the jitter buffer's fill level into a play-out speed factor (1.0
// normal, above 1 plays faster to shed delay, below 1 slower), and keeps the
// minimum length below which no speed-up happens (the reduce-delay policy).
// Lengths and spans are ms of buffered audio; speeds are 0.8 .. 1.4.
//
// Threads:
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Calls after construction allocate nothing.
//  3. The GetPlaySpeed variants run once per output frame (render thread);
//     UpdateMinBufferLengthForSpeedUp there too, its window flag set by the
//     statistics tick. UpdateBufferLength reads GetCurrentMs (one atomic load
//     of the mock clock, else the monotonic tick).
//
// Ownership: a plain value object; the metrics record passed to
// UpdateMinBufferLengthForSpeedUp is the caller's and is cleared there.
//
//   PlaySpeedEstimation p;
//   p.SetMaxBufferLength(2500);                   // ms
//   float speed = p.GetPlaySpeed2(lengthMs, spanMs, expectedDelayMs);
#include <cstdint>

namespace audio_jitter_buffer {

struct ReduceJBDelayPolicyConfTag {
    uint32_t firstLengthMs = 80;               // 60..120, read by nothing
    uint32_t minBufferLengthFloorMs = 80;      // 60..120
    uint32_t raiseStepMs = 10;                 // 5..20
    uint32_t lowerStepMs = 10;                 // 5..20
    uint32_t underrunThreshold = 1;            // at most 10; 0 never raises
    uint32_t lateDropThreshold = 2;            // at most 10; 0 never raises
    uint32_t windowSeconds = 30;               // 10..120
};

struct ReduceJBDelayMetricsTag {
    uint32_t underrunCount = 0;
    uint32_t lateDropCount = 0;
    bool underrunSeen = false;
    bool underrunCounted = false;              // the current empty stretch was counted
    bool lateDropSeen = false;
    bool raisedInWindow = false;
    bool windowElapsed = false;                // set by the statistics timer
};

class PlaySpeedEstimation {
public:
    PlaySpeedEstimation() = default;

    void SetMaxBufferLength(unsigned ms) { m_dwMaxBufferLength = ms; }
    // Smooths length (and span when non-zero); returns the current time in ms.
    uint32_t UpdateBufferLength(unsigned lengthMs, unsigned spanMs);
    int SetReduceJBDelayPolicyConf(const ReduceJBDelayPolicyConfTag& conf);
    int UpdateMinBufferLengthForSpeedUp(ReduceJBDelayMetricsTag& metrics);

    // Basic variant: buffered and optimal length, ms; 1.0 .. 1.2.
    float GetPlaySpeed(unsigned curBufferSize, unsigned optBufferSize);
    // Reduce-delay variant: ms, ms, SNR (linear ratio of the level tracker); 1.0 .. 1.4.
    float GetPlaySpeed(unsigned lengthMs, unsigned optimalDelayMs, float snr);
    // Opus variant: ms, ms, ms; 0.9 .. 1.2.
    float GetPlaySpeed2(unsigned lengthMs, unsigned spanMs, unsigned expectedDelayMs);
    float EstimatePlaySpeed(unsigned avgBufferLength, unsigned avgBufferSpanMS,
                            unsigned curBufferSpanMS, unsigned expectedDelayMS);
    // Slow-down variant: every argument ms; 0.8, 0.9 or 1.0.
    float GetPlaySpeed(unsigned lengthMs, int spanMs, unsigned optimalDelayMs, unsigned maxDelayMs,
                       unsigned currentJitterMs, unsigned avgJitterMs, unsigned sinceLastArrivalMs);

    uint32_t GetAverageBufferSize() const { return m_dwAverageBufferSize; }
    uint32_t GetAverageBufferSpan() const { return m_dwAverageBufferSpan; }
    uint32_t GetMaxBufferLength() const { return m_dwMaxBufferLength; }
    uint32_t GetLastUpdateTick() const { return m_dwLastUpdateTick; }
    uint32_t GetSpeedUpCount() const { return m_dwSpeedUpCount; }
    uint32_t GetMinBufferLengthForSpeedUp() const { return m_dwMinBufferLengthForSpeedUp; }
    uint32_t GetTargetBufferLength() const { return m_dwTargetBufferLength; }
    const ReduceJBDelayPolicyConfTag& GetReduceJBDelayPolicyConf() const { return m_conf; }
    bool IsSlowDownArmed() const { return m_bSlowDownArmed; }

private:
    static float TruncatedSpeed(uint32_t length, uint32_t target);
    void SetMinBufferLength(int64_t value);

    uint32_t m_dwAverageBufferSize = 0;
    uint32_t m_dwAverageBufferSpan = 0;
    uint32_t m_dwMaxBufferLength = 0;
    uint32_t m_dwLastUpdateTick = 0;
    uint32_t m_dwSpeedUpCount = 0;
    ReduceJBDelayPolicyConfTag m_conf;
    uint32_t m_dwMinBufferLengthForSpeedUp = 80;
    uint32_t m_dwTargetBufferLength = 0;
    bool m_bSlowDownArmed = false;
    uint32_t m_dwPrevAvgJitter = 0;
    uint32_t m_dwSlowDownCount = 0;
};

}  // namespace audio_jitter_buffer
