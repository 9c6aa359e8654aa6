// Stereo render for the generation-2 linear filter: the entry, the render
// channel count with its merge, and the portable and SSE2 kernel forms.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/echo/inhouse/VornLinearFilter.h"
#include "dsp/echo/inhouse/VornLinearFilterStereoKernel.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace EchoCancellerOpt {
namespace lf {
namespace {

// Eight plain lanes; masks are all-bits-set floats, as in the vector forms.
struct P8 {
    // Plain counterpart of S8. Both offer the same static operations, so the filter, adapt and
    // merge templates can be instantiated with either; an operation added for the templates is
    // needed in both.
    float v[8];
    static P8 Load(const float* p) {
        P8 r;
        std::memcpy(r.v, p, sizeof r.v);
        return r;
    }
    static void Store(float* p, const P8& a) { std::memcpy(p, a.v, sizeof a.v); }
    static P8 Set(float x) {
        P8 r;
        for (float& e : r.v) e = x;
        return r;
    }
    static P8 Zero() { return Set(0.0f); }
    template <class F>
    static P8 Map(const P8& a, const P8& b, F f) {
        P8 r;
        for (int i = 0; i < 8; ++i) r.v[i] = f(a.v[i], b.v[i]);
        return r;
    }
    static P8 Add(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return x + y; }); }
    static P8 Sub(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return x - y; }); }
    static P8 Mul(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return x * y; }); }
    static P8 Div(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return x / y; }); }
    // This form matches _mm_max_ps, which returns the second operand when either one is NaN.
    static P8 Max(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return x > y ? x : y; }); }
    static P8 Sqrt(const P8& a) {
        P8 r;
        for (int i = 0; i < 8; ++i) r.v[i] = std::sqrt(a.v[i]);
        return r;
    }
    static uint32_t Bits(float x) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        return u;
    }
    static float Float(uint32_t u) {
        float x;
        std::memcpy(&x, &u, 4);
        return x;
    }
    static P8 Lt(const P8& a, const P8& b) {
        // A NaN operand compares false and gives 0, as with _mm_cmplt_ps. The true mask is itself
        // a NaN pattern, so it is meant for And, Or and Any, not for arithmetic.
        return Map(a, b, [](float x, float y) { return Float(x < y ? 0xFFFFFFFFu : 0u); });
    }
    static P8 And(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return Float(Bits(x) & Bits(y)); }); }
    static P8 Or(const P8& a, const P8& b) { return Map(a, b, [](float x, float y) { return Float(Bits(x) | Bits(y)); }); }
    static bool Any(const P8& a) {
        for (float e : a.v)
            if (Bits(e) != 0) return true;
        return false;
    }
};

// Two 128-bit halves.
struct S8 {
    // lo holds lanes 0 to 3 and hi lanes 4 to 7, the lane order of P8. Loads and stores are the
    // unaligned kind, so callers' arrays need no 16-byte alignment.
    __m128 lo, hi;
    static S8 Load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    static void Store(float* p, const S8& a) {
        _mm_storeu_ps(p, a.lo);
        _mm_storeu_ps(p + 4, a.hi);
    }
    static S8 Set(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
    static S8 Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
    static S8 Add(const S8& a, const S8& b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
    static S8 Sub(const S8& a, const S8& b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
    static S8 Mul(const S8& a, const S8& b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
    static S8 Div(const S8& a, const S8& b) { return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)}; }
    static S8 Max(const S8& a, const S8& b) { return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)}; }
    static S8 Sqrt(const S8& a) { return {_mm_sqrt_ps(a.lo), _mm_sqrt_ps(a.hi)}; }
    static S8 Lt(const S8& a, const S8& b) { return {_mm_cmplt_ps(a.lo, b.lo), _mm_cmplt_ps(a.hi, b.hi)}; }
    static S8 And(const S8& a, const S8& b) { return {_mm_and_ps(a.lo, b.lo), _mm_and_ps(a.hi, b.hi)}; }
    static S8 Or(const S8& a, const S8& b) { return {_mm_or_ps(a.lo, b.lo), _mm_or_ps(a.hi, b.hi)}; }
    // Looks only at each lane's sign bit, while P8::Any tests all bits. The two agree on masks
    // from Lt, but for a plain 1.0f P8 answers true and this answers false.
    static bool Any(const S8& a) { return (_mm_movemask_ps(a.lo) | _mm_movemask_ps(a.hi)) != 0; }
};

