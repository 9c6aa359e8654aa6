#pragma once
// The cross-faded filtering of the filter syntheses, AVX2+FMA form: one
// eight-lane partial sum per filter fed by fused multiply-adds, the blend one
// double-precision fused multiply-add. Included by _avx2.cpp files only;
// every function has internal linkage.
#include <immintrin.h>

#include <cstdint>

namespace se_stft_fade_avx2 {

static inline float hsum8(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

template <int kTaps>
static inline void dot2(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m256 n = _mm256_setzero_ps(), o = n;
    for (int m = 0; m < kTaps; m += 8) {
        const __m256 xv = _mm256_loadu_ps(x + m);
        n = _mm256_fmadd_ps(_mm256_loadu_ps(hn + m), xv, n);
        o = _mm256_fmadd_ps(_mm256_loadu_ps(ho + m), xv, o);
    }
    *yn = hsum8(n);
    *yo = hsum8(o);
}

template <int kTaps>
static inline float dot(const float* h, const float* x) {
    __m256 s = _mm256_setzero_ps();
    for (int m = 0; m < kTaps; m += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(h + m), _mm256_loadu_ps(x + m), s);
    return hsum8(s);
}

template <int kTaps>
static inline void filter_fade(const float* hn, const float* ho, const float* input, float* out, int n, double step) {
    float g = 1.0f;
    for (int i = 0; i < n - 1; ++i) {
        float yn, yo;
        dot2<kTaps>(hn, ho, input + 1 + i, &yn, &yo);
        g = static_cast<float>(static_cast<double>(g) - step);
        const float old_part = yo * g;
        const __m128d r =
            _mm_fmadd_sd(_mm_set_sd(yn), _mm_set_sd(1.0 - static_cast<double>(g)), _mm_set_sd(old_part));
        out[i] = static_cast<float>(_mm_cvtsd_f64(r));
    }
    out[n - 1] = dot<kTaps>(hn, input + n);
}

// As in se_stft_fade.h.
template <int kTaps, class Design>
static inline int32_t step(Design design, float* gains, const float* input, float* out, float* filters,
                           int32_t offset, int n, double fade) {
    const int32_t next = offset == kTaps ? 0 : kTaps;
    design(gains, filters + next);
    filter_fade<kTaps>(filters + next, filters + (kTaps - next), input, out, n, fade);
    return next;
}

}  // namespace se_stft_fade_avx2
