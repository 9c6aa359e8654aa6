/*
 * Finds, for each microphone channel, how many blocks earlier the render signal matches it.
 * EstimateDelay writes the newest render block's smoothed power into its ring slot, smooths the
 * microphone power, then runs one coherence kernel per lag; the resulting row of band means goes
 * to DecideDelay along with that channel's histogram and decision state. Powers and cross-spectra
 * carry over between frames, so ringIndex has to advance by one slot per call. The kernels take
 * the same argument record and differ in how many bins they handle per step.
 */
#include "dsp/echo/inhouse/DelayEstimator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "dsp/echo/inhouse/CoherenceSse2Group.h"
#include "dsp/echo/inhouse/DelayDecision.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace EchoCancellerOpt {

namespace {
// Keeps the division finite when a power is zero: silence gives 0 / 1e-5 = 0 instead of NaN.
constexpr float kCoherenceEps = 1e-5f;
constexpr float kSmoothHistWeight = 0.95f;
}  // namespace

// Four bins per step, one running sum per lane; lanes combined at the end.
float CoherenceSumPortable(const CoherenceArgs& a) {
    const float al = a.alpha, bl = 1.0f - a.alpha;
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int g = 0; g < a.count; g += 4) {
        for (int j = 0; j < 4; ++j) {
            const int k = a.lo + g + j;
            const float yr = a.y[2 * k], yi = a.y[2 * k + 1];
            float xr = a.x0[2 * k], xi = a.x0[2 * k + 1];
            // Real and imaginary parts of conj(X) * Y, smoothed into the value stored for this
            // lag. X = 1 and Y = i give the products 0 and 1, so with alpha 0.8 an empty bin
            // becomes 0 + 0.2i.
            float sr = al * a.sxy0[k] + bl * (xr * yr + xi * yi);
            float si = al * a.sxy0[kBins + k] + bl * (xr * yi - xi * yr);
            a.sxy0[k] = sr;
            a.sxy0[kBins + k] = si;
            // Bounded by 1 only while both powers and the cross-spectrum are smoothed with the
            // same weight over the same frames. A steady X = Y = 2 gives 16 / (16 + 1e-5), almost
            // 1.
            float c = (sr * sr + si * si) / (a.sxx0[k] * a.syy[k] + kCoherenceEps);
            if (a.sxy1 != nullptr) {
                xr = a.x1[2 * k];
                xi = a.x1[2 * k + 1];
                sr = al * a.sxy1[k] + bl * (xr * yr + xi * yi);
                si = al * a.sxy1[kBins + k] + bl * (xr * yi - xi * yr);
                a.sxy1[k] = sr;
                a.sxy1[kBins + k] = si;
                const float c1 = (sr * sr + si * si) / (a.sxx1[k] * a.syy[k] + kCoherenceEps);
                // The better channel is taken per bin, not per band. A NaN in c1 fails the
                // comparison and leaves c; the operand order of the AVX2 kernel's max does the
                // same.
                c = c1 > c ? c1 : c;
            }
            lane[j] += c;
        }
    }
    // Float addition is not associative, so this pairing is part of the result: another order can
    // change the last bits.
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Hands over the whole band; the AVX2 kernel uses the same routine for the bins past its last
// group of eight.
float CoherenceSumSse2(const CoherenceArgs& a) { return coherence_sse2::Sum(a, a.lo, a.count); }

DelayEstimator::DelayEstimator(const DelayEstConfig& config, int micChannels, int /*renderChannels*/,
                               int lagCount, int ringSize)
    : m_cfg(config),
      m_mics(std::max(0, micChannels)),
      m_lags(std::max(1, lagCount)),
      m_ring(std::max(1, ringSize)) {
    // A lag as long as the ring would wrap onto a newer block: with 72 slots, lag 72 lands on the
    // slot of lag 0.
    if (m_lags > m_ring) m_lags = m_ring;
    // Leaves room for at least one four-bin kernel step: lowBin is at most 508, and then highBin
    // becomes 512. It also keeps the band width below from being zero.
    m_cfg.lowBin = std::min(std::max(0, m_cfg.lowBin), kBins - 4);
    m_cfg.highBin = std::min(std::max(m_cfg.lowBin + 4, m_cfg.highBin), kBins);
    m_bandScale = 1.0f / static_cast<float>(m_cfg.highBin - m_cfg.lowBin);
    m_invLags = 1.0f / static_cast<float>(m_lags);
    const size_t M = static_cast<size_t>(m_mics);
    m_delay.assign(M, 0);
    m_confidence.assign(M, 0);
    m_lastPeak.assign(M, 0);
    m_repeat.assign(M, 0);
    m_switch.assign(M, 0);
    m_first.assign(M, 1);
    m_runMax.assign(M, 0.0f);
    m_bandCoherence.assign(M * m_lags, 0.0f);
    // One cell more than there are lags, because cells are addressed by the delay index itself: 0
    // before any delay is set, otherwise up to m_lags.
    m_hist.assign(M * (m_lags + 1), 0.0f);
    m_smoothHist.assign(M * (m_lags + 1), 0.0f);
    m_smoothedCoherence.assign(M, 0.0f);
    m_histAtDelay.assign(M, 0.0f);
    m_sxx.assign(2 * static_cast<size_t>(m_ring) * kBins, 0.0f);
    m_syy.assign(M * kBins, 0.0f);
    m_ySplit.assign(2 * static_cast<size_t>(kBins), 0.0f);
    // The largest buffer: one microphone with 60 lags takes 1 * 2 * 60 * 1024 = 122880 floats.
    m_sxy.assign(M * 2 * m_lags * 2 * kBins, 0.0f);
}

