/*
 * Removes echo from each capture channel by running banks of frequency-domain filters over recent
 * render blocks. For a channel, the delay picks a place in the render ring, the blocks there are
 * copied into the channel's state array, and bins are then worked in groups of eight. Per group, a
 * filter kernel leaves errors and powers in a scratch record, a selection step writes the output
 * and copies good coefficients over poor ones, and an adapt kernel updates coefficients from the
 * same scratch. That order is fixed, because the scratch holds one group at a time and each step
 * reads what the previous one left.
 */
#include "dsp/echo/inhouse/VornLinearFilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "dsp/echo/inhouse/VornLinearFilterKernels.h"
#include "foundation/AeTrace.h"

namespace EchoCancellerOpt {
namespace lf {

// Fills the scratch with seven candidates per bin: short errors at 0..2, long errors at 3..5 and
// the capture itself at 6. It also smooths each candidate's power into the state, where
// SelectAndRepair compares them. Coefficients are only read here.
void FilterGroupPortable(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s) {
    for (int i = 0; i < 8; ++i) {
        const int bin = 8 * g + i;
        const float mr = cap[2 * bin], mi = cap[2 * bin + 1];
        for (int k = 0; k < 3; ++k) {
            float yr = 0.0f, yi = 0.0f;
            for (int p = 0; p < kShortParts; ++p) {
                const float* x = st + TileAt(g, 0, p);
                const float* h = st + ShortAt(g, k, 0, p);
                // Complex product x*h summed over the partitions, with eight real parts followed
                // by eight imaginary parts in each tile. For x = 1+2i and h = 3+4i it adds 3-8 =
                // -5 to yr and 6+4 = 10 to yi. The grouping of the additions matches the SSE2
                // kernel; regrouping one of them alone would change the rounding.
                yr = yr + (x[i] * h[i] - x[8 + i] * h[8 + i]);
                yi = yi + (x[8 + i] * h[i] + x[i] * h[8 + i]);
            }
            s.er[k][i] = mr - yr;
            s.ei[k][i] = mi - yi;
            yr = 0.0f;
            yi = 0.0f;
            for (int p = 0; p < kLongParts; ++p) {
                const float* x = st + TileAt(g, 0, p);
                const float* h = st + LongAt(g, k, 0, p);
                yr = yr + (x[i] * h[i] - x[8 + i] * h[8 + i]);
                yi = yi + (x[8 + i] * h[i] + x[i] * h[8 + i]);
            }
            s.er[3 + k][i] = mr - yr;
            s.ei[3 + k][i] = mi - yi;
        }
        s.er[6][i] = mr;
        s.ei[6][i] = mi;
        for (int j = 0; j < 6; ++j) s.pi[j][i] = s.er[j][i] * s.er[j][i] + s.ei[j][i] * s.ei[j][i];
        // The capture's power is not computed here but read from behind the spectrum, so cap must
        // hold 2 * kBins spectrum floats followed by valid powers for every filtered bin.
        s.pi[6][i] = cap[2 * kBins + bin];
        for (int j = 0; j < kCands; ++j) {
            float* ps = st + PsAt(g, j);
            ps[i] = kp.a * ps[i] + kp.b * s.pi[j][i];
        }
    }
}

// Normalised gradient step for filters 1 and 2 of both trios. Filter 0 is skipped, so its
// coefficients change only when SelectAndRepair copies into it. The errors in s were computed
// before any such copy, so a filter that was just overwritten is still moved by the error of its
// former coefficients.
void AdaptGroupPortable(float* st, int g, const KernelParams& kp, const GroupScratch& s) {
    float normS[8], normL[8];
    bool any = false;
    bool mask[8];
    for (int i = 0; i < 8; ++i) {
        float sum = 0.0f;
        for (int p = 0; p < kShortParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            sum = sum + (x[i] * x[i] + x[8 + i] * x[8 + i]);
        }
        float* pxs = st + kOffPxS + 8 * g;
        pxs[i] = kp.a * pxs[i] + kp.b * sum;
        // The divisor is the smoothed render power plus this frame's power, so a sudden loud block
        // shrinks the step at once. With a = 0.9, b = 0.1, an old average of 2 and a sum of 4, the
        // average becomes 2.2 and the divisor 6.2. The floor of 1e-8 prevents division by zero on
        // a silent render.
        const float ns = pxs[i] + sum;
        normS[i] = ns > 1e-8f ? ns : 1e-8f;
        // The sum is deliberately not restarted: the long filters share the first kShortParts
        // partitions, so adding the remaining ones yields the long power. Resetting it would leave
        // those partitions out of the long divisor.
        for (int p = kShortParts; p < kLongParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            sum = sum + (x[i] * x[i] + x[8 + i] * x[8 + i]);
        }
        float* pxl = st + kOffPxL + 8 * g;
        pxl[i] = kp.a * pxl[i] + kp.b * sum;
        const float nl = pxl[i] + sum;
        normL[i] = nl > 1e-8f ? nl : 1e-8f;
        // Either threshold being exceeded enables the bin for both trios; the short and long
        // updates are not gated separately.
        mask[i] = (kp.thrS < normS[i]) || (kp.thrL < normL[i]);
        any = any || mask[i];
    }
    // Leaving only now keeps the smoothed render powers current even while the render is too quiet
    // to adapt on.
    if (!any) return;
    for (int k = 1; k < 3; ++k) {
        const float step = k == 1 ? kp.mu1 : kp.mu2;
        for (int i = 0; i < 8; ++i) {
            const float mu = mask[i] ? step : 0.0f;
            const float fs = mu / normS[i], fl = mu / normL[i];
            const float esr = s.er[k][i], esi = s.ei[k][i];
            const float elr = s.er[3 + k][i], eli = s.ei[3 + k][i];
            for (int p = 0; p < kShortParts; ++p) {
                const float* x = st + TileAt(g, 0, p);
                float* h = st + ShortAt(g, k, 0, p);
                // conj(x) * e, the direction that reduces the error. For x = 1+2i and e = 3+4i it
                // gives cr = 3+8 = 11 and ci = 4-6 = -2. Swapping a sign here would make the
                // filter diverge.
                const float cr = x[i] * esr + x[8 + i] * esi;
                const float ci = x[i] * esi - x[8 + i] * esr;
                h[i] = h[i] + fs * cr;
                h[8 + i] = h[8 + i] + fs * ci;
            }
            for (int p = 0; p < kLongParts; ++p) {
                const float* x = st + TileAt(g, 0, p);
                float* h = st + LongAt(g, k, 0, p);
                const float cr = x[i] * elr + x[8 + i] * eli;
                const float ci = x[i] * eli - x[8 + i] * elr;
                h[i] = h[i] + fl * cr;
                h[8 + i] = h[8 + i] + fl * ci;
            }
        }
    }
}

// SSE2: the same operations, four bins per instruction.
namespace {
// Unaligned access, because neither the state vector nor the caller's spectra come with an
// alignment promise in this code.
inline __m128 L4(const float* p) { return _mm_loadu_ps(p); }
inline void S4(float* p, __m128 v) { _mm_storeu_ps(p, v); }
// m ? a : b per lane (m all ones or all zeros).
inline __m128 Blend(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
}  // namespace

// Runs FilterGroupPortable's steps in the same order on two halves of the group. h0 is the first
// lane of the half: for h0 = 4 the real parts are tile floats 4..7 and the imaginary parts 12..15,
// so the distance between them stays 8 rather than 4.
void FilterGroupSse2(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s) {
    const __m128 va = _mm_set1_ps(kp.a), vb = _mm_set1_ps(kp.b);
    for (int h0 = 0; h0 < 8; h0 += 4) {
        const int bin = 8 * g + h0;
        const __m128 c0 = L4(cap + 2 * bin), c1 = L4(cap + 2 * bin + 4);
        // Splits interleaved bins r0 i0 r1 i1 | r2 i2 r3 i3 into r0 r1 r2 r3 here and i0 i1 i2 i3
        // on the next line.
        const __m128 mr = _mm_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 mi = _mm_shuffle_ps(c0, c1, _MM_SHUFFLE(3, 1, 3, 1));
        for (int k = 0; k < 3; ++k) {
            __m128 yr = _mm_setzero_ps(), yi = _mm_setzero_ps();
            for (int p = 0; p < kShortParts; ++p) {
                const float* x = st + TileAt(g, 0, p) + h0;
                const float* h = st + ShortAt(g, k, 0, p) + h0;
                const __m128 xr = L4(x), xi = L4(x + 8), hr = L4(h), hi = L4(h + 8);
                yr = _mm_add_ps(yr, _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi)));
                yi = _mm_add_ps(yi, _mm_add_ps(_mm_mul_ps(xi, hr), _mm_mul_ps(xr, hi)));
            }
            S4(&s.er[k][h0], _mm_sub_ps(mr, yr));
            S4(&s.ei[k][h0], _mm_sub_ps(mi, yi));
            yr = _mm_setzero_ps();
            yi = _mm_setzero_ps();
            for (int p = 0; p < kLongParts; ++p) {
                const float* x = st + TileAt(g, 0, p) + h0;
                const float* h = st + LongAt(g, k, 0, p) + h0;
                const __m128 xr = L4(x), xi = L4(x + 8), hr = L4(h), hi = L4(h + 8);
                yr = _mm_add_ps(yr, _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi)));
                yi = _mm_add_ps(yi, _mm_add_ps(_mm_mul_ps(xi, hr), _mm_mul_ps(xr, hi)));
            }
            S4(&s.er[3 + k][h0], _mm_sub_ps(mr, yr));
            S4(&s.ei[3 + k][h0], _mm_sub_ps(mi, yi));
        }
        S4(&s.er[6][h0], mr);
        S4(&s.ei[6][h0], mi);
        for (int j = 0; j < 6; ++j) {
            const __m128 er = L4(&s.er[j][h0]), ei = L4(&s.ei[j][h0]);
            S4(&s.pi[j][h0], _mm_add_ps(_mm_mul_ps(er, er), _mm_mul_ps(ei, ei)));
        }
        S4(&s.pi[6][h0], L4(cap + 2 * kBins + bin));
        for (int j = 0; j < kCands; ++j) {
            float* ps = st + PsAt(g, j) + h0;
            S4(ps, _mm_add_ps(_mm_mul_ps(va, L4(ps)), _mm_mul_ps(vb, L4(&s.pi[j][h0]))));
        }
    }
}

