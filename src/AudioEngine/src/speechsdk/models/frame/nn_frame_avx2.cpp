// AVX2+FMA forms of the frame steps. Everything but the declared twins stays
// internal to this file.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/runtime/se_model.h"

namespace {
float HorizontalSum(__m256 v) {
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

nn_spec160_model* Spec160(nn_model* model) { return reinterpret_cast<nn_spec160_model*>(model); }
}  // namespace

void nn_frame_frozen_filter_avx2(const float* x, const float* h, int32_t taps, float* out) {
    for (int32_t i = 0; i < kNnModelFrame; ++i) {
        const float* xi = x + i + 1;
        __m256 s = _mm256_setzero_ps();
        for (int32_t k = 0; k < taps; k += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(xi + k), _mm256_loadu_ps(h + k), s);
        out[i] = HorizontalSum(s);
    }
}

void nn_spec160_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    if ((model->flags & kNnModelBypass) != 0) {
        nn_frame_bypass(model, in, out, mode);
        return;
    }
    nn_spec160_model* r = Spec160(model);
    if ((mode & 1) != 0) {
        nn_frame_take_input(model, in, mode);
        se_stft_analyze_160_x4_avx2(model->history + kNnSpec160Lead, r->spec_buf, r->work);
    }
    model->forward(r->spec_buf, r->spec_buf, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
    if ((mode & 2) == 0) return;
    r->filter_pos = se_stft_filter_160_x4_avx2(r->spec_buf + kNnSpec160Frame, model->history, out, r->filters,
                                               r->filter_pos, r->work);
    const float* ref = model->history + kNnSpec160Lead;
    if (model->fade_count > 0) se_model_fade_in(model, ref, out);
    if ((model->flags & kNnModelEnergies) != 0) se_frame_energies(model, ref, out);
    nn_frame_shift_history(model);
}

void nn_spec160_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    if ((model->flags & kNnModelBypass) != 0) {
        nn_frame_bypass(model, in, out, mode);
        return;
    }
    nn_spec160_model* r = Spec160(model);
    nn_frame_take_input(model, in, mode);
    if ((mode & 2) == 0) return;
    nn_frame_frozen_filter_avx2(model->history, r->filters + r->filter_pos, 160, out);
    if (model->fade_count > 0) se_model_fade_in(model, model->history + kNnSpec160Lead, out);
    nn_frame_shift_history(model);
}
