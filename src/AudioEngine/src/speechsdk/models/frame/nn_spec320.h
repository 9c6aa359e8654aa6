#pragma once
// Frame steps of the 320-point spectral denoisers: four Hann-windowed
// 320-sample analyses at hop 80 per 20 ms model frame (161 bins), the
// forward pass, the 320-tap filter synthesis with its cross-fade, fade-in
// and energies; the passthrough freezes the newest 320-tap filter; flag bit
// 1 is the frame's bypass step. Built from the frame's building blocks (nn_frame.h).
//
// The record keeps 320 samples ahead of the 320 newest, more than the
// nn_model prefix's history holds: nn_spec320_model continues that array
// directly after the prefix, so history[0..640) is one run of floats and the
// frame's steps (take input, shift, reference, bind's clearing with
// history_floats = kNnSpec320History) work on it unchanged.
//
// Threads: the steps run on the owner's frame thread, one thread at a time
// per record; they allocate, lock and log nothing. The twins call the AVX2
// transforms and sums and the same fade-in and energies.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"

constexpr int32_t kNnSpec320Bins = 161;
constexpr int32_t kNnSpec320Frame = 2 * kNnSpec320Bins;  // floats per spectrum
constexpr int32_t kNnSpec320History = 640;               // 320 kept + 320 newest
constexpr int32_t kNnSpec320Taps = 320;
// The history position the four analysis windows start from.
constexpr int32_t kNnSpec320AnalysisLead = 80;
// history_len - delay: output sample i is aligned with history[161 + i]
// (the synthesis filter is centred on tap 160 and reads history[i + 1 ..]).
constexpr int32_t kNnSpec320Lead = 161;

struct nn_spec320_model {
    nn_model base;
    float history_rest[kNnSpec320History - kNnModelHistory];  // base.history continues here
    float spec_buf[5 * kNnSpec320Frame];  // in: spectra 0..3; out: gain frames 0..4
    float filters[2 * kNnSpec320Taps];    // two 320-tap filters
    int32_t filter_pos;                   // start of the newest filter (0 or 320)
    float work[640];                      // analysis and synthesis scratch
};
static_assert(offsetof(nn_spec320_model, history_rest) == offsetof(nn_model, history) + sizeof(float) * kNnModelHistory,
              "the history runs on without a gap");

// Process: take the input and analyse history[80..640) into spectra 0..3
// (mode bit 0); forward(spec_buf, spec_buf, state, mode == 1, mode == 2);
// with mode bit 1 the filter synthesis of gain frames 1..4 over the
// history, fade-in while fade_count > 0, energies with flag bit 4, shift.
// Passthrough: take the input; with mode bit 1 the newest filter frozen over
// the history, fade-in, shift (no energies). Flag bit 1: the bypass step.
void nn_spec320_process(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec320_passthrough(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec320_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);
void nn_spec320_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// The transforms and sums of one form (the 160-point frame's set, here with
// the 320-point functions); both forms run nn_spec320_step with their own.
void nn_spec320_step(nn_model* model, const float* in, float* out, int32_t mode, const nn_spec160_ops& ops,
                     bool passthrough);
