// AVX2+FMA twins of se_stft_filter_160.cpp: the same filter design; each
// 160-tap sum is one eight-lane vector fed by fused multiply-adds and the
// blend is one double-precision fused multiply-add.
#include <cstring>

#include "dsp/stft/se_stft_fade_avx2.h"
#include "dsp/stft/se_stft_filter_160.h"

int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return se_stft_fade_avx2::step<160>(se_stft_detail::design_filter_160, gains, input, out, filters, offset, 80,
                                        0.0125);
}

int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + 162 * f, 162 * sizeof(float));
        offset = se_stft_filter_step_160_avx2(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}

int32_t se_stft_filter_step_160_long_avx2(float* gains, const float* input, float* out, float* filters,
                                          int32_t offset) {
    return se_stft_fade_avx2::step<160>(se_stft_detail::design_filter_160, gains, input, out, filters, offset, 320,
                                        0.003125);
}

int32_t se_stft_filter_160_long_avx2(const float* gains, const float* input, float* out, float* filters,
                                     int32_t offset, float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long_avx2(work, input, out, filters, offset);
}
