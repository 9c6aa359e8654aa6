#pragma once
// Generic services over nn_model records: forward, bind, reset and destroy
// through the record's slots, the fade-in that blends a freshly bound
// network's output in from its input, and the per-frame energies that the SDK
// AGC and the denoise session read from the record.
//
// Threads:
//   1. se_model_bind, se_model_reset and se_model_destroy run where the owner
//      creates and rebinds its models (off the audio thread; bind slots clear
//      state buffers of up to a few hundred kB).
//   2. se_model_forward, se_model_fade_in and se_frame_energies are per-frame
//      calls on the owner's frame thread: no allocation, lock or log.
//   3. The _avx2 twins are called only from a model's AVX2+FMA frame step,
//      which its bind chose by se_use_avx2().
//
// Ownership: every function works on the caller's record and buffers.
//
//   se_model_bind(m, flags);                  // the constructor, once
//   m->process(m, in, out, 3);
//   if (m->fade_count > 0) se_model_fade_in(m, ref, out);
#include <cstdint>

#include "speechsdk/runtime/nn_model.h"

// forward(out, in, state, mode == 1, mode == 2); returns the slot's result.
int32_t se_model_forward(nn_model* model, const float* in, float* out, int32_t mode);
// The destroy slot; null is accepted.
void se_model_destroy(nn_model* model);
// flags = (stored bit 0) | (flags without bit 0); fade_count = 0 with bit 5,
// else 16000; then bind(model, flags, fade_count). Null is accepted.
void se_model_bind(nn_model* model, uint32_t flags);
// bind(model, stored flags, fade_count) again; fade_count is not changed.
// Null is accepted.
void se_model_reset(nn_model* model);

// Blends out[0..320) towards in[0..320) with the weight w^3, w = fade_count /
// 16000 lowered by 1/16000 per sample; returns and stores fade_count - 320.
// Callers call it only while fade_count > 0. The twin is bit-identical.
int32_t se_model_fade_in(nn_model* model, const float* in, float* out);
int32_t se_model_fade_in_avx2(nn_model* model, const float* in, float* out);

// The seven energies of a 320-sample frame (ref in, network output out) into
// the record: removed_sum .. snr_db. The twin sums in eight fused lanes and
// agrees to float rounding.
void se_frame_energies(nn_model* model, const float* in, const float* out);
void se_frame_energies_avx2(nn_model* model, const float* in, const float* out);
