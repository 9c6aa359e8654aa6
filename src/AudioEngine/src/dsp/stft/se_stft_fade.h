#pragma once
// The cross-faded filtering of the filter syntheses, portable form (four-lane
// SSE, two partial sums per filter). Internal to this folder, included by
// portable files only; every function has internal linkage.
#include <xmmintrin.h>

#include <cstdint>

namespace se_stft_fade {

static inline float hsum4(__m128 v) {
    alignas(16) float a[4];
    _mm_store_ps(a, v);
    return (a[0] + a[1]) + (a[2] + a[3]);
}

// y = sum h[m] x[m], m = 0..kTaps-1, for the new and the old filter, each
// in two four-lane partial sums.
template <int kTaps>
static inline void dot2(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m128 n0 = _mm_setzero_ps(), n1 = n0, o0 = n0, o1 = n0;
    for (int m = 0; m < kTaps; m += 8) {
        const __m128 x0 = _mm_loadu_ps(x + m), x1 = _mm_loadu_ps(x + m + 4);
        n0 = _mm_add_ps(n0, _mm_mul_ps(_mm_loadu_ps(hn + m), x0));
        n1 = _mm_add_ps(n1, _mm_mul_ps(_mm_loadu_ps(hn + m + 4), x1));
        o0 = _mm_add_ps(o0, _mm_mul_ps(_mm_loadu_ps(ho + m), x0));
        o1 = _mm_add_ps(o1, _mm_mul_ps(_mm_loadu_ps(ho + m + 4), x1));
    }
    *yn = hsum4(_mm_add_ps(n0, n1));
    *yo = hsum4(_mm_add_ps(o0, o1));
}
template <int kTaps>
static inline float dot(const float* h, const float* x) {
    __m128 s0 = _mm_setzero_ps(), s1 = s0;
    for (int m = 0; m < kTaps; m += 8) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(h + m), _mm_loadu_ps(x + m)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(h + m + 4), _mm_loadu_ps(x + m + 4)));
    }
    return hsum4(_mm_add_ps(s0, s1));
}

// n outputs from input + 1, fading from the old filter to the new
// one: the old filter's weight g drops by `step` (in double, kept in single)
// before each output but the last, which takes the new filter alone;
// out = y_new (1 - g) + (y_old g rounded to single), the rest in double.
template <int kTaps>
static inline void filter_fade(const float* hn, const float* ho, const float* input, float* out, int n, double step) {
    float g = 1.0f;
    for (int i = 0; i < n - 1; ++i) {
        float yn, yo;
        dot2<kTaps>(hn, ho, input + 1 + i, &yn, &yo);
        g = static_cast<float>(static_cast<double>(g) - step);
        const float old_part = yo * g;
        out[i] = static_cast<float>(static_cast<double>(yn) * (1.0 - static_cast<double>(g)) + old_part);
    }
    out[n - 1] = dot<kTaps>(hn, input + n);
}

// The half the new filter goes to: the other one than the current offset
// (any value but kTaps counts as 0, so a stray offset cannot write outside).
// One filter step: `design` writes the new filter there from the gains, then
// n cross-faded outputs; returns the new offset.
template <int kTaps, class Design>
static inline int32_t step(Design design, float* gains, const float* input, float* out, float* filters,
                           int32_t offset, int n, double fade) {
    const int32_t next = offset == kTaps ? 0 : kTaps;
    design(gains, filters + next);
    filter_fade<kTaps>(filters + next, filters + (kTaps - next), input, out, n, fade);
    return next;
}

// The filter design both syntheses share, on a gain spectrum of N/2 + 1 bins:
// bins 0 and N/2 doubled and made real, the real inverse in place, then
// taps[m] = gains[source(m)] x wfull[m] with the full window of `half`.
template <int N, class Inverse, class Source>
static inline void design_filter(float* gains, float* taps, Inverse inverse, const float* half, Source source) {
    gains[0] *= 2.0f;
    gains[1] = 0.0f;
    gains[N] *= 2.0f;
    gains[N + 1] = 0.0f;
    inverse(gains, gains);
    for (int m = 0; m < N; ++m) taps[m] = gains[source(m)] * (m < N / 2 ? half[m] : half[N - 1 - m]);
}

}  // namespace se_stft_fade
