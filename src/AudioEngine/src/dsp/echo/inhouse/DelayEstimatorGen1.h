#pragma once
// Coherence delay estimator of the generation-1 in-house echo canceller: the
// algorithm of DelayEstimator.h kept per (microphone, render) pair, 60 lags
// over the 72-block ring of SubbandData blocks. Its histogram has 61 cells of
// which only 0..59 decay and can be chosen (an echo at lag 59 feeds cell 60
// but is never reported).
//
// Threads: the owning canceller's processing thread; EstimateDelay allocates
// nothing once delaysOut has its size.
// Ownership: the getters return references to the estimator's own lists.
//
//   EchoCanceller::DelayEstimator est(cfg.delayEst, 1, 1);
//   est.EstimateDelay(rings, ringIndex, micBlocks, renderActive, delays);
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"

namespace EchoCanceller {

class DelayEstimator {
public:
    DelayEstimator(const DelayEstConfig& config, int micChannels, int renderChannels);

    // renderRing[r]: the 72 blocks of render channel r; micBlocks[m];
    // renderActive and delaysOut: one entry per pair m * renderChannels + r.
    int32_t EstimateDelay(const std::vector<const SubbandData*>& renderRing, int ringIndex,
                          const std::vector<const SubbandData*>& micBlocks, const std::vector<int32_t>& renderActive,
                          std::vector<int32_t>& delaysOut);
    int32_t Reset();
    const std::vector<int32_t>& GetCurrentDelayIndex() const { return m_delay; }
    const std::vector<int32_t>& GetDelayConfidence() const { return m_confidence; }

private:
    static constexpr int kLags = 60;
    DelayEstConfig m_cfg;
    int m_mics, m_renders;
    float m_bandScale;
    std::vector<int32_t> m_delay, m_confidence, m_lastPeak, m_repeat, m_switch;
    std::vector<uint8_t> m_first;
    std::vector<float> m_runMax, m_bandCoherence, m_hist;
    std::vector<float> m_sxx;  // renders x 72 x bins
    std::vector<float> m_syy;  // mics x bins
    std::vector<float> m_sxy;  // pairs x lags x (512 re, 512 im)
};

// Band coherence of one lag over bins [lo, lo + count): sequential sum
// (portable) or four lanes (SSE, count a multiple of 4).
float Gen1CoherenceSumPortable(float* sxy, const SubbandData& x, const SubbandData& y, const float* sxx,
                               const float* syy, int lo, int count, float alpha);
float Gen1CoherenceSumSse(float* sxy, const SubbandData& x, const SubbandData& y, const float* sxx,
                          const float* syy, int lo, int count, float alpha);

}  // namespace EchoCanceller
