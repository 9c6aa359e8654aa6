#pragma once
// The 200-size waveform (TMR) denoiser: a learned filterbank (324 filters of
// 160 taps at hop 80, 4 frames per 20 ms model frame, regrouped as 81
// positions x 4 channels), a causal U-Net over 81, 41, 21, 11 and 6
// positions that computes a sigmoid mask on those features, and a time
// decoder (transposed convolutions x2, x5, x8, each with a clip at 2 and
// three dilated residual blocks) with a 7-tap output layer and tanh: 320
// samples in [-1, 1] per frame, no short-time transform.
//
// The forward pass is the layer table in se200tmr.cpp run by the frame's
// interpreter (both entry points walk the same table). The frame step runs
// the whole network; it is both the process and the passthrough slot, so a
// network being faded out costs as much as the active one.
//
// The network is untrained: until a trained table exists its weights are
// the deterministic construction documented in se200tmr.cpp, which makes the
// output tanh of the input at the model's delay.
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight table once); forward and the frame steps on the owner's
// frame thread, allocating, locking and logging nothing.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kSe200TmrDefaultDelay = 80;
constexpr int32_t kSe200TmrLongDelay = 160;
constexpr int32_t kSe200TmrMaxDelay = 240;
constexpr int32_t kSe200TmrHistory = 560;     // history_len <= 240, then 320 new samples
constexpr int32_t kSe200TmrInputFloats = 400;  // history[0..400) the filterbank reads

// The record: nn_model, its history continued to 560 samples.
struct se200tmr_model {
    nn_model base;
    float history_rest[kSe200TmrHistory - kNnModelHistory];
};
static_assert(offsetof(se200tmr_model, history_rest) == offsetof(nn_model, history) + sizeof(float) * kNnModelHistory,
              "the history runs on without a gap");

// Forward pass over a bound state of se200tmr_state_size() bytes: reads
// in[0..400), writes out[0..320) (second part). Returns 0.
int32_t se200tmr_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
int32_t se200tmr_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                              int32_t second_half_only);

// The frame step, in both the process and the passthrough slot.
void se200tmr_process(nn_model* model, const float* in, float* out, int32_t mode);
void se200tmr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// Constructor: flag bit 0 the long delay (160), bit 1 bypass; the second
// argument is the delay (0: the default 80; 81..240 taken, history_len equal
// to it). Null for a delay above 240, with nothing allocated.
nn_model* se200tmr_create(uint32_t flags, int32_t delay);
void se200tmr_bind(nn_model* model, uint32_t flags, int32_t fade_samples);
void se200tmr_destroy(nn_model* model);  // accepts null

int32_t se200tmr_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se200tmr_network();
const nn_frame_config& se200tmr_config();