// The lists keep their sizes, so references from the getters stay valid. m_bandCoherence and the
// render channel count are left as they are; EstimateDelay rewrites a channel's coherence row
// before deciding on it.
int32_t DelayEstimator::Reset() {
    std::fill(m_delay.begin(), m_delay.end(), 0);
    std::fill(m_confidence.begin(), m_confidence.end(), 0);
    std::fill(m_lastPeak.begin(), m_lastPeak.end(), 0);
    std::fill(m_repeat.begin(), m_repeat.end(), 0);
    std::fill(m_switch.begin(), m_switch.end(), 0);
    std::fill(m_first.begin(), m_first.end(), 1);
    std::fill(m_runMax.begin(), m_runMax.end(), 0.0f);
    std::fill(m_hist.begin(), m_hist.end(), 0.0f);
    std::fill(m_smoothHist.begin(), m_smoothHist.end(), 0.0f);
    std::fill(m_smoothedCoherence.begin(), m_smoothedCoherence.end(), 0.0f);
    std::fill(m_histAtDelay.begin(), m_histAtDelay.end(), 0.0f);
    std::fill(m_sxx.begin(), m_sxx.end(), 0.0f);
    std::fill(m_syy.begin(), m_syy.end(), 0.0f);
    std::fill(m_sxy.begin(), m_sxy.end(), 0.0f);
    return 0;
}

int32_t DelayEstimator::SetRenderProcessingChannelNum(int n) {
    if (n < 1 || n > 2) return static_cast<int32_t>(TAV_E_UNSUPPORTED_VALUE);
    // Going from one channel to two, the second inherits the first one's powers and cross-spectra,
    // so its coherence starts from a matching history rather than from zeros or values left from
    // earlier stereo use.
    if (n > m_renderChannels) {
        std::memcpy(Sxx(1, 0), Sxx(0, 0), sizeof(float) * static_cast<size_t>(m_ring) * kBins);
        for (int m = 0; m < m_mics; ++m)
            std::memcpy(Sxy(m, 1, 0), Sxy(m, 0, 0), sizeof(float) * static_cast<size_t>(m_lags) * 2 * kBins);
    }
    m_renderChannels = n;
    return 0;
}

int32_t DelayEstimator::SetEstDelay(const std::vector<int32_t>& delays) {
    if (static_cast<int>(delays.size()) != m_mics) return static_cast<int32_t>(TAV_E_UNSUPPORTED_VALUE);
    const size_t H = static_cast<size_t>(m_lags) + 1;
    for (int m = 0; m < m_mics; ++m) {
        // Index 0 cannot be forced: it becomes 1, and with 60 lags 75 becomes 60. The smoothed
        // spectra are untouched, so coherence carries on without a new build-up.
        const int32_t d = std::min(std::max(delays[m], 1), m_lags);
        m_delay[m] = d;
        m_lastPeak[m] = d;
        m_confidence[m] = 1;
        m_runMax[m] = m_cfg.confidenceLevel[0];
        m_repeat[m] = 0;
        m_switch[m] = 0;
        std::fill_n(&m_hist[m * H], H, 0.0f);
        std::fill_n(&m_smoothHist[m * H], H, 0.0f);
    }
    QIXAE_TRACE(2, "DelayEstimator::SetEstDelay delay_indexs: =" << (m_mics > 0 ? m_delay[0] : 0));
    return 0;
}

