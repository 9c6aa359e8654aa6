#include "dsp/stft/se_stft_320.h"

#include <xmmintrin.h>

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// work[n] = input[n] wfull[n] for a 320-point window given by its rising half.
// Each vector reads and writes the same indices, so work may be input.
inline void window_320(const float* half, const float* input, float* work) {
    for (int n = 0; n < 160; n += 4) {
        const __m128 w = _mm_loadu_ps(half + n);
        _mm_storeu_ps(work + n, _mm_mul_ps(_mm_loadu_ps(input + n), w));
        const int r = 316 - n;
        _mm_storeu_ps(work + r, _mm_mul_ps(_mm_loadu_ps(input + r), reversed(w)));
    }
}

}  // namespace

void se_stft_analyze_320(const float* input, float* spectrum, float* work) {
    window_320(se_hann_window_320, input, work);
    se_rfft320_forward(work, spectrum);
}

void se_stft_analyze_320_x2(const float* input, float* spectra, float* work) {
    for (int f = 0; f < 2; ++f) {
        window_320(se_sine_window_320, input + 160 * f, work);
        se_rfft320_forward(work, spectra + 322 * f);
    }
}

void se_stft_analyze_320_x4(const float* input, float* spectra, float* work) {
    for (int f = 0; f < 4; ++f) se_stft_analyze_320(input + 80 * f, spectra + 322 * f, work);
}

void se_stft_synthesize_320_x2(float* spectra, float* out, float* overlap) {
    for (int f = 0; f < 2; ++f) {
        float* t = spectra + 322 * f;
        for (int k = 0; k <= 160; ++k) t[2 * k + 1] = -t[2 * k + 1];  // conjugate: the inverse then gives x itself
        se_rfft320_inverse(t, t);
        float* o = out + 160 * f;
        for (int n = 0; n < 160; n += 4) {
            const __m128 w = _mm_loadu_ps(se_sine_window_320 + n);
            _mm_storeu_ps(o + n, _mm_add_ps(_mm_loadu_ps(overlap + n), _mm_mul_ps(_mm_loadu_ps(t + n), w)));
            const __m128 wf = reversed(_mm_loadu_ps(se_sine_window_320 + 156 - n));  // wfull[160 + n]
            _mm_storeu_ps(overlap + n, _mm_mul_ps(_mm_loadu_ps(t + 160 + n), wf));
        }
    }
}

namespace se_stft_detail {

void design_filter_320(float* gains, float* taps) {
    // The inverse leaves the time-reversed response t: zero lag t[0] onto
    // tap 160 (g[j] = t[(320 - j) mod 320] lands on tap 160 + j), then Hann.
    se_stft_fade::design_filter<320>(gains, taps, se_rfft320_inverse, se_hann_window_320,
                                     [](int m) { return (480 - m) % 320; });
}

}  // namespace se_stft_detail

int32_t se_stft_filter_step_320(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return se_stft_fade::step<320>(se_stft_detail::design_filter_320, gains, input, out, filters, offset, 80, 0.0125);
}

int32_t se_stft_filter_320_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + 322 * f, 322 * sizeof(float));
        offset = se_stft_filter_step_320(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}
