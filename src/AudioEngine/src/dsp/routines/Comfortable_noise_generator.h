#pragma once
// Pink comfort noise for the playback chain: uniform noise through a 16-pole
// 1/sqrt(1 - z^-1) stage and two shaping sections.
//
// Threads:
//   1. An instance belongs to one processing thread; it has no lock of its
//      own and no heap storage.
//   2. ComfortableNoiseGenerator draws from the C library's process-wide
//      rand() (two generators with the same rand() sequence give the same
//      samples). glibc serialises rand() with an internal lock held for a few
//      instructions; other threads calling rand() can make it wait that long.
//
// Ownership: the caller owns out.
//
//   CComfortable_noise_generator cng;
//   cng.ComfortableNoiseGenerator(480, out);   // about -60 dBFS pink noise
#include "dsp/routines/AudioSignalRoutines.h"

#include <cstdint>

class CComfortable_noise_generator {
public:
    static constexpr int kMaxSamples = 1024;
    static constexpr uint32_t kOrder = 16;

    CComfortable_noise_generator();

    // Writes n (at most 1024; longer requests are clamped) noise samples.
    // Returns the number written, 0 for n < 1 or a null out.
    int ComfortableNoiseGenerator(int n, float* out);
    // The same, and *energy = GetPowerEnergy(x, written) bit for bit (left
    // alone when nothing is written): that sum is a serial chain too, and
    // taken in the noise loop it runs in the shadow of the noise's chain.
    int ComfortableNoiseGenerator(int n, float* out, const float* x, float* energy);
    void SetHighLevelComfortNoiseFlag(bool high) { m_bHighLevel = high; }
    bool GetHighLevelComfortNoiseFlag() const { return m_bHighLevel; }

private:
    template <bool kEnergy>
    int Generate(int n, float* out, const float* x, float* energy);

    uint32_t m_uOrder;
    bool m_bHighLevel;
    [[maybe_unused]] float m_fReserved;
    float m_arCoef[kOrder];
    float m_arState[kOrder];
    float m_filtered[kMaxSamples];  // the order-0 form's work array
    tagSOSSection m_shape1;
    tagSOSSection m_shape2;
};
