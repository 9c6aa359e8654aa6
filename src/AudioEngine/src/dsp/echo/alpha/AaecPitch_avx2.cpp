// AVX2 twins of the pitch tracker's harmonic summation (eight candidates per
// vector, harmonics gathered by bin; each lane adds its candidate's
// harmonics in order, multiply, then add; no fusing, as the portable form)
// and of the detector's autocorrelation (four lags per vector).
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
    alignas(32) double ed[128];
    for (int i = 0; i < 128; i += 4) _mm256_store_pd(ed + i, _mm256_cvtps_pd(_mm_loadu_ps(e + i)));
    for (int L0 = 0; L0 < 64; L0 += 8) {
        // Lane l of lo / hi is lag L0 + l / L0 + 4 + l, summed over i in
        // order. Each product of two widened floats is exact, so the fused
        // step rounds once, as the portable multiply and add do.
        __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
        const int common = 128 - (L0 + 7);
        for (int i = 0; i < common; ++i) {
            const __m256d ei = _mm256_broadcast_sd(ed + i);
            lo = _mm256_fmadd_pd(ei, _mm256_loadu_pd(ed + i + L0), lo);
            hi = _mm256_fmadd_pd(ei, _mm256_loadu_pd(ed + i + L0 + 4), hi);
        }
        alignas(32) double s[8];
        _mm256_store_pd(s, lo);
        _mm256_store_pd(s + 4, hi);
        for (int l = 0; l < 8; ++l) {
            for (int i = common; i + L0 + l < 128; ++i) s[l] += ed[i] * ed[i + L0 + l];
            c[L0 + l] = s[l];
        }
    }
}
