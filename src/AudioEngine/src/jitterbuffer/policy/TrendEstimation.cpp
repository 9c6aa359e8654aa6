/*
 * Update feeds three exponential averages into one signed run counter, positive while fast >
 * medium > slow and negative in the reverse order, and GetTrend compares only that counter with
 * the threshold.
 */
#include "jitterbuffer/policy/TrendEstimation.h"

#include <algorithm>

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

TrendEstimation::TrendEstimation(float fastCoef, float mediumCoef, float slowCoef,
                                 int trendThreshold, uint32_t resetGap)
    : m_fFastCoef(fastCoef),
      m_fMediumCoef(mediumCoef),
      m_fSlowCoef(slowCoef),
      m_nTrendThreshold(trendThreshold),
      m_ulResetGap(resetGap) {}

void TrendEstimation::Update(uint32_t now, int value) {
    float v = static_cast<float>(value);
    // Unsigned subtraction keeps the gap right when now wraps. Since 0 marks an unset time, a
    // sample taken at now 0 makes the next call start over as well.
    if (m_ulLastTime == 0 || now - m_ulLastTime > m_ulResetGap) {
        m_consecutiveCnt = 1;
        fast = medium = slow = v;
        m_ulLastTime = now;
        return;
    }
    fast = m_fFastCoef * fast + (1.0f - m_fFastCoef) * v;
    medium = m_fMediumCoef * medium + (1.0f - m_fMediumCoef) * v;
    slow = m_fSlowCoef * slow + (1.0f - m_fSlowCoef) * v;
    m_ulLastTime = now;
    if (fast < medium && medium < slow) {
        m_consecutiveCnt = std::min(m_consecutiveCnt, 0) - 1;
    } else if (fast > medium && medium > slow) {
        m_consecutiveCnt = std::max(m_consecutiveCnt, 0) + 1;
    } else {
        // A broken order shrinks the run instead of clearing it: 20 becomes 5, while 3 becomes 0.
        m_consecutiveCnt /= 4;
    }
    QIXAE_TRACE(4, "val:" << value << ",fast:" << fast << ", medium:" << medium << ",slow:" << slow
                    << ",m_consecutiveCnt:" << m_consecutiveCnt << ",trend:" << GetTrend());
}

int TrendEstimation::GetTrend() const {
    if (m_consecutiveCnt >= m_nTrendThreshold) return 1;
    if (m_consecutiveCnt <= -m_nTrendThreshold) return -1;
    return 0;
}

}  // namespace audio_jitter_buffer
