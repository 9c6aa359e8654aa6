#pragma once
// The upper-band denoiser: cleans the 8-16 kHz band of a 44.1 or 48 kHz
// session, delivered as its own 16 kHz signal in 320-sample model frames.
// A small causal U-Net of grouped convolutions with channel shuffles over
// 81, 41, 21, 11 and 6 bins of the 160-point spectrum takes the four
// analysis spectra of a frame and returns one frame of 81 complex gains;
// the process step turns it into one 160-tap filter per frame and
// cross-fades to it over all 320 output samples (the long filter).
//
// The forward pass is the layer table in se50hf.cpp run by the frame's
// interpreter; both entry points walk the same table, so they make the same
// kernel calls in the same order. Record, constructor, bind, destroy,
// passthrough and bypass are those of the 200-size denoiser (nn_frame.h
// over nn_spec160_model).
//
// The default weights are the trained table (se50hf.qxnw); the deterministic
// construction documented in se50hf.cpp, a delay line (gain 1, 0.5 at the
// two edge bins), stays selectable.
//
// Threads:
//   1. create, bind and destroy run off the audio thread (the first create
//      builds the weight table once).
//   2. forward, process and passthrough run on the owner's frame thread and
//      allocate, lock and log nothing.
//
//   nn_model* m = se50hf_create(flags, 0);   // null when refused
//   m->process(m, band, band, 3);            // in place, 320 samples
//   se_model_destroy(m);
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kSe50hfDefaultDelay = 80;
constexpr int32_t kSe50hfLongDelay = 159;
constexpr int32_t kSe50hfMaxDelay = 159;  // history[559] holds delay + 80 + 320
constexpr int32_t kSe50hfInputFloats = 4 * kNnSpec160Frame;  // 648: four spectra
constexpr int32_t kSe50hfOutputFloats = kNnSpec160Frame;     // 162: one gain frame

// Forward pass over a bound state of se50hf_state_size() bytes: `in` four
// frames of 81 (re, im) bins, frame-major; `out` 81 (re, im) gains written at
// the end of the second half (`out` may equal `in`). first_half_only runs
// layers 1-22 (the 11-bin features stay in the state), second_half_only the
// rest without reading `in`. Returns 0.
int32_t se50hf_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
int32_t se50hf_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                            int32_t second_half_only);

// Frame steps on 320-sample blocks, mode 1, 2 or 3 (bit 0 takes input, bit
// 1 writes output); `in` may equal `out`.
void se50hf_process(nn_model* model, const float* in, float* out, int32_t mode);
void se50hf_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);
void se50hf_passthrough(nn_model* model, const float* in, float* out, int32_t mode);
void se50hf_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// Constructor: flag bit 0 the long delay (159), bit 1 bypass; the second
// argument is the delay (0: the default 80; 81..159 taken). Null for a delay
// above 159, with nothing allocated.
nn_model* se50hf_create(uint32_t flags, int32_t delay);
void se50hf_bind(nn_model* model, uint32_t flags, int32_t fade_samples);  // fade_samples ignored
void se50hf_destroy(nn_model* model);                                     // accepts null

int32_t se50hf_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se50hf_network();

// The trained table as embedded (se50hf.qxnw through se50hf_table.S), in the
// plan layout with its descriptor slot; the default weights when
// kSe50hfTrainedIsDefault. The construction stays selectable
// (nn_network_construction, nn_network_use_weights_for_test).
const float* se50hf_trained_weights();
extern const bool kSe50hfTrainedIsDefault;
const nn_frame_config& se50hf_config();