// Counterpart of AdaptGroupPortable; a change to the arithmetic or its order in one has to be made
// in the other to keep their results equal.
void AdaptGroupSse2(float* st, int g, const KernelParams& kp, const GroupScratch& s) {
    const __m128 va = _mm_set1_ps(kp.a), vb = _mm_set1_ps(kp.b), tiny = _mm_set1_ps(1e-8f);
    const __m128 thrS = _mm_set1_ps(kp.thrS), thrL = _mm_set1_ps(kp.thrL);
    for (int h0 = 0; h0 < 8; h0 += 4) {
        __m128 sum = _mm_setzero_ps();
        for (int p = 0; p < kShortParts; ++p) {
            const float* x = st + TileAt(g, 0, p) + h0;
            const __m128 xr = L4(x), xi = L4(x + 8);
            sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi)));
        }
        float* pxs = st + kOffPxS + 8 * g + h0;
        const __m128 vpxs = _mm_add_ps(_mm_mul_ps(va, L4(pxs)), _mm_mul_ps(vb, sum));
        S4(pxs, vpxs);
        // The operand order matters: maxps returns its second operand when the comparison fails,
        // including on NaN, which is what the portable ns > 1e-8f ? ns : 1e-8f does.
        const __m128 ns = _mm_max_ps(_mm_add_ps(vpxs, sum), tiny);
        for (int p = kShortParts; p < kLongParts; ++p) {
            const float* x = st + TileAt(g, 0, p) + h0;
            const __m128 xr = L4(x), xi = L4(x + 8);
            sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi)));
        }
        float* pxl = st + kOffPxL + 8 * g + h0;
        const __m128 vpxl = _mm_add_ps(_mm_mul_ps(va, L4(pxl)), _mm_mul_ps(vb, sum));
        S4(pxl, vpxl);
        const __m128 nl = _mm_max_ps(_mm_add_ps(vpxl, sum), tiny);
        const __m128 mask = _mm_or_ps(_mm_cmplt_ps(thrS, ns), _mm_cmplt_ps(thrL, nl));
        // Skips a half of the group rather than the whole group as the portable code does. The
        // outcome is the same, since lanes outside the mask have a step of zero. The smoothed
        // powers have already been stored.
        if (_mm_movemask_ps(mask) == 0) continue;
        for (int k = 1; k < 3; ++k) {
            const __m128 mu = _mm_and_ps(mask, _mm_set1_ps(k == 1 ? kp.mu1 : kp.mu2));
            const __m128 fs = _mm_div_ps(mu, ns), fl = _mm_div_ps(mu, nl);
            const __m128 esr = L4(&s.er[k][h0]), esi = L4(&s.ei[k][h0]);
            const __m128 elr = L4(&s.er[3 + k][h0]), eli = L4(&s.ei[3 + k][h0]);
            for (int p = 0; p < kShortParts; ++p) {
                const float* x = st + TileAt(g, 0, p) + h0;
                float* h = st + ShortAt(g, k, 0, p) + h0;
                const __m128 xr = L4(x), xi = L4(x + 8);
                const __m128 cr = _mm_add_ps(_mm_mul_ps(xr, esr), _mm_mul_ps(xi, esi));
                const __m128 ci = _mm_sub_ps(_mm_mul_ps(xr, esi), _mm_mul_ps(xi, esr));
                S4(h, _mm_add_ps(L4(h), _mm_mul_ps(fs, cr)));
                S4(h + 8, _mm_add_ps(L4(h + 8), _mm_mul_ps(fs, ci)));
            }
            for (int p = 0; p < kLongParts; ++p) {
                const float* x = st + TileAt(g, 0, p) + h0;
                float* h = st + LongAt(g, k, 0, p) + h0;
                const __m128 xr = L4(x), xi = L4(x + 8);
                const __m128 cr = _mm_add_ps(_mm_mul_ps(xr, elr), _mm_mul_ps(xi, eli));
                const __m128 ci = _mm_sub_ps(_mm_mul_ps(xr, eli), _mm_mul_ps(xi, elr));
                S4(h, _mm_add_ps(L4(h), _mm_mul_ps(fl, cr)));
                S4(h + 8, _mm_add_ps(L4(h + 8), _mm_mul_ps(fl, ci)));
            }
        }
    }
}

