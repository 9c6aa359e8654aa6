// AVX2 twin of the core's comfort-noise mix: eight bins per vector, each
// lane the portable bin's operations in the same order, its branches as
// blends. The register draws stay scalar and in bin order (one block's draws
// ahead of its vector work, so they overlap it).
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/AaecComfortNoise.h"

namespace {

// AAEC_comfortnoise_draw9's jump, here so no inline of the shared header is
// emitted from this file with AVX2 code.
inline uint32_t Jump(const uint32_t* table, uint32_t s, int bits) {
    return (s >> bits) ^ table[s & ((1u << bits) - 1u)];
}

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256 Greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
// c ? ifTrue : ifFalse
inline __m256 Select(__m256 c, __m256 ifTrue, __m256 ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, c); }

}  // namespace

void AAEC_comfortnoise_mix_avx2(const AAEC_ComfortMix& m) {
    AAEC_COMFORTNOISE* cn = m.cn;
    float* X = m.X;
    const int K2 = m.bins;
    const float scale = cn->scale;
    const __m256 rScale = Set(scale * 0.0499999523f), cScale = Set(scale * 1.9998f);
    const __m256 wa = Set(0.1f * m.a), zero = _mm256_setzero_ps(), one = Set(1.f);
    const __m256 bins = Set(static_cast<float>(K2));
    const __m256 lane = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f);
    uint32_t state = cn->state;
    int k = 1;
    for (; k + 8 <= K2; k += 8) {
        alignas(32) int32_t d3[8], d6[8], d9[8];
        for (int j = 0; j < 8; ++j) {
            const uint32_t s3 = Jump(cn->jump3, state, 3), s6 = Jump(cn->jump6, state, 6);
            const uint32_t s9 = Jump(cn->jump9, state, 9);
            state = s9;
            // States have at most 25 bits: as int32 they convert alike.
            d3[j] = static_cast<int32_t>(s3);
            d6[j] = static_cast<int32_t>(s6);
            d9[j] = static_cast<int32_t>(s9);
        }
        const __m256 lv = _mm256_add_ps(_mm256_mul_ps(Set(0.8f), _mm256_loadu_ps(m.level + k)),
                                        _mm256_mul_ps(wa, _mm256_loadu_ps(m.noise + k)));
        _mm256_storeu_ps(m.level + k, lv);
        const __m256 r0 = _mm256_add_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(d3))), rScale),
            Set(0.98f));
        const __m256 r1 = _mm256_add_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(d6))), rScale),
            Set(0.98f));
        const __m256 c = _mm256_sub_ps(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(d9))), cScale),
            Set(0.9999f));
        const __m256 A = _mm256_sqrt_ps(lv);
        // Bins k .. k + 7, real and imaginary parts apart.
        const __m256 lo = _mm256_loadu_ps(X + 2 * k), hi = _mm256_loadu_ps(X + 2 * k + 8);
        const __m256 re = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8));
        const __m256 im = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8));
        const __m256 P = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
        const __m256 nr = _mm256_mul_ps(_mm256_mul_ps(r0, A), c);
        const __m256 ni = _mm256_mul_ps(
            _mm256_mul_ps(r1, A),
            _mm256_sqrt_ps(_mm256_max_ps(_mm256_sub_ps(one, _mm256_mul_ps(c, c)), zero)));
        const __m256 p = _mm256_loadu_ps(m.p + k);
        const __m256 scaled = _mm256_cmp_ps(p, Set(0.3f), _CMP_LT_OQ);
        __m256 oRe = Select(scaled, _mm256_mul_ps(re, r0), re);
        __m256 oIm = Select(scaled, _mm256_mul_ps(im, r1), im);
        if (m.nr) {
            const __m256 add = Greater(lv, P);
            oRe = Select(add, _mm256_add_ps(re, nr), oRe);
            oIm = Select(add, _mm256_add_ps(im, ni), oIm);
            const __m256 kf = _mm256_add_ps(Set(static_cast<float>(k)), lane);
            const __m256 floor =
                _mm256_mul_ps(_mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(Set(4.f), kf), bins), one), Set(0.003f));
            const __m256 replace = Greater(floor, p);
            oRe = Select(replace, nr, oRe);
            oIm = Select(replace, ni, oIm);
        } else {
            const __m256 add =
                _mm256_and_ps(Greater(lv, P), Greater(_mm256_mul_ps(Set(0.9f), p), _mm256_loadu_ps(m.g + k)));
            oRe = Select(add, _mm256_add_ps(re, nr), oRe);
            oIm = Select(add, _mm256_add_ps(im, ni), oIm);
        }
        const __m256 u0 = _mm256_unpacklo_ps(oRe, oIm), u1 = _mm256_unpackhi_ps(oRe, oIm);
        _mm256_storeu_ps(X + 2 * k, _mm256_permute2f128_ps(u0, u1, 0x20));
        _mm256_storeu_ps(X + 2 * k + 8, _mm256_permute2f128_ps(u0, u1, 0x31));
    }
    cn->state = state;
    AAEC_comfortnoise_mix_from(m, k);
}
