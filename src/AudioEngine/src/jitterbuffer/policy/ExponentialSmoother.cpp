/*
 * Blends each sample into a running value whose old-value weight first climbs in equal steps to
 * the normal factor, then follows the caller's mode. Construction and Restart both begin that
 * climb.
 */
#include "jitterbuffer/policy/ExponentialSmoother.h"

namespace audio_jitter_buffer {

ExponentialSmoother::ExponentialSmoother(int initialValue, double rampStart, double normal,
                                         double slow, double fast, int rampSteps)
    : m_nInitialValue(initialValue),
      m_dRampStartFactor(rampStart),
      m_dValue(initialValue),
      m_dFactor(rampStart),
      m_dNormalFactor(normal),
      m_dSlowFactor(slow),
      m_dFastFactor(fast),
      m_bRamping(true),
      m_nRampSteps(rampSteps) {}

double ExponentialSmoother::Update(double x, int mode) {
    double f;
    if (m_bRamping) {
        // The mode is ignored while ramping. From 0.5 to 0.9 in 4 steps the weights are about 0.6,
        // 0.7, 0.8 and 0.9; a start equal to the normal factor ends the ramp at once.
        if (m_dNormalFactor > m_dFactor && m_nRampSteps > 0) {
            f = m_dFactor + (m_dNormalFactor - m_dRampStartFactor) / m_nRampSteps;
        } else {
            m_bRamping = false;
            f = m_dNormalFactor;
        }
    } else if (mode == 2) {
        f = m_dSlowFactor;
    } else if (mode == 1) {
        f = m_dFastFactor;
    } else {
        f = m_dNormalFactor;
    }
    m_dFactor = f;
    m_dValue = f * m_dValue + (1.0 - f) * x;
    return m_dValue;
}

void ExponentialSmoother::Restart() {
    m_bRamping = true;
    m_dValue = m_nInitialValue;
    m_dFactor = m_dRampStartFactor;
}

}  // namespace audio_jitter_buffer
