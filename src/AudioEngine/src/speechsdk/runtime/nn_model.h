#pragma once
// The record of one compiled-in enhancement network. Every denoiser, the BNR
// wrapper and the render-path mask models share this layout up to and
// including `history`; a model's own run buffers follow it in the model's
// record (a struct whose first member is an nn_model).
//
// Threads:
//   1. A record is created, bound and destroyed by its owner (the denoise
//      session) off the audio thread; its process, passthrough and forward
//      slots run on the owner's frame thread, one thread at a time.
//   2. The runtime (speechsdk/runtime/se_model.h) drives a record only through
//      these slots and fields; nothing here locks or allocates.
//
// Ownership: the record owns `state`; `descriptor` and the weight tables are
// constant program data.
//
//   nn_model* m = se200_create(16, 0);  // binds once, fade count 16000
//   m->process(m, in, out, 3);          // one 20 ms frame
//   se_model_destroy(m);
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct nn_model;

// Per-frame step of the active network (process) and of a network being faded
// out (passthrough). mode bit 0: take 320 new samples from in; bit 1: write
// 320 samples to out. in and out may be the same buffer.
typedef void (*nn_model_step_fn)(nn_model* m, const float* in, float* out, int32_t mode);
// Frees the state buffer and the record.
typedef void (*nn_model_destroy_fn)(nn_model* m);
// Chooses the portable or AVX2+FMA functions and clears the state (kept with
// flag bit 1) and the history. fade_samples is what se_model_bind set (16000
// or 0); the denoisers ignore it.
typedef void (*nn_model_bind_fn)(nn_model* m, uint32_t flags, int32_t fade_samples);
// The forward pass on one frame; first_half_only / second_half_only split it
// over the two calls of the 10 ms mode (both 0: the whole pass). The result is
// returned by se_model_forward; the models return 0.
typedef int32_t (*nn_model_forward_fn)(float* out, const float* in, void* state, int32_t first_half_only,
                                       int32_t second_half_only);
// Status formatter (the BNR wrapper only): prints figure `selector` to stream
// when it is not null and returns it in fixed point.
typedef int16_t (*nn_model_status_fn)(nn_model* m, FILE* stream, int32_t selector);

// Model flag bits (the stored `flags` word).
constexpr uint32_t kNnModelLongDelay = 1u;      // kept by se_model_bind
constexpr uint32_t kNnModelBypass = 2u;         // output the delayed input; bind keeps the state
constexpr uint32_t kNnModelEnergies = 16u;      // write the frame energies after each frame
constexpr uint32_t kNnModelNoFadeIn = 32u;      // se_model_bind sets fade_count 0
constexpr int32_t kNnModelFadeSamples = 16000;  // one second at 16 kHz
constexpr int32_t kNnModelFrame = 320;          // samples per model frame
constexpr int32_t kNnModelHistory = 559;        // 239 kept + 320 newest

// Fields in this order; the seven energies directly after `flags` form the
// block the SDK AGC reads (&removed_sum, 7 floats).
struct nn_model {
    uint32_t flags;
    float removed_sum;     // sum of (ref - out) over the last output frame
    float out_sum;         // sum of out
    float removed_energy;  // sum of (ref - out)^2
    float out_energy;      // sum of out^2
    float in_energy;       // sum of ref^2
    float snr;             // out_energy / (removed_energy + 2.2204e-16)
    float snr_db;          // 10 log10(snr + 1e-7)
    const char* descriptor;  // "file : model : version"
    int32_t delay;           // end-to-end delay, samples
    int32_t frame_len;       // same value as history_len; read by no step
    int32_t fade_count;      // fade-in countdown, samples
    int32_t state_size;      // bytes of state
    float level_db;          // -70 at creation; render-path noise level, dB
    float out_gain;          // 1.0 at creation; render-path mask models only
    int32_t shock_enable;    // 0 or 1; the BNR wrapper only
    void* state;             // network state buffer, owned
    nn_model_step_fn process;
    nn_model_step_fn passthrough;
    nn_model_destroy_fn destroy;
    nn_model_bind_fn bind;
    nn_model_forward_fn forward;
    nn_model_status_fn status;  // null except in the BNR wrapper
    int32_t history_len;        // samples kept ahead of the 320 newest, 0..239
    float history[kNnModelHistory];
};

// The energies block the SDK AGC and the session read (&removed_sum, 7 floats).
static_assert(offsetof(nn_model, removed_sum) == 4 && offsetof(nn_model, snr_db) == 28,
              "the seven energies follow the flags without padding");
