// AVX2+FMA twins of se_stft_160.cpp: eight lanes; the transforms are the
// shared ones, two at a time where frames come in pairs (the same bits), the
// overlap-add is fused.
#include <immintrin.h>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

inline __m256 reversed8(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// Each vector reads and writes the same indices, so work may be frame.
void window(const float* frame, float* work) {
    for (int n = 0; n < 80; n += 8) {
        const __m256 w = _mm256_loadu_ps(se_sine_window_160 + n);
        _mm256_storeu_ps(work + n, _mm256_mul_ps(_mm256_loadu_ps(frame + n), w));
        const int r = 152 - n;
        _mm256_storeu_ps(work + r, _mm256_mul_ps(_mm256_loadu_ps(frame + r), reversed8(w)));
    }
}

}  // namespace

void se_stft_analyze_160_avx2(const float* frame, float* spectrum, float* work) {
    window(frame, work);
    se_rfft160_forward(work, spectrum);
}

// Frames windowed into their own spectra, then transformed two at a time.
void se_stft_analyze_160_x4_avx2(const float* block, float* spectra, float* /*work*/) {
    se_stft_analyze_160_x2_avx2(block, spectra, spectra + 162);
    se_stft_analyze_160_x2_avx2(block + 160, spectra + 324, spectra + 486);
}

namespace {

void overlap_add(const float* t, float* out, float* overlap) {
    for (int n = 0; n < 80; n += 8) {
        const __m256 w = _mm256_loadu_ps(se_sine_window_160 + n);
        _mm256_storeu_ps(out + n, _mm256_fmadd_ps(_mm256_loadu_ps(t + n), w, _mm256_loadu_ps(overlap + n)));
        const __m256 wf = reversed8(_mm256_loadu_ps(se_sine_window_160 + 72 - n));
        _mm256_storeu_ps(overlap + n, _mm256_mul_ps(_mm256_loadu_ps(t + 80 + n), wf));
    }
}

}  // namespace

void se_stft_synthesize_160_avx2(float* spectrum, float* out, float* overlap) {
    se_rfft160_inverse(spectrum, spectrum);
    overlap_add(spectrum, out, overlap);
}

void se_stft_analyze_160_x2_avx2(const float* frames, float* spectrum0, float* spectrum1) {
    window(frames, spectrum0);
    window(frames + 80, spectrum1);
    se_rfft160_forward_x2_avx2(spectrum0, spectrum1, spectrum0, spectrum1);
}

void se_stft_synthesize_160_x2_avx2(float* spectrum0, float* spectrum1, float* out, float* overlap) {
    se_rfft160_inverse_x2_avx2(spectrum0, spectrum1, spectrum0, spectrum1);
    overlap_add(spectrum0, out, overlap);
    overlap_add(spectrum1, out + 80, overlap);
}

void se_stft_synthesize_160_x4_avx2(float* spectra, float* out, float* overlap) {
    se_stft_synthesize_160_x2_avx2(spectra, spectra + 162, out, overlap);
    se_stft_synthesize_160_x2_avx2(spectra + 324, spectra + 486, out + 160, overlap);
}
