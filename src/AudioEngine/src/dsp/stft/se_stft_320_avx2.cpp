// AVX2+FMA twins of se_stft_320.cpp: eight lanes, the shared transforms and
// filter design; the overlap-add and the 320-tap sums are fused.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_320.h"
#include "dsp/stft/se_stft_fade_avx2.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

// Lane 0 swaps with lane 7, 1 with 6 and so on; the permute crosses the two 128-bit halves, which
// an in-lane shuffle would not.
inline __m256 reversed8(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// The table holds just the rising half, so the falling half reuses each vector reversed: n = 0
// covers samples 0..7 and 312..319, n = 152 covers 152..159 and 160..167. The two ranges never
// meet, so no sample is windowed twice when work is input.
inline void window_320(const float* half, const float* input, float* work) {
    for (int n = 0; n < 160; n += 8) {
        const __m256 w = _mm256_loadu_ps(half + n);
        _mm256_storeu_ps(work + n, _mm256_mul_ps(_mm256_loadu_ps(input + n), w));
        const int r = 312 - n;
        _mm256_storeu_ps(work + r, _mm256_mul_ps(_mm256_loadu_ps(input + r), reversed8(w)));
    }
}

}  // namespace

void se_stft_analyze_320_avx2(const float* input, float* spectrum, float* work) {
    window_320(se_hann_window_320, input, work);
    se_rfft320_forward(work, spectrum);
}

void se_stft_analyze_320_x2_avx2(const float* input, float* spectra, float* work) {
    for (int f = 0; f < 2; ++f) {
        window_320(se_sine_window_320, input + 160 * f, work);
        se_rfft320_forward(work, spectra + 322 * f);
    }
}

void se_stft_analyze_320_x4_avx2(const float* input, float* spectra, float* work) {
    for (int f = 0; f < 4; ++f) se_stft_analyze_320_avx2(input + 80 * f, spectra + 322 * f, work);
}

void se_stft_synthesize_320_x2_avx2(float* spectra, float* out, float* overlap) {
    for (int f = 0; f < 2; ++f) {
        float* t = spectra + 322 * f;
        // The inverse yields a time-reversed frame; negating the imaginary parts first undoes
        // that, so t[n] lines up with the window and the overlap.
        for (int k = 0; k <= 160; ++k) t[2 * k + 1] = -t[2 * k + 1];
        se_rfft320_inverse(t, t);
        float* o = out + 160 * f;
        for (int n = 0; n < 160; n += 8) {
            const __m256 w = _mm256_loadu_ps(se_sine_window_320 + n);
            // The previous frame's tail must be added before the store below replaces it. Frame 1
            // picks up frame 0's tail and leaves its own for the next call.
            _mm256_storeu_ps(o + n, _mm256_fmadd_ps(_mm256_loadu_ps(t + n), w, _mm256_loadu_ps(overlap + n)));
            // At n = 0 this reverses entries 152..159, so t[160] gets entry 159 and t[167] entry
            // 152.
            const __m256 wf = reversed8(_mm256_loadu_ps(se_sine_window_320 + 152 - n));
            _mm256_storeu_ps(overlap + n, _mm256_mul_ps(_mm256_loadu_ps(t + 160 + n), wf));
        }
    }
}

int32_t se_stft_filter_320_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + 322 * f, 322 * sizeof(float));
        // Each step fades from the filter the step before wrote; from offset 0 the returned
        // offsets run 320, 0, 320, 0.
        offset = se_stft_fade_avx2::step<320>(se_stft_detail::design_filter_320, work, input + 80 * f, out + 80 * f,
                                              filters, offset, 80, 0.0125);
    }
    return offset;
}
