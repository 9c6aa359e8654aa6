#pragma once
// Partitioned frequency-domain linear filter of the generation-2 in-house
// echo canceller (mono and stereo render).
//
// Per capture channel and bin (bins 0..numFilterBins-1) it runs six adaptive
// filters on the render ring: three long ones over 12 partitions and three
// short ones over 3 (one frozen and two NLMS-adapted per trio), the first
// partition two blocks newer than the estimated echo delay. Per bin the
// output is the error of whichever candidate (six filters or the untouched
// capture bin) has the smallest instantaneous power; a lagging filter is
// overwritten by the best one of its trio. Higher bins pass through.
//
// Threads:
//   1. Every operation runs on the owning canceller's processing thread.
//   2. The frame entries allocate nothing and take no lock; the only trace
//      line is the (rare) delay change.
//   3. The kernel set comes from kOptMethod (EchoCancellerConfig.h) at every
//      call; the portable, SSE2 and AVX2 kernels give identical results.
//
// Ownership: the filter owns its state; outputs are written into the
// caller's arrays; the getters return references to its own lists.
//
//   VornLinearFilter lf(cfg.linearFilter, 1, 2);
//   lf.LinearFilterProcessOpt(rings, 1, mics, errors, echoes, ringPos, delays, confs);
//   int tap = lf.GetRenderTapStart()[0];
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCancellerOpt {
namespace lf {
struct KernelParams;
}  // namespace lf

class VornLinearFilter {
public:
    // captureChannels >= 0; renderChannels is ignored (room for 2 is kept).
    VornLinearFilter(const LinearfilterConfig& config, int captureChannels, int renderChannels);

    int32_t LinearFilterReset();

    // renderRings[r][i]: block i (kBlockFloats) of render channel r; only
    // ring 0 is read. captureSpectra[c]: blocks; linearOut[c], echoEstimate[c]:
    // 1024-float interleaved spectra, written. ringPos: 0..71, the current
    // render block. delayIndex, delayConfidence: one entry per channel
    // (blocks; level 0..5). Returns 0, or -1 on bad arguments.
    int32_t LinearFilterProcessOpt(const std::vector<std::vector<const float*>>& renderRings,
                                   int renderChannels, const std::vector<const float*>& captureSpectra,
                                   const std::vector<float*>& linearOut,
                                   const std::vector<float*>& echoEstimate, int ringPos,
                                   const std::vector<int32_t>& delayIndex,
                                   const std::vector<int32_t>& delayConfidence);

    int RenderProcessingChannelNum() const { return m_renderChannels; }

    // As above with the partitions of every render channel r < R (R set from
    // renderChannels, 1 or 2) and the stereo kernel: proportionate update of
    // filter 1, and its reset when its error exceeds twice the capture power.
    int32_t StereoLinearFilterProcessOpt(const std::vector<std::vector<const float*>>& renderRings,
                                         int renderChannels,
                                         const std::vector<const float*>& captureSpectra,
                                         const std::vector<float*>& linearOut,
                                         const std::vector<float*>& echoEstimate, int ringPos,
                                         const std::vector<int32_t>& delayIndex,
                                         const std::vector<int32_t>& delayConfidence);

    // count: 1 or 2, else TAV_E_UNSUPPORTED_VALUE. Going 2 -> 1 merges render
    // channel 1's coefficients into channel 0.
    int32_t SetRenderProcessingChannelNum(int count);

    const std::vector<int32_t>& GetRenderTapStart() const { return m_tapStart; }
    const std::vector<int32_t>& GetLastDelayIndexs() const { return m_delayInUse; }

    // Test access: the state floats of capture channel c.
    const std::vector<float>& StateForTest(int c) const { return m_states[static_cast<std::size_t>(c)]; }
    std::vector<float>& MutableStateForTest(int c) { return m_states[static_cast<std::size_t>(c)]; }

private:
    int32_t Process(const std::vector<std::vector<const float*>>& renderRings,
                    const std::vector<const float*>& captureSpectra, const std::vector<float*>& linearOut,
                    const std::vector<float*>& echoEstimate, int ringPos,
                    const std::vector<int32_t>& delayIndex, const std::vector<int32_t>& delayConfidence);
    // Frame steps shared by the mono and the stereo entry.
    // The entry's own argument checks (ring position, channel counts).
    bool EntryArgumentsValid(const std::vector<std::vector<const float*>>& renderRings, int renderChannels,
                             const std::vector<const float*>& captureSpectra, int ringPos) const;
    // Every per-channel list covers every capture channel, so no entry is
    // read past its end.
    bool ListsCoverChannels(const std::vector<float*>& linearOut, const std::vector<float*>& echoEstimate,
                            const std::vector<int32_t>& delayIndex,
                            const std::vector<int32_t>& delayConfidence) const;
    // Bins filtered in groups of eight.
    int FilterGroups() const;
    void FillKernelParams(lf::KernelParams& kp) const;
    // Follows the channel's delay (a change of 2 blocks or more, traced with
    // `who`) and sets its first render tap in the ring.
    void TrackDelay(int c, int32_t delayIndex, int ringPos, const char* who);
    // Copies the long partitions of render channel r into the tiles of the
    // filtered groups of st; false when the ring is short or a block is missing.
    bool LoadRenderTiles(float* st, int c, int r, const std::vector<const float*>& ring) const;
    // Bins from nfb on are not filtered: the capture passes, no echo.
    static void PassUnfilteredBins(int nfb, const float* cap, float* lin, float* echo);

    int m_captureChannels;
    int m_renderChannels = 1;
    LinearfilterConfig m_cfg;
    float m_stepSize[3];
    std::vector<int32_t> m_tapStart;
    std::vector<int32_t> m_delayInUse;
    std::vector<std::vector<float>> m_states;
};

}  // namespace EchoCancellerOpt
