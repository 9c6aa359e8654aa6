#include "dsp/stft/se_stft_filter_160.h"

#include <xmmintrin.h>

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

// Sum of h[m] x[m], m = 0..159, in two four-lane partial sums each for the
// new and the old filter.
inline void dot2_160(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m128 n0 = _mm_setzero_ps(), n1 = n0, o0 = n0, o1 = n0;
    for (int m = 0; m < 160; m += 8) {
        const __m128 x0 = _mm_loadu_ps(x + m), x1 = _mm_loadu_ps(x + m + 4);
        n0 = _mm_add_ps(n0, _mm_mul_ps(_mm_loadu_ps(hn + m), x0));
        n1 = _mm_add_ps(n1, _mm_mul_ps(_mm_loadu_ps(hn + m + 4), x1));
        o0 = _mm_add_ps(o0, _mm_mul_ps(_mm_loadu_ps(ho + m), x0));
        o1 = _mm_add_ps(o1, _mm_mul_ps(_mm_loadu_ps(ho + m + 4), x1));
    }
    alignas(16) float a[4], b[4];
    _mm_store_ps(a, _mm_add_ps(n0, n1));
    _mm_store_ps(b, _mm_add_ps(o0, o1));
    *yn = (a[0] + a[1]) + (a[2] + a[3]);
    *yo = (b[0] + b[1]) + (b[2] + b[3]);
}

inline float dot_160(const float* h, const float* x) {
    __m128 s0 = _mm_setzero_ps(), s1 = s0;
    for (int m = 0; m < 160; m += 8) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(h + m), _mm_loadu_ps(x + m)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(h + m + 4), _mm_loadu_ps(x + m + 4)));
    }
    alignas(16) float a[4];
    _mm_store_ps(a, _mm_add_ps(s0, s1));
    return (a[0] + a[1]) + (a[2] + a[3]);
}

// n outputs from input + 1, fading from the old filter to the new one: the
// weight g of the old one drops by `step` (in double, kept in single) before
// each output but the last, which takes the new filter alone.
void filter_fade(const float* hn, const float* ho, const float* input, float* out, int n, double step) {
    float g = 1.0f;
    for (int i = 0; i < n - 1; ++i) {
        float yn, yo;
        dot2_160(hn, ho, input + 1 + i, &yn, &yo);
        g = static_cast<float>(static_cast<double>(g) - step);
        const float old_part = yo * g;
        out[i] = static_cast<float>(static_cast<double>(yn) * (1.0 - static_cast<double>(g)) + old_part);
    }
    out[n - 1] = dot_160(hn, input + n);
}

inline int32_t other_half(int32_t offset) { return offset == 160 ? 0 : 160; }

}  // namespace

namespace se_stft_detail {

void design_filter_160(float* gains, float* taps) {
    gains[0] *= 2.0f;
    gains[1] = 0.0f;
    gains[160] *= 2.0f;
    gains[161] = 0.0f;
    se_rfft160_inverse(gains, gains);
    // Zero lag onto tap 79, then the full sine window.
    for (int m = 0; m < 160; ++m) {
        const float w = m < 80 ? se_sine_window_160[m] : se_sine_window_160[159 - m];
        taps[m] = gains[(m + 81) % 160] * w;
    }
}

}  // namespace se_stft_detail

int32_t se_stft_filter_step_160(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    const int32_t next = other_half(offset);
    float* fresh = filters + next;
    se_stft_detail::design_filter_160(gains, fresh);
    filter_fade(fresh, filters + (160 - next), input, out, 80, 0.0125);
    return next;
}

int32_t se_stft_filter_160_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + 162 * f, 162 * sizeof(float));
        offset = se_stft_filter_step_160(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}

int32_t se_stft_filter_step_160_long(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    const int32_t next = other_half(offset);
    float* fresh = filters + next;
    se_stft_detail::design_filter_160(gains, fresh);
    filter_fade(fresh, filters + (160 - next), input, out, 320, 0.003125);
    return next;
}

int32_t se_stft_filter_160_long(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                                float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long(work, input, out, filters, offset);
}
