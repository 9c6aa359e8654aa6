#pragma once
// The model frame every compiled-in enhancement network shares: creation,
// bind and destroy of its nn_model record, the input history, the bypass
// step, and the frame steps of the 160-point spectral denoisers (short-time
// analysis, forward pass, 160-tap filter synthesis, fade-in, energies) with
// their frozen-filter passthrough. A network supplies an nn_frame_config (its
// constants and the two function sets) and installs these steps, or its own
// built from the same pieces.
//
// Threads:
//   1. nn_frame_create, nn_frame_bind and nn_frame_destroy run where the
//      owner creates and rebinds its models (off the audio thread: create
//      allocates, bind clears the state buffer).
//   2. The steps (nn_frame_bypass, nn_spec160_process, nn_spec160_passthrough
//      and their _avx2 twins) run on the owner's frame thread, one thread at
//      a time per record; they allocate, lock and log nothing.
//   3. Bind fixes the form from se_use_avx2() for the record's life (until
//      the next bind).
//
// Ownership: the record owns its state buffer (32-byte aligned); the configuration,
// the descriptor text and the weights are constant program data.
//
//   static const nn_frame_config kConfig = {...};
//   nn_model* m = nn_frame_create(kConfig, flags, 0);  // null when refused
//   m->process(m, block, block, 3);
//   se_model_destroy(m);
#include <cstddef>
#include <cstdint>

#include "speechsdk/runtime/nn_model.h"

// One form's per-frame functions; bind installs forms[1] when se_use_avx2().
struct nn_frame_forms {
    nn_model_forward_fn forward;
    nn_model_step_fn process;
    nn_model_step_fn passthrough;
};

// A network's constants as the frame needs them.
struct nn_frame_config {
    const char* descriptor;     // "<file> : <model name> : ver=N"
    size_t record_bytes;        // sizeof the model's record (nn_model first)
    int32_t default_delay;      // delay without an argument
    int32_t long_delay;         // delay with flag bit 0 and no argument
    int32_t max_delay;          // largest delay the history holds; above it create refuses
    int32_t history_lead;       // history_len - delay
    int32_t state_size;         // bytes of the state buffer, a multiple of 32
    nn_model_destroy_fn destroy;
    nn_model_bind_fn bind;
    nn_frame_forms forms[2];    // [0] portable, [1] AVX2+FMA
    // Floats of the history from nn_model::history on (0: kNnModelHistory). A
    // record that holds a longer history extends the array directly after
    // its nn_model prefix; create checks the longest history against it and
    // bind clears all of it.
    int32_t history_floats = 0;
};

// The delay and history length a constructor derives from (flags, delay
// argument): d = the argument, or long_delay with flag bit 0 and argument 0;
// d above default_delay is taken, anything else keeps the default. False
// when d exceeds max_delay (the history could not hold it).
bool nn_frame_delay(const nn_frame_config& cfg, uint32_t flags, int32_t delay_arg, int32_t* delay,
                    int32_t* history_len);

// The constructor's steps: gate, refusal of a delay that does not fit (before
// anything is allocated), zero-filled record, constants, destroy and bind
// slots, state buffer, se_model_bind(record, flags). Null on any failure,
// with nothing left allocated.
nn_model* nn_frame_create(const nn_frame_config& cfg, uint32_t flags, int32_t delay_arg);

// The same for a network of the layer-table interpreter: after the gate and
// the delay check, the network's plan and weight table are prepared (built
// once, at the first creation), and the record's descriptor is the pointer
// stored in the slot after the weight table the forward pass reads.
struct nn_network;
nn_model* nn_frame_create_net(const nn_frame_config& cfg, nn_network& network, uint32_t flags, int32_t delay_arg);

// The bind slot's work: forward, process and passthrough from the form
// se_use_avx2() chooses; the state zeroed unless flag bit 1 (bypass); the
// whole history (history_floats) zeroed. Nothing else changes.
void nn_frame_bind(nn_model* model, uint32_t flags, const nn_frame_config& cfg);

// Frees the state buffer and the record. Null is accepted.
void nn_frame_destroy(nn_model* model);

// Input and history (L = history_len): mode bit 0 copies in[0..320) to
// history[L..L+320); the shift moves history[320..320+L) to the front.
void nn_frame_take_input(nn_model* model, const float* in, int32_t mode);
void nn_frame_shift_history(nn_model* model);
// The reference frame aligned with the output: history + (history_len - delay).
const float* nn_frame_ref(const nn_model* model);

// Bypass step (flag bit 1), the same in every form: take the input; with mode
// bit 1 the energies of ref against itself (flag bit 4), out = ref, shift.
void nn_frame_bypass(nn_model* model, const float* in, float* out, int32_t mode);

// Frozen filter of a passthrough: out[i] = sum over k < taps of
// x[i + 1 + k] · h[k], i < 320 (taps a multiple of 8). The twin sums in
// eight fused lanes.
void nn_frame_frozen_filter(const float* x, const float* h, int32_t taps, float* out);
void nn_frame_frozen_filter_avx2(const float* x, const float* h, int32_t taps, float* out);

// Run buffers of the 160-point spectral denoisers, after the nn_model prefix.
constexpr int32_t kNnSpec160Bins = 81;
constexpr int32_t kNnSpec160Frame = 2 * kNnSpec160Bins;  // floats per spectrum
struct nn_spec160_model {
    nn_model base;
    float spec_buf[5 * kNnSpec160Frame];  // in: spectra 0..3; out: gain frames 0..4
    float filters[320];                   // two 160-tap filters
    int32_t filter_pos;                   // start of the newest filter (0 or 160)
    float work[321];                      // analysis and synthesis scratch
};
// The history position the analysis and the filter synthesis start from.
constexpr int32_t kNnSpec160Lead = 80;

// Frame steps of a 160-point spectral denoiser (record: nn_spec160_model,
// history_lead 80). Process: take the input and analyse history[80..480)
// into spectra 0..3 (mode bit 0); forward(spec_buf, spec_buf, state,
// mode == 1, mode == 2); with mode bit 1 the filter synthesis of gain frames
// 1..4 (nn_spec160_step: from its ops' gain frame) over the history, fade-in while fade_count > 0, energies with flag
// bit 4, shift. Passthrough: take the input; with mode bit 1 the newest
// filter frozen over the history, fade-in, shift (no energies). With flag
// bit 1 both are the bypass step. The twins call the AVX2 transforms and
// sums and the same fade-in and energies.
void nn_spec160_process(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec160_passthrough(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec160_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec160_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// The transforms and sums one form of the spectral steps calls; both forms
// run their steps through nn_spec160_step with their own set.
struct nn_spec160_ops {
    void (*analyze)(const float* block, float* spectra, float* work);
    int32_t (*filter)(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                      float* work);
    void (*frozen)(const float* x, const float* h, int32_t taps, float* out);
    // spec_buf frame the filter synthesis reads its gains from: 1 for the
    // four-gain-frame synthesis, 0 for a network that writes one gain frame.
    int32_t gain_frame = 1;
};
void nn_spec160_step(nn_model* model, const float* in, float* out, int32_t mode, const nn_spec160_ops& ops,
                     bool passthrough);
