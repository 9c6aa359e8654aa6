// AVX2+FMA twins of se_stft_filter_160.cpp: the same filter design; each
// 160-tap sum is one eight-lane vector fed by fused multiply-adds and the
// blend is one double-precision fused multiply-add.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_stft_filter_160.h"

namespace {

inline float hsum8(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

inline void dot2_160(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m256 n = _mm256_setzero_ps(), o = n;
    for (int m = 0; m < 160; m += 8) {
        const __m256 xv = _mm256_loadu_ps(x + m);
        n = _mm256_fmadd_ps(_mm256_loadu_ps(hn + m), xv, n);
        o = _mm256_fmadd_ps(_mm256_loadu_ps(ho + m), xv, o);
    }
    *yn = hsum8(n);
    *yo = hsum8(o);
}

inline float dot_160(const float* h, const float* x) {
    __m256 s = _mm256_setzero_ps();
    for (int m = 0; m < 160; m += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(h + m), _mm256_loadu_ps(x + m), s);
    return hsum8(s);
}

void filter_fade(const float* hn, const float* ho, const float* input, float* out, int n, double step) {
    float g = 1.0f;
    for (int i = 0; i < n - 1; ++i) {
        float yn, yo;
        dot2_160(hn, ho, input + 1 + i, &yn, &yo);
        g = static_cast<float>(static_cast<double>(g) - step);
        const float old_part = yo * g;
        const __m128d r = _mm_fmadd_sd(_mm_set_sd(yn), _mm_set_sd(1.0 - static_cast<double>(g)), _mm_set_sd(old_part));
        out[i] = static_cast<float>(_mm_cvtsd_f64(r));
    }
    out[n - 1] = dot_160(hn, input + n);
}

inline int32_t other_half(int32_t offset) { return offset == 160 ? 0 : 160; }

}  // namespace

int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    const int32_t next = other_half(offset);
    se_stft_detail::design_filter_160(gains, filters + next);
    filter_fade(filters + next, filters + (160 - next), input, out, 80, 0.0125);
    return next;
}

int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + 162 * f, 162 * sizeof(float));
        offset = se_stft_filter_step_160_avx2(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}

int32_t se_stft_filter_step_160_long_avx2(float* gains, const float* input, float* out, float* filters,
                                          int32_t offset) {
    const int32_t next = other_half(offset);
    se_stft_detail::design_filter_160(gains, filters + next);
    filter_fade(filters + next, filters + (160 - next), input, out, 320, 0.003125);
    return next;
}

int32_t se_stft_filter_160_long_avx2(const float* gains, const float* input, float* out, float* filters,
                                     int32_t offset, float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long_avx2(work, input, out, filters, offset);
}
