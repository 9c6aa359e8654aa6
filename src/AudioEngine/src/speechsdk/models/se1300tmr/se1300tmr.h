#pragma once
// The 1300-size waveform (TMR) denoiser: a learned filterbank (644 filters
// of 320 taps at hop 80, 4 frames per 20 ms model frame, regrouped as 161
// positions x 4 channels), a causal U-Net over 161, 81, 41, 21 and 11
// positions that computes a sigmoid mask on those features, and a time
// decoder (transposed convolutions x5, x4, x4, each with a clip at 2 and
// three dilated residual blocks of 3, 5 and 7 taps) with a 23-tap output
// layer and tanh: 320 samples in (-1, 1) per frame.
//
// The forward pass is the layer table in se1300tmr.cpp run by the frame's
// interpreter; the frame step runs the whole network and is both the
// process and the passthrough slot. The two-part call splits after layer 22,
// whose one frame (11 positions x 168 channels) waits in its block between
// the two calls of the 10 ms mode.
//
// The network is untrained: until a trained table exists its weights are
// the deterministic construction documented in se1300tmr.cpp, which makes
// the output tanh of the input at the model's delay.
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight table once); forward and the frame steps on the owner's
// frame thread, allocating, locking and logging nothing.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kSe1300TmrDefaultDelay = 160;
constexpr int32_t kSe1300TmrMaxDelay = 240;
constexpr int32_t kSe1300TmrHistoryLead = 80;   // history_len - delay
constexpr int32_t kSe1300TmrHistory = 640;      // history_len <= 320, then 320 new samples
constexpr int32_t kSe1300TmrInputFloats = 560;  // history[0..560) the filterbank reads

// The record: nn_model, its history continued to 640 samples.
struct se1300tmr_model {
    nn_model base;
    float history_rest[kSe1300TmrHistory - kNnModelHistory];
};
static_assert(offsetof(se1300tmr_model, history_rest) ==
                  offsetof(nn_model, history) + sizeof(float) * kNnModelHistory,
              "the history runs on without a gap");

// Forward pass over a bound state of se1300tmr_state_size() bytes: reads
// in[0..560), writes out[0..320) (second part). Returns 0.
int32_t se1300tmr_forward(float* out, const float* in, void* state, int32_t first_half_only,
                          int32_t second_half_only);
int32_t se1300tmr_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                               int32_t second_half_only);

// The frame step, in both the process and the passthrough slot.
void se1300tmr_process(nn_model* model, const float* in, float* out, int32_t mode);
void se1300tmr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// Constructor: flag bit 1 bypass (bit 0 changes nothing: the long default is
// the default 160); the second argument is the delay (0: 160; 161..240
// taken, history_len = delay + 80). Null for a delay above 240, with nothing
// allocated.
nn_model* se1300tmr_create(uint32_t flags, int32_t delay);
void se1300tmr_bind(nn_model* model, uint32_t flags, int32_t fade_samples);
void se1300tmr_destroy(nn_model* model);  // accepts null

int32_t se1300tmr_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se1300tmr_network();
const nn_frame_config& se1300tmr_config();