namespace {

// The last lane with a best filter in eq (lane bit masks per filter) and
// the last filter of that lane; lane stays -1 when there is none.
inline void LastBest(const int eq[3], int& lane, int& k) {
    // For eq = {0x01, 0x12, 0x10} the union is 0x13, whose highest set bit is 4, so lane becomes
    // 4; bit 4 is set in eq[2], so k becomes 2. The early return is also needed because
    // __builtin_clz is undefined for zero.
    const int any = eq[0] | eq[1] | eq[2];
    if (any == 0) return;
    lane = 31 - __builtin_clz(static_cast<unsigned>(any));
    k = (eq[2] >> lane & 1) ? 2 : (eq[1] >> lane & 1) ? 1 : 0;
}

// Step 3, the same in every kernel set: output selection, then overwriting
// of lagging filters with the best one of their trio. The per-lane
// decisions are made four lanes at a time in SSE2 (selects and compares,
// the same values as the scalar ones); the copies lane by lane. The best filter of a trio is
// saved per bin (the last one of least power); a bin that finds none (all
// three zeroed) copies from the last save before it. The save is kept as a
// reference to the filter and lane it names and written to the state's save
// area once per group: until then nothing else writes that lane's
// coefficients (a copy never targets its own trio's best), so every copy
// reads the same values and the area ends as it did.
void SelectAndRepair(float* st, int g, const float* cap, const LinearfilterConfig& cfg, int confidence,
                     const GroupScratch& s, float* lin, float* echo) {
    // Output: the first candidate of least power (SSE2 selects, four lanes
    // at a time; the same choice as a compare per candidate).
    float selR[8], selI[8];
    // The strict comparison makes the lowest index win a tie: powers 4, 3, 3, 5, 6, 7, 9 select
    // candidate 1. The capture is candidate 6, so it is chosen only where it is strictly lower
    // than all six filters.
    for (int h0 = 0; h0 < 8; h0 += 4) {
        __m128 best = L4(&s.pi[0][h0]), r = L4(&s.er[0][h0]), im = L4(&s.ei[0][h0]);
        for (int j = 1; j < kCands; ++j) {
            const __m128 p = L4(&s.pi[j][h0]);
            const __m128 lower = _mm_cmplt_ps(p, best);
            best = Blend(lower, p, best);
            r = Blend(lower, L4(&s.er[j][h0]), r);
            im = Blend(lower, L4(&s.ei[j][h0]), im);
        }
        S4(&selR[h0], r);
        S4(&selI[h0], im);
    }
    const float* c = cap + 16 * g;
    float* l = lin + 16 * g;
    float* e = echo + 16 * g;
    // Without confidence in the delay the capture passes unchanged and the echo estimate is zero.
    // Only the output depends on this: the repair below and the adaptation afterwards still run,
    // so the filters keep learning.
    if (confidence > 0) {
        for (int i = 0; i < 8; ++i) {
            l[2 * i] = selR[i];
            l[2 * i + 1] = selI[i];
            // The estimate is derived from the selected error, so output plus estimate gives back
            // the capture up to rounding, whichever candidate won.
            e[2 * i] = c[2 * i] - selR[i];
            e[2 * i + 1] = c[2 * i + 1] - selI[i];
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            l[2 * i] = c[2 * i];
            l[2 * i + 1] = c[2 * i + 1];
            e[2 * i] = 0.0f;
            e[2 * i + 1] = 0.0f;
        }
    }

    // Decisions per lane, as lane bit masks: minima of each trio (from the
    // powers before any zeroing; std::min(a, b) is minps(b, a)), zeroing of
    // a diverged trio, the trio's best (equal to its minimum) and the
    // lagging filters to overwrite.
    float* ps[kCands];
    for (int j = 0; j < kCands; ++j) ps[j] = st + PsAt(g, j);
    float minS[8], minL[8];
    int eqS[3] = {0, 0, 0}, eqL[3] = {0, 0, 0}, cpS[3] = {0, 0, 0}, cpL[3] = {0, 0, 0};
    const __m128 dS = _mm_set1_ps(cfg.shortDivergeRatio), dL = _mm_set1_ps(cfg.longDivergeRatio);
    const __m128 rS = _mm_set1_ps(cfg.shortCopyRatio), rL = _mm_set1_ps(cfg.longCopyRatio);
    for (int h0 = 0; h0 < 8; h0 += 4) {
        __m128 t[kCands];
        for (int j = 0; j < kCands; ++j) t[j] = L4(ps[j] + h0);
        const __m128 mS = _mm_min_ps(t[2], _mm_min_ps(t[1], t[0]));
        const __m128 mL = _mm_min_ps(t[5], _mm_min_ps(t[4], t[3]));
        // A trio counts as diverged when even its best smoothed power, scaled by the ratio,
        // exceeds the capture's. With a ratio of 0.5, a minimum of 10 and a capture power of 4, 5
        // > 4 marks it. Its powers then read as zero in ts or tl, differ from the positive
        // minimum, and the bin offers no source filter. Those are temporaries; the powers in the
        // state stay as they are.
        const __m128 zS = _mm_cmpgt_ps(_mm_mul_ps(dS, mS), t[6]);
        const __m128 zL = _mm_cmpgt_ps(_mm_mul_ps(dL, mL), t[6]);
        const __m128 cS = _mm_mul_ps(rS, mS), cL = _mm_mul_ps(rL, mL);
        for (int k = 0; k < 3; ++k) {
            const __m128 ts = _mm_andnot_ps(zS, t[k]);
            const __m128 tl = _mm_andnot_ps(zL, t[3 + k]);
            // Each movemask yields four bits, shifted so that bit i stands for lane i of the
            // group: 0101 from the second half becomes 0x50.
            eqS[k] |= _mm_movemask_ps(_mm_cmpeq_ps(ts, mS)) << h0;
            eqL[k] |= _mm_movemask_ps(_mm_cmpeq_ps(tl, mL)) << h0;
            // Marks lagging filters. With a ratio of 2 and powers 1, 4 and 1.5 the limit is 2, so
            // only filter 1 is overwritten.
            cpS[k] |= _mm_movemask_ps(_mm_cmpgt_ps(ts, cS)) << h0;
            cpL[k] |= _mm_movemask_ps(_mm_cmpgt_ps(tl, cL)) << h0;
        }
        S4(&minS[h0], mS);
        S4(&minL[h0], mL);
    }

    float* saveS = st + kOffSaveS;
    float* saveL = st + kOffSaveL;
    int srcLaneS = -1, srcKS = 0, srcLaneL = -1, srcKL = 0;
    if ((cpS[0] | cpS[1] | cpS[2] | cpL[0] | cpL[1] | cpL[2]) == 0) {
        // No copy in the group (the common case): only the last save counts.
        LastBest(eqS, srcLaneS, srcKS);
        LastBest(eqL, srcLaneL, srcKL);
    } else {
        for (int i = 0; i < 8; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Both sources must be updated before this lane's copies, so that a lane with a
                // best filter of its own copies from itself and not from an earlier bin. On equal
                // powers the highest k wins: 1, 1, 5 selects filter 1.
                if (eqS[k] >> i & 1) {
                    srcLaneS = i;
                    srcKS = k;
                }
                if (eqL[k] >> i & 1) {
                    srcLaneL = i;
                    srcKL = k;
                }
            }
            for (int k = 0; k < 3; ++k) {
                if (cpS[k] >> i & 1) {
                    for (int p = 0; p < kShortParts; ++p) {
                        float* h = st + ShortAt(g, k, 0, p);
                        if (srcLaneS >= 0) {
                            const float* src = st + ShortAt(g, srcKS, 0, p);
                            h[i] = src[srcLaneS];
                            h[8 + i] = src[8 + srcLaneS];
                        } else {
                            h[i] = saveS[p];
                            h[8 + i] = saveS[3 * kMaxRender + p];
                        }
                    }
                    // The copied filter also takes over the minimum power. If it kept its old
                    // average, it would still look lagging in the next frame and be overwritten
                    // again, losing its adaptation.
                    ps[k][i] = minS[i];
                }
                if (cpL[k] >> i & 1) {
                    for (int p = 0; p < kLongParts; ++p) {
                        float* h = st + LongAt(g, k, 0, p);
                        if (srcLaneL >= 0) {
                            const float* src = st + LongAt(g, srcKL, 0, p);
                            h[i] = src[srcLaneL];
                            h[8 + i] = src[8 + srcLaneL];
                        } else {
                            h[i] = saveL[p];
                            h[8 + i] = saveL[12 * kMaxRender + p];
                        }
                    }
                    ps[3 + k][i] = minL[i];
                }
            }
        }
    }
    // The save lies in the state, so it carries over to later groups and frames. Without a best
    // filter in this group the earlier save stays. Imaginary parts start after the real parts of
    // kMaxRender render channels, of which this path uses the first.
    if (srcLaneS >= 0) {
        for (int p = 0; p < kShortParts; ++p) {
            const float* h = st + ShortAt(g, srcKS, 0, p);
            saveS[p] = h[srcLaneS];
            saveS[3 * kMaxRender + p] = h[8 + srcLaneS];
        }
    }
    if (srcLaneL >= 0) {
        for (int p = 0; p < kLongParts; ++p) {
            const float* h = st + LongAt(g, srcKL, 0, p);
            saveL[p] = h[srcLaneL];
            saveL[12 * kMaxRender + p] = h[8 + srcLaneL];
        }
    }
}

}  // namespace
}  // namespace lf

