// AVX2 twin of the band coherence kernel: eight bins per step, then a last
// group of four; no fused multiply-add, so each bin's coherence equals the
// portable one and only the order of the band sum differs.
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds, so every bin matches the portable form bit for bit.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/inhouse/CoherenceSse2Group.h"
#include "dsp/echo/inhouse/DelayEstimator.h"
#include "dsp/echo/inhouse/SpectrumLanesAvx2.h"

namespace EchoCancellerOpt {

namespace {
inline __m256 Coherence8(float* sxy, const float* x, const float* xre, const float* xim, __m256 yr, __m256 yi,
                         const float* sxx, __m256 syy, int k, __m256 al, __m256 bl) {
    __m256 xr, xi;
    if (xre != nullptr) {
        xr = _mm256_loadu_ps(xre + k);
        xi = _mm256_loadu_ps(xim + k);
    } else {
        Deinterleave8(x + 2 * k, xr, xi);
    }
    const __m256 cr = _mm256_add_ps(_mm256_mul_ps(xr, yr), _mm256_mul_ps(xi, yi));
    const __m256 ci = _mm256_sub_ps(_mm256_mul_ps(xr, yi), _mm256_mul_ps(xi, yr));
    const __m256 sr = _mm256_add_ps(_mm256_mul_ps(al, _mm256_loadu_ps(sxy + k)), _mm256_mul_ps(bl, cr));
    const __m256 si = _mm256_add_ps(_mm256_mul_ps(al, _mm256_loadu_ps(sxy + kBins + k)), _mm256_mul_ps(bl, ci));
    _mm256_storeu_ps(sxy + k, sr);
    _mm256_storeu_ps(sxy + kBins + k, si);
    const __m256 num = _mm256_add_ps(_mm256_mul_ps(sr, sr), _mm256_mul_ps(si, si));
    const __m256 den = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(sxx + k), syy), _mm256_set1_ps(1e-5f));
    return _mm256_div_ps(num, den);
}

// The eight lanes' sum in a fixed order, then the bins past the last full
// group in the SSE2 form.
inline float LaneSumAndRest(__m256 acc, const CoherenceArgs& a, int n8) {
    float lane[8];
    _mm256_storeu_ps(lane, acc);
    float sum = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    if (n8 < a.count) sum += coherence_sse2::Sum(a, a.lo + n8, a.count - n8);
    return sum;
}

// The common shapes with their pointers held in locals and the layout
// choices fixed, so the loop neither re-reads the record nor branches per
// group: the same steps as the general loop, lane for lane.
template <bool kStereo, bool kSplitX>
float SumShape(const CoherenceArgs& a) {
    const __m256 al = _mm256_set1_ps(a.alpha), bl = _mm256_set1_ps(1.0f - a.alpha);
    float* const sxy0 = a.sxy0;
    float* const sxy1 = a.sxy1;
    const float *const x0 = a.x0, *const x1 = a.x1, *const sxx0 = a.sxx0, *const sxx1 = a.sxx1;
    const float *const x0re = a.x0re, *const x0im = a.x0im, *const x1re = a.x1re, *const x1im = a.x1im;
    const float *const yre = a.yre, *const yim = a.yim, *const syyp = a.syy;
    __m256 acc = _mm256_setzero_ps();
    const int n8 = a.count / 8 * 8;
    for (int g = 0; g < n8; g += 8) {
        const int k = a.lo + g;
        const __m256 yr = _mm256_loadu_ps(yre + k), yi = _mm256_loadu_ps(yim + k);
        const __m256 syy = _mm256_loadu_ps(syyp + k);
        __m256 c = Coherence8(sxy0, x0, kSplitX ? x0re : nullptr, x0im, yr, yi, sxx0, syy, k, al, bl);
        if (kStereo)
            c = _mm256_max_ps(Coherence8(sxy1, x1, kSplitX ? x1re : nullptr, x1im, yr, yi, sxx1, syy, k, al, bl), c);
        acc = _mm256_add_ps(acc, c);
    }
    return LaneSumAndRest(acc, a, n8);
}

}  // namespace

float CoherenceSumAvx2(const CoherenceArgs& a) {
    if (a.yre != nullptr) {
        const bool splitX0 = a.x0re != nullptr;
        if (a.sxy1 == nullptr) return splitX0 ? SumShape<false, true>(a) : SumShape<false, false>(a);
        if (splitX0 == (a.x1re != nullptr))
            return splitX0 ? SumShape<true, true>(a) : SumShape<true, false>(a);
    }
    const __m256 al = _mm256_set1_ps(a.alpha), bl = _mm256_set1_ps(1.0f - a.alpha);
    __m256 acc = _mm256_setzero_ps();
    const int n8 = a.count / 8 * 8;
    for (int g = 0; g < n8; g += 8) {
        const int k = a.lo + g;
        __m256 yr, yi;
        if (a.yre != nullptr) {
            yr = _mm256_loadu_ps(a.yre + k);
            yi = _mm256_loadu_ps(a.yim + k);
        } else {
            Deinterleave8(a.y + 2 * k, yr, yi);
        }
        const __m256 syy = _mm256_loadu_ps(a.syy + k);
        __m256 c = Coherence8(a.sxy0, a.x0, a.x0re, a.x0im, yr, yi, a.sxx0, syy, k, al, bl);
        if (a.sxy1 != nullptr)
            c = _mm256_max_ps(Coherence8(a.sxy1, a.x1, a.x1re, a.x1im, yr, yi, a.sxx1, syy, k, al, bl), c);
        acc = _mm256_add_ps(acc, c);
    }
    return LaneSumAndRest(acc, a, n8);
}

}  // namespace EchoCancellerOpt
