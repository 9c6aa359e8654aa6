/*
 * Handles one group of eight bins per call: it estimates the echo from R render channels with
 * three short and three long complex filters, then adapts filters 1 and 2 of each length. The
 * steps share the state block st, which holds render tiles, coefficients and smoothed powers,
 * while GroupScratch carries the errors from one step to the next. For a given group the filter
 * step must run before the adapt step, which reads er and ei without computing them. The merge
 * works on the coefficients alone and needs no scratch.
 */
#pragma once
// Internal to the generation-2 linear filter: the stereo kernel steps and the
// stereo-to-mono merge written once over an 8-lane vector type V, so that the
// portable, SSE2 and AVX2 instantiations perform the same operations in the
// same order (no fused multiply-add) and agree bit for bit. Everything here
// has internal linkage; each unit instantiates it with its own V.
//
// V provides: Load, Store, Set, Zero, Add, Sub, Mul, Div, Max, Sqrt,
// Lt (all-bits mask), And, Any.
#include "dsp/echo/inhouse/VornLinearFilterKernels.h"

namespace EchoCancellerOpt {
namespace lf {
namespace {

// Steps 1 and 2 with R render channels, and the smoothed capture power PM.
template <class V>
void StereoFilterGroupT(float* st, int g, int R, const float* capRe, const float* capIm, const float* capPow,
                        const KernelParams& kp, GroupScratch& s) {
    const V va = V::Set(kp.a), vb = V::Set(kp.b);
    const V mr = V::Load(capRe), mi = V::Load(capIm);
    float* pm = st + kOffPM + 8 * g;
    // The old value is weighted by a and the new power by b: with a = 0.9, b = 0.1, a stored 2 and
    // a new power of 12, PM becomes 1.8 + 1.2 = 3.
    V::Store(pm, V::Add(V::Mul(va, V::Load(pm)), V::Mul(vb, V::Add(V::Mul(mr, mr), V::Mul(mi, mi)))));
    for (int k = 0; k < 3; ++k) {
        V yr = V::Zero(), yi = V::Zero();
        // The R channels add into one estimate before the subtraction, so each filter has a single
        // error shared by its channels.
        for (int r = 0; r < R; ++r)
            for (int p = 0; p < kShortParts; ++p) {
                const float* x = st + TileAt(g, r, p);
                const float* h = st + ShortAt(g, k, r, p);
                const V xr = V::Load(x), xi = V::Load(x + 8), hr = V::Load(h), hi = V::Load(h + 8);
                yr = V::Add(yr, V::Sub(V::Mul(xr, hr), V::Mul(xi, hi)));
                yi = V::Add(yi, V::Add(V::Mul(xi, hr), V::Mul(xr, hi)));
            }
        V::Store(s.er[k], V::Sub(mr, yr));
        V::Store(s.ei[k], V::Sub(mi, yi));
        yr = V::Zero();
        yi = V::Zero();
        for (int r = 0; r < R; ++r)
            for (int p = 0; p < kLongParts; ++p) {
                const float* x = st + TileAt(g, r, p);
                const float* h = st + LongAt(g, k, r, p);
                const V xr = V::Load(x), xi = V::Load(x + 8), hr = V::Load(h), hi = V::Load(h + 8);
                yr = V::Add(yr, V::Sub(V::Mul(xr, hr), V::Mul(xi, hi)));
                yi = V::Add(yi, V::Add(V::Mul(xi, hr), V::Mul(xr, hi)));
            }
        V::Store(s.er[3 + k], V::Sub(mr, yr));
        V::Store(s.ei[3 + k], V::Sub(mi, yi));
    }
    V::Store(s.er[6], mr);
    V::Store(s.ei[6], mi);
    for (int j = 0; j < 6; ++j) {
        const V er = V::Load(s.er[j]), ei = V::Load(s.ei[j]);
        V::Store(s.pi[j], V::Add(V::Mul(er, er), V::Mul(ei, ei)));
    }
    // Slot 6 is the unfiltered capture. Its power comes from the caller's capPow and is not
    // recomputed, so it has to belong to the same bins as capRe and capIm. Only pi[0] to pi[6] are
    // filled here, which bounds kCands in the loop below.
    V::Store(s.pi[6], V::Load(capPow));
    for (int j = 0; j < kCands; ++j) {
        float* ps = st + PsAt(g, j);
        V::Store(ps, V::Add(V::Mul(va, V::Load(ps)), V::Mul(vb, V::Load(s.pi[j]))));
    }
}

// Proportionate gains of filter 1 over its L = parts x R slots, one per slot
// and bin: g = (A^/S)(1 + lambda)/2 + (1 - lambda)/(2L).
template <class V>
void GainsT(const float* st, int g, int R, bool isLong, float lambda, float* gains /* L x 8 */) {
    const int parts = isLong ? kLongParts : kShortParts;
    const int L = parts * R;
    V amax = V::Zero();
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < parts; ++p) {
            const float* h = st + (isLong ? LongAt(g, 1, r, p) : ShortAt(g, 1, r, p));
            const V hr = V::Load(h), hi = V::Load(h + 8);
            const V a = V::Sqrt(V::Add(V::Mul(hr, hr), V::Mul(hi, hi)));
            // The output array doubles as work space: raw magnitudes, then floored ones, then the
            // gains. StereoAdaptGroupT reads it with the same r * parts + p slot order.
            V::Store(gains + (r * parts + p) * 8, a);
            amax = V::Max(a, amax);
        }
    // The floor keeps small slots adapting and the sum above zero. A peak of 0.5 gives 0.005; for
    // peaks under 0.01 the absolute 0.0001 takes over, so an all-zero filter ends with equal gains
    // of 1/L.
    const V floor = V::Max(V::Mul(V::Set(0.01f), amax), V::Set(0.0001f));
    V sum = V::Zero();
    for (int j = 0; j < L; ++j) {
        const V a = V::Max(V::Load(gains + j * 8), floor);
        V::Store(gains + j * 8, a);
        sum = V::Add(sum, a);
    }
    const V c1 = V::Set((1.0f + lambda) * 0.5f);
    const V c2 = V::Set((1.0f - lambda) / (2.0f * static_cast<float>(L)));
    // The gains of a bin add up to 1 apart from rounding. With lambda = 0 and two slots of
    // magnitude 3 and 1 they are 0.375 + 0.25 = 0.625 and 0.125 + 0.25 = 0.375.
    for (int j = 0; j < L; ++j) V::Store(gains + j * 8, V::Add(V::Mul(V::Div(V::Load(gains + j * 8), sum), c1), c2));
}

// Step 4 of the stereo kernel.
template <class V>
void StereoAdaptGroupT(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s) {
    float gS[kShortParts * kMaxRender * 8];
    float gL[kLongParts * kMaxRender * 8];
    // Both gain sets are taken before any coefficient changes, so they reflect filter 1 as it was
    // when its errors were formed. R must not exceed kMaxRender, or the local arrays overflow.
    GainsT<V>(st, g, R, false, lambda, gS);
    GainsT<V>(st, g, R, true, lambda, gL);
    const V va = V::Set(kp.a), vb = V::Set(kp.b), tiny = V::Set(1e-8f);
    V qs = V::Zero(), ql = V::Zero(), sumS = V::Zero(), sumL = V::Zero();
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < kShortParts; ++p) {
            const float* x = st + TileAt(g, r, p);
            const V xr = V::Load(x), xi = V::Load(x + 8);
            const V e = V::Add(V::Mul(xr, xr), V::Mul(xi, xi));
            qs = V::Add(qs, V::Mul(V::Load(gS + (r * kShortParts + p) * 8), e));
            sumS = V::Add(sumS, e);
        }
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < kLongParts; ++p) {
            const float* x = st + TileAt(g, r, p);
            const V xr = V::Load(x), xi = V::Load(x + 8);
            const V e = V::Add(V::Mul(xr, xr), V::Mul(xi, xi));
            ql = V::Add(ql, V::Mul(V::Load(gL + (r * kLongParts + p) * 8), e));
            sumL = V::Add(sumL, e);
        }
    const float fr = static_cast<float>(R);
    float* pxs = st + kOffPxS + 8 * g;
    const V vpxs = V::Add(V::Mul(va, V::Load(pxs)), V::Mul(vb, sumS));
    V::Store(pxs, vpxs);
    const V normS = V::Max(V::Add(vpxs, sumS), tiny);
    // Filter 1 divides by the gain-weighted power, so the smoothed power is scaled down to match:
    // with R = 2 and lambda = 0 it enters at 1/12. Filter 2 uses the plain normS instead.
    const V ns = V::Max(V::Add(qs, V::Mul(vpxs, V::Set((1.0f - lambda) / (6.0f * fr)))), tiny);
    float* pxl = st + kOffPxL + 8 * g;
    const V vpxl = V::Add(V::Mul(va, V::Load(pxl)), V::Mul(vb, sumL));
    V::Store(pxl, vpxl);
    const V normL = V::Max(V::Add(vpxl, sumL), tiny);
    const V nl = V::Max(V::Add(ql, V::Mul(vpxl, V::Set((1.0f - lambda) / (24.0f * fr)))), tiny);
    // A bin adapts when either power exceeds its threshold, and the same mask then opens both
    // filter lengths.
    const V mask = V::Or(V::Lt(V::Set(kp.thrS), normS), V::Lt(V::Set(kp.thrL), normL));
    if (!V::Any(mask)) return;
    // ANDing the all-bits mask with a float keeps the value in open bins and gives 0 in closed
    // ones, whose update is then zero. Filter 1 has a full step of 1 here; mu2 applies to filter 2
    // only.
    const V one = V::And(mask, V::Set(1.0f));
    const V step2 = V::And(mask, V::Set(kp.mu2));
    struct Upd {
        int k;
        bool isLong;
        const float* gains;  // null: plain NLMS
        V f;
        int e;
    };
    // The last field picks the error slot: k for a short filter, 3 + k for a long one, as
    // StereoFilterGroupT stored them. Filter 0 has no entry and keeps its coefficients.
    const Upd upd[4] = {{1, false, gS, V::Div(one, ns), 1},
                        {2, false, nullptr, V::Div(step2, normS), 2},
                        {1, true, gL, V::Div(one, nl), 4},
                        {2, true, nullptr, V::Div(step2, normL), 5}};
    for (const Upd& u : upd) {
        const V er = V::Load(s.er[u.e]), ei = V::Load(s.ei[u.e]);
        const int parts = u.isLong ? kLongParts : kShortParts;
        for (int r = 0; r < R; ++r)
            for (int p = 0; p < parts; ++p) {
                const float* x = st + TileAt(g, r, p);
                float* h = st + (u.isLong ? LongAt(g, u.k, r, p) : ShortAt(g, u.k, r, p));
                V xr = V::Load(x), xi = V::Load(x + 8);
                if (u.gains != nullptr) {
                    const V gj = V::Load(u.gains + (r * parts + p) * 8);
                    xr = V::Mul(gj, xr);
                    xi = V::Mul(gj, xi);
                }
                // This is conj(x) times e, the correction that reduces the error. For x = i and e
                // = 1 it gives cr = 0 and ci = -1.
                const V cr = V::Add(V::Mul(xr, er), V::Mul(xi, ei));
                const V ci = V::Sub(V::Mul(xr, ei), V::Mul(xi, er));
                V::Store(h, V::Add(V::Load(h), V::Mul(u.f, cr)));
                V::Store(h + 8, V::Add(V::Load(h + 8), V::Mul(u.f, ci)));
            }
    }
}

