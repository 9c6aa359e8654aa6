// AVX2+FMA forms of the 320-point spectral steps: the AVX2 transforms and
// the frozen filter's fused sum.
#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/frame/nn_spec320.h"

namespace {
const nn_spec160_ops kAvx2 = {se_stft_analyze_320_x4_avx2, se_stft_filter_320_x4_avx2, nn_frame_frozen_filter_avx2};
}  // namespace

void nn_spec320_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec320_step(model, in, out, mode, kAvx2, false);
}

void nn_spec320_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec320_step(model, in, out, mode, kAvx2, true);
}
