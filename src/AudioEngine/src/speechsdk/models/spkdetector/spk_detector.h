#pragma once
// Render-path tone detector: recognises steady, modulated and alert tones in
// the far-end signal so the session keeps them out of its speech statistics
// and bypasses the denoiser for them.
//
// Per 5 ms frame it decimates to 8 kHz with a 49-tap band-pass, warps the
// frequency axis with a chain of 160 first-order all-pass sections, takes an
// 81-bin power spectrum (160-point sine-window transform) and runs two
// detectors on it: the tone rules (a peak that stays in place with steady or
// alternating power) and, when present, the alert detector (a loud onset
// whose spectrum comes back or stays). spk_detector_update adds the hangover
// that holds a long detection for another 200 ms.
//
// Everything advances by frame counts; no clock is read.
//
// Threads:
//   1. Create and destroy off the audio thread; update on the one thread that
//      drives the session's render frames. No allocation, lock or log there.
//   2. The frame form (portable or AVX2+FMA) is fixed at creation by
//      se_use_avx2(); both lead to the same decisions.
//
//   spk_detector* d = spk_detector_create(SPK_DETECTOR_ALERT);  // null: no memory
//   int tone = spk_detector_update(d, block, 320);  // same n on every call
//   spk_detector_destroy(d);                         // null accepted
#include <cstdint>

constexpr int SPK_DETECTOR_ALERT = 0x4000;  // creation flag: keep the alert detector
constexpr int SPK_DET_TAPS = 49;
constexpr int SPK_DET_KEEP = 48;
constexpr int SPK_DET_MAX_BLOCK = 320;
constexpr int SPK_DET_LINE = 160;
constexpr int SPK_DET_BINS = 81;
constexpr int SPK_DET_RING = 20;
constexpr int SPK_ALERT_HIST = 80;

struct spk_detector;
using spk_detector_frame_fn = int (*)(spk_detector*, const float*, int);

struct spk_alert_state {
    int32_t track_bin;
    int32_t mode;
    float cur_level_db;
    float peak_level_db;
    float low_db;
    float high_db;
    int32_t onset_left;
    int32_t loud_hold;
    int32_t warmup;
    int32_t phase;
    int32_t since_full;
    int32_t stable_run;
    int32_t saved_run;
    uint64_t bits;
    int32_t hist_pos;
    int64_t bin_sum, bin_sq_sum;
    int64_t level_sum, level_sq_sum;
    int16_t level_hist[SPK_ALERT_HIST];
    int16_t bin_hist[SPK_ALERT_HIST];
    int64_t bin_tail_sum[SPK_ALERT_HIST];
    int64_t bin_tail_sq[SPK_ALERT_HIST];
    float level_tail_sum[11];
    float level_tail_sq[11];
    float seg_mean[10];
    float seg_var[10];
    float spec_now[SPK_DET_BINS];
    float spec_onset[SPK_DET_BINS];
};

struct spk_detector {
    spk_detector_frame_fn frame_fn;
    int32_t sparse_frames;
    int32_t peaky_frames;
    int32_t tone_bin;
    int32_t tone_on;
    int32_t mid_frames;
    int32_t hangover;
    int32_t tone_run;
    alignas(32) float in_buf[SPK_DET_KEEP + SPK_DET_MAX_BLOCK];
    alignas(32) float dec_buf[SPK_DET_MAX_BLOCK / 2];
    alignas(32) float warp_line[SPK_DET_LINE];
    alignas(32) float spectrum[2 * SPK_DET_BINS];
    float ref_power[SPK_DET_BINS];
    int32_t stable_count[SPK_DET_BINS];
    float peak_power_ring[SPK_DET_RING];
    int32_t peak_bin_ring[SPK_DET_RING];
    int32_t ring_pos;
    float release_power;
    float peak_power_sum;
    spk_alert_state* alert;
};

// Taps of the band-pass decimator (symmetric).
extern const float spk_detector_taps[SPK_DET_TAPS];

spk_detector* spk_detector_create(int flags);
void spk_detector_destroy(spk_detector* det);

// One render block (n in 0..320; the session passes 160 or 320 on every
// call). Returns 1 while a tone is present for the session, else 0; 0 for a
// null detector or an n out of range (nothing changes then).
int spk_detector_update(spk_detector* det, const float* samples, int n);

// Frame analysis of one block; returns the number of 5 ms frames analysed.
// The twin may only run where se_use_avx2() allowed it.
int spk_detector_frame(spk_detector* det, const float* samples, int n);
int spk_detector_frame_avx2(spk_detector* det, const float* samples, int n);
