// AVX2 twin of the pitch tracker's harmonic summation: eight candidates per
// vector, harmonics gathered by bin; each lane adds its candidate's
// harmonics in order (multiply, then add; no fusing), as the portable form.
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
