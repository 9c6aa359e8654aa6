#pragma once
// Linear filter of the generation-1 in-house echo canceller: the algorithm of
// the generation-2 mono filter (six filters in two trios over 12 and 3
// partitions placed from the estimated delay, per-bin choice of the
// candidate with the smallest power, overwriting of lagging filters, NLMS on
// filters 1 and 2) for one render channel, on SubbandData blocks, bin by bin.
//
// Two paths: LinearFilterProcess (the path the canceller runs, kOptMethod 1)
// sums the partition products pairwise, (p0 + p1) + p2 and four partial sums
// over partitions {0,4,8}, {1,5,9}, {2,6,10}, {3,7,11}; LinearFilterProcess_C
// adds them in partition order. The two may differ in the last bits.
//
// Threads: the owning canceller's processing thread; no allocation per frame.
// Ownership: outputs go to the caller's blocks; getters return own lists.
//
//   EchoCanceller::VornLinearFilter lf(cfg.linearFilter, 1, 1);
//   lf.LinearFilterProcess(rings, mics, errors, echoes, ringPos, delays, confs);
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"

namespace EchoCanceller {

class VornLinearFilter {
public:
    VornLinearFilter(const LinearfilterConfig& config, int captureChannels, int renderChannels);
    int32_t LinearFilterReset();
    // renderRings[r]: the 72 blocks of render channel r (exactly R rings);
    // captureSpectra, linearOut, echoEstimate: one block per capture channel
    // (the outputs' real and imaginary parts are written); ringPos 0..71;
    // delayIndex: exactly C entries; delayConfidence: C entries. 0, or -1.
    int32_t LinearFilterProcess(const std::vector<const SubbandData*>& renderRings,
                                const std::vector<const SubbandData*>& captureSpectra,
                                const std::vector<SubbandData*>& linearOut, const std::vector<SubbandData*>& echoEstimate,
                                int ringPos, const std::vector<int32_t>& delayIndex,
                                const std::vector<int32_t>& delayConfidence);
    int32_t LinearFilterProcess_C(const std::vector<const SubbandData*>& renderRings,
                                  const std::vector<const SubbandData*>& captureSpectra,
                                  const std::vector<SubbandData*>& linearOut,
                                  const std::vector<SubbandData*>& echoEstimate, int ringPos,
                                  const std::vector<int32_t>& delayIndex, const std::vector<int32_t>& delayConfidence);
    const std::vector<int32_t>& GetRenderTapStart() const { return m_tapStart; }
    const std::vector<int32_t>& GetLastDelayIndexs() const { return m_delayInUse; }

private:
    struct State {
        std::vector<float> hl, hs, ps, pxl, pxs;
        float saveS[6] = {}, saveL[24] = {};
    };
    int32_t Run(const std::vector<const SubbandData*>& renderRings,
                const std::vector<const SubbandData*>& captureSpectra, const std::vector<SubbandData*>& linearOut,
                const std::vector<SubbandData*>& echoEstimate, int ringPos, const std::vector<int32_t>& delayIndex,
                const std::vector<int32_t>& delayConfidence, bool pairwise);

    int m_captureChannels, m_renderChannels;
    LinearfilterConfig m_cfg;
    std::vector<int32_t> m_tapStart, m_delayInUse;
    std::vector<State> m_states;
};

}  // namespace EchoCanceller
