// AVX2+FMA twins of se_stft_filter_160.cpp: the same filter design (its
// rotation and window in eight lanes, the same products); each 160-tap sum is
// one eight-lane vector fed by fused multiply-adds and the blend is one
// double-precision fused multiply-add.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade_avx2.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "dsp/stft/se_stft_filter_steps.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

// design_filter_160 with the tap loop in vectors: taps[m] = t[(m + 81) % 160]
// times the full window, each product the scalar loop's.
void design(float* gains, float* taps) {
    gains[0] *= 2.0f;
    gains[1] = 0.0f;
    gains[160] *= 2.0f;
    gains[161] = 0.0f;
    se_rfft160_inverse(gains, gains);
    const float* w = se_sine_window_160;
    for (int m = 0; m < 72; m += 8) {
        _mm256_storeu_ps(taps + m, _mm256_mul_ps(_mm256_loadu_ps(gains + 81 + m), _mm256_loadu_ps(w + m)));
    }
    // Taps 72..79: t[153..159], then t[0] in the last lane (float 160 is read, not used).
    const __m256 wrap = _mm256_blend_ps(_mm256_loadu_ps(gains + 153), _mm256_broadcast_ss(gains), 0x80);
    _mm256_storeu_ps(taps + 72, _mm256_mul_ps(wrap, _mm256_loadu_ps(w + 72)));
    // The falling half: w[159 - m'] for m' = m..m+7.
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int m = 80; m < 160; m += 8) {
        const __m256 wf = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 152 - m), rev);
        _mm256_storeu_ps(taps + m, _mm256_mul_ps(_mm256_loadu_ps(gains + m - 79), wf));
    }
}

int32_t step(float* gains, const float* input, float* out, float* filters, int32_t offset, int n, double fade) {
    return se_stft_steps::filter_step<160>(design, se_stft_fade_avx2::filter_fade<160>, gains, input, out, filters,
                                           offset, n, fade);
}

}  // namespace

int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return step(gains, input, out, filters, offset, 80, 0.0125);
}

int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    return se_stft_steps::four_steps<162>(se_stft_filter_step_160_avx2, gains, input, out, filters, offset, work);
}

int32_t se_stft_filter_step_160_long_avx2(float* gains, const float* input, float* out, float* filters,
                                          int32_t offset) {
    return step(gains, input, out, filters, offset, 320, 0.003125);
}

int32_t se_stft_filter_160_long_avx2(const float* gains, const float* input, float* out, float* filters,
                                     int32_t offset, float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long_avx2(work, input, out, filters, offset);
}
