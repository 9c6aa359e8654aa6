#include "dsp/stft/se_stft_filter_160.h"

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade.h"
#include "dsp/stft/se_stft_filter_steps.h"
#include "dsp/stft/se_stft_tables.h"

namespace se_stft_detail {

void design_filter_160(float* gains, float* taps) {
    // Zero lag t[0] onto tap 79, then the full sine window.
    se_stft_fade::design_filter<160>(gains, taps, se_rfft160_inverse, se_sine_window_160,
                                     [](int m) { return (m + 81) % 160; });
}

}  // namespace se_stft_detail

namespace {

int32_t step(float* gains, const float* input, float* out, float* filters, int32_t offset, int n, double fade) {
    return se_stft_steps::filter_step<160>(se_stft_detail::design_filter_160, se_stft_fade::filter_fade<160>, gains,
                                           input, out, filters, offset, n, fade);
}

}  // namespace

int32_t se_stft_filter_step_160(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return step(gains, input, out, filters, offset, 80, 0.0125);
}

int32_t se_stft_filter_160_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work) {
    return se_stft_steps::four_steps<162>(se_stft_filter_step_160, gains, input, out, filters, offset, work);
}

int32_t se_stft_filter_step_160_long(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return step(gains, input, out, filters, offset, 320, 0.003125);
}

int32_t se_stft_filter_160_long(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                                float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long(work, input, out, filters, offset);
}