// Stereo-to-mono merge of one group: channel 0 += channel 1, channel 1 = 0.
template <class V>
void MergeGroupT(float* st, int g) {
    // When both channels carry the same render signal the echo estimate is unchanged apart from
    // rounding, since x h0 + x h1 = x (h0 + h1). Channel 1 must be cleared, or its share would be
    // counted twice. Filter 0 is merged too, and the smoothed powers stay as they are.
    for (int k = 0; k < 3; ++k) {
        for (int p = 0; p < kShortParts; ++p) {
            float* h0 = st + ShortAt(g, k, 0, p);
            float* h1 = st + ShortAt(g, k, 1, p);
            for (int o = 0; o < 16; o += 8) {
                V::Store(h0 + o, V::Add(V::Load(h0 + o), V::Load(h1 + o)));
                V::Store(h1 + o, V::Zero());
            }
        }
        for (int p = 0; p < kLongParts; ++p) {
            float* h0 = st + LongAt(g, k, 0, p);
            float* h1 = st + LongAt(g, k, 1, p);
            for (int o = 0; o < 16; o += 8) {
                V::Store(h0 + o, V::Add(V::Load(h0 + o), V::Load(h1 + o)));
                V::Store(h1 + o, V::Zero());
            }
        }
    }
}

}  // namespace
}  // namespace lf
}  // namespace EchoCancellerOpt
