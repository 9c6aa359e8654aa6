#pragma once
// The neural residual-echo suppressor (NLP): a causal time-frequency U-Net
// over 176 bins (encoder 176 -> 88 -> 44 -> 22, eight residual units at 22
// bins, three decoder stages with gated skips, a linear output layer) and the
// model record that owns its input ring, output frame and state.
//
// Per frame the network takes seven feature planes (real and imaginary parts
// of the canceller's residual, echo estimate and microphone spectra, and the
// double-talk plane that drives the skip gates) and returns a complex gain
// per bin. It looks 32 frames back; the model answers 1.0 for the first 32
// calls so no value of the zero start history reaches a caller.
//
// The default weights are the trained table nlpnet.qxnw (README.md: tool,
// seed, data, figures). The documented construction (nlpnet.cpp) stays
// selectable: a transparent mask (output bias (1, 0), every other weight and
// bias 0), so every bin's gain is 1 + 0j.
//
// Threads:
//   1. nlpnet_create / nlpnet_destroy run off the audio thread (create
//      allocates; the first one builds the weight table once).
//   2. The process slots and the forward passes run on the owner's frame
//      thread, one thread per record at a time; they allocate, lock and log
//      nothing. Records share only the constant weights.
//
// Ownership: the record owns its state buffer; nlpnet_destroy frees both.
//
//   nlpnet_model* m = nlpnet_create();          // form fixed by se_use_avx2()
//   m->process2(m, err, echo, mic, dt, gains);  // 176 pairs each, dt 176
//   m->destroy(m);
#include <cstdint>

constexpr int32_t kNlpBins = 176;
constexpr int32_t kNlpInChannels = 7;
constexpr int32_t kNlpOutChannels = 2;
constexpr int32_t kNlpRingFrames = 3;
constexpr int32_t kNlpFrameFloats = kNlpBins * kNlpInChannels;  // 1232
constexpr int32_t kNlpOutFloats = kNlpBins * kNlpOutChannels;   // 352
constexpr int32_t kNlpWarmup = 32;
constexpr int32_t kNlpStateSize = 274528;
constexpr int32_t kNlpWeightValues = 47086;  // padding excluded
constexpr int32_t kNlpWeightFloats = 47106;  // with the gate kernels' padding

struct nlpnet_model;
typedef void (*nlpnet_process_fn)(nlpnet_model* m, const float* in, float* out);
typedef void (*nlpnet_process2_fn)(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d,
                                   float* out);
typedef void (*nlpnet_destroy_fn)(nlpnet_model* m);

struct nlpnet_model {
    const char* descriptor;
    int32_t state_size;
    void* state;
    nlpnet_process_fn process;
    nlpnet_process2_fn process2;
    nlpnet_destroy_fn destroy;
    int32_t write_pos;  // next ring frame to write, 0..2
    int32_t warmup;     // calls still answered with 1.0
    // Input ring: 3 frames of [bin][channel], then the write counter (kept
    // equal to write_pos).
    alignas(32) float ring[kNlpRingFrames * kNlpFrameFloats + 8];
    alignas(32) float output[kNlpOutFloats];  // [bin][channel]
};

// The network: out 352 floats [bin][channel]; in the 3-frame input ring;
// state the zero-started state buffer. The first part ends with bottleneck
// unit 7, the second begins with its residual sum; between the parts the
// state carries that unit's input and output. (0, 0) runs the whole pass.
void nlpnet_forward(float* out, const float* in, void* state, int32_t first_part_only, int32_t second_part_only);
void nlpnet_forward_avx2(float* out, const float* in, void* state, int32_t first_part_only,
                         int32_t second_part_only);
int32_t nlpnet_state_size();

// A new record (slots by se_use_avx2()) or null when the gate refuses or an
// allocation fails, nothing left allocated.
nlpnet_model* nlpnet_create();
// Frees the state and the record; null is ignored.
void nlpnet_destroy(nlpnet_model* m);

// in: 7 planes of 176; out: 2 planes of 176.
void nlpnet_process(nlpnet_model* m, const float* in, float* out);
void nlpnet_process_avx2(nlpnet_model* m, const float* in, float* out);
// a, b, c: 176 (real, imaginary) pairs; d: 176 values; out: 176 pairs.
void nlpnet_process2(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d, float* out);
void nlpnet_process2_avx2(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d,
                          float* out);

// The descriptor text "tav_nlp_model_fused.json : VORN_DTD_NLP_0000 : ver=20250910".
const char* nlpnet_descriptor();

// Weight table layout (floats from the table start) of the 30 stored
// tensors groups, for tests and tools: the gate kernels G4..G1 (3 floats
// each), then per weighted layer its weights [Cout][3][Cin] and bias [Cout].
enum class nlpnet_layer : int32_t {
    kG4, kG3, kG2, kG1,
    kE1, kE2, kE3, kE4, kE5, kE6, kE7, kE8,
    kB1, kB2, kB3, kB4, kB5, kB6, kB7, kB8,
    kD1f, kD1t, kD1r, kD2f, kD2t, kD2r, kD3f, kD3t, kD3r,
    kOut, kCount
};
struct nlpnet_layer_shape {
    int32_t cout;
    int32_t cin;
    int32_t w;  // offset of the weights
    int32_t b;  // offset of the bias, -1 for the gate kernels
};
nlpnet_layer_shape nlpnet_layer_of(nlpnet_layer l);
// The gates' scalar biases are nn_fconv_scalar_bias_values (G1..G4).

// The write counters of the state's 11 rings (encoder 1..4, bottleneck
// 1..3, decoder 1..3, output layer), for tests and tools; returns 11.
int32_t nlpnet_ring_counters(const void* state, int32_t* counters);

// The constructed table (kNlpWeightFloats floats, then the descriptor slot).
const float* nlpnet_construction();
// The trained table as embedded (nlpnet.qxnw through nlpnet_table.S): the
// default weights when kNlpTrainedIsDefault.
const float* nlpnet_trained_weights();
extern const bool kNlpTrainedIsDefault;
// Tests only: make every forward pass read `table` (null: the default
// weights). Call between frames only.
void nlpnet_use_weights_for_test(const float* table);
// Tests only: 0 makes the twins transpose their weights in every call
// instead of reading the blocks prepacked from the table in use (1, the
// default); the results are the same. Call between frames only.
void nlpnet_use_packed_for_test(int32_t on);
// Tests only: how many layers have a prepacked block.
int32_t nlpnet_packed_layers_for_test();
