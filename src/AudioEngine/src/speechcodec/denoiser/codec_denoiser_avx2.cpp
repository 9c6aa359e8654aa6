// The passthrough's held filter with fused eight-lane sums.
#include <immintrin.h>

// Declared in codec_denoiser.h, which this file does not include: nothing
// inline from the portable headers lands in this AVX2 object.
void codec_denoiser_hold_filter_avx2(const float* h, const float* s, float* out);

void codec_denoiser_hold_filter_avx2(const float* h, const float* s, float* out) {
    for (int j = 0; j < 320; ++j) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0;
        for (int t = 0; t < 160; t += 16) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + t), _mm256_loadu_ps(s + j + 1 + t), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + t + 8), _mm256_loadu_ps(s + j + 9 + t), a1);
        }
        const __m256 a = _mm256_add_ps(a0, a1);
        __m128 v = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        v = _mm_add_ps(v, _mm_movehl_ps(v, v));
        v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
        out[j] = _mm_cvtss_f32(v);
    }
}
