#pragma once
// The render-path bandwidth-extension model and its music variant: they
// rebuild the band above 3.8 kHz (bins 38..80 of the 160-point spectrum) of
// 16 kHz render audio in 20 ms frames, 80 samples late.
//
// Per 5 ms spectral frame the frame classifier (bwecls, render instance)
// gives shape and level probabilities; the expected envelope is imposed on
// phases copied from bins 1..38; then the mask U-Net (this folder's layer
// table) refines the whole spectrum with a complex mask limited to magnitude
// 10; bins 42..80 are weighted by the band weights times the extension gain,
// which follows the render noise level's state machine after a start ramp.
//
// One implementation serves both models: they differ only in the mask
// network's weight table (its stored order: bias first for the extension
// model, weights first for the music model) and in the descriptor text.
//
// Weights: the trained tables (bwecls_render.qxnw with bwe200cls_mask.qxnw,
// and parcls_mask.qxnw; renderbwe_tables.h says which are the defaults).
// The constructions stay selectable: the classifier's level head points at
// the lowest level class (-89.3 dB) and the mask is (1, 0), so the model
// plays its input 80 samples late (times the synthesis scale 0.8), adding
// nothing audible above the input's band. The envelope codebook is a
// constant with no trained form (zero: the envelope is flat at the level).
//
// Threads: create, bind and destroy off the audio thread (the first create
// builds the weight tables once); process on the owner's frame thread,
// allocating, locking and logging nothing. One thread per record.
#include <cstdint>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/nn_model.h"

constexpr int32_t kBweHistory = 80;           // H
constexpr int32_t kBweMaskStateBytes = 545824;
constexpr int32_t kBweSpectrumFloats = 162;   // 81 bins (re, im)
constexpr int32_t kBweSpectraFloats = 4 * kBweSpectrumFloats;
constexpr int32_t kBweWarmup = 260;           // classifier frames whose outputs are ignored
constexpr int32_t kBweStartCount = 100;
constexpr int32_t kBweRunArea = 53;

struct bwe200cls_variant;

// The record: the runtime's nn_model, then this model's fields.
struct bwe200cls_model {
    nn_model base;  // level_db: the noise level; out_gain: the extension gain g
    int32_t run_area[kBweRunArea];  // the runtime's generic run area; bind clears it, unused here
    int32_t warmup;                 // classifier frames still ignored
    int32_t ring_pos;               // c, 0..85
    void* cls_state;
    int32_t cls_state_size;
    const char* cls_descriptor;
    alignas(32) float cls_ring[88];  // 86 samples, the counter slot, padding
    float z[128];                    // classifier scores, then probabilities
    float amp[43];                   // band amplitudes A
    float phasor[2 * 38];            // unit phasors of bins 1..38
    int32_t history_len;             // H
    int32_t ext_state;               // s: 0, 1, 2
    float target;                    // T
    int32_t start_count;             // n
    alignas(32) float X[kBweSpectraFloats];
    alignas(32) float Y[kBweSpectraFloats];
    alignas(32) float M[kBweSpectraFloats];
    float overlap[80];
    float work[321];
    const bwe200cls_variant* variant;
};

// The mask network's forward pass (4 x 81 x 2 in and out; the two-part
// call of the frame).
int32_t bwe200cls_mask_forward(float* out, const float* in, void* state, int32_t first_part_only,
                               int32_t second_part_only);
int32_t bwe200cls_mask_forward_avx2(float* out, const float* in, void* state, int32_t first_part_only,
                                    int32_t second_part_only);
int32_t parcls_mask_forward(float* out, const float* in, void* state, int32_t first_part_only,
                            int32_t second_part_only);
int32_t parcls_mask_forward_avx2(float* out, const float* in, void* state, int32_t first_part_only,
                                 int32_t second_part_only);
int32_t clsmask_state_size();

// The classifier steps (the render instance of bwecls; both models alike).
void bwe200cls_classifier_forward(float* out, const float* in, void* state);
void bwe200cls_classifier_forward_avx2(float* out, const float* in, void* state);
void parcls_classifier_forward(float* out, const float* in, void* state);
void parcls_classifier_forward_avx2(float* out, const float* in, void* state);

// Constructors: flags (bit 1 pass-through, bit 4 energies, bit 5 no fade-in)
// and the hop (below 81: H = 80). A hop of 81 or more is refused (null):
// the steps assume a history of 80. Null also when the gate refuses or an
// allocation fails, with nothing left allocated.
nn_model* bwe200cls_create(uint32_t flags, int32_t hop);
nn_model* parcls_create(uint32_t flags, int32_t hop);
void bwe200cls_destroy(nn_model* m);  // accepts null
void parcls_destroy(nn_model* m);
void bwe200cls_bind(nn_model* m, uint32_t flags, int32_t fade_samples);
void parcls_bind(nn_model* m, uint32_t flags, int32_t fade_samples);
// The frame step (process and passthrough slots): mode bit 0 takes 320
// samples from in, bit 1 writes 320 to out (out may be in).
void bwe200cls_process(nn_model* m, const float* in, float* out, int32_t mode);
void bwe200cls_process_avx2(nn_model* m, const float* in, float* out, int32_t mode);
void parcls_process(nn_model* m, const float* in, float* out, int32_t mode);
void parcls_process_avx2(nn_model* m, const float* in, float* out, int32_t mode);

// Constants (transcribed; tests check them).
extern const float kBweBandWeights[39];   // w[k - 42], bins 42..80
extern const float kBweLevelGrid[64];     // v_k, dB
extern const float kBweCodebook[48][64];  // dB; row r: bin 33 + r, column: shape class

// The mask networks (tests: plans, constructions, swapped tables).
nn_network& bwe200cls_mask_network();
nn_network& parcls_mask_network();
// Their trained tables as embedded (bwe200cls_mask.qxnw, parcls_mask.qxnw
// through renderbwe_table.S), in the plan's layout.
const float* bwe200cls_mask_trained_weights();
const float* parcls_mask_trained_weights();

// Layer indices of the mask table by layer number (L1..L35), for tests.
int32_t bwe_mask_layer_index(int32_t number);
