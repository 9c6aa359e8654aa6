// AVX2 twins of the pitch tracker's harmonic summation (eight candidates per
// vector, harmonics gathered by bin; each lane adds its candidate's
// harmonics in order, multiply, then add; no fusing, as the portable form)
// and of the detector's autocorrelation (four lags per vector, sixteen at a
// time).
#include <immintrin.h>

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/AaecPitch.h"

#include <algorithm>

int PitchBestAvx2(const PitchHarmonics& t, const float* P, int n) {
    alignas(32) float sums[32];
    const __m256i top = _mm256_set1_epi32(n - 1);
    for (int g = 0; g < 32; g += 8) {
        int hmax = 0;
        for (int i = g; i < g + 8; ++i) hmax = std::max(hmax, t.harm[i]);
        const __m256i harm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.harm + g));
        __m256 s = _mm256_setzero_ps();
        for (int h = 1; h <= hmax; ++h) {
            // Lanes with h <= harm add; the others load nothing.
            const __m256 mask = _mm256_castsi256_ps(_mm256_cmpgt_epi32(harm, _mm256_set1_epi32(h - 1)));
            const __m256i idx =
                _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.bins[h - 1] + g)), top);
            const __m256 p = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), P, idx, mask, 4);
            s = _mm256_blendv_ps(s, _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(t.w[h - 1]), p)), mask);
        }
        _mm256_store_ps(sums + g, s);
    }
    int best = 0;
    float bestScore = -1.f;
    for (int i = 0; i < 31; ++i) {
        if (sums[i] > bestScore) {
            bestScore = sums[i];
            best = i;
        }
    }
    return best;
}

void PitchAutocorrAvx2(const float* e, double* c) {
    // Zeros past the block: the last steps load them in lanes they leave as
    // they are.
    alignas(32) double ed[128 + 16];
    for (int i = 0; i < 128; i += 4) _mm256_store_pd(ed + i, _mm256_cvtps_pd(_mm_loadu_ps(e + i)));
    for (int i = 128; i < 128 + 16; ++i) ed[i] = 0.0;
    const __m256d n0 = _mm256_setr_pd(0, 1, 2, 3), n1 = _mm256_setr_pd(4, 5, 6, 7), n2 = _mm256_setr_pd(8, 9, 10, 11),
                  n3 = _mm256_setr_pd(12, 13, 14, 15);
    for (int L0 = 0; L0 < 64; L0 += 16) {
        // Lane l of a0..a3 is lag L0 + l, L0 + 4 + l, ..., summed over i in
        // order; four chains in flight cover the fused step's latency. Each
        // product of two widened floats is exact, so the fused step rounds
        // once, as the portable multiply and add do.
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        const int common = 128 - (L0 + 15), end = 128 - L0;
        int i = 0;
        for (; i < common; ++i) {
            const __m256d ei = _mm256_broadcast_sd(ed + i);
            const double* x = ed + i + L0;
            a0 = _mm256_fmadd_pd(ei, _mm256_loadu_pd(x), a0);
            a1 = _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 4), a1);
            a2 = _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 8), a2);
            a3 = _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 12), a3);
        }
        // The last steps: lag L takes term i while i + L < 128; the other
        // lanes keep their sums (a blend, not an added zero, so an infinite
        // term cannot turn a finished lane into NaN).
        for (; i < end; ++i) {
            const __m256d ei = _mm256_broadcast_sd(ed + i);
            const double* x = ed + i + L0;
            const __m256d room = _mm256_set1_pd(static_cast<double>(end - i));
            a0 = _mm256_blendv_pd(a0, _mm256_fmadd_pd(ei, _mm256_loadu_pd(x), a0), _mm256_cmp_pd(n0, room, _CMP_LT_OQ));
            a1 = _mm256_blendv_pd(a1, _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 4), a1),
                                  _mm256_cmp_pd(n1, room, _CMP_LT_OQ));
            a2 = _mm256_blendv_pd(a2, _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 8), a2),
                                  _mm256_cmp_pd(n2, room, _CMP_LT_OQ));
            a3 = _mm256_blendv_pd(a3, _mm256_fmadd_pd(ei, _mm256_loadu_pd(x + 12), a3),
                                  _mm256_cmp_pd(n3, room, _CMP_LT_OQ));
        }
        _mm256_storeu_pd(c + L0, a0);
        _mm256_storeu_pd(c + L0 + 4, a1);
        _mm256_storeu_pd(c + L0 + 8, a2);
        _mm256_storeu_pd(c + L0 + 12, a3);
    }
}
