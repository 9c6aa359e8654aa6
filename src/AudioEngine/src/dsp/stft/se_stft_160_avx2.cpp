// AVX2+FMA twins of se_stft_160.cpp: eight lanes; the transforms are the
// shared ones, the overlap-add is fused.
#include <immintrin.h>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

inline __m256 reversed8(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

}  // namespace

void se_stft_analyze_160_avx2(const float* frame, float* spectrum, float* work) {
    for (int n = 0; n < 80; n += 8) {
        const __m256 w = _mm256_loadu_ps(se_sine_window_160 + n);
        _mm256_storeu_ps(work + n, _mm256_mul_ps(_mm256_loadu_ps(frame + n), w));
        const int r = 152 - n;
        _mm256_storeu_ps(work + r, _mm256_mul_ps(_mm256_loadu_ps(frame + r), reversed8(w)));
    }
    se_rfft160_forward(work, spectrum);
}

void se_stft_analyze_160_x4_avx2(const float* block, float* spectra, float* work) {
    for (int f = 0; f < 4; ++f) se_stft_analyze_160_avx2(block + 80 * f, spectra + 162 * f, work);
}

void se_stft_synthesize_160_avx2(float* spectrum, float* out, float* overlap) {
    se_rfft160_inverse(spectrum, spectrum);
    const float* t = spectrum;
    for (int n = 0; n < 80; n += 8) {
        const __m256 w = _mm256_loadu_ps(se_sine_window_160 + n);
        _mm256_storeu_ps(out + n, _mm256_fmadd_ps(_mm256_loadu_ps(t + n), w, _mm256_loadu_ps(overlap + n)));
        const __m256 wf = reversed8(_mm256_loadu_ps(se_sine_window_160 + 72 - n));
        _mm256_storeu_ps(overlap + n, _mm256_mul_ps(_mm256_loadu_ps(t + 80 + n), wf));
    }
}

void se_stft_synthesize_160_x4_avx2(float* spectra, float* out, float* overlap) {
    for (int f = 0; f < 4; ++f) se_stft_synthesize_160_avx2(spectra + 162 * f, out + 80 * f, overlap);
}
