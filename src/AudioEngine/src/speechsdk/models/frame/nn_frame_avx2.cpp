// AVX2+FMA forms of the frame steps: the frozen filter's sum, and the
// spectral steps with the AVX2 transforms.
#include <immintrin.h>

#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/models/frame/nn_frame.h"

// Each round loads eight floats from both arrays, so a taps value that is not a multiple of 8
// would read past the end of h; 160 taps take 20 rounds.
void nn_frame_frozen_filter_avx2(const float* x, const float* h, int32_t taps, float* out) {
    for (int32_t i = 0; i < kNnModelFrame; ++i) {
        const float* xi = x + i + 1;
        __m256 s = _mm256_setzero_ps();
        for (int32_t k = 0; k < taps; k += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(xi + k), _mm256_loadu_ps(h + k), s);
        out[i] = nn_hsum(s);
    }
}

namespace {
// gain_frame is left at its default of 1, so the synthesis reads its gains from spec_buf + 162, as
// in the portable set.
const nn_spec160_ops kAvx2 = {se_stft_analyze_160_x4_avx2, se_stft_filter_160_x4_avx2, nn_frame_frozen_filter_avx2};
}  // namespace

void nn_spec160_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kAvx2, false);
}

void nn_spec160_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kAvx2, true);
}
