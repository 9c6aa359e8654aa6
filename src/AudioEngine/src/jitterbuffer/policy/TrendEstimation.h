#pragma once
// Delay trend detector: three exponential averages of the input; a run of
// consistently ordered averages makes a rising (1) or falling (-1) trend.
//
// Threads:
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Nothing allocates.
//  3. Update runs on the packet road (every tenth packet); GetTrend anywhere
//     under the same lock.
//
// Ownership: a plain value object.
//
//   TrendEstimation t(0.6f, 0.7f, 0.8f, 20, 3000); // coefficients 0..1, run length, reset gap ms
//   t.Update(nowMs, averageDelayMs);
//   int trend = t.GetTrend();                       // -1, 0 or 1
#include <cstdint>

namespace audio_jitter_buffer {

class TrendEstimation {
public:
    TrendEstimation(float fastCoef, float mediumCoef, float slowCoef, int trendThreshold,
                    uint32_t resetGap);
    virtual ~TrendEstimation() = default;

    void Update(uint32_t now, int value);
    int GetTrend() const;

    int GetConsecutiveCount() const { return m_consecutiveCnt; }
    float GetFast() const { return fast; }
    float GetMedium() const { return medium; }
    float GetSlow() const { return slow; }

private:
    int m_consecutiveCnt = 0;
    uint32_t m_ulLastTime = 0;
    float fast = 0.0f;
    float medium = 0.0f;
    float slow = 0.0f;
    float m_fFastCoef;
    float m_fMediumCoef;
    float m_fSlowCoef;
    int m_nTrendThreshold;
    uint32_t m_ulResetGap;
};

}  // namespace audio_jitter_buffer
