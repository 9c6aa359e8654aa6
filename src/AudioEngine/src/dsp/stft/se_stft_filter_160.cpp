#include "dsp/stft/se_stft_filter_160.h"

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

using se_stft_fade::filter_fade;

inline int32_t other_half(int32_t offset) { return se_stft_fade::other_half(offset, 160); }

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
    filter_fade<160>(fresh, filters + (160 - next), input, out, 80, 0.0125);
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
    filter_fade<160>(fresh, filters + (160 - next), input, out, 320, 0.003125);
    return next;
}

int32_t se_stft_filter_160_long(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                                float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long(work, input, out, filters, offset);
}
