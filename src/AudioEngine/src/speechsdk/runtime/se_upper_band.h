#pragma once
// Classic noise suppressor of the bands above 8 kHz (the pipeline's band
// FIFOs at 32, 44.1 and 48 kHz, each a 16 kHz-rate signal) for a denoise
// session without a network for them: a 160-point STFT at hop 80, a noise
// estimate driven by a per-bin speech presence probability, a decision-
// directed a priori SNR and a Wiener gain floored at 0.1 (-20 dB). It also
// delays each band by `band_delay` samples (the network's latency), so the
// band and the network's output stay aligned.
//
// Threads:
//   1. se_upper_band_create and se_free_if_set run where the session is
//      created and destroyed (they allocate and free).
//   2. se_upper_band_process, the frame functions and se_upper_band_reset run
//      on the session's frame thread: no allocation, lock or log.
//   3. frame_fn is chosen once, at creation, by se_use_avx2().
//
// Ownership: the record is one block; free it with se_free_if_set (or free).
//
//   se_upper_band* ub = se_upper_band_create(model_delay);   // 80..240
//   se_upper_band_process(ub, band1_frame, band2_frame, 3);  // 320 samples each, in place
//   se_free_if_set(ub);
#include <cstdint>

// One band's state: 964 floats.
struct se_upper_band_state {
    float history[560];  // last band_delay samples of the previous block, then the newest 320
    float overlap[80];   // overlap-add buffer of the synthesis
    float noise[81];     // noise power per bin
    float presence[81];  // smoothed speech presence probability
    float gamma[81];     // previous hop's a posteriori SNR
    float gain[81];      // previous hop's gain
};
static_assert(sizeof(se_upper_band_state) == 964 * sizeof(float), "964 floats");

struct se_upper_band;

// Processes the 320 samples of one band in place. phase bit 0: take a new
// block and run hops 0 and 1 (samples 0..159); bit 1: hops 2 and 3 (samples
// 160..319). 3 in the 20 ms mode; 1 then 2 in the 10 ms mode; 0 does nothing.
typedef void (*se_upper_band_frame_fn)(se_upper_band* p, se_upper_band_state* state, float* signal,
                                       uint32_t phase);

// Fields in this order.
struct se_upper_band {
    int32_t band_delay;  // samples, 80..240
    se_upper_band_frame_fn frame_fn;
    se_upper_band_state band1_state;
    se_upper_band_state band2_state;
    float spectrum[162];    // of the current hop
    float stft_work[1536];  // analysis work area
    float pow[81];          // power spectrum of the current hop
};

// band_delay: samples, 80..240 (the history holds band_delay + 320 samples in
// 560, and the STFT itself lags by 80; 240 is the longest network delay plus
// the transmit extension's 80). Null outside that range or when memory
// is short.
se_upper_band* se_upper_band_create(int32_t band_delay);
// Both band states back to their initial values; band_delay and frame_fn stay.
void se_upper_band_reset(se_upper_band* p);
// band2 (when not null) with band2_state, then band1 (when not null) with
// band1_state; each the 320 newest samples of a pipeline band FIFO.
void se_upper_band_process(se_upper_band* p, float* band1_signal, float* band2_signal, uint32_t phase);

void se_upper_band_frame(se_upper_band* p, se_upper_band_state* state, float* signal, uint32_t phase);
// Same contract with fused multiply-adds and the AVX2 STFT; agrees to float
// rounding. Only on a processor with AVX2 and FMA.
void se_upper_band_frame_avx2(se_upper_band* p, se_upper_band_state* state, float* signal, uint32_t phase);

// Frees ptr when it is not null.
void se_free_if_set(void* ptr);
