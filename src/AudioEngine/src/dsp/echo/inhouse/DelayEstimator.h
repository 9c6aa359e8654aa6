#pragma once
// Coherence delay estimator of the generation-2 in-house echo canceller.
//
// Each frame it measures the magnitude-squared coherence between the current
// microphone spectrum and each of the last N render spectra in the band
// lowBin..highBin-1 (0..3.9 kHz by default), picks the lag of the largest
// band coherence, feeds qualified peaks into a decaying histogram and moves
// its delay to the histogram maximum with hysteresis. The delay index counts
// lags from 1 (index n: the microphone matches the render block of n-1
// frames earlier); the confidence level is 0..5.
//
// The canceller runs two: the causal one (60 lags over the 72-block render
// ring) and a non-causal one (10 lags over a ring of past microphone blocks,
// with the current render block in the microphone's role).
//
// Threads:
//   1. Construction, Reset, SetEstDelay and EstimateDelay run on the owning
//      canceller's processing thread; nothing here is shared between
//      instances except the kernel selector (EchoCancellerConfig.h).
//   2. EstimateDelay allocates nothing once delaysOut has its size.
//
// Ownership: the getters return references to the estimator's own lists,
// valid until the next call that changes them.
//
//   DelayEstimator est(cfg.delayEst, 1, 2, 60, 72);
//   est.EstimateDelay(ring, ringIndex, 1, micBlocks, renderActive, delays);
//   int delay = est.GetCurrentDelayIndex()[0], conf = est.GetDelayConfidence()[0];
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCancellerOpt {

class DelayEstimator {
public:
    // micChannels >= 1; renderChannels is ignored (room for 2 is always
    // kept); lagCount 1..ringSize; ringSize = blocks in the render ring.
    DelayEstimator(const DelayEstConfig& config, int micChannels, int renderChannels, int lagCount,
                   int ringSize);

    // renderRing[r][i]: render block i (kBlockFloats floats) of channel r,
    // r < renderChannels (1 or 2); ringIndex: the newest block;
    // micBlocks[m]: one block per microphone channel; renderActive[m]: 0/1.
    // splitRing (optional): splitRing[r][i] holds the first splitBins bins of
    // renderRing[r][i] split, splitBins real parts then splitBins imaginary
    // parts, kept by the caller with the ring; the AVX2 kernel reads them in
    // place of splitting the same block again for every frame it is a lag.
    int32_t EstimateDelay(const std::vector<std::vector<const float*>>& renderRing, int ringIndex,
                          int renderChannels, const std::vector<const float*>& micBlocks,
                          const std::vector<int32_t>& renderActive, std::vector<int32_t>& delaysOut,
                          const std::vector<std::vector<const float*>>* splitRing = nullptr, int splitBins = 0);

    // n: 1 or 2; else TAV_E_UNSUPPORTED_VALUE and nothing changes.
    int32_t SetRenderProcessingChannelNum(int n);
    // One entry per microphone channel, each clamped to 1..lagCount; forces
    // the delay with confidence 1 and clears the histograms.
    int32_t SetEstDelay(const std::vector<int32_t>& delays);
    int32_t Reset();

    const std::vector<int32_t>& GetCurrentDelayIndex() const { return m_delay; }
    const std::vector<int32_t>& GetDelayConfidence() const { return m_confidence; }
    // Smoothed histogram at the delay while the histogram is fed and it is at
    // least confidenceLevel1, else 0; per microphone channel.
    const std::vector<float>& GetCurrentSmoothedCoherence() const { return m_smoothedCoherence; }
    // Histogram value at the delay, per microphone channel.
    const std::vector<float>& GetCurrentSmoothed80Coherence() const { return m_histAtDelay; }

    int LagCount() const { return m_lags; }
    // Band-mean coherence per lag of microphone channel m (last frame).
    const float* BandCoherence(int m) const { return &m_bandCoherence[static_cast<std::size_t>(m) * m_lags]; }

private:
    float* Sxx(int r, int block) { return &m_sxx[(static_cast<std::size_t>(r) * m_ring + block) * kBins]; }
    float* Sxy(int m, int r, int lag) {
        return &m_sxy[((static_cast<std::size_t>(m) * 2 + r) * m_lags + lag) * 2 * kBins];
    }

    DelayEstConfig m_cfg;
    int m_mics;
    int m_renderChannels = 1;
    int m_lags;
    int m_ring;
    float m_bandScale;
    float m_invLags;

    std::vector<int32_t> m_delay, m_confidence, m_lastPeak, m_repeat, m_switch;
    std::vector<uint8_t> m_first;
    std::vector<float> m_runMax;
    std::vector<float> m_bandCoherence;  // mics x lags
    std::vector<float> m_hist;           // mics x (lags + 1)
    std::vector<float> m_smoothHist;     // mics x (lags + 1)
    std::vector<float> m_smoothedCoherence, m_histAtDelay;
    std::vector<float> m_sxx;  // 2 x ring x bins
    std::vector<float> m_syy;  // mics x bins
    std::vector<float> m_ySplit;  // bins real parts, then bins imaginary parts (scratch of a frame)
    std::vector<float> m_sxy;  // mics x 2 x lags x (512 re, 512 im)
};

// Band coherence kernel: updates the cross-spectra of one lag in bins
// [lo, lo + count) and returns the sum over those bins of the per-bin
// coherence (the maximum over the render channels when sxy1 is not null).
// count is a multiple of 4. X*, Y: interleaved complex bins; sxx*, syy: powers.
struct CoherenceArgs {
    float* sxy0;  // 512 real parts, then 512 imaginary parts
    float* sxy1;  // null with one render channel
    const float* x0;
    const float* x1;
    const float* sxx0;
    const float* sxx1;
    const float* y;
    const float* syy;
    int lo;
    int count;
    float alpha;
    // Optional: the microphone's bins split once per frame into real and
    // imaginary parts (indexed by bin), read by the AVX2 kernel in place of y.
    const float* yre = nullptr;
    const float* yim = nullptr;
    // Optional, likewise for the render blocks: split real and imaginary
    // parts, indexed by bin, covering the kernel's groups of eight.
    const float* x0re = nullptr;
    const float* x0im = nullptr;
    const float* x1re = nullptr;
    const float* x1im = nullptr;
};
float CoherenceSumPortable(const CoherenceArgs& a);
float CoherenceSumSse2(const CoherenceArgs& a);
float CoherenceSumAvx2(const CoherenceArgs& a);  // only where the CPU has AVX2

}  // namespace EchoCancellerOpt