// Step 3 of the stereo kernel, shared by every kernel set.
void StereoSelectAndRepair(float* st, int g, int R, const float* capRe, const float* capIm,
                           const LinearfilterConfig& cfg, int confidence, GroupScratch& s, float* lin, float* echo) {
    // Works lane by lane on one group, between the filter and adapt kernels. It needs the errors
    // and powers of the filter step, and it leaves coefficients, smoothed powers and errors in
    // agreement for the adapt step. The save areas belong to the capture channel and are reused
    // for each bin, so their content is valid only within one pass of the loop.
    float* saveS = st + kOffSaveS;
    float* saveL = st + kOffSaveL;
    const float* pm = st + kOffPM + 8 * g;
    for (int i = 0; i < 8; ++i) {
        const int bin = 8 * g + i;
        // The output is taken before any repair, so the errors replaced further down affect
        // adaptation but not this frame's output.
        WriteSelectedOutput(s, i, bin, capRe[i], capIm[i], confidence, lin, echo);
        float t[kCands];
        for (int j = 0; j < kCands; ++j) t[j] = st[PsAt(g, j) + i];
        // iS and iL are candidate numbers, 0 to 2 for the short trio and 3 to 5 for the long one;
        // iL - 3 is therefore the filter number that LongAt expects.
        int iS = 0, iL = 3;
        for (int k = 1; k < 3; ++k) {
            if (t[k] < t[iS]) iS = k;
            if (t[3 + k] < t[iL]) iL = 3 + k;
        }
        const float minS = t[iS], minL = t[iL];
        // Marks a trio whose best power, scaled, still exceeds that of candidate 6. With positive
        // minS and copy ratio, its zeros match neither the save test nor the ratio test, so only
        // the extra condition can still trigger a copy.
        if (cfg.shortDivergeRatio * minS > t[6]) t[0] = t[1] = t[2] = 0.0f;
        if (cfg.longDivergeRatio * minL > t[6]) t[3] = t[4] = t[5] = 0.0f;
        bool savedS = false, savedL = false;
        for (int k = 0; k < 3; ++k) {
            if (t[k] == minS) {
                savedS = true;
                for (int r = 0; r < R; ++r)
                    for (int p = 0; p < kShortParts; ++p) {
                        const float* h = st + ShortAt(g, k, r, p);
                        saveS[r * kShortParts + p] = h[i];
                        // Imaginary parts start at a fixed offset sized for kMaxRender, even when
                        // R is 1. For r = 1, p = 2 the real part is at 5 and the imaginary part at
                        // 6 + 5 = 11.
                        saveS[kShortParts * kMaxRender + r * kShortParts + p] = h[8 + i];
                    }
            }
            if (t[3 + k] == minL) {
                savedL = true;
                for (int r = 0; r < R; ++r)
                    for (int p = 0; p < kLongParts; ++p) {
                        const float* h = st + LongAt(g, k, r, p);
                        saveL[r * kLongParts + p] = h[i];
                        saveL[kLongParts * kMaxRender + r * kLongParts + p] = h[8 + i];
                    }
            }
        }
        const float twoPm = 2.0f * pm[i];
        for (int k = 0; k < 3; ++k) {
            // Filter 1 has a second trigger, its power exceeding twice pm: with pm 1 and power 2.5
            // it is replaced even if the ratio test fails. The stored power is read instead of t,
            // because t may have been zeroed above.
            const bool extra = k == 1 && st[PsAt(g, 1) + i] > twoPm;
            if (t[k] > cfg.shortCopyRatio * minS || extra) {
                for (int r = 0; r < R; ++r)
                    for (int p = 0; p < kShortParts; ++p) {
                        float* h = st + ShortAt(g, k, r, p);
                        // With the trio marked diverged nothing was saved for
                        // this bin: take this bin's best filter, not a stale save.
                        const float* best = st + ShortAt(g, iS, r, p);
                        // In the unsaved case only filter 1 can be a copy target, so the
                        // coefficients of filter iS have not been overwritten when they are read
                        // here.
                        const float re = savedS ? saveS[r * kShortParts + p] : best[i];
                        const float im = savedS ? saveS[kShortParts * kMaxRender + r * kShortParts + p] : best[8 + i];
                        h[i] = re;
                        h[8 + i] = im;
                    }
                // Power and error move along with the coefficients. If the old error stayed, the
                // adapt step would correct the copied filter by an error that a different filter
                // produced.
                st[PsAt(g, k) + i] = minS;
                s.er[k][i] = s.er[iS][i];
                s.ei[k][i] = s.ei[iS][i];
            }
        }
        for (int k = 0; k < 3; ++k) {
            // Index 4 is filter 1 of the long trio (3 + 1), compared with the same pm limit as its
            // short counterpart.
            const bool extra = k == 1 && st[PsAt(g, 4) + i] > twoPm;
            if (t[3 + k] > cfg.longCopyRatio * minL || extra) {
                for (int r = 0; r < R; ++r)
                    for (int p = 0; p < kLongParts; ++p) {
                        float* h = st + LongAt(g, k, r, p);
                        const float* best = st + LongAt(g, iL - 3, r, p);
                        const float re = savedL ? saveL[r * kLongParts + p] : best[i];
                        const float im = savedL ? saveL[kLongParts * kMaxRender + r * kLongParts + p] : best[8 + i];
                        h[i] = re;
                        h[8 + i] = im;
                    }
                st[PsAt(g, 3 + k) + i] = minL;
                s.er[3 + k][i] = s.er[iL][i];
                s.ei[3 + k][i] = s.ei[iL][i];
            }
        }
    }
}

}  // namespace

