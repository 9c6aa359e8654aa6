/*
 * Sums sixteen products per round in two fused accumulators, then at most one block of eight, then
 * single elements; the loads accept unaligned arrays.
 */
#include "dsp/resample/resample_dot.h"

#include <immintrin.h>

#include <cmath>

namespace qix_resample {

float dot_avx2(const float* x, const float* h, int n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(h + k), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k + 8), _mm256_loadu_ps(h + k + 8), acc1);
    }
    if (k + 8 <= n) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + k), _mm256_loadu_ps(h + k), acc0);
        k += 8;
    }
    const __m256 acc = _mm256_add_ps(acc0, acc1);
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    // 0x55 brings lane 1 down to lane 0, the last fold of eight lanes to one.
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    float r = _mm_cvtss_f32(s);
    // n = 27: 16, 8, then three here.
    for (; k < n; ++k) r = std::fma(x[k], h[k], r);
    return r;
}

}  // namespace qix_resample
