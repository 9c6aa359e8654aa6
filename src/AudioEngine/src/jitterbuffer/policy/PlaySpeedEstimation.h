#pragma once
// Turns the jitter buffer's fill level into a play-out speed factor (1.0
// normal, above 1 plays faster to shed delay, below 1 slower), and keeps the
// minimum length below which no speed-up happens (the reduce-delay policy).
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

    // Basic variant.
    float GetPlaySpeed(unsigned curBufferSize, unsigned optBufferSize);
    // Reduce-delay variant.
    float GetPlaySpeed(unsigned lengthMs, unsigned optimalDelayMs, float snr);
    float GetPlaySpeed2(unsigned lengthMs, unsigned spanMs, unsigned expectedDelayMs);
    float EstimatePlaySpeed(unsigned avgBufferLength, unsigned avgBufferSpanMS,
                            unsigned curBufferSpanMS, unsigned expectedDelayMS);
    // Slow-down variant.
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
