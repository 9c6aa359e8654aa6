#pragma once
// The speech SDK's own AGC around a denoising network, on 320-sample frames of
// float samples in -1..1 (levels in dB of mean square, 0 dB = full scale).
//
// Two uses:
//   - two-stage (the denoise session): se_agc_analyze before the network
//     normalises the frame towards the target (speech statistics from five VAD
//     probabilities, a per-sample adaptive gain, a pre-gain, a limiter); after
//     the network and se_frame_energies, se_agc_apply either keeps the gain
//     (mode 0, through an output-level tracker) or divides it back out aligned
//     to the network's latency (any other mode). cur_gains then holds the
//     frame's total per-sample gain for the pipeline's upper bands.
//   - one-call (the noise-removal wrapper, a record from se_agc_create_meter):
//     se_agc_process, the network, se_agc_update_noise_state.
//
// Threads:
//   1. Create and free run where the owner is created (they allocate).
//   2. The per-frame calls run on the owner's frame thread, one thread at a
//      time; they allocate, lock and log nothing.
//   3. The owner may write `mode` (and `flags`) between frames.
//
// Ownership: the caller owns the record; se_agc_free releases it and its gain
// buffer.
//
//   se_agc* agc = se_agc_create(nullptr, 320, model_delay, 1, 0, 0.0f);
//   se_agc_analyze(agc, frame, vad);                 // vad: five probabilities
//   model->process(model, frame, frame, 3);          // writes the energies
//   se_agc_apply(agc, frame, &model->removed_sum);   // the seven energies
#include <cstddef>
#include <cstdint>

// Circular window of booleans with a running count (up to 256 values).
struct se_bit_window {
    uint32_t bits[8];
    int32_t pos;
    int32_t count;
    int32_t len;
};

// Counts true values among the last top + 1 pushes (top <= 31).
struct se_shift_window {
    uint32_t reg;
    int32_t count;
    int32_t top;
};

// Level tracker: the AGC holds an input and an output tracker.
struct se_agc_tracker {
    uint8_t classify;        // choose the rate by the amount of recent speech
    float base_rate;         // base adaptation rate
    float rate;              // rate chosen for the current frame
    int32_t level_class;     // speech-amount class 1..5 (-1 after a reset code)
    float var_coef;          // per-sample power smoothing coefficient
    float max_gain;          // largest linear gain
    float max_log_gain;      // ln(max_gain)
    float target_pow;        // target mean square
    float log_target;        // ln(target_pow)
    float gain;              // current linear gain
    float pow_state;         // smoothed power
    float hold_mult;         // rate multiplier while the owner's hold flag is set
    float long_pow;          // long-term output power
    uint8_t hold;            // level sat in the target window long enough
    float hold_div;          // rate divisor while hold is set
    float hold_in;           // seconds in the window (0.02 a frame)
    float hold_out;          // seconds out of the window while held
    uint8_t clipped;         // a limiter input peak exceeded 0.9
    float lim_pow;           // limiter's smoothed power
    float lim_gain;          // limiter gain at the end of the last frame
    uint8_t speech_recent;   // speech within the last 1500 frames
    int32_t quiet_frames;    // frames without speech, up to 1500
    int32_t quiet_excess;    // frames beyond 1500 without speech, up to 150
    float saved_gain;        // gain saved when a class-1 stretch began
    uint8_t saving;          // a class-1 stretch is being timed
    int32_t saving_frames;   // frames of the current class-1 stretch
    uint8_t restore_on;      // enable the class-1 gain restore
    float low_ramp;          // seconds of low SNR while frozen
    float low_factor;        // frozen-gain factor, 1.0 down to 0.7
    uint8_t floor_gate;      // input: gate speech by the SNR floor; output: require a positive SNR
    uint8_t adapt;           // adapt this frame (else hold the gain frozen)
};