// A negative channel count is treated as zero, and Process then returns 0 without touching its
// lists. Each channel gets its own state vector here, so that frames need not allocate.
VornLinearFilter::VornLinearFilter(const LinearfilterConfig& config, int captureChannels, int /*renderChannels*/)
    : m_captureChannels(std::max(0, captureChannels)), m_cfg(config) {
    for (int i = 0; i < 3; ++i) m_stepSize[i] = config.stepSize[i];
    m_tapStart.assign(static_cast<std::size_t>(m_captureChannels), 0);
    m_delayInUse.assign(static_cast<std::size_t>(m_captureChannels), 0);
    m_states.assign(static_cast<std::size_t>(m_captureChannels), std::vector<float>(lf::kStateFloats, 0.0f));
    LinearFilterReset();
}

// Clears coefficients, averages, saves and delays but keeps the sizes. With zero coefficients
// every filter's error equals the capture, so the next frame's output is the capture and its echo
// estimate zero.
int32_t VornLinearFilter::LinearFilterReset() {
    std::fill(m_tapStart.begin(), m_tapStart.end(), 0);
    std::fill(m_delayInUse.begin(), m_delayInUse.end(), 0);
    for (auto& s : m_states) std::fill(s.begin(), s.end(), 0.0f);
    return 0;
}

