#pragma once
// The transmit bandwidth extension's spectral network: a causal time x
// frequency U-Net over the four 81-bin spectra of one 20 ms model frame
// (encoder 81, 41, 21, 11 and 6 bins; decoder back to 41) that returns a
// complex factor for each of bins 40..80 of each spectrum.
//
// The forward pass is the layer table in txbwe_net2.cpp run by the frame's
// interpreter; both entry points walk the same table, so they make the same
// kernel calls in the same order.
//
// The default weights are the trained table (txbwe_net2.qxnw, see
// README.md); the construction documented in txbwe_net2.cpp (every factor
// (1, 0)) stays selectable for tests.
//
// Threads: txbwe_net2_prepare off the audio thread (the first call builds
// the weight table); the forward pass on the owner's frame thread,
// allocating, locking and logging nothing.
#include <cstdint>

#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kTxbweNet2Bins = 81;
constexpr int32_t kTxbweNet2InputFloats = 4 * 81 * 2;   // 648: [frame][bin][re, im]
constexpr int32_t kTxbweNet2OutBins = 41;               // factors for bins 40..80
constexpr int32_t kTxbweNet2OutputFloats = 4 * 41 * 2;  // 328: [frame][bin][re, im]
constexpr int32_t kTxbweNet2Split = 12;                 // the first part ends after layer 12

// One call over a zero-started state of txbwe_net2_state_size() bytes:
// input 648 floats, output 328. A non-zero first_half_only stops after layer
// 12 (nothing written to out); a non-zero second_half_only starts at layer 13
// (in is not read). Returns 0.
int32_t txbwe_net2_forward(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only);
int32_t txbwe_net2_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                                int32_t second_half_only);

int32_t txbwe_net2_state_size();

// Builds the plan and the weight table once; false when the table could not
// be allocated. Constructors call it before allocating anything.
bool txbwe_net2_prepare();

// The network object (tests: the table, its construction, swapped weights).
nn_network& txbwe_net2_network();

// The trained table as embedded (txbwe_net2.qxnw through txbwe_table.S), in
// the plan's layout.
const float* txbwe_net2_trained_weights();
