/*
 * Builds nn_model records, rebinds them and runs their 320-sample steps. Creation settles the
 * delay and sizes before it allocates, then leaves the choice of step functions and the clearing
 * of buffers to the bind. In a step the new block goes in behind history_len older samples, the
 * reference and the filter windows are read from that same buffer, and the shift comes last. A
 * mode 1 call followed by a mode 2 call therefore does the work of one mode 3 call: the first
 * leaves its samples in the history, the second writes the output and shifts.
 */
#include "speechsdk/models/frame/nn_frame.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {
// A configuration can only lengthen the history; a value below kNnModelHistory, 0 included, gives
// the record's own length.
int32_t HistoryFloats(const nn_frame_config& cfg) {
    return cfg.history_floats > kNnModelHistory ? cfg.history_floats : kNnModelHistory;
}
}  // namespace

bool nn_frame_delay(const nn_frame_config& cfg, uint32_t flags, int32_t delay_arg, int32_t* delay,
                    int32_t* history_len) {
    int32_t d = delay_arg;
    // With default_delay 160 and long_delay 480, argument 0 with the flag gives 480, while
    // argument 100 falls back to 160.
    if ((flags & kNnModelLongDelay) != 0 && delay_arg == 0) d = cfg.long_delay;
    // A literal build would write the history past the record; refuse instead.
    if (d > cfg.max_delay) return false;
    *delay = cfg.default_delay;
    if (d > cfg.default_delay) *delay = d;
    *history_len = *delay + cfg.history_lead;
    return true;
}

nn_model* nn_frame_create(const nn_frame_config& cfg, uint32_t flags, int32_t delay_arg) {
    if (!nn_model_gate()) return nullptr;
    int32_t delay = 0;
    int32_t history_len = 0;
    if (!nn_frame_delay(cfg, flags, delay_arg, &delay, &history_len)) return nullptr;
    // A cfg whose longest history exceeds the record's is refused as well.
    const int32_t history = HistoryFloats(cfg);
    // The newest block is written behind the longest history, so max_delay 480 with lead 80 needs
    // 560 + 320 = 880 floats.
    if (cfg.max_delay + cfg.history_lead > history - kNnModelFrame) return nullptr;
    if (cfg.record_bytes < sizeof(nn_model) ||
        cfg.record_bytes < offsetof(nn_model, history) + sizeof(float) * static_cast<size_t>(history) ||
        cfg.state_size < 0 || cfg.state_size % 32 != 0)
        return nullptr;

    auto* model = static_cast<nn_model*>(std::calloc(1, cfg.record_bytes));
    if (model == nullptr) return nullptr;
    model->descriptor = cfg.descriptor;
    model->level_db = -70.0f;
    model->out_gain = 1.0f;
    model->delay = delay;
    model->history_len = history_len;
    model->frame_len = history_len;
    // The slots are filled before the state is allocated, because the failure path below already
    // hands the record to se_model_destroy.
    model->destroy = cfg.destroy;
    model->bind = cfg.bind;
    model->state_size = cfg.state_size;
    if (cfg.state_size > 0) {
        // A state_size of 0 skips this and leaves state null, which bind and destroy both accept.
        model->state = std::aligned_alloc(32, static_cast<size_t>(cfg.state_size));
        if (model->state == nullptr) {
            se_model_destroy(model);
            return nullptr;
        }
        // Zero-filled from the start: a model created in bypass keeps its
        // state through bind and must never hold undefined bytes.
        std::memset(model->state, 0, static_cast<size_t>(cfg.state_size));
    }
    model->flags = flags;
    se_model_bind(model, flags);
    return model;
}

nn_model* nn_frame_create_net(const nn_frame_config& cfg, nn_network& network, uint32_t flags, int32_t delay_arg) {
    if (!nn_model_gate()) return nullptr;
    // nn_frame_create repeats the gate and the delay check; doing them here first keeps a refused
    // creation from preparing the network.
    int32_t delay = 0;
    int32_t history_len = 0;
    if (!nn_frame_delay(cfg, flags, delay_arg, &delay, &history_len)) return nullptr;
    if (!nn_network_prepare(network)) return nullptr;
    nn_model* model = nn_frame_create(cfg, flags, delay_arg);
    if (model != nullptr) model->descriptor = nn_weights_descriptor(network.plan, network.weights);
    return model;
}