int32_t VornLinearFilter::LinearFilterProcessOpt(const std::vector<std::vector<const float*>>& renderRings,
                                                 int renderChannels,
                                                 const std::vector<const float*>& captureSpectra,
                                                 const std::vector<float*>& linearOut,
                                                 const std::vector<float*>& echoEstimate, int ringPos,
                                                 const std::vector<int32_t>& delayIndex,
                                                 const std::vector<int32_t>& delayConfidence) {
    if (!EntryArgumentsValid(renderRings, renderChannels, captureSpectra, ringPos)) return -1;
    return Process(renderRings, captureSpectra, linearOut, echoEstimate, ringPos, delayIndex, delayConfidence);
}

bool VornLinearFilter::EntryArgumentsValid(const std::vector<std::vector<const float*>>& renderRings,
                                           int renderChannels, const std::vector<const float*>& captureSpectra,
                                           int ringPos) const {
    // An empty ring list needs its own test because renderChannels = 0 would satisfy the size
    // comparison. ringPos has no upper limit here; TrackDelay wraps it into the ring.
    return ringPos >= 0 && static_cast<int>(captureSpectra.size()) == m_captureChannels &&
           static_cast<int>(renderRings.size()) >= renderChannels && !renderRings.empty();
}

bool VornLinearFilter::ListsCoverChannels(const std::vector<float*>& linearOut,
                                          const std::vector<float*>& echoEstimate,
                                          const std::vector<int32_t>& delayIndex,
                                          const std::vector<int32_t>& delayConfidence) const {
    const int C = m_captureChannels;
    return static_cast<int>(linearOut.size()) >= C && static_cast<int>(echoEstimate.size()) >= C &&
           static_cast<int>(delayIndex.size()) >= C && static_cast<int>(delayConfidence.size()) >= C;
}

