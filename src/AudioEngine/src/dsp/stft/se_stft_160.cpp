#include "dsp/stft/se_stft_160.h"

#include <xmmintrin.h>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

}  // namespace

void se_stft_analyze_160(const float* frame, float* spectrum, float* work) {
    // Each vector reads and writes the same indices, so work may be frame.
    for (int n = 0; n < 80; n += 4) {
        const __m128 w = _mm_loadu_ps(se_sine_window_160 + n);
        _mm_storeu_ps(work + n, _mm_mul_ps(_mm_loadu_ps(frame + n), w));
        const int r = 156 - n;  // work[159 - n'] for n' = n..n+3, ascending
        _mm_storeu_ps(work + r, _mm_mul_ps(_mm_loadu_ps(frame + r), reversed(w)));
    }
    se_rfft160_forward(work, spectrum);
}

void se_stft_analyze_160_x4(const float* block, float* spectra, float* work) {
    for (int f = 0; f < 4; ++f) se_stft_analyze_160(block + 80 * f, spectra + 162 * f, work);
}

void se_stft_synthesize_160(float* spectrum, float* out, float* overlap) {
    se_rfft160_inverse(spectrum, spectrum);
    const float* t = spectrum;
    for (int n = 0; n < 80; n += 4) {
        const __m128 w = _mm_loadu_ps(se_sine_window_160 + n);
        _mm_storeu_ps(out + n, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t + n), w), _mm_loadu_ps(overlap + n)));
        // The falling half: w[79 - n'] for n' = n..n+3.
        const __m128 wf = reversed(_mm_loadu_ps(se_sine_window_160 + 76 - n));
        _mm_storeu_ps(overlap + n, _mm_mul_ps(_mm_loadu_ps(t + 80 + n), wf));
    }
}

void se_stft_synthesize_160_x4(float* spectra, float* out, float* overlap) {
    for (int f = 0; f < 4; ++f) se_stft_synthesize_160(spectra + 162 * f, out + 80 * f, overlap);
}

void se_stft_analyze_160_x2(const float* frames, float* spectrum0, float* spectrum1) {
    se_stft_analyze_160(frames, spectrum0, spectrum0);
    se_stft_analyze_160(frames + 80, spectrum1, spectrum1);
}

void se_stft_synthesize_160_x2(float* spectrum0, float* spectrum1, float* out, float* overlap) {
    se_stft_synthesize_160(spectrum0, out, overlap);
    se_stft_synthesize_160(spectrum1, out + 80, overlap);
}
