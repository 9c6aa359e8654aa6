#pragma once
// Internal to the in-house canceller's AVX2 files (built with -mavx2 only):
// eight bins of an interleaved (re, im) spectrum to and from lane vectors.
// Internal linkage, so no portable unit ever links these copies.
#include <immintrin.h>

namespace EchoCancellerOpt {
namespace {

// (re, im) of the eight interleaved bins at p.
inline void Deinterleave8(const float* p, __m256& re, __m256& im) {
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    re = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    im = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
}

// The inverse of Deinterleave8.
inline void Interleave8(float* p, __m256 re, __m256 im) {
    const __m256 lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

}  // namespace
}  // namespace EchoCancellerOpt