// These wrappers give the template instances one common signature, so that PickKernel can return
// any of them as a plain function pointer.
void StereoFilterGroupPortable(float* st, int g, int R, const float* re, const float* im, const float* pw,
                               const KernelParams& kp, GroupScratch& s) {
    StereoFilterGroupT<P8>(st, g, R, re, im, pw, kp, s);
}
void StereoFilterGroupSse2(float* st, int g, int R, const float* re, const float* im, const float* pw,
                           const KernelParams& kp, GroupScratch& s) {
    StereoFilterGroupT<S8>(st, g, R, re, im, pw, kp, s);
}
void StereoAdaptGroupPortable(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s) {
    StereoAdaptGroupT<P8>(st, g, R, kp, lambda, s);
}
void StereoAdaptGroupSse2(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s) {
    StereoAdaptGroupT<S8>(st, g, R, kp, lambda, s);
}
void MergeGroupPortable(float* st, int g) { MergeGroupT<P8>(st, g); }
void MergeGroupSse2(float* st, int g) { MergeGroupT<S8>(st, g); }

}  // namespace lf

// Accepts 1 or 2; another value returns an error and leaves the count and state as they were.
// Going from 2 to 1 first runs the merge kernel over the filtered groups of every capture channel,
// while the old count still stands. Going from 1 to 2 touches no state, and repeating the current
// count has no effect.
int32_t VornLinearFilter::SetRenderProcessingChannelNum(int count) {
    if (count != 1 && count != 2) return static_cast<int32_t>(TAV_E_UNSUPPORTED_VALUE);
    if (m_renderChannels > count) {
        const auto merge = lf::PickKernel(&lf::MergeGroupPortable, &lf::MergeGroupSse2, &lf::MergeGroupAvx2);
        const int groups = FilterGroups();
        for (auto& state : m_states)
            for (int g = 0; g < groups; ++g) merge(state.data(), g);
    }
    m_renderChannels = count;
    return 0;
}

