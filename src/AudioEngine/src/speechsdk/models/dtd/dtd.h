#pragma once
// The speech SDK's double-talk network: a causal 1-D convolutional network
// over three 16 kHz signals of an echo canceller (1: the residual after the
// linear filter, 2: the linear echo estimate, 3: the microphone) that gives,
// per 320-sample call, five double-talk probabilities, one per 64 samples.
// Input channel c of the first layer is signal c + 1.
//
// The layer table (dtd.cpp, run by models/vad/conv1d_net.h) is the large
// voice-activity network's with wider stems; its seven residual blocks share
// one fixed shortcut tensor (1 at the newest tap).
//
// The default weights are the trained table dtdnet.qxnw (README.md: tool,
// seed, data, figures). The deterministic construction documented in dtd.cpp
// stays selectable: it compares the residual's level with the echo
// estimate's (the probability rises when the residual is louder than the
// echo estimate by a margin).
//
// Threads:
//   1. create and destroy off the audio thread (the first create builds the
//      weight table once).
//   2. process on the owner's thread, one call at a time per record; it
//      allocates, locks and logs nothing.
//   3. The form is fixed at creation by se_use_avx2().
//
//   dtdnet_model* m = dtdnet_create();     // null: gate closed or no memory
//   float p[5];
//   m->process(m, residual, echo, mic, p); // 320 samples each; zeros at first
//   dtdnet_destroy(m);
#include <cstdint>

#include "speechsdk/models/vad/conv1d_net.h"

constexpr int32_t kDtdHop = 320;
constexpr int32_t kDtdRing = 447;
constexpr int32_t kDtdSignals = 3;
constexpr int32_t kDtdOutputs = 5;
constexpr int32_t kDtdWarmup = 43;
constexpr int32_t kDtdStateSize = 27968;

struct dtdnet_model;
typedef void (*dtdnet_step_fn)(dtdnet_model* m, const float* in1, const float* in2, const float* in3, float* out);

// Allocated zero-filled; fields in order.
struct dtdnet_model {
    const char* descriptor;
    dtdnet_step_fn process;
    // The input ring: 447 frames of the three signals' samples, then its
    // write counter (the next write position).
    float ring[kDtdRing * kDtdSignals + 1];
    void* state;
    int32_t write_pos;  // next write position, 0..446
    int32_t warmup;     // calls still answered with zeros
};

dtdnet_model* dtdnet_create();
void dtdnet_destroy(dtdnet_model* m);  // null accepted
int32_t dtdnet_state_size();           // 27968

// One network step: 320 new frames in the ring, 5 logit pairs out.
void dtdnet_forward(float* out, const float* in, void* state);
void dtdnet_forward_avx2(float* out, const float* in, void* state);

// The process slot's functions: 320 samples of each signal, 5 probabilities.
void dtdnet_process(dtdnet_model* m, const float* in1, const float* in2, const float* in3, float* out);
void dtdnet_process_avx2(dtdnet_model* m, const float* in1, const float* in2, const float* in3, float* out);

// The network object (tests: table, construction, swapped weights).
c1_network& dtdnet_network();
// The trained table as embedded (dtdnet.qxnw through dtdnet_table.S): the
// default weights when kDtdTrainedIsDefault; the construction stays
// selectable through c1_network_use_weights_for_test.
const float* dtdnet_trained_weights();
extern const bool kDtdTrainedIsDefault;
