// The passthrough's held filter with fused eight-lane sums, and the
// synthesis on the SDK's AVX2 filtering.
#include <immintrin.h>

#include <cstdint>

#include "dsp/stft/se_stft_fade_avx2.h"
#include "dsp/stft/se_stft_filter_steps.h"

// Declared in codec_denoiser.h, which this file does not include: nothing
// inline from the portable headers lands in this AVX2 object.
void codec_denoiser_hold_filter_avx2(const float* h, const float* s, float* out);
// Declared in codec_stft.h.
void codec_stft_design_filter_160(float* spectrum, float* taps);
int32_t codec_stft_filter_160_x4_avx2(const float* spectra, const float* s, float* out, float* filters,
                                      int32_t offset, float* work);

namespace {

int32_t FilterStepAvx2(float* spectrum, const float* s, float* out, float* filters, int32_t offset) {
    return se_stft_steps::filter_step<160>(codec_stft_design_filter_160, se_stft_fade_avx2::filter_fade<160>, spectrum,
                                           s, out, filters, offset, 80, 0.0125);
}

}  // namespace

// As codec_stft_filter_160_x4: frame 0 skipped.
int32_t codec_stft_filter_160_x4_avx2(const float* spectra, const float* s, float* out, float* filters,
                                      int32_t offset, float* work) {
    return se_stft_steps::four_steps<162>(FilterStepAvx2, spectra + 162, s, out, filters, offset, work);
}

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