// Runs one frame: checks the arguments, applies the render channel count, then handles each
// capture channel in turn against the same R rings. Because the count is applied on each call, a
// drop from two render channels to one merges the state before this frame is filtered. A return of
// -1 from inside the channel loop leaves earlier channels already written and adapted.
int32_t VornLinearFilter::StereoLinearFilterProcessOpt(const std::vector<std::vector<const float*>>& renderRings,
                                                       int renderChannels,
                                                       const std::vector<const float*>& captureSpectra,
                                                       const std::vector<float*>& linearOut,
                                                       const std::vector<float*>& echoEstimate, int ringPos,
                                                       const std::vector<int32_t>& delayIndex,
                                                       const std::vector<int32_t>& delayConfidence) {
    if (!EntryArgumentsValid(renderRings, renderChannels, captureSpectra, ringPos)) return -1;
    SetRenderProcessingChannelNum(renderChannels);
    const int C = m_captureChannels;
    if (C < 1) return 0;
    const int R = std::min<int>(m_renderChannels, static_cast<int>(renderRings.size()));
    if (!ListsCoverChannels(linearOut, echoEstimate, delayIndex, delayConfidence)) return -1;
    // The argument order must be portable, SSE2, AVX2. All three share one type, so a swap would
    // compile and could run instructions that the processor lacks.
    const auto filter =
        lf::PickKernel(&lf::StereoFilterGroupPortable, &lf::StereoFilterGroupSse2, &lf::StereoFilterGroupAvx2);
    const auto adapt =
        lf::PickKernel(&lf::StereoAdaptGroupPortable, &lf::StereoAdaptGroupSse2, &lf::StereoAdaptGroupAvx2);
    lf::KernelParams kp;
    FillKernelParams(kp);
    const float lambda = m_cfg.proportionateWeight;
    const int nfb = std::min(m_cfg.numFilterBins, kBins);
    const int groups = FilterGroups();

    for (int c = 0; c < C; ++c) {
        TrackDelay(c, delayIndex[c], ringPos, "Stereo-Vorn-AEC-OPT");
        const float* cap = captureSpectra[c];
        float* lin = linearOut[c];
        float* echo = echoEstimate[c];
        if (cap == nullptr || lin == nullptr || echo == nullptr) return -1;
        float* st = m_states[c].data();
        for (int r = 0; r < R; ++r) {
            const std::vector<const float*>& ring = renderRings[r];
            if (static_cast<int>(ring.size()) < kRingSize) return -1;
            if (!LoadRenderTiles(st, c, r, ring)) return -1;
        }
        // Left uninitialised and reused for each group; the filter kernel has to fill it before
        // the two later steps read it.
        lf::GroupScratch scratch;
        float re[8], im[8];
        for (int g = 0; g < groups; ++g) {
            for (int i = 0; i < 8; ++i) {
                // The capture block holds interleaved bins, followed by the powers from 2 * kBins
                // on. Group 1, lane 3 is bin 11 and reads cap[22] and cap[23].
                re[i] = cap[16 * g + 2 * i];
                im[i] = cap[16 * g + 2 * i + 1];
            }
            filter(st, g, R, re, im, cap + 2 * kBins + 8 * g, kp, scratch);
            lf::StereoSelectAndRepair(st, g, R, re, im, m_cfg, delayConfidence[c], scratch, lin, echo);
            // Adaptation comes last so that it starts from repaired coefficients and their
            // matching errors, and so that this frame's output reflects the filters before the
            // update.
            adapt(st, g, R, kp, lambda, scratch);
        }
        // Comes after the groups because each one writes 8 whole bins: with nfb = 12, a group that
        // covers bin 11 also writes bins 12 to 15.
        PassUnfilteredBins(nfb, cap, lin, echo);
    }
    return 0;
}

}  // namespace EchoCancellerOpt
