#pragma once
// Render-path speaker analysis: splits the far-end signal into a low band
// (0..3.4 kHz) and a high band (4.6..8 kHz), keeps block statistics of the
// active model's frame energies, tracks speech, noise and input levels and
// decides, with hysteresis, which render network fits the far end (network 1
// for wide-band speech, network 2 for narrow-band speech).
//
// Everything advances by counts: one level update per 20 ms model frame, a
// block of ten updates, trackers every fifth block. No clock is read, so a
// scripted sequence of calls always gives the same decisions.
//
// Threads:
//   1. Create and destroy off the audio thread; process and level update on
//      the one thread that drives the session's render frames. No allocation,
//      lock or log on that path.
//   2. The getters read plain fields; a null record answers the defaults
//      (0.0, 0, -70.0) so a session without the render path needs no branch.
//
//   spk_analysis* a = spk_analysis_create();          // null when out of memory
//   spk_analysis_process(a, block, 320);              // every render block
//   int r = spk_analysis_level_update(a, transition, &model->removed_sum);
//   if (r != 0) recommended = r > 0 ? 1 : 2;          // once per model frame
//   spk_analysis_destroy(a);                          // null accepted
#include <cstdint>

constexpr uint32_t SPK_LABEL_QUIET_REMOVED = 0x1;
constexpr uint32_t SPK_LABEL_QUIET_OUTPUT = 0x2;
constexpr uint32_t SPK_LABEL_SPEECHLIKE = 0x4;
constexpr uint32_t SPK_LABEL_NOISELIKE = 0x8;
constexpr uint32_t SPK_FLAG_TRANSITION = 0x10;
constexpr uint32_t SPK_FLAG_TONE = 0x20;
constexpr uint32_t SPK_FLAG_MUSIC = 0x40;

// Five-slot ring of block values with the min/max of the current pass.
struct spk_level_tracker {
    uint32_t started;
    uint32_t full;
    int32_t index;
    float ring[5];
    float max;
    float min;
    float mean;
    float sum;
};

// One block of ten frames: input, output and removed energy and their ratio.
// While the block runs each key word holds the running sum of its quantity.
struct spk_block_stats {
    uint32_t label;
    float in_max, in_min, in_mean, in_key;
    float out_max, out_min, out_mean, out_key;
    float rem_max, rem_min, rem_mean, rem_key;
    float ratio_max, ratio_min, ratio_mean, ratio_key;
};

constexpr int SPK_HIST_BLOCKS = 21;
constexpr int SPK_BAND_ORDER = 12;
constexpr int SPK_MAX_BLOCK = 320;

struct spk_analysis {
    int32_t holdoff_blocks;
    uint32_t block_flags;
    float freq_distribution;
    int32_t speech_activity;
    float low_energy;
    float high_energy;
    float noise_level_db;
    float speech_level_db;
    float input_level_db;
    float speech_noise_db;
    int32_t block_frame;
    int32_t hist_count;
    int32_t bw_state;
    float elapsed_s;
    float band_high_ms;
    float band_low_ms;
    int32_t ratio_frames;
    int32_t band_samples;
    float band_acc[2];
    float x_buf[SPK_BAND_ORDER + SPK_MAX_BLOCK];
    float low_buf[SPK_BAND_ORDER + SPK_MAX_BLOCK];
    float high_buf[SPK_BAND_ORDER + SPK_MAX_BLOCK];
    float fd_sum;
    int32_t fd_frames;
    float lt_sum;
    int32_t lt_count;
    float wide_score;
    float lt_ratio_db;
    int32_t wide_frames;
    spk_level_tracker speech_tracker;
    spk_level_tracker noise_tracker;
    spk_level_tracker input_tracker;
    spk_block_stats block_hist[SPK_HIST_BLOCKS];
};

// The band filters' coefficients (low band; the high band negates odd k).
extern const float spk_band_b[SPK_BAND_ORDER + 1];
extern const float spk_band_a[SPK_BAND_ORDER + 1];  // a[0] = 1, not used

spk_analysis* spk_analysis_create();
void spk_analysis_destroy(spk_analysis* rec);

// One render block; n in 1..320 (the session passes 160 or 320), otherwise
// (or with null arguments) nothing happens.
void spk_analysis_process(spk_analysis* rec, const float* samples, int n);

// One model frame. energies: the frame words of the active model from
// removed_sum on (index 2 removed, 3 output, 4 input energy, 5 ratio).
// Returns +1 (network 1), -1 (network 2) or 0 (no change); 0 for null.
int spk_analysis_level_update(spk_analysis* rec, int transition, const float* energies);

void spk_level_tracker_reset(spk_level_tracker* t, float v);

// Getter values; a null record answers the defaults.
float spk_analysis_freq_distribution(const spk_analysis* rec);   // 0.0
int spk_analysis_speech_activity(const spk_analysis* rec);        // 0
float spk_analysis_noise_level(const spk_analysis* rec);          // -70.0
