/*
 * Steps a waveform network by one frame: input enters the model's history, the forward pass reads
 * it, and the history shifts once the output is finished. The tails make that output from the last
 * layer's region.
 */
#include "speechsdk/models/se200tmr/tmr_net.h"

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/runtime/se_model.h"

void nn_tmr_step(nn_model* model, const float* in, float* out, int32_t mode, nn_model_forward_fn forward) {
    if ((model->flags & kNnModelBypass) != 0) {
        nn_frame_bypass(model, in, out, mode);
        return;
    }
    nn_frame_take_input(model, in, mode);
    forward(out, model->history, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
    // Mode 1 ends here with the history unshifted, for mode 2 to finish; mode 3 runs both halves
    // in one call.
    if ((mode & 2) == 0) return;
    const float* ref = nn_frame_ref(model);
    if (model->fade_count > 0) se_model_fade_in(model, ref, out);
    if ((model->flags & kNnModelEnergies) != 0) se_frame_energies(model, ref, out);
    nn_frame_shift_history(model);
}

namespace {
const float* LastOutput(float* state, const nn_net& net, const int32_t* region_offsets) {
    // Adds no frame offset, so the last layer must write from its region's start.
    return state + region_offsets[net.layers[net.layer_count - 1].out];
}
}  // namespace

void nn_tmr_tail_tanh(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    nn_tanh_vec(out, LastOutput(state, net, region_offsets), kNnModelFrame);
}

void nn_tmr_tail_tanh_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    nn_tanh_vec_avx2(out, LastOutput(state, net, region_offsets), kNnModelFrame);
}
