/*
 * Removes the render signal's echo from each capture channel, bin by bin, and returns both the
 * residual spectrum and the echo that was subtracted. Both process entries end in Run and can
 * differ only in the order of its additions. For one bin, Run forms the errors of six filters,
 * picks an output, copies the best filter of a trio over lagging ones, then adapts two filters per
 * trio. Coefficients, smoothed powers and the delay in use persist, so each result depends on
 * earlier calls until LinearFilterReset.
 */
#include "dsp/echo/inhouse/VornLinearFilterGen1.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "foundation/AeTrace.h"

namespace EchoCanceller {

namespace {
constexpr int kL = 12, kS = 3;
struct Cx {
    float r, i;
};
inline Cx Mul(Cx x, Cx h) { return {x.r * h.r - x.i * h.i, x.i * h.r + x.r * h.i}; }
inline Cx Add(Cx a, Cx b) { return {a.r + b.r, a.i + b.i}; }

// Sum of 3 or 12 terms in the order of the chosen path.
Cx Sum(const Cx* t, int n, bool pairwise) {
    // Float addition rounds at each step, so regrouping these terms changes the last bits of the
    // result. SumF uses the same grouping for the energies that scale the updates.
    if (!pairwise) {
        Cx s{0.0f, 0.0f};
        for (int p = 0; p < n; ++p) s = Add(s, t[p]);
        return s;
    }
    if (n == kS) return Add(Add(t[0], t[1]), t[2]);
    Cx q[4];
    for (int j = 0; j < 4; ++j) q[j] = Add(Add(t[j], t[j + 4]), t[j + 8]);
    return Add(Add(q[0], q[1]), Add(q[2], q[3]));
}
float SumF(const float* t, int n, bool pairwise) {
    if (!pairwise) {
        float s = 0.0f;
        for (int p = 0; p < n; ++p) s += t[p];
        return s;
    }
    if (n == kS) return (t[0] + t[1]) + t[2];
    float q[4];
    for (int j = 0; j < 4; ++j) q[j] = (t[j] + t[j + 4]) + t[j + 8];
    return (q[0] + q[1]) + (q[2] + q[3]);
}
}  // namespace

// Negative channel counts become 0. Coefficients are laid out by bin, filter, partition, then real
// and imaginary part: in hl, bin 2, filter 1, partition 3 has its real part at 2 * 72 + (12 + 3) *
// 2 = 174. Run relies on these sizes and never resizes.
VornLinearFilter::VornLinearFilter(const LinearfilterConfig& config, int captureChannels, int renderChannels)
    : m_captureChannels(std::max(0, captureChannels)), m_renderChannels(std::max(0, renderChannels)), m_cfg(config) {
    m_tapStart.assign(static_cast<size_t>(m_captureChannels), 0);
    m_delayInUse.assign(static_cast<size_t>(m_captureChannels), 0);
    m_states.resize(static_cast<size_t>(m_captureChannels));
    for (State& s : m_states) {
        s.hl.assign(static_cast<size_t>(kBins) * 3 * kL * 2, 0.0f);
        s.hs.assign(static_cast<size_t>(kBins) * 3 * kS * 2, 0.0f);
        s.ps.assign(static_cast<size_t>(kBins) * 7, 0.0f);
        s.pxl.assign(kBins, 0.0f);
        s.pxs.assign(kBins, 0.0f);
    }
    LinearFilterReset();
}

// Clears values but keeps the buffer sizes. With zero coefficients all six errors equal the
// capture, so the next frame passes it through unchanged.
int32_t VornLinearFilter::LinearFilterReset() {
    std::fill(m_tapStart.begin(), m_tapStart.end(), 0);
    std::fill(m_delayInUse.begin(), m_delayInUse.end(), 0);
    for (State& s : m_states) {
        for (auto* v : {&s.hl, &s.hs, &s.ps, &s.pxl, &s.pxs}) std::fill(v->begin(), v->end(), 0.0f);
        std::fill(std::begin(s.saveS), std::end(s.saveS), 0.0f);
        std::fill(std::begin(s.saveL), std::end(s.saveL), 0.0f);
    }
    return 0;
}

int32_t VornLinearFilter::LinearFilterProcess(const std::vector<const SubbandData*>& renderRings,
                                              const std::vector<const SubbandData*>& captureSpectra,
                                              const std::vector<SubbandData*>& linearOut,
                                              const std::vector<SubbandData*>& echoEstimate, int ringPos,
                                              const std::vector<int32_t>& delayIndex,
                                              const std::vector<int32_t>& delayConfidence) {
    if (static_cast<int>(delayIndex.size()) != m_captureChannels) return -1;
    return Run(renderRings, captureSpectra, linearOut, echoEstimate, ringPos, delayIndex, delayConfidence,
               kOptMethod == 1);
}

int32_t VornLinearFilter::LinearFilterProcess_C(const std::vector<const SubbandData*>& renderRings,
                                                const std::vector<const SubbandData*>& captureSpectra,
                                                const std::vector<SubbandData*>& linearOut,
                                                const std::vector<SubbandData*>& echoEstimate, int ringPos,
                                                const std::vector<int32_t>& delayIndex,
                                                const std::vector<int32_t>& delayConfidence) {
    return Run(renderRings, captureSpectra, linearOut, echoEstimate, ringPos, delayIndex, delayConfidence, false);
}

int32_t VornLinearFilter::Run(const std::vector<const SubbandData*>& renderRings,
                              const std::vector<const SubbandData*>& captureSpectra,
                              const std::vector<SubbandData*>& linearOut,
                              const std::vector<SubbandData*>& echoEstimate, int ringPos,
                              const std::vector<int32_t>& delayIndex, const std::vector<int32_t>& delayConfidence,
                              bool pairwise) {
    const int C = m_captureChannels;
    if (static_cast<int>(captureSpectra.size()) != C || static_cast<int>(renderRings.size()) != m_renderChannels ||
        ringPos < 0)
        return -1;
    if (C < 1) return 0;
    // Capture channel c is filtered against render ring c alone, so there must be at least as many
    // rings as capture channels.
    if (static_cast<int>(delayIndex.size()) < C || static_cast<int>(delayConfidence.size()) < C ||
        static_cast<int>(linearOut.size()) < C || static_cast<int>(echoEstimate.size()) < C ||
        static_cast<int>(renderRings.size()) < C)
        return -1;
    const float a = m_cfg.powerSmoothing, b = 1.0f - a;
    const int nfb = std::min(std::max(m_cfg.numFilterBins, 0), kBins);
    for (int c = 0; c < C; ++c) {
        const int32_t d = delayIndex[c];
        // A one-step move of the estimate is ignored, which keeps the learned coefficients aligned
        // with their partitions. With 10 in use, 11 is ignored and 12 adopted; a slow drift is
        // still caught, because the comparison is with the value in use.
        if (std::abs(m_delayInUse[c] - d) >= 2) {
            m_delayInUse[c] = d;
            QIXAE_TRACE(2, "Vorn-AEC delay_index changed, new delay_index =" << d);
        }
        // Starts two blocks nearer than the delay, leaving room for echo that arrives early. With
        // ringPos 1 and delay 10, s is 8 and the start is (1 + 72 - 8) % 72 = 65.
        const int s = m_delayInUse[c] < 2 ? 0 : m_delayInUse[c] - 2;
        m_tapStart[c] = ((ringPos + kRingSize - s) % kRingSize + kRingSize) % kRingSize;
        const SubbandData* ring = renderRings[c];
        const SubbandData* cap = captureSpectra[c];
        SubbandData* lin = linearOut[c];
        SubbandData* echo = echoEstimate[c];
        // A null block ends the call midway: channels before c are already written and adapted,
        // and this channel's delay is already updated.
        if (ring == nullptr || cap == nullptr || lin == nullptr || echo == nullptr) return -1;
        const SubbandData* part[kL];
        // Partition p lies p blocks back, wrapping below 0: from start 3, p = 5 reads block 70.
        for (int p = 0; p < kL; ++p) part[p] = &ring[(m_tapStart[c] - p + kRingSize) % kRingSize];
        State& st = m_states[c];
        const int conf = delayConfidence[c];
        for (int k = 0; k < nfb; ++k) {
            Cx X[kL];
            for (int p = 0; p < kL; ++p) X[p] = {part[p]->re[k], part[p]->im[k]};
            const Cx M{cap->re[k], cap->im[k]};
            float* hs = &st.hs[static_cast<size_t>(k) * 3 * kS * 2];
            float* hl = &st.hl[static_cast<size_t>(k) * 3 * kL * 2];
            float* ps = &st.ps[static_cast<size_t>(k) * 7];
            Cx E[7];
            for (int f = 0; f < 3; ++f) {
                Cx t[kL];
                for (int p = 0; p < kS; ++p) t[p] = Mul(X[p], {hs[(f * kS + p) * 2], hs[(f * kS + p) * 2 + 1]});
                const Cx ys = Sum(t, kS, pairwise);
                E[f] = {M.r - ys.r, M.i - ys.i};
                for (int p = 0; p < kL; ++p) t[p] = Mul(X[p], {hl[(f * kL + p) * 2], hl[(f * kL + p) * 2 + 1]});
                const Cx yl = Sum(t, kL, pairwise);
                E[3 + f] = {M.r - yl.r, M.i - yl.i};
            }
            // The unfiltered capture competes as candidate 6, so for finite input the chosen
            // output never has more power than the capture.
            E[6] = M;
            float Pi[7];
            for (int j = 0; j < 7; ++j) {
                Pi[j] = E[j].r * E[j].r + E[j].i * E[j].i;
                ps[j] = a * ps[j] + b * Pi[j];
            }
            // Selection uses this frame's power, not the smoothed one, so the output can switch at
            // once. Ties go to the lower index.
            int sel = 0;
            for (int j = 1; j < 7; ++j)
                if (Pi[j] < Pi[sel]) sel = j;
            float t[7];
            for (int j = 0; j < 7; ++j) t[j] = ps[j];
            const float minS = std::min(std::min(t[0], t[1]), t[2]);
            const float minL = std::min(std::min(t[3], t[4]), t[5]);
            // Zeros in the working copy take a trio out of the save and copy steps: with positive
            // minS and copy ratio, 0 neither equals minS nor exceeds the limit. At ratio 0.5, minS
            // 4 and capture power 1, 2 > 1 marks the trio; ps keeps its values.
            if (m_cfg.shortDivergeRatio * minS > t[6]) t[0] = t[1] = t[2] = 0.0f;
            if (m_cfg.longDivergeRatio * minL > t[6]) t[3] = t[4] = t[5] = 0.0f;
            for (int f = 0; f < 3; ++f) {
                // The best set is saved before anything is overwritten, in a buffer reused for
                // every bin. On equal powers the later filter's set remains.
                if (t[f] == minS)
                    for (int p = 0; p < kS; ++p) {
                        st.saveS[p] = hs[(f * kS + p) * 2];
                        st.saveS[kS + p] = hs[(f * kS + p) * 2 + 1];
                    }
                if (t[3 + f] == minL)
                    for (int p = 0; p < kL; ++p) {
                        st.saveL[p] = hl[(f * kL + p) * 2];
                        st.saveL[kL + p] = hl[(f * kL + p) * 2 + 1];
                    }
            }
            for (int f = 0; f < 3; ++f) {
                if (t[f] > m_cfg.shortCopyRatio * minS) {
                    for (int p = 0; p < kS; ++p) {
                        hs[(f * kS + p) * 2] = st.saveS[p];
                        hs[(f * kS + p) * 2 + 1] = st.saveS[kS + p];
                    }
                    // The copy also inherits its source's power; with its old, higher value it
                    // could exceed the limit again next frame and lose what it had just adapted.
                    ps[f] = minS;
                }
                if (t[3 + f] > m_cfg.longCopyRatio * minL) {
                    for (int p = 0; p < kL; ++p) {
                        hl[(f * kL + p) * 2] = st.saveL[p];
                        hl[(f * kL + p) * 2 + 1] = st.saveL[kL + p];
                    }
                    ps[3 + f] = minL;
                }
            }
            float e2[kL];
            for (int p = 0; p < kL; ++p) e2[p] = X[p].r * X[p].r + X[p].i * X[p].i;
            const float sumS = SumF(e2, kS, pairwise);
            st.pxs[k] = a * st.pxs[k] + b * sumS;
            // Current energy counts on top of the smoothed one, so a sudden loud block shortens
            // the step at once. Under a constant sum of 1, pxs settles at 1 and normS at 2. The
            // floor avoids dividing by zero on silent render.
            const float normS = std::max(st.pxs[k] + sumS, 1e-8f);
            const float sumL = SumF(e2, kL, pairwise);
            st.pxl[k] = a * st.pxl[k] + b * sumL;
            const float normL = std::max(st.pxl[k] + sumL, 1e-8f);
            if (normL > m_cfg.longUpdateThreshold || normS > m_cfg.shortUpdateThreshold) {
                // Filter 0 is left out: apart from a reset it changes only by being overwritten,
                // which makes it the trio's steady fallback.
                for (int f = 1; f < 3; ++f) {
                    const float fs = m_cfg.stepSize[f] / normS, fl = m_cfg.stepSize[f] / normL;
                    for (int p = 0; p < kS; ++p) {
                        // cr + j ci is conj(X) * E. For X = j and E = 1 it is -j, and -j times X
                        // is 1, so the step moves the estimate towards the error.
                        const float cr = X[p].r * E[f].r + X[p].i * E[f].i;
                        const float ci = X[p].r * E[f].i - X[p].i * E[f].r;
                        hs[(f * kS + p) * 2] += fs * cr;
                        hs[(f * kS + p) * 2 + 1] += fs * ci;
                    }
                    for (int p = 0; p < kL; ++p) {
                        const float cr = X[p].r * E[3 + f].r + X[p].i * E[3 + f].i;
                        const float ci = X[p].r * E[3 + f].i - X[p].i * E[3 + f].r;
                        hl[(f * kL + p) * 2] += fl * cr;
                        hl[(f * kL + p) * 2 + 1] += fl * ci;
                    }
                }
            }
            // Without delay confidence the echo comes out as zero, yet the filters above have
            // still adapted.
            const Cx out = conf > 0 ? E[sel] : M;
            lin->re[k] = out.r;
            lin->im[k] = out.i;
            echo->re[k] = M.r - out.r;
            echo->im[k] = M.i - out.i;
        }
        for (int k = nfb; k < kBins; ++k) {
            lin->re[k] = cap->re[k];
            lin->im[k] = cap->im[k];
            echo->re[k] = 0.0f;
            echo->im[k] = 0.0f;
        }
    }
    return 0;
}

}  // namespace EchoCanceller