void nn_frame_bind(nn_model* model, uint32_t flags, const nn_frame_config& cfg) {
    const nn_frame_forms& f = cfg.forms[se_use_avx2() != 0 ? 1 : 0];
    model->forward = f.forward;
    model->process = f.process;
    model->passthrough = f.passthrough;
    if (model->state != nullptr && (flags & kNnModelBypass) == 0) {
        std::memset(model->state, 0, static_cast<size_t>(model->state_size));
    }
    // Must get the configuration the record was created with: a longer history_floats clears past
    // nn_model's own array.
    std::memset(model->history, 0, sizeof(float) * static_cast<size_t>(HistoryFloats(cfg)));
}

void nn_frame_destroy(nn_model* model) {
    if (model == nullptr) return;
    std::free(model->state);
    std::free(model);
}

void nn_frame_take_input(nn_model* model, const float* in, int32_t mode) {
    if ((mode & 1) != 0) std::memcpy(model->history + model->history_len, in, sizeof(float) * kNnModelFrame);
}

void nn_frame_shift_history(nn_model* model) {
    const int32_t L = model->history_len;
    // The ranges overlap once L exceeds 320, hence memmove: L = 560 moves 320..879 to 0..559.
    if (L > 0) std::memmove(model->history, model->history + kNnModelFrame, sizeof(float) * static_cast<size_t>(L));
}

// With delay 480 and history_len 560 this is history + 80, 480 samples behind the newest block at
// history + 560.
const float* nn_frame_ref(const nn_model* model) { return model->history + (model->history_len - model->delay); }

void nn_frame_bypass(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_frame_take_input(model, in, mode);
    if ((mode & 2) == 0) return;
    const float* ref = nn_frame_ref(model);
    if ((model->flags & kNnModelEnergies) != 0) se_frame_energies(model, ref, ref);
    std::memcpy(out, ref, sizeof(float) * kNnModelFrame);
    nn_frame_shift_history(model);
}

// For 160 taps, output 0 reads x[1..160] and output 319 reads x[320..479], so x must hold 480
// floats.
void nn_frame_frozen_filter(const float* x, const float* h, int32_t taps, float* out) {
    for (int32_t i = 0; i < kNnModelFrame; ++i) {
        const float* xi = x + i + 1;
        float s[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < taps; k += 4) {
            for (int l = 0; l < 4; ++l) s[l] += xi[k + l] * h[k + l];
        }
        out[i] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

void nn_spec160_step(nn_model* model, const float* in, float* out, int32_t mode, const nn_spec160_ops& ops,
                     bool passthrough) {
    if ((model->flags & kNnModelBypass) != 0) {
        nn_frame_bypass(model, in, out, mode);
        return;
    }
    // Valid only for records laid out as nn_spec160_model; the bypass above needs just the
    // nn_model prefix.
    auto* r = reinterpret_cast<nn_spec160_model*>(model);
    const float* ref = model->history + kNnSpec160Lead;
    nn_frame_take_input(model, in, mode);
    if (passthrough) {
        if ((mode & 2) == 0) return;
        // The network's newest filter, frozen: no analysis, forward or cross-fade.
        ops.frozen(model->history, r->filters + r->filter_pos, 160, out);
        if (model->fade_count > 0) se_model_fade_in(model, ref, out);
        nn_frame_shift_history(model);
        return;
    }
    if ((mode & 1) != 0) ops.analyze(ref, r->spec_buf, r->work);
    // Runs in place: the gains overwrite the spectra, so the analysis must come first.
    model->forward(r->spec_buf, r->spec_buf, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
    if ((mode & 2) == 0) return;
    // The returned offset marks the newest filter, which the next synthesis and a later
    // passthrough start from.
    r->filter_pos =
        ops.filter(r->spec_buf + ops.gain_frame * kNnSpec160Frame, model->history, out, r->filters, r->filter_pos, r->work);
    if (model->fade_count > 0) se_model_fade_in(model, ref, out);
    // Measured after the fade-in, so the energies describe the samples the caller receives.
    if ((model->flags & kNnModelEnergies) != 0) se_frame_energies(model, ref, out);
    nn_frame_shift_history(model);
}

namespace {
const nn_spec160_ops kPortable = {se_stft_analyze_160_x4, se_stft_filter_160_x4, nn_frame_frozen_filter};
}  // namespace

void nn_spec160_process(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kPortable, false);
}

void nn_spec160_passthrough(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kPortable, true);
}
