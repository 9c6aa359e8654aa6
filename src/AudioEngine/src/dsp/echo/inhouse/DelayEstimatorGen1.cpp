/*
 * Runs the coherence search separately for each microphone and render pair, so every pair has its
 * own delay. EstimateDelay smooths the microphone power once per microphone and the render power
 * into the newest ring slot, then lets one of two kernels update the pair's cross-spectrum at each
 * lag and return the band sum. The scaled sums go to the DecideDelay that the other generation
 * also uses, together with the pair's histogram and state. Smoothing chains from slot to slot, so
 * ringIndex must advance by one per call.
 */
#include "dsp/echo/inhouse/DelayEstimatorGen1.h"

#include <emmintrin.h>

#include <algorithm>

#include "dsp/echo/inhouse/CoherenceSse2Group.h"
#include "dsp/echo/inhouse/DelayDecision.h"

namespace EchoCanceller {

float Gen1CoherenceSumPortable(float* sxy, const SubbandData& x, const SubbandData& y, const float* sxx,
                               const float* syy, int lo, int count, float alpha) {
    const float b = 1.0f - alpha;
    float sum = 0.0f;
    // One bin at a time into a single running sum, so any count works; rounding can differ from
    // the four-lane form, which adds in another order.
    for (int k = lo; k < lo + count; ++k) {
        const float sr = alpha * sxy[k] + b * (x.re[k] * y.re[k] + x.im[k] * y.im[k]);
        const float si = alpha * sxy[kBins + k] + b * (x.re[k] * y.im[k] - x.im[k] * y.re[k]);
        sxy[k] = sr;
        sxy[kBins + k] = si;
        sum += (sr * sr + si * si) / (sxx[k] * syy[k] + 1e-5f);
    }
    return sum;
}

float Gen1CoherenceSumSse(float* sxy, const SubbandData& x, const SubbandData& y, const float* sxx,
                          const float* syy, int lo, int count, float alpha) {
    const __m128 al = _mm_set1_ps(alpha), bl = _mm_set1_ps(1.0f - alpha);
    __m128 acc = _mm_setzero_ps();
    // Stops when fewer than four bins remain, leaving them out of both the sum and the update: a
    // count of 6 from bin 0 covers bins 0..3. The caller therefore rounds count down first.
    for (int k = lo; k + 4 <= lo + count; k += 4) {
        const __m128 xr = _mm_loadu_ps(x.re + k), xi = _mm_loadu_ps(x.im + k);
        const __m128 yr = _mm_loadu_ps(y.re + k), yi = _mm_loadu_ps(y.im + k);
        acc = _mm_add_ps(acc, EchoCancellerOpt::coherence_sse2::CoherenceStep4(sxy, xr, xi, yr, yi, sxx, _mm_loadu_ps(syy + k), k, al, bl));
    }
    float lane[4];
    _mm_storeu_ps(lane, acc);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

DelayEstimator::DelayEstimator(const DelayEstConfig& config, int micChannels, int renderChannels)
    : m_cfg(config), m_mics(std::max(0, micChannels)), m_renders(std::max(1, renderChannels)) {
    // Guarantees a band of at least four bins inside the spectrum, so the scale below never
    // divides by zero and one SSE step always fits.
    m_cfg.lowBin = std::min(std::max(0, m_cfg.lowBin), kBins - 4);
    m_cfg.highBin = std::min(std::max(m_cfg.lowBin + 4, m_cfg.highBin), kBins);
    m_bandScale = 1.0f / static_cast<float>(m_cfg.highBin - m_cfg.lowBin);
    // Decision state, histograms and cross-spectra are kept per pair, while powers are kept per
    // channel, as they do not depend on the partner. Two microphones and two renders make 4 pairs.
    const size_t P = static_cast<size_t>(m_mics) * m_renders;
    m_delay.assign(P, 0);
    m_confidence.assign(P, 0);
    m_lastPeak.assign(P, 0);
    m_repeat.assign(P, 0);
    m_switch.assign(P, 0);
    m_first.assign(P, 1);
    m_runMax.assign(P, 0.0f);
    m_bandCoherence.assign(P * kLags, 0.0f);
    m_hist.assign(P * (kLags + 1), 0.0f);
    m_sxx.assign(static_cast<size_t>(m_renders) * kRingSize * kBins, 0.0f);
    m_syy.assign(static_cast<size_t>(m_mics) * kBins, 0.0f);
    // Each pair takes 60 * 1024 = 61440 floats here, so memory grows with the product of the
    // channel counts.
    m_sxy.assign(P * kLags * 2 * kBins, 0.0f);
}

// Brings back the constructor's starting values in place, without resizing. The band coherence
// keeps its last values until EstimateDelay overwrites them.
int32_t DelayEstimator::Reset() {
    std::fill(m_delay.begin(), m_delay.end(), 0);
    std::fill(m_confidence.begin(), m_confidence.end(), 0);
    std::fill(m_lastPeak.begin(), m_lastPeak.end(), 0);
    std::fill(m_repeat.begin(), m_repeat.end(), 0);
    std::fill(m_switch.begin(), m_switch.end(), 0);
    std::fill(m_first.begin(), m_first.end(), 1);
    std::fill(m_runMax.begin(), m_runMax.end(), 0.0f);
    std::fill(m_hist.begin(), m_hist.end(), 0.0f);
    std::fill(m_sxx.begin(), m_sxx.end(), 0.0f);
    std::fill(m_syy.begin(), m_syy.end(), 0.0f);
    std::fill(m_sxy.begin(), m_sxy.end(), 0.0f);
    return 0;
}

int32_t DelayEstimator::EstimateDelay(const std::vector<const SubbandData*>& renderRing, int ringIndex,
                                      const std::vector<const SubbandData*>& micBlocks,
                                      const std::vector<int32_t>& renderActive, std::vector<int32_t>& delaysOut) {
    const int mics = std::min<int>(m_mics, static_cast<int>(micBlocks.size()));
    const int R = std::min<int>(m_renders, static_cast<int>(renderRing.size()));
    // Returns the held delays and leaves all smoothing untouched when there is nothing to compare
    // or the slot is outside the ring.
    if (mics < 1 || R < 1 || ringIndex < 0 || ringIndex >= kRingSize) {
        if (&delaysOut != &m_delay) delaysOut = m_delay;
        return 0;
    }
    const float al = m_cfg.smoothing, bl = 1.0f - m_cfg.smoothing;
    const int lo = m_cfg.lowBin, hi = m_cfg.highBin;
    // Only the SSE form needs a multiple of four; for a band 86 bins wide it takes 84, the
    // portable form all 86.
    const int count = kOptMethod == 1 ? (hi - lo) / 4 * 4 : hi - lo;
    constexpr int H = kLags + 1;
    for (int m = 0; m < mics; ++m) {
        const SubbandData& mic = *micBlocks[m];
        float* syy = &m_syy[static_cast<size_t>(m) * kBins];
        for (int k = lo; k < hi; ++k) syy[k] = al * syy[k] + bl * mic.pow[k];
        for (int r = 0; r < R; ++r) {
            const SubbandData* ring = renderRing[r];
            float* sxxBase = &m_sxx[static_cast<size_t>(r) * kRingSize * kBins];
            const float* prev = sxxBase + static_cast<size_t>((ringIndex + kRingSize - 1) % kRingSize) * kBins;
            float* cur = sxxBase + static_cast<size_t>(ringIndex) * kBins;
            // Repeated for every microphone, yet harmless: it reads the previous slot and writes
            // the newest, so each pass stores the same values. Updating in place would smooth once
            // per microphone.
            for (int k = lo; k < hi; ++k) cur[k] = al * prev[k] + bl * ring[ringIndex].pow[k];

            // Uses the configured render count, not R, so a pair keeps its state when fewer rings
            // are passed. With two renders, microphone 1 and render 0 are pair 2.
            const int s = m * m_renders + r;
            float* C = &m_bandCoherence[static_cast<size_t>(s) * kLags];
            for (int L = 0; L < kLags; ++L) {
                // One added ring length is enough, as the lag stays below 60: the smallest case,
                // slot 0 at lag 59, gives 0 - 59 + 72 = 13.
                const int b = (ringIndex - L + kRingSize) % kRingSize;
                float* sxy = &m_sxy[(static_cast<size_t>(s) * kLags + L) * 2 * kBins];
                const float* sxx = sxxBase + static_cast<size_t>(b) * kBins;
                const float sum = kOptMethod == 1 ? Gen1CoherenceSumSse(sxy, ring[b], mic, sxx, syy, lo, count, al)
                                                  : Gen1CoherenceSumPortable(sxy, ring[b], mic, sxx, syy, lo, count, al);
                C[L] = sum * m_bandScale;
            }
            // Cell 60 neither decays nor is chosen: an echo at lag 59 feeds it but is never reported.
            float* hist = &m_hist[static_cast<size_t>(s) * H];
            // Activity is given per pair; a pair past the end of the list counts as inactive.
            const bool active = s < static_cast<int>(renderActive.size()) && renderActive[s] != 0;
            const EchoCancellerOpt::DelayDecisionState st{m_delay[s], m_confidence[s], m_lastPeak[s], m_repeat[s],
                                                          m_switch[s], m_first[s], m_runMax[s]};
            // The result is not used here, since this class publishes no smoothed histogram value.
            EchoCancellerOpt::DecideDelay(m_cfg, C, kLags, 1.0f / static_cast<float>(kLags), active, hist, kLags, st);
        }
    }
    if (&delaysOut != &m_delay) delaysOut = m_delay;
    return 0;
}

}  // namespace EchoCanceller