int VornLinearFilter::FilterGroups() const {
    // The cap at kBins keeps group offsets inside the spectra. A count below 8, negative ones
    // included, gives no groups.
    const int nfb = std::min(m_cfg.numFilterBins, kBins);
    return nfb >= 8 ? nfb / 8 : 0;
}

void VornLinearFilter::FillKernelParams(lf::KernelParams& kp) const {
    kp.a = m_cfg.powerSmoothing;
    // a and b sum to 1, so the smoothed powers are weighted means and stay on the scale of the
    // instantaneous ones they are compared and added with.
    kp.b = 1.0f - m_cfg.powerSmoothing;
    kp.mu1 = m_stepSize[1];
    kp.mu2 = m_stepSize[2];
    kp.thrS = m_cfg.shortUpdateThreshold;
    kp.thrL = m_cfg.longUpdateThreshold;
}

void VornLinearFilter::TrackDelay(int c, int32_t delayIndex, int ringPos, const char* who) {
    // The comparison is with the delay in use, not the last one reported, so jitter of one block
    // is ignored while slow drift is still followed: 10, 11, 12 switches at 12. The coefficients
    // are kept across a switch.
    if (std::abs(m_delayInUse[c] - delayIndex) >= 2) {
        m_delayInUse[c] = delayIndex;
        QIXAE_TRACE(2, who << " delay_index changed, new delay_index =" << delayIndex);
    }
    const int s = m_delayInUse[c] < 2 ? 0 : m_delayInUse[c] - 2;
    // With a 72-block ring, ringPos 3 and a delay of 10, s is 8 and the tap (3+72-8) % 72 = 67.
    // The second wrap covers a delay longer than the ring, where the C++ remainder would be
    // negative.
    m_tapStart[c] = ((ringPos + kRingSize - s) % kRingSize + kRingSize) % kRingSize;
}

