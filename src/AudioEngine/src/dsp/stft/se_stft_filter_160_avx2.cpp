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

// design_filter_160 in three parts: the edge bins, the shared inverse, then
// the tap loop in vectors, taps[m] = t[(m + 81) % 160] times the full window
// (each product the scalar loop's).
void edges(float* gains) {
    gains[0] *= 2.0f;
    gains[1] = 0.0f;
    gains[160] *= 2.0f;
    gains[161] = 0.0f;
}

void window_taps(const float* t, float* taps) {
    const float* w = se_sine_window_160;
    for (int m = 0; m < 72; m += 8) {
        _mm256_storeu_ps(taps + m, _mm256_mul_ps(_mm256_loadu_ps(t + 81 + m), _mm256_loadu_ps(w + m)));
    }
    // Taps 72..79: t[153..159], then t[0] in the last lane (float 160 is read, not used).
    const __m256 wrap = _mm256_blend_ps(_mm256_loadu_ps(t + 153), _mm256_broadcast_ss(t), 0x80);
    _mm256_storeu_ps(taps + 72, _mm256_mul_ps(wrap, _mm256_loadu_ps(w + 72)));
    // The falling half: w[159 - m'] for m' = m..m+7.
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int m = 80; m < 160; m += 8) {
        const __m256 wf = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 152 - m), rev);
        _mm256_storeu_ps(taps + m, _mm256_mul_ps(_mm256_loadu_ps(t + m - 79), wf));
    }
}

void design(float* gains, float* taps) {
    edges(gains);
    se_rfft160_inverse(gains, gains);
    window_taps(gains, taps);
}

// Two designs, their inverses as one pair.
void design2(float* gains0, float* gains1, float* taps0, float* taps1) {
    edges(gains0);
    edges(gains1);
    se_rfft160_inverse_x2_avx2(gains0, gains1, gains0, gains1);
    window_taps(gains0, taps0);
    window_taps(gains1, taps1);
}

int32_t step(float* gains, const float* input, float* out, float* filters, int32_t offset, int n, double fade) {
    return se_stft_steps::filter_step<160>(design, se_stft_fade_avx2::filter_fade<160>, gains, input, out, filters,
                                           offset, n, fade);
}

}  // namespace

int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return step(gains, input, out, filters, offset, 80, 0.0125);
}

// The four steps with their designs in pairs. Steps 0 and 2 write half a,
// steps 1 and 3 half b, as four single steps do; step 1's filter waits in
// `t1` until step 0 has faded from the old one in b, and step 3's design goes
// to work, as the fourth single step leaves it.
int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    const int32_t a = offset == 160 ? 0 : 160;
    const int32_t b = 160 - a;
    alignas(32) float g[162], t1[160];
    std::memcpy(work, gains, 162 * sizeof(float));
    std::memcpy(g, gains + 162, 162 * sizeof(float));
    design2(work, g, filters + a, t1);
    se_stft_fade_avx2::filter_fade<160>(filters + a, filters + b, input, out, 80, 0.0125);
    se_stft_fade_avx2::filter_fade<160>(t1, filters + a, input + 80, out + 80, 80, 0.0125);
    std::memcpy(g, gains + 324, 162 * sizeof(float));
    std::memcpy(work, gains + 486, 162 * sizeof(float));
    design2(g, work, filters + a, filters + b);
    se_stft_fade_avx2::filter_fade<160>(filters + a, t1, input + 160, out + 160, 80, 0.0125);
    se_stft_fade_avx2::filter_fade<160>(filters + b, filters + a, input + 240, out + 240, 80, 0.0125);
    return b;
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
