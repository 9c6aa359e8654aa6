#pragma once
// Pink comfort noise for the playback chain: uniform noise through a 16-pole
// 1/sqrt(1 - z^-1) stage and two shaping sections.
#include "dsp/common/AudioSignalRoutines.h"

#include <cstdint>

class CComfortable_noise_generator {
public:
    static constexpr int kMaxSamples = 1024;
    static constexpr uint32_t kOrder = 16;

    CComfortable_noise_generator();

    // Writes n (at most 1024; longer requests are clamped) noise samples.
    // Returns the number written, 0 for n < 1 or a null out.
    int ComfortableNoiseGenerator(int n, float* out);
    void SetHighLevelComfortNoiseFlag(bool high) { m_bHighLevel = high; }
    bool GetHighLevelComfortNoiseFlag() const { return m_bHighLevel; }

private:
    float m_noise[kMaxSamples];
    uint32_t m_uOrder;
    bool m_bHighLevel;
    float m_fReserved;
    float m_arCoef[kOrder];
    float m_arState[kOrder];
    float m_filtered[kMaxSamples];
    tagSOSSection m_shape1;
    tagSOSSection m_shape2;
};