bool VornLinearFilter::LoadRenderTiles(float* st, int c, int r, const std::vector<const float*>& ring) const {
    const int groups = FilterGroups();
    for (int p = 0; p < lf::kLongParts; ++p) {
        // Higher partitions are older blocks. From tap 5 in a 72-block ring, partition 6 reads
        // block 71. On a missing block the tiles already copied stay overwritten, but no
        // coefficient has changed.
        const float* blk = ring[(m_tapStart[c] - p + kRingSize) % kRingSize];
        if (blk == nullptr) return false;
        // Only the filtered groups' tiles are read: eight interleaved bins
        // split into eight real parts, then eight imaginary parts (a copy).
        for (int g = 0; g < groups; ++g) {
            float* t = st + lf::TileAt(g, r, p);
            const float* x = blk + 16 * g;
            const __m128 a0 = _mm_loadu_ps(x), a1 = _mm_loadu_ps(x + 4);
            const __m128 a2 = _mm_loadu_ps(x + 8), a3 = _mm_loadu_ps(x + 12);
            _mm_storeu_ps(t, _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(t + 4, _mm_shuffle_ps(a2, a3, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(t + 8, _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_ps(t + 12, _mm_shuffle_ps(a2, a3, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    return true;
}

void VornLinearFilter::PassUnfilteredBins(int nfb, const float* cap, float* lin, float* echo) {
    // The clamp keeps a negative bin count from indexing before the arrays.
    for (int b = std::max(0, nfb); b < kBins; ++b) {
        lin[2 * b] = cap[2 * b];
        lin[2 * b + 1] = cap[2 * b + 1];
        echo[2 * b] = 0.0f;
        echo[2 * b + 1] = 0.0f;
    }
}

// Channels are handled one after another, and pointers are checked as each is reached. A return of
// -1 can therefore leave earlier channels fully processed and the failing channel's delay already
// updated.
int32_t VornLinearFilter::Process(const std::vector<std::vector<const float*>>& renderRings,
                                  const std::vector<const float*>& captureSpectra,
                                  const std::vector<float*>& linearOut, const std::vector<float*>& echoEstimate,
                                  int ringPos, const std::vector<int32_t>& delayIndex,
                                  const std::vector<int32_t>& delayConfidence) {
    const int C = m_captureChannels;
    if (C < 1) return 0;
    if (!ListsCoverChannels(linearOut, echoEstimate, delayIndex, delayConfidence)) return -1;
    const auto filter = lf::PickKernel(&lf::FilterGroupPortable, &lf::FilterGroupSse2, &lf::FilterGroupAvx2);
    const auto adapt = lf::PickKernel(&lf::AdaptGroupPortable, &lf::AdaptGroupSse2, &lf::AdaptGroupAvx2);
    lf::KernelParams kp;
    FillKernelParams(kp);
    const int nfb = std::min(m_cfg.numFilterBins, kBins);
    const int groups = FilterGroups();

    for (int c = 0; c < C; ++c) {
        TrackDelay(c, delayIndex[c], ringPos, "Vorn-AEC-OPT");
        const std::vector<const float*>& ring = renderRings[0];
        if (static_cast<int>(ring.size()) < kRingSize) return -1;
        const float* cap = captureSpectra[c];
        float* lin = linearOut[c];
        float* echo = echoEstimate[c];
        if (cap == nullptr || lin == nullptr || echo == nullptr) return -1;
        float* st = m_states[c].data();
        if (!LoadRenderTiles(st, c, 0, ring)) return -1;
        lf::GroupScratch scratch;
        for (int g = 0; g < groups; ++g) {
            // Groups run in ascending order because the coefficient save passes from one group to
            // the next. Selection also has to precede adapt, so that copies and the save take the
            // coefficients that produced the measured powers.
            filter(st, g, cap, kp, scratch);
            lf::SelectAndRepair(st, g, cap, m_cfg, delayConfidence[c], scratch, lin, echo);
            adapt(st, g, kp, scratch);
        }
        PassUnfilteredBins(nfb, cap, lin, echo);
    }
    return 0;
}

}  // namespace EchoCancellerOpt
