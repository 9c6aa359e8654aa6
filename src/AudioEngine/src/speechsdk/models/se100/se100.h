#pragma once
// The 100-size narrow-band spectral denoiser: two sine-windowed 320-point
// spectra per 20 ms model frame (hop 160), band-limited to bins 0..80
// (0..4 kHz) by a fixed 40-tap low-pass, a causal U-Net over 81, 41, 21, 11
// and 6 bins that writes two frames of 81 complex mask values, the masked
// spectra overlap-added back into 320 samples. The output carries only the
// band below 4 kHz.
//
// The forward pass is the layer table in se100.cpp run by the frame's
// interpreter; both entry points walk the same table. The record is
// se100_model (nn_model first, then a history of up to 639 samples and the
// run buffers); the frame steps are this model's own (se100_frame.cpp),
// built from the frame's pieces. One step serves the process and the
// passthrough slot: a 100-size network being faded out keeps running in full.
//
// The default weights are the trained table (se100.qxnw); the deterministic
// construction documented in se100.cpp (a mask of 1 + 0j in every bin: the
// band-limited input) stays selectable for tests.
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight table once); forward and the frame steps on the owner's
// frame thread, allocating, locking and logging nothing.
//
//   nn_model* m = se100_create(0, 0);   // delay 180, null when refused
//   m->process(m, block, block, 3);     // one 20 ms frame, in place
//   se_model_destroy(m);
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_net.h"

constexpr int32_t kSe100DefaultDelay = 180;  // 160 of history and 19.5 of the band-limiting filter, rounded up
constexpr int32_t kSe100LongDelay = 159;     // flag bit 0 without an argument: below the default, no change
constexpr int32_t kSe100MaxDelay = 339;      // the longest history the record holds
constexpr int32_t kSe100HistoryLead = -20;   // history_len - delay
constexpr int32_t kSe100History = 639;       // 319 kept + 320 newest
constexpr int32_t kSe100Bins = 81;           // bins the network sees (0..4 kHz)
constexpr int32_t kSe100NetFrame = 2 * kSe100Bins;   // 162 floats: (real, imaginary) per bin
constexpr int32_t kSe100NetFloats = 2 * kSe100NetFrame;  // 324: forward input and output
constexpr int32_t kSe100Spectrum = 322;      // floats per 161-bin spectrum

// The record: nn_model, then the model's own history (the base record's
// 559-sample history is too short for delays above 259 and stays unused)
// and its run buffers.
struct se100_model {
    nn_model base;
    float history[kSe100History];        // history_len kept samples, then the 320 newest
    float net_buf[2 * kSe100Spectrum];   // forward input and output: frame f at 162 f
    float spec_buf[2 * kSe100Spectrum];  // the two analysis spectra: frame f at 322 f
    float ola_tail[160];                 // overlap-add tail carried between frames
    float work[640];                     // analysis scratch
};

// Forward pass over a bound state of se100_state_size() bytes: input and
// output 324 floats (two frames of 81 (real, imaginary) pairs, frame f at
// 162 f); `out` may equal `in`. The two-part call splits after layer 20.
// Returns 0.
int32_t se100_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
int32_t se100_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only);

// Frame steps (process and passthrough slot). Mode bit 0 takes in[0..320),
// bit 1 writes out[0..320); modes 1 then 2 equal one call with mode 3. With
// flag bit 1 the bypass: the full-band input delayed by history_len.
void se100_process(nn_model* model, const float* in, float* out, int32_t mode);
void se100_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// Constructor: flag bit 1 bypass, bit 4 energies, bit 5 no fade-in; the
// second argument is the delay (0 or up to 180: the default 180; 181..339:
// that delay, history_len = delay - 20). Null for a delay above 339, with
// nothing allocated.
nn_model* se100_create(uint32_t flags, int32_t delay);
void se100_bind(nn_model* model, uint32_t flags, int32_t fade_samples);
void se100_destroy(nn_model* model);  // accepts null

int32_t se100_state_size();
// The network object (tests: the table, its construction, swapped weights).
nn_network& se100_network();

// The trained table as embedded (se100.qxnw through se100_table.S), in the
// plan layout with its descriptor slot; the default weights when
// kSe100TrainedIsDefault. The construction stays selectable
// (nn_network_construction, nn_network_use_weights_for_test).
const float* se100_trained_weights();
extern const bool kSe100TrainedIsDefault;
const nn_frame_config& se100_config();
