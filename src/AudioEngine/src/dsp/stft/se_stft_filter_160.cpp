/*
 * Turns 81-bin gain spectra into 160-tap filters and runs the input through them, cross-fading
 * from the filter at the current offset to the new one, which is written into the other half of
 * the pair. The step functions return that half's offset, and the caller must pass it to the next
 * call.
 */
#include "dsp/stft/se_stft_filter_160.h"

#include <cstring>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade.h"
#include "dsp/stft/se_stft_tables.h"

namespace se_stft_detail {

// Tap 0 reads t[81], tap 79 wraps to t[0] and tap 159 reads t[80].
void design_filter_160(float* gains, float* taps) {
    // Zero lag t[0] onto tap 79, then the full sine window.
    se_stft_fade::design_filter<160>(gains, taps, se_rfft160_inverse, se_sine_window_160,
                                     [](int m) { return (m + 81) % 160; });
}

}  // namespace se_stft_detail

int32_t se_stft_filter_step_160(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return se_stft_fade::step<160>(se_stft_detail::design_filter_160, gains, input, out, filters, offset, 80, 0.0125);
}

int32_t se_stft_filter_160_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work) {
    for (int f = 0; f < 4; ++f) {
        // The design overwrites its gains, so each step gets a copy.
        std::memcpy(work, gains + 162 * f, 162 * sizeof(float));
        offset = se_stft_filter_step_160(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}

// The old filter's weight falls by 1/320 per output, reaching one half at output 159.
int32_t se_stft_filter_step_160_long(float* gains, const float* input, float* out, float* filters, int32_t offset) {
    return se_stft_fade::step<160>(se_stft_detail::design_filter_160, gains, input, out, filters, offset, 320,
                                   0.003125);
}

int32_t se_stft_filter_160_long(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                                float* work) {
    std::memcpy(work, gains, 162 * sizeof(float));
    return se_stft_filter_step_160_long(work, input, out, filters, offset);
}
