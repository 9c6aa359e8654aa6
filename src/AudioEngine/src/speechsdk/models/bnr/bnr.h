#pragma once
// The noise-removal wrapper (BNR) around the 200-size spectral denoiser: a
// level meter (the SDK AGC's one-call form, -26 dB target) levels the input,
// the denoiser's forward pass turns four 81-bin spectra of the levelled
// signal into complex gains, and an engagement stage driven by an A-weighted
// loudness and a noise floor of the raw input decides frame by frame whether
// those gains are applied (Y = M X, a direct product), how much of the
// unprocessed spectrum leaks back after long engagement and whether very
// loud frames are pulled down further. Overlap-add synthesis at hop 80
// writes the result 80 samples late. Mono float at 16 kHz, 320-sample frames.
//
// The inner network is the 200-size denoiser on its default (trained) table;
// under its construction the wrapper only levels and delays.
//
// Threads:
//   1. bnr_create, bnr_bind and bnr_destroy run where the denoise session
//      creates and rebinds its models (off the audio thread: create
//      allocates, bind clears the inner network's state).
//   2. bnr_process / bnr_process_avx2 run on the session's frame thread, one
//      thread at a time per record; they allocate, lock and log nothing.
//      The form is fixed at creation from se_use_avx2(); the inner denoiser
//      picks its own form at each bind.
//   3. bnr_status_format only reads the record; call it between frames on
//      the frame thread (it writes to the caller's stream).
//
// Ownership: the record owns its inner denoiser and its meter; `vad` is
// borrowed from the caller and must outlive the record.
//
//   bnr_model* b = bnr_create(16, vad, 0);      // vad: five values 0..1
//   se_model_reset(&b->base);                   // as the session does
//   b->base.process(&b->base, frame, frame, 3); // one 20 ms frame, in place
//   b->base.status(&b->base, stderr, 4);        // "BNR=1(3:000001) "
//   se_model_destroy(&b->base);
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "speechsdk/runtime/nn_model.h"

struct se_agc;

constexpr int32_t kBnrDelay = 80;          // samples the output lags the input
constexpr int32_t kBnrLongDelay = 160;     // history with flag bit 0 and no delay argument
constexpr int32_t kBnrMaxHistory = 320;    // raw_buf holds history_len + 320 <= 640 samples
constexpr int32_t kBnrSpectra = 648;       // four 81-bin complex spectra
constexpr int32_t kBnrGainFrames = 810;    // five frames of 81 complex gains
constexpr int32_t kBnrBands = 40;          // 100 Hz bins 0..39 of the raw input
constexpr int32_t kBnrEngagedMax = 75;     // engaged_frames stops here

// The record: the nn_model header (so the runtime drives it like any model;
// its `history` is unused and `history_len` is the raw history length), then
// the wrapper's own fields. Spectra: frame f at element 162 f, bins in
// order, real then imaginary part; gain frame f + 1 of mask_buf belongs to
// spectrum frame f.
struct bnr_model {
    nn_model base;
    nn_model* denoiser;        // the 200-size denoiser, owned
    float agc_gain;            // level meter gain of the last frame (linear), 1.0 at creation
    float agc_gain_smooth;     // agc_gain smoothed on idle frames, 1.0 at creation
    se_agc* meter;             // SDK AGC for 320-sample frames, owned
    const float* vad;          // five VAD values of the current frame, borrowed
    uint32_t decision_bits;    // one bit per frame, newest in bit 0
    int32_t hold;              // engagement hold counter, 0 when idle
    float loudness_db;         // A-weighted loudness of the last frame, dB
    int32_t loud_pos;          // next slot of loud_ring, 0..4
    int32_t loud_sum;          // sum of loud_ring
    int32_t loud_ring[5];      // loudness of the last five frames, tenths of a dB
    float floor_db;            // smallest smoothed band power over bins 5..34, dB
    float band_power[kBnrBands];  // smoothed power of raw bins 0..39
    int32_t engaged_frames;    // frames in a row engaged or under the shock switch, 0..75
    float shock_gain;          // extra gain of the last frame (1.0 unless the loud-frame rule acted)
    float frame_gain[4];       // per spectrum frame: power after the gains / power before
    float raw_buf[640];        // history_len old raw samples, then the 320 newest
    float lev_buf[400];        // 80 old levelled samples, then the 320 newest
    float synth_overlap[80];   // overlap-add state of the synthesis
    float raw_spec[kBnrSpectra];
    float lev_spec[kBnrSpectra];  // gains applied here in place; the synthesis consumes it
    float mask_buf[kBnrGainFrames];
    float stft_work[320];
    uint8_t held;              // 1 when the last frame's gains were applied under the hold
    int32_t decision;          // decision code of the last frame (-3, -1, 0..5)
    float in_power;            // mean power per sample of the raw frame, >= 1e-9
    float out_power;           // mean power per sample of the output frame
    float peak_band_power;     // largest smoothed band power over bins 5..34
    float level_ratio;         // power gain of the level meter over the last frame, >= 1e-9
};

// Constructor. flags: stored; bit 0 with delay 0 asks for a 160-sample
// history. delay: samples, 81..320 is taken as the history length (only 80,
// the session's choice, keeps raw and levelled analyses aligned); 0, below
// 81 or negative keeps 80. Above 320 the raw buffer could not hold the
// history: null, nothing allocated. vad: five values, borrowed. Null also
// when the inner denoiser or the meter cannot be created.
bnr_model* bnr_create(uint32_t flags, const float* vad, int32_t delay);
// The destroy slot; null accepted.
void bnr_destroy(nn_model* model);
// The bind slot: rebinds the inner denoiser with (flags, fade_samples) and
// clears raw_buf, lev_buf and synth_overlap; the engagement state, the gains
// and the meter carry on.
void bnr_bind(nn_model* model, uint32_t flags, int32_t fade_samples);

// The process and passthrough slots. mode bit 0: take 320 samples from in;
// bit 1: write 320 samples to out; 1 then 2 equals 3 bit for bit. in and out
// may be the same buffer.
void bnr_process(nn_model* model, const float* in, float* out, int32_t mode);
void bnr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode);

// Mean power per sample of a 320-sample frame from its four 81-bin spectra:
// (|X0|^2 + |X80|^2 + 2 sum of |Xk|^2 over k = 1..79, over the frames) / 51200.
float bnr_frame_power(const float* spectra);
float bnr_frame_power_avx2(const float* spectra);

// The status slot: prints figure `selector` (0..8) of the last frame to
// `stream` when it is not null and returns it as a 16-bit fixed-point value
// (steps of 32). A selector outside 0..8 prints nothing and returns 0.
int16_t bnr_status_format(nn_model* model, FILE* stream, int32_t selector);

// A-weighting power weights of 100 Hz bins 0..39 (1.0 at 1 kHz).
extern const float bnr_loudness_weights[kBnrBands];

// Internal steps, exposed for tests. bnr_frame_energies: frame_gain and the
// energy fields from lev_spec and gain frames 1..4 of mask_buf. bnr_engage:
// the engagement stage (band powers, loudness, decision, gains applied to
// lev_spec in place) from raw_spec, mask_buf, frame_gain, snr_db, agc_gain
// and shock_enable.
void bnr_frame_energies(bnr_model* b);
void bnr_frame_energies_avx2(bnr_model* b);
void bnr_engage(bnr_model* b);
void bnr_engage_avx2(bnr_model* b);
