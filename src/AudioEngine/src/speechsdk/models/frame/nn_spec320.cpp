/*
 * Runs one frame of the 320-point spectral denoisers: analysis, network pass and filter synthesis
 * over the record's sample history. The transforms come through an ops table, so the portable and
 * AVX2 entries share one order of steps. A frame may be split into a mode 1 call and then a mode 2
 * call, with its spectra waiting in the record between them.
 */
#include "speechsdk/models/frame/nn_spec320.h"

#include "dsp/stft/se_stft_320.h"
#include "speechsdk/runtime/se_model.h"

void nn_spec320_step(nn_model* model, const float* in, float* out, int32_t mode, const nn_spec160_ops& ops,
                     bool passthrough) {
    if ((model->flags & kNnModelBypass) != 0) {
        nn_frame_bypass(model, in, out, mode);
        return;
    }
    // Valid only when the record was allocated as nn_spec320_model, whose first member is the
    // base.
    auto* r = reinterpret_cast<nn_spec320_model*>(model);
    const float* ref = nn_frame_ref(model);
    nn_frame_take_input(model, in, mode);
    if (passthrough) {
        if ((mode & 2) == 0) return;
        // The network's newest filter, frozen: no analysis, forward or cross-fade.
        ops.frozen(model->history, r->filters + r->filter_pos, kNnSpec320Taps, out);
        if (model->fade_count > 0) se_model_fade_in(model, ref, out);
        nn_frame_shift_history(model);
        return;
    }
    if ((mode & 1) != 0) ops.analyze(model->history + kNnSpec320AnalysisLead, r->spec_buf, r->work);
    model->forward(r->spec_buf, r->spec_buf, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
    // After mode 1 the history stays unshifted, because the mode 2 call still filters it.
    if ((mode & 2) == 0) return;
    r->filter_pos = ops.filter(r->spec_buf + kNnSpec320Frame, model->history, out, r->filters, r->filter_pos, r->work);
    if (model->fade_count > 0) se_model_fade_in(model, ref, out);
    if ((model->flags & kNnModelEnergies) != 0) se_frame_energies(model, ref, out);
    nn_frame_shift_history(model);
}

namespace {
const nn_spec160_ops kPortable = {se_stft_analyze_320_x4, se_stft_filter_320_x4, nn_frame_frozen_filter};
}  // namespace

void nn_spec320_process(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec320_step(model, in, out, mode, kPortable, false);
}

void nn_spec320_passthrough(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec320_step(model, in, out, mode, kPortable, true);
}
