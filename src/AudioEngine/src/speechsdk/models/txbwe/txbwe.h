#pragma once
// The transmit bandwidth-extension model: rebuilds the 4-8 kHz band (bins
// 41..80 of the 160-point spectrum) of 16 kHz speech from the signal itself,
// on the capture path after the denoiser, one 20 ms frame (320 samples) at a
// time, in place, 80 samples late.
//
// Per frame: the signed square x|x| of the signal is the excitation; every
// 5 ms the frame classifier (bwecls/) gives an envelope and a level
// distribution, whose targets scale the excitation's spectrum into bins
// 41..80; the spectral network (txbwe_net2.h) multiplies bins 40..80 by its
// complex factors; overlap-add synthesis gives the output, cross-faded in
// from the delayed input over the first second after switching on. The
// classifier's distributions are ignored for 260 steps (1.3 s) after a start
// or reset.
//
// The two networks run their trained tables (txbwe_tables.h, README.md),
// learnt with the envelope codebook's construction (txbwe.cpp), which stays.
// Because the model replaces bins 41..80 whatever the input holds, the
// engine keeps the stage off until it is switched on (8 kHz captures).
//
// Threads: create, reset and destroy off the audio thread (create builds the
// networks' tables on first use); process on the owner's frame thread,
// allocating, locking and logging nothing. A record is used by one thread at
// a time.
#include <cstddef>
#include <cstdint>

constexpr int32_t kTxbweFrame = 320;
constexpr int32_t kTxbweDelay = 80;
constexpr int32_t kTxbweWarmupSteps = 260;
constexpr int32_t kTxbweFadeSamples = 16000;
constexpr int32_t kTxbweClassifierRing = 86;
constexpr int32_t kTxbweBands = 40;  // bins 41..80
constexpr int32_t kTxbweClasses = 64;

struct txbwe_model;
// in and out: 320 floats each, may be the same buffer. phase bit 0: analysis
// half, bit 1: synthesis half (the session passes 3); enable 0: bypass.
typedef void (*txbwe_process_fn)(txbwe_model* m, const float* in, float* out, int32_t phase, int32_t enable);
typedef void (*txbwe_model_fn)(txbwe_model* m);

struct txbwe_model {
    uint32_t flags;  // stored, not read
    const char* descriptor;
    int32_t net2_state_size;
    float* net2_state;
    float* net1_state;
    int32_t net1_state_size;
    txbwe_process_fn process;
    txbwe_model_fn destroy;
    txbwe_model_fn reset;
    uint8_t running;          // 0 until the first enabled frame, 0 again after a disabled one
    int32_t warmup;           // classifier steps still to ignore
    int32_t cls_pos;          // write position 0..85 in the classifier ring
    float cls_ring[kTxbweClassifierRing + 1];  // 86 samples, then the counter (an int32, = cls_pos)
    float scores[128];        // classifier output, then the two distributions
    float targets[kTxbweBands];
    float history[400];       // 80 samples of the previous frame, then the current 320
    float squares[400];       // h|h| of every history sample
    alignas(32) float signal[4 * 162];      // spectra of the history
    alignas(32) float excitation[4 * 162];  // spectra of the squares; then the factors
    float overlap[80];
    int32_t fade;             // cross-fade samples still to run
    float work[320];          // the analysis' work area (160 used)
};

// Null when the model gate refuses, a network's table cannot be built or an
// allocation fails (nothing is left allocated). The form comes from
// se_use_avx2() here and stays.
txbwe_model* txbwe_create(uint32_t flags);
void txbwe_destroy(txbwe_model* model);  // accepts null
// Warm-up and fade restart; both network states, the history and the
// synthesis overlap are cleared. The running flag and the classifier ring
// keep their contents.
void txbwe_reset(txbwe_model* model);
void txbwe_process(txbwe_model* model, const float* in, float* out, int32_t phase, int32_t enable);
void txbwe_process_avx2(txbwe_model* model, const float* in, float* out, int32_t phase, int32_t enable);

// The envelope codebook: 40 rows (bins 41..80) of 64 values in dB, one per
// class of the envelope head; every row and every column sums to 0.
const float* txbwe_codebook();
// The level of class k in dB.
float txbwe_level_db(int32_t k);

// Tests only: make the model read `codebook` (null: the construction).
void txbwe_use_codebook_for_test(const float* codebook);
// Tests only: the allocator create uses (bytes, 32-byte aligned, zeroed)
// and its release; null for either: the default.
void txbwe_set_allocator_for_test(void* (*alloc)(size_t bytes), void (*release)(void* p));
