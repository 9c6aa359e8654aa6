#include "speechcodec/denoiser/codec_stft.h"

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_fade.h"
#include "dsp/stft/se_stft_filter_steps.h"
#include "dsp/stft/se_stft_tables.h"

// The codec's 160-point window is the periodic sine window sin(pi m / 160):
// symmetric about m = 80 (w(80) = 1, w(160 - m) = w(m)), unlike the speech
// SDK's, whose falling half mirrors about 79.5. Transforms, the filtering
// and the step sequence are the SDK's own; only the window read differs.
namespace {

inline float codec_window(int m) {
    return m < 80 ? se_sine_window_160[m] : (m == 80 ? 1.0f : se_sine_window_160[160 - m]);
}

}  // namespace

void codec_stft_design_filter_160(float* spectrum, float* taps) {
    spectrum[0] *= 2.0f;
    spectrum[1] = 0.0f;
    spectrum[160] *= 2.0f;
    spectrum[161] = 0.0f;
    se_rfft160_inverse(spectrum, spectrum);
    // Lag 0 onto tap 79.
    for (int m = 0; m < 160; ++m) taps[m] = codec_window(m) * spectrum[(m + 81) % 160];
}

void codec_cfft80(float* z) { se_cfft80(z); }

void codec_rfft160_forward(float* work, float* spectrum) { se_rfft160_forward(work, spectrum); }

void codec_rfft160_inverse(const float* spectrum, float* out) { se_rfft160_inverse(spectrum, out); }

void codec_stft_analyze_160_x4(const float* in, float* spectra, float* work) {
    for (int f = 0; f < 4; ++f) {
        const float* frame = in + 80 * f;
        for (int m = 0; m < 160; ++m) work[m] = frame[m] * codec_window(m);
        se_rfft160_forward(work, spectra + 162 * f);
    }
}

int32_t codec_stft_filter_step_160(float* spectrum, const float* s, float* out, float* filters, int32_t offset) {
    return se_stft_steps::filter_step<160>(codec_stft_design_filter_160, se_stft_fade::filter_fade<160>, spectrum, s,
                                           out, filters, offset, 80, 0.0125);
}

// The codec's spectra start with frame 0, which the synthesis skips.
int32_t codec_stft_filter_160_x4(const float* spectra, const float* s, float* out, float* filters, int32_t offset,
                                 float* work) {
    return se_stft_steps::four_steps<162>(codec_stft_filter_step_160, spectra + 162, s, out, filters, offset, work);
}
