#pragma once
// The SSE2 band coherence kernel's step over four bins, shared by the SSE2
// kernel and the AVX2 twin's last group so both give the same bits. Include
// it only where the compiler does not fuse multiplies and adds (the portable
// units' flags, or the AVX2 unit's contraction pragma before the include).

#include <emmintrin.h>

#include "dsp/echo/inhouse/DelayEstimator.h"

namespace EchoCancellerOpt {
namespace coherence_sse2 {
// Internal linkage: the AVX2 unit's copy must never stand in for the
// portable one at link time.
namespace {

inline void Deinterleave4(const float* p, __m128& re, __m128& im) {
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// One step on split bins: the cross-spectrum smoothed into sxy (real parts,
// then imaginary parts kBins on) and the coherence over sxx·syy.
inline __m128 CoherenceStep4(float* sxy, __m128 xr, __m128 xi, __m128 yr, __m128 yi, const float* sxx, __m128 syy,
                             int k, __m128 al, __m128 bl) {
    const __m128 cr = _mm_add_ps(_mm_mul_ps(xr, yr), _mm_mul_ps(xi, yi));
    const __m128 ci = _mm_sub_ps(_mm_mul_ps(xr, yi), _mm_mul_ps(xi, yr));
    const __m128 sr = _mm_add_ps(_mm_mul_ps(al, _mm_loadu_ps(sxy + k)), _mm_mul_ps(bl, cr));
    const __m128 si = _mm_add_ps(_mm_mul_ps(al, _mm_loadu_ps(sxy + kBins + k)), _mm_mul_ps(bl, ci));
    _mm_storeu_ps(sxy + k, sr);
    _mm_storeu_ps(sxy + kBins + k, si);
    const __m128 num = _mm_add_ps(_mm_mul_ps(sr, sr), _mm_mul_ps(si, si));
    const __m128 den = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(sxx + k), syy), _mm_set1_ps(1e-5f));
    return _mm_div_ps(num, den);
}

inline __m128 Coherence4(float* sxy, const float* x, const __m128 yr, const __m128 yi, const float* sxx,
                         const __m128 syy, int k, __m128 al, __m128 bl) {
    __m128 xr, xi;
    Deinterleave4(x + 2 * k, xr, xi);
    return CoherenceStep4(sxy, xr, xi, yr, yi, sxx, syy, k, al, bl);
}

// Sum over bins [lo, lo + count), count a multiple of 4. The microphone's
// split copy, where given, holds the same values as y.
inline float Sum(const CoherenceArgs& a, int lo, int count) {
    const __m128 al = _mm_set1_ps(a.alpha), bl = _mm_set1_ps(1.0f - a.alpha);
    __m128 acc = _mm_setzero_ps();
    for (int g = 0; g < count; g += 4) {
        const int k = lo + g;
        __m128 yr, yi;
        if (a.yre != nullptr) {
            yr = _mm_loadu_ps(a.yre + k);
            yi = _mm_loadu_ps(a.yim + k);
        } else {
            Deinterleave4(a.y + 2 * k, yr, yi);
        }
        const __m128 syy = _mm_loadu_ps(a.syy + k);
        __m128 c = Coherence4(a.sxy0, a.x0, yr, yi, a.sxx0, syy, k, al, bl);
        if (a.sxy1 != nullptr) c = _mm_max_ps(Coherence4(a.sxy1, a.x1, yr, yi, a.sxx1, syy, k, al, bl), c);
        acc = _mm_add_ps(acc, c);
    }
    float lane[4];
    _mm_storeu_ps(lane, acc);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

}  // namespace
}  // namespace coherence_sse2
}  // namespace EchoCancellerOpt