// Zeroed at creation; fields in this order.
struct se_agc {
    int32_t mode;          // 0: keep the gains (AGC on); other: divide them back out
    uint32_t flags;        // bit 0: suppress speech decisions; bit 1: hold flag of the frame
    uint32_t limiter_off;  // nonzero skips the input tracker's limiter
    float* cur_gains;      // the current frame's per-sample gains (in_gain_hist + lookahead)
    int32_t frame;         // samples per frame (320)
    int32_t lookahead;     // the network's latency, samples
    int32_t span;          // frame + lookahead
    float inv_frame;       // 1 / frame
    uint8_t extended;      // extended statistics (SNR history, degradation, pre-gain rules)
    se_agc_tracker in_trk;
    se_agc_tracker out_trk;
    uint8_t clip_onset;      // hold flag handed to the input tracker
    uint8_t level_stats_on;  // run the level statistics (1 at creation)
    uint8_t onset;           // level jump detected; cleared 100 frames later
    int32_t onset_frames;
    int32_t clip_frames;
    float in_level_db;       // 10 log10(in_trk.pow_state), -60 at or below 1e-6
    float level_ring[3];
    int32_t level_pos;
    float snr_ring[10];      // last ten fast SNR values, dB
    int32_t snr_ring_pos;
    float snr_min;           // minimum of the SNR ring, dB
    se_shift_window low_window;  // frames with two or more VAD values <= 0.35, over 10
    uint8_t mostly_low;
    int32_t speech_run;      // consecutive speech-candidate frames
    se_bit_window candidate_window;  // 100 frames
    uint8_t speech;
    int32_t speech_frames;   // speech frames towards warm-up (stops at 251)
    uint8_t warm;
    uint8_t above_floor;
    uint8_t pregain_active;
    float pregain;
    se_bit_window hold_window;  // 50 frames
    int32_t snr_warmup;
    float snr_floor_db;
    float fast_pow[2];       // speech, noise
    float snr_fast_db;
    float fast_coef;
    float fast_floor_db;
    float slow_pow[2];       // speech, noise
    float snr_slow_db;
    float slow_coef;
    float slow_floor_db;
    uint8_t low_snr;
    uint8_t degraded;
    uint8_t boost;
    uint8_t drop;
    float long_means[6];     // (coefficient, state) x 3: VAD mean, power mean, second power mean
    float snr_hist[500];
    int32_t snr_hist_pos;
    float snr_hist_cur;
    float level_hist[500];
    int32_t level_hist_pos;
    float level_hist_cur;
    se_bit_window w1;        // strong speech while degraded, 250 frames
    se_bit_window w3;        // adaptation frames (extended), 250 frames
    se_bit_window w4;        // adaptation frames, 250 frames
    se_shift_window degradation_window;  // 13 frames
    uint8_t speech_out;
    float vad_p0;
    uint8_t prev_adapt;
    float prev_snr_fast_db;
    int64_t buf_bytes;       // size of the gain buffer
    float* out_gains;        // frame floats: output tracker gains
    float* variance;         // frame floats: per-sample variances
    float* in_gain_hist;     // span input gains (start of the gain buffer)
    float* pregain_hist;     // span pre-gains
};

// A new record (existing null) or existing rebuilt in place with a new gain
// buffer and every statistic at its initial value. frame: samples, >= 1;
// lookahead: samples, >= 0; target_db: dB, 0 means -26. Null on bad sizes or
// short memory; an existing record is then left as it was.
se_agc* se_agc_create(se_agc* existing, int32_t frame, int32_t lookahead, int32_t mode, uint8_t extended,
                      float target_db);
// A zeroed record for the one-call form (no gain buffer), target -26 dB.
se_agc* se_agc_create_meter(int32_t frame);
// Initial values of every field for frame samples and target_db (0: -26 dB).
void se_agc_init(se_agc* agc, int32_t frame, float target_db);
// Null is accepted.
void se_agc_free(se_agc* agc);

// First stage: x (frame samples) is normalised in place; vad: five values 0..1.
void se_agc_analyze(se_agc* agc, float* x, const float* vad);
// Second stage on the network's output x; e: the model record's seven energies
// (removed_sum .. snr_db), of which it reads removed_energy, out_energy, snr.
void se_agc_apply(se_agc* agc, float* x, const float* e);
// One-call form: out = in times the input gain, ramped and limited to 0.9;
// power: the frame's mean square. Returns the input tracker's gain.
float se_agc_process(se_agc* agc, uint32_t code, const float* vad, const float* in, float* out, float power);
// After the network in the one-call form; e as in se_agc_apply.
void se_agc_update_noise_state(se_agc* agc, const float* e);

// Tests only: creation allocates through alloc (null: malloc again), so a test
// can make an allocation fail. The blocks are still released with free.
void se_agc_set_allocator_for_test(void* (*alloc)(size_t bytes));

// Internal steps, exposed for tests.
void se_agc_update_vad_stats(se_agc* agc, const float* vad, bool hold, bool suppress, float power);
void se_agc_track_level(se_agc* agc, se_agc_tracker* trk, float* x, float* gains, bool hold);
void se_agc_level_step(se_agc_tracker* trk, float* x, float* gains, int32_t n, uint32_t off);
void se_agc_update_snr(se_agc* agc, float noise_e, float speech_e, float ratio_db);
