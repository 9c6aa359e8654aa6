#pragma once
// Delay trend detector: three exponential averages of the input; a run of
// consistently ordered averages makes a rising (1) or falling (-1) trend.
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
