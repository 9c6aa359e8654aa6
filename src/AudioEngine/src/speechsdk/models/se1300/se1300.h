#pragma once
// The 1300-size spectral denoiser: a causal U-Net over 161, 81, 41, 21 and
// 11 bins of the 320-point spectrum (four Hann-windowed frames at hop 80 per
// 20 ms model frame) with 5-tap frequency convolutions and up to 240
// channels, writing 5 frames of 161 complex gains for the frame's 320-tap
// filter synthesis.
//
// The forward pass is the layer table in se1300.cpp run by the frame's
// interpreter; both entry points walk the same table, so they make the same
// kernel calls in the same order. The record, constructor and frame steps
// are the frame's (nn_frame.h, nn_spec320.h) over nn_spec320_model.
//
// The network is untrained: until a trained table exists its weights are
// the deterministic construction documented in se1300.cpp, which turns the
// model into a delay line (gain 1, 0.5 at the two edge bins that the filter
// synthesis doubles).
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight table once); forward and the frame steps on the owner's
// frame thread, allocating, locking and logging nothing.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/frame/nn_spec320.h"

// Delay 159 whatever the flags; the history holds no longer one.
constexpr int32_t kSe1300Delay = 159;
constexpr int32_t kSe1300InputFloats = 4 * kNnSpec320Frame;   // 1288
constexpr int32_t kSe1300OutputFloats = 5 * kNnSpec320Frame;  // 1610

// Forward pass over a bound state of se1300_state_size() bytes: input 1288
// floats, output 1610; `out` may equal `in`. The first half is layers 1 to
// 17 (the encoder down to 21 bins). Returns 0.
int32_t se1300_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
int32_t se1300_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                            int32_t second_half_only);

// Constructor: flag bit 1 bypass (bit 0 changes nothing: the long delay is
// the default); the second argument is the delay, and one of 160 or more is
// refused (null, nothing allocated); anything below keeps 159.
nn_model* se1300_create(uint32_t flags, int32_t delay);
void se1300_bind(nn_model* model, uint32_t flags, int32_t fade_samples);
void se1300_destroy(nn_model* model);  // accepts null

int32_t se1300_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se1300_network();
const nn_frame_config& se1300_config();
