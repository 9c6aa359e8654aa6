#pragma once
// The 200-size spectral denoiser: a causal U-Net over 81, 41, 21, 11 and 6
// bins of the 160-point spectrum (4 frames per 20 ms model frame) that
// writes 5 frames of 81 complex gains for the frame's filter synthesis.
//
// The forward pass is the layer table in se200.cpp run by the frame's
// interpreter; both entry points walk the same table, so they make the same
// kernel calls in the same order. The record, constructor and frame steps
// are the frame's (nn_frame.h) over nn_spec160_model.
//
// The default weights are the trained table (se200.qxnw); the deterministic
// construction documented in se200.cpp, which turns the model into a delay
// line (gain 1, 0.5 at the two edge bins that the filter synthesis doubles),
// stays selectable.
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight table once); forward and the frame steps on the owner's
// frame thread, allocating, locking and logging nothing.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kSe200DefaultDelay = 80;
constexpr int32_t kSe200LongDelay = 159;
constexpr int32_t kSe200MaxDelay = 159;
constexpr int32_t kSe200InputFloats = 4 * kNnSpec160Frame;   // 648
constexpr int32_t kSe200OutputFloats = 5 * kNnSpec160Frame;  // 810

// Forward pass over a bound state of se200_state_size() bytes: input 648
// floats, output 810; `out` may equal `in`. Returns 0.
int32_t se200_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
int32_t se200_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only);

// Constructor: flag bit 0 the long delay, bit 1 bypass; the second argument
// is the delay (0: the default). Null for a refused delay (above 159), with
// nothing allocated.
nn_model* se200_create(uint32_t flags, int32_t delay);
void se200_bind(nn_model* model, uint32_t flags, int32_t fade_samples);
void se200_destroy(nn_model* model);  // accepts null

int32_t se200_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se200_network();

// The trained table as embedded (se200.qxnw through se200_table.S), in the
// plan layout with its descriptor slot; the default weights when
// kSe200TrainedIsDefault. The construction stays selectable
// (nn_network_construction, nn_network_use_weights_for_test).
const float* se200_trained_weights();
extern const bool kSe200TrainedIsDefault;
const nn_frame_config& se200_config();
