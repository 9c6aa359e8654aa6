// AVX2+FMA twins of se_stft_filter_160.cpp: the same filter design; each
// 160-tap sum is one eight-lane vector fed by fused multiply-adds and the
// blend is one double-precision fused multiply-add.
#include <cstring>

#include "dsp/stft/se_stft_fade_avx2.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "dsp/stft/se_stft_filter_steps.h"

namespace {

int32_t step(float* gains, const float* input, float* out, float* filters, int32_t offset, int n, double fade) {
    return se_stft_steps::filter_step<160>(se_stft_detail::design_filter_160, se_stft_fade_avx2::filter_fade<160>,
                                           gains, input, out, filters, offset, n, fade);
}

}  // namespace

int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return step(gains, input, out, filters, offset, 80, 0.0125);
}

int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    return se_stft_steps::four_steps<162>(se_stft_filter_step_160_avx2, gains, input, out, filters, offset, work);
}

int32_t se_stft_filter_step_160_long_avx2(float* gains, const float* input, float* out, float* filters,
                                          int32_t offset) {
    return step(gains, input, out, filters, offset, 320, 0.003125);
}

int32_t se_stft_filter_160_long_avx2(const float* gains, const float* input, float* out, float* filters,
                                     int32_t offset, float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long_avx2(work, input, out, filters, offset);
}
