// AVX2 twins of the generation-2 linear filter's kernel steps: one group of
// eight bins per instruction, the same operations in the same order as the
// portable form and without fused multiply-add, so the results are identical.
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds, so every bin matches the portable form bit for bit.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/inhouse/EchoCancellerConfig.h"
#include "dsp/echo/inhouse/VornLinearFilterKernels.h"

namespace EchoCancellerOpt {
namespace lf {

namespace {
// Unaligned loads and stores, so neither the state nor the scratch arrays need 32-byte alignment.
inline __m256 L8(const float* p) { return _mm256_loadu_ps(p); }
inline void S8(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
}  // namespace

// Mono form, reading render channel 0 only. cap holds interleaved real and imaginary values for
// kBins bins, followed by one power per bin. The errors and powers left in s are the input of
// AdaptGroupAvx2 for the same group.
void FilterGroupAvx2(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s) {
    const __m256 va = _mm256_set1_ps(kp.a), vb = _mm256_set1_ps(kp.b);
    const int bin = 8 * g;
    const __m256 c0 = L8(cap + 2 * bin), c1 = L8(cap + 2 * bin + 8);
    // The shuffle works within 128-bit lanes and yields r0 r1 r4 r5 | r2 r3 r6 r7. Permuting the
    // 64-bit pairs with 0xD8 swaps the middle two, which restores bin order r0 to r7; the
    // imaginary parts go the same way.
    const __m256 mr = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    const __m256 mi = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(c0, c1, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
    for (int k = 0; k < 3; ++k) {
        __m256 yr = _mm256_setzero_ps(), yi = _mm256_setzero_ps();
        for (int p = 0; p < kShortParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            const float* h = st + ShortAt(g, k, 0, p);
            const __m256 xr = L8(x), xi = L8(x + 8), hr = L8(h), hi = L8(h + 8);
            yr = _mm256_add_ps(yr, _mm256_sub_ps(_mm256_mul_ps(xr, hr), _mm256_mul_ps(xi, hi)));
            yi = _mm256_add_ps(yi, _mm256_add_ps(_mm256_mul_ps(xi, hr), _mm256_mul_ps(xr, hi)));
        }
        // Errors go to slot k for the short filter and 3 + k for the long one, and AdaptGroupAvx2
        // relies on that numbering.
        S8(s.er[k], _mm256_sub_ps(mr, yr));
        S8(s.ei[k], _mm256_sub_ps(mi, yi));
        yr = _mm256_setzero_ps();
        yi = _mm256_setzero_ps();
        for (int p = 0; p < kLongParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            const float* h = st + LongAt(g, k, 0, p);
            const __m256 xr = L8(x), xi = L8(x + 8), hr = L8(h), hi = L8(h + 8);
            yr = _mm256_add_ps(yr, _mm256_sub_ps(_mm256_mul_ps(xr, hr), _mm256_mul_ps(xi, hi)));
            yi = _mm256_add_ps(yi, _mm256_add_ps(_mm256_mul_ps(xi, hr), _mm256_mul_ps(xr, hi)));
        }
        S8(s.er[3 + k], _mm256_sub_ps(mr, yr));
        S8(s.ei[3 + k], _mm256_sub_ps(mi, yi));
    }
    S8(s.er[6], mr);
    S8(s.ei[6], mi);
    for (int j = 0; j < 6; ++j) {
        const __m256 er = L8(s.er[j]), ei = L8(s.ei[j]);
        S8(s.pi[j], _mm256_add_ps(_mm256_mul_ps(er, er), _mm256_mul_ps(ei, ei)));
    }
    // The capture power is read from behind the 2 * kBins interleaved floats instead of being
    // derived from mr and mi.
    S8(s.pi[6], L8(cap + 2 * kBins + bin));
    for (int j = 0; j < kCands; ++j) {
        float* ps = st + PsAt(g, j);
        S8(ps, _mm256_add_ps(_mm256_mul_ps(va, L8(ps)), _mm256_mul_ps(vb, L8(s.pi[j]))));
    }
}

// Normalised update of filters 1 and 2, using the errors FilterGroupAvx2 left in s. The render
// tiles must be the ones those errors were computed from, so the state may not advance between the
// two calls.
void AdaptGroupAvx2(float* st, int g, const KernelParams& kp, const GroupScratch& s) {
    const __m256 va = _mm256_set1_ps(kp.a), vb = _mm256_set1_ps(kp.b), tiny = _mm256_set1_ps(1e-8f);
    __m256 sum = _mm256_setzero_ps();
    for (int p = 0; p < kShortParts; ++p) {
        const float* x = st + TileAt(g, 0, p);
        const __m256 xr = L8(x), xi = L8(x + 8);
        sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(xr, xr), _mm256_mul_ps(xi, xi)));
    }
    float* pxs = st + kOffPxS + 8 * g;
    const __m256 vpxs = _mm256_add_ps(_mm256_mul_ps(va, L8(pxs)), _mm256_mul_ps(vb, sum));
    S8(pxs, vpxs);
    // Adding the current power to the smoothed one limits the step at an onset. With a = 0.9, b =
    // 0.1, a stored 0 and a sum of 10, the smoothed value is only 1, but the divisor is 11. The
    // lower bound tiny prevents division by zero in silence.
    const __m256 ns = _mm256_max_ps(_mm256_add_ps(vpxs, sum), tiny);
    // The sum carries on from the short tiles, because the long filter reads those same tiles
    // first. The short power therefore has to be stored before this loop.
    for (int p = kShortParts; p < kLongParts; ++p) {
        const float* x = st + TileAt(g, 0, p);
        const __m256 xr = L8(x), xi = L8(x + 8);
        sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(xr, xr), _mm256_mul_ps(xi, xi)));
    }
    float* pxl = st + kOffPxL + 8 * g;
    const __m256 vpxl = _mm256_add_ps(_mm256_mul_ps(va, L8(pxl)), _mm256_mul_ps(vb, sum));
    S8(pxl, vpxl);
    const __m256 nl = _mm256_max_ps(_mm256_add_ps(vpxl, sum), tiny);
    const __m256 mask = _mm256_or_ps(_mm256_cmp_ps(_mm256_set1_ps(kp.thrS), ns, _CMP_LT_OQ),
                                     _mm256_cmp_ps(_mm256_set1_ps(kp.thrL), nl, _CMP_LT_OQ));
    // Both smoothed powers are already stored at this point, so they keep tracking the render
    // signal while adaptation is paused.
    if (_mm256_movemask_ps(mask) == 0) return;
    for (int k = 1; k < 3; ++k) {
        // Closed bins get a step of 0 and so a zero update. The mask is shared, so a bin opened by
        // the short power alone also adapts its long filter.
        const __m256 mu = _mm256_and_ps(mask, _mm256_set1_ps(k == 1 ? kp.mu1 : kp.mu2));
        const __m256 fs = _mm256_div_ps(mu, ns), fl = _mm256_div_ps(mu, nl);
        const __m256 esr = L8(s.er[k]), esi = L8(s.ei[k]);
        const __m256 elr = L8(s.er[3 + k]), eli = L8(s.ei[3 + k]);
        for (int p = 0; p < kShortParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            float* h = st + ShortAt(g, k, 0, p);
            const __m256 xr = L8(x), xi = L8(x + 8);
            // Real and imaginary parts of conj(x) times e; the filter step multiplies by x
            // unconjugated, so the signs differ from those there.
            const __m256 cr = _mm256_add_ps(_mm256_mul_ps(xr, esr), _mm256_mul_ps(xi, esi));
            const __m256 ci = _mm256_sub_ps(_mm256_mul_ps(xr, esi), _mm256_mul_ps(xi, esr));
            S8(h, _mm256_add_ps(L8(h), _mm256_mul_ps(fs, cr)));
            S8(h + 8, _mm256_add_ps(L8(h + 8), _mm256_mul_ps(fs, ci)));
        }
        // Same update with the long filter's own error and divisor. The short update above cannot
        // affect it, since the errors come from s and are not recomputed.
        for (int p = 0; p < kLongParts; ++p) {
            const float* x = st + TileAt(g, 0, p);
            float* h = st + LongAt(g, k, 0, p);
            const __m256 xr = L8(x), xi = L8(x + 8);
            const __m256 cr = _mm256_add_ps(_mm256_mul_ps(xr, elr), _mm256_mul_ps(xi, eli));
            const __m256 ci = _mm256_sub_ps(_mm256_mul_ps(xr, eli), _mm256_mul_ps(xi, elr));
            S8(h, _mm256_add_ps(L8(h), _mm256_mul_ps(fl, cr)));
            S8(h + 8, _mm256_add_ps(L8(h + 8), _mm256_mul_ps(fl, ci)));
        }
    }
}

}  // namespace lf
}  // namespace EchoCancellerOpt
