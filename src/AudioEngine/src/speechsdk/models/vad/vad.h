#pragma once
// The speech SDK's two neural voice-activity networks: 16 kHz waveform in,
// speech probabilities out, with streaming state.
//   - large (vad24m_*): 320 samples (20 ms) per step, five probabilities, one
//     per 64 samples;
//   - small (vad2m_*): 128 samples (8 ms) per step, one probability.
// Each reads the samples through a one-channel input ring, optionally scaled
// by the VAD input gain (se_vad_agc.h), and runs strided 1-D convolutions and
// residual blocks (the layer tables in vad.cpp, run by conv1d_net.h) down to
// two logits per output frame; a two-way softmax gives the probability.
//
// The default weights are the trained tables (vad24m.qxnw, vad2m.qxnw); the
// deterministic construction documented in vad.cpp, an energy detector (the
// probability rises with the level of the last ~0.5 s against a fixed
// threshold), stays selectable.
//
// Threads:
//   1. create and destroy allocate and free: off the audio thread (the first
//      create of a network builds its weight table once).
//   2. The process slots run on the owner's thread, one call at a time per
//      record, and allocate, lock and log nothing. Records share only the
//      constant weights.
//   3. The form (portable or AVX2+FMA) is fixed at creation by se_use_avx2().
//
//   nn_vad_model* m = vad24m_create();     // null: gate closed or no memory
//   m->agc_enabled = 1;                    // optional input gain
//   float p[5];
//   m->process(m, samples320, p);          // zeros during the warm-up
//   m->destroy(m);
#include <cstdint>

#include "speechsdk/models/vad/conv1d_net.h"
#include "speechsdk/runtime/se_vad_agc.h"

constexpr int32_t kVad24mHop = 320;
constexpr int32_t kVad24mRing = 447;
constexpr int32_t kVad24mOutputs = 5;
constexpr int32_t kVad24mWarmup = 42;
constexpr int32_t kVad24mStateSize = 25216;
constexpr int32_t kVad2mHop = 128;
constexpr int32_t kVad2mRing = 134;
constexpr int32_t kVad2mOutputs = 1;
constexpr int32_t kVad2mWarmup = 167;
constexpr int32_t kVad2mStateSize = 7456;

struct nn_vad_model;
typedef void (*nn_vad_step_fn)(nn_vad_model* m, const float* in, float* out);

// One record type for both networks, allocated zero-filled; fields in order.
struct nn_vad_model {
    int32_t hop_index;   // steps taken (process or raw), modulo the ring length
    se_vad_agc agc;      // input-gain state; agc.target_db may be set by the caller
    float gain[16];      // linear gain of the next 16-sample block (16 equal values)
    int32_t agc_enabled; // 0: samples enter the ring unscaled
    int32_t warmup;      // process steps left that output zeros
    const char* descriptor;
    void* state;
    nn_vad_step_fn process;      // H samples in, probabilities out
    nn_vad_step_fn process_raw;  // H samples in, raw logit pairs out, no gain, no warm-up
    void (*destroy)(nn_vad_model* m);
    // The input ring: ring-length samples, then its write counter (the
    // small network uses the first 135 floats).
    float ring[kVad24mRing + 1];
};

nn_vad_model* vad24m_create();
nn_vad_model* vad2m_create();
void vad24m_destroy(nn_vad_model* m);  // null accepted
void vad2m_destroy(nn_vad_model* m);   // null accepted
int32_t vad24m_state_size();           // 25216
int32_t vad2m_state_size();            // 7456

// One forward pass: `in` the input ring, `out` the output frames' logit
// pairs (10 floats large, 2 small).
void vad24m_forward(float* out, const float* in, void* state);
void vad24m_forward_avx2(float* out, const float* in, void* state);
void vad2m_forward(float* out, const float* in, void* state);
void vad2m_forward_avx2(float* out, const float* in, void* state);

// The slots' functions: in H samples at 16 kHz, full scale 1.0.
void vad24m_process(nn_vad_model* m, const float* in, float* out);
void vad24m_process_avx2(nn_vad_model* m, const float* in, float* out);
void vad24m_process_raw(nn_vad_model* m, const float* in, float* out);
void vad24m_process_raw_avx2(nn_vad_model* m, const float* in, float* out);
void vad2m_process(nn_vad_model* m, const float* in, float* out);
void vad2m_process_avx2(nn_vad_model* m, const float* in, float* out);
void vad2m_process_raw(nn_vad_model* m, const float* in, float* out);
void vad2m_process_raw_avx2(nn_vad_model* m, const float* in, float* out);

// The network objects (tests: tables, construction, swapped weights).
c1_network& vad24m_network();
c1_network& vad2m_network();

// The trained tables as embedded (vad24m.qxnw, vad2m.qxnw through the
// *_table.S files), in the plan layout with the descriptor slot; each the
// default weights when its kVad*TrainedIsDefault. The construction stays
// selectable (c1_network_construction, c1_network_use_weights_for_test).
const float* vad24m_trained_weights();
const float* vad2m_trained_weights();
extern const bool kVad24mTrainedIsDefault;
extern const bool kVad2mTrainedIsDefault;