int32_t DelayEstimator::EstimateDelay(const std::vector<std::vector<const float*>>& renderRing,
                                      int ringIndex, int renderChannels,
                                      const std::vector<const float*>& micBlocks,
                                      const std::vector<int32_t>& renderActive,
                                      std::vector<int32_t>& delaysOut,
                                      const std::vector<std::vector<const float*>>* splitRing, int splitBins) {
    // The result is ignored on purpose of control flow: a count other than 1 or 2 leaves the
    // previous one in force.
    SetRenderProcessingChannelNum(renderChannels);
    const int R = std::min<int>(m_renderChannels, static_cast<int>(renderRing.size()));
    const int mics = std::min<int>(m_mics, static_cast<int>(micBlocks.size()));
    // Nothing advances on unusable input; the caller gets the delays already held.
    if (mics < 1 || R < 1 || ringIndex < 0 || ringIndex >= m_ring) {
        if (&delaysOut != &m_delay) delaysOut = m_delay;
        return 0;
    }
    // Read once per call, so a canceller constructed meanwhile cannot switch kernels between two
    // lags of the same frame.
    const KernelSet ks = CurrentKernelSet();
    float (*kernel)(const CoherenceArgs&) = ks == KernelSet::kAvx2   ? &CoherenceSumAvx2
                                            : ks == KernelSet::kSse2 ? &CoherenceSumSse2
                                                                     : &CoherenceSumPortable;
    const float al = m_cfg.smoothing, bl = 1.0f - m_cfg.smoothing;
    const int lo = m_cfg.lowBin, hi = m_cfg.highBin;
    const int count = (hi - lo) / 4 * 4;
    const size_t H = static_cast<size_t>(m_lags) + 1;

    // Render power smoothing: each ring block carries the smoothed power as of its frame.
    for (int r = 0; r < R; ++r) {
        const float* px = renderRing[r][ringIndex] + 2 * kBins;
        // The slot before the newest, wrapping from 0 to m_ring - 1. With smoothing 0.8, a
        // previous 10 and a new power of 20 give 12.
        const float* prev = Sxx(r, (ringIndex + m_ring - 1) % m_ring);
        float* cur = Sxx(r, ringIndex);
        for (int k = lo; k < hi; ++k) cur[k] = al * prev[k] + bl * px[k];
    }

    for (int m = 0; m < mics; ++m) {
        const float* mic = micBlocks[m];
        float* syy = &m_syy[static_cast<size_t>(m) * kBins];
        for (int k = lo; k < hi; ++k) syy[k] = al * syy[k] + bl * mic[2 * kBins + k];

        // Every lag reads the same microphone bins: split them once.
        const bool split = ks == KernelSet::kAvx2;
        // Split render rows need to cover only the full groups of eight, since the last four bins
        // are read interleaved. For bins 0..83 that is 84 / 8 * 8 = 80, so splitBins of 80 is
        // enough.
        const bool splitX = split && splitRing != nullptr && static_cast<int>(splitRing->size()) >= R &&
                            lo + count / 8 * 8 <= splitBins;
        float* yre = m_ySplit.data();
        float* yim = yre + kBins;
        if (split)
            for (int k = lo; k < lo + count; ++k) {
                yre[k] = mic[2 * k];
                yim[k] = mic[2 * k + 1];
            }

        float* C = &m_bandCoherence[static_cast<size_t>(m) * m_lags];
        for (int L = 0; L < m_lags; ++L) {
            // The remainder of a negative number is negative in C++, hence the second wrap: slot 2
            // at lag 5 gives -3, then 69 in a ring of 72.
            const int b = ((ringIndex - L) % m_ring + m_ring) % m_ring;
            CoherenceArgs a;
            a.sxy0 = Sxy(m, 0, L);
            a.x0 = renderRing[0][b];
            // Power as smoothed when block b was the newest, which is the same span of render
            // blocks this lag's cross-spectrum has averaged.
            a.sxx0 = Sxx(0, b);
            a.sxy1 = R > 1 ? Sxy(m, 1, L) : nullptr;
            a.x1 = R > 1 ? renderRing[1][b] : nullptr;
            a.sxx1 = R > 1 ? Sxx(1, b) : nullptr;
            a.y = mic;
            a.syy = syy;
            a.yre = split ? yre : nullptr;
            a.yim = split ? yim : nullptr;
            if (splitX) {
                a.x0re = (*splitRing)[0][b];
                a.x0im = a.x0re + splitBins;
                if (R > 1) {
                    a.x1re = (*splitRing)[1][b];
                    a.x1im = a.x1re + splitBins;
                }
            }
            a.lo = lo;
            a.count = count;
            a.alpha = al;
            C[L] = kernel(a) * m_bandScale;
        }

        float* hist = &m_hist[m * H];
        const bool active = m < static_cast<int>(renderActive.size()) && renderActive[m] != 0;
        const DelayDecisionState st{m_delay[m], m_confidence[m], m_lastPeak[m], m_repeat[m],
                                    m_switch[m], m_first[m], m_runMax[m]};
        const bool fed = DecideDelay(m_cfg, C, m_lags, m_invLags, active, hist, static_cast<int>(H), st);

        float* sh = &m_smoothHist[m * H];
        const float w = 1.0f - kSmoothHistWeight;
        // Runs whether or not the histogram was fed. A cell held at 0.4 lifts its smoothed value
        // from 0 past the default lowest level, 0.225, in 17 frames.
        for (size_t j = 0; j < H; ++j) sh[j] = kSmoothHistWeight * sh[j] + w * hist[j];
        // Read only after DecideDelay, the step that can move the delay, so both published values
        // belong to this frame's choice.
        const int d = m_delay[m];
        m_smoothedCoherence[m] = (fed && sh[d] >= m_cfg.confidenceLevel[0]) ? sh[d] : 0.0f;
        m_histAtDelay[m] = hist[d];
    }
    if (&delaysOut != &m_delay) delaysOut = m_delay;
    return 0;
}

}  // namespace EchoCancellerOpt
