#pragma once
// The frame classifier: a causal 1-D convolutional network over 16 kHz
// samples. Each step takes the 80 newest samples (5 ms) from an 86-sample
// input ring and writes 128 scores, two groups of 64 (head 1: outputs 0..63,
// head 2: 64..127), the raw inputs of two 64-way softmaxes its owner takes.
// One output depends on the last 16,938 samples.
//
// One layer table serves two instances that differ only in their weight
// tables and in the order those tables store the tensors:
//   - the transmit instance (the transmit bandwidth extension's first
//     network): weights before bias, one 8-tap shortcut kernel shared by the
//     six residual blocks;
//   - the render instance (both render-path models): bias before weights,
//     the layers in the order L1, L10s, L10, L11..L14, L2, L3, L4s, L4 ...
//     L9s, L9, each block's shortcut stored separately.
// The shortcut kernels are one-hot at their newest tap (each window's newest
// frame passes unchanged); the constructions lay them into every table.
//
// The transmit instance's default weights are its trained table
// (txbwe/bwecls_tx.qxnw); its construction (every other weight 0, see
// bwecls.cpp) stays selectable for tests. The render instance's default is
// its trained table (renderbwe/bwecls_render.qxnw, trained with the render
// extension's mask); its construction (every other weight 0, and one level
// head bias that points it at the lowest level class) stays selectable.
//
// Input ring: 86 one-sample frames then the write counter. Before each step
// the owner writes the 80 newest samples from (counter mod 86) on, wrapping,
// and advances the counter by 80 (it may keep it reduced mod 86).
//
// Threads: create-time calls (bwecls_prepare) off the audio thread, once per
// process at least before the first step; the steps on the owner's frame
// thread, allocating, locking and logging nothing.
#include <cstdint>

#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kBweclsInputRing = 86;   // samples in the input ring (then the counter)
constexpr int32_t kBweclsInputFloats = 87; // ring and counter slot
constexpr int32_t kBweclsStep = 80;        // new samples per step
constexpr int32_t kBweclsOutputs = 128;
constexpr int32_t kBweclsStateBytes = 44576;

// The state size of every instance, in bytes.
int32_t txbwe_net1_state_size();

// One step of the transmit instance: out 128 floats, in the input ring,
// state a zero-started buffer of txbwe_net1_state_size() bytes.
void txbwe_net1_forward(float* out, const float* in, void* state);
void txbwe_net1_forward_avx2(float* out, const float* in, void* state);

// One step of the render instance (the render-path models' classifier).
void bwecls_render_forward(float* out, const float* in, void* state);
void bwecls_render_forward_avx2(float* out, const float* in, void* state);

// Builds both instances' plans and weight tables (once); false when a table
// could not be allocated. Constructors call it before allocating anything.
bool bwecls_prepare();

// The network objects (tests: plans, constructions, swapped tables).
nn_network& bwecls_tx_network();
nn_network& bwecls_render_network();

// The transmit instance's trained table as embedded (txbwe/bwecls_tx.qxnw
// through txbwe/txbwe_table.S), in the plan's layout.
const float* bwecls_tx_trained_weights();
// The render instance's trained table as embedded (renderbwe/bwecls_render.qxnw
// through renderbwe/renderbwe_table.S), in the plan's layout.
const float* bwecls_render_trained_weights();

// Layer indices of the table, in the order the layers run (tests, wiring).
enum bwecls_layer : int16_t {
    kClsL1, kClsL2, kClsL3,
    kClsL4s, kClsL4, kClsSum1,
    kClsL5s, kClsL5, kClsSum2,
    kClsL6s, kClsL6, kClsSum3,
    kClsL7s, kClsL7, kClsSum4,
    kClsL8s, kClsL8, kClsSum5,
    kClsL9s, kClsL9, kClsSum6,
    kClsL10s, kClsL10, kClsSumLong,
    kClsL13, kClsL14, kClsL11, kClsL12,
    kClsLayerCount
};

// State regions, in state order.
enum bwecls_region : int16_t {
    kClsStem1, kClsStem2, kClsStem3, kClsConv, kClsShort,
    kClsB1, kClsB2, kClsB3, kClsB4, kClsB5, kClsB6, kClsLong, kClsHead1, kClsHead2,
    kClsRegionCount
};
