#pragma once
// Concealment of missing decoder frames: a delay of 80 samples, a pitch
// search at the first missing frame, a periodic continuation held, decayed
// and cross-faded back into the returning frames.
//
// Threads:
//   1. create / free off the audio thread; process and reset on the thread
//      that owns the decoder handle: no allocation, no lock, no log.
//
// Ownership: the state owns its history and tables.
//
//   codec_plc* p = codec_plc_create();
//   codec_plc_process(p, frame, 160, frame);   // or (p, nullptr, 160, frame)
//   codec_plc_free(p);
#include <cstdint>

constexpr int32_t kPlcHistory = 480;
constexpr int32_t kPlcFade = 80;
constexpr int32_t kPlcDecay = 1280;
constexpr int32_t kPlcFrame = 160;

struct codec_plc {
    uint8_t lost_now;
    float* history;  // 480: 0..239 played, 240..319 held, 320..479 newest
    float* fade_a;   // 80: cos(k pi / 160), into a continuation
    float* fade_b;   // 80: the same values, from a continuation into a frame
    float* decay;    // 1280: from 1.0 down to about 0.001
    float* energy;   // 81: sliding window energies of the search
    float* square;   // 160: squared window samples of the search
    float template_energy;
    float best_corr;
    int32_t best_lag;
    uint8_t negative;
    uint8_t prev_lost;
    int32_t hold;
    int32_t end;
    int32_t position;
    uint8_t faded_out;
    int32_t loss_chunk;
    int32_t search_base;
    int32_t frame_chunk;
};

codec_plc* codec_plc_create();
void codec_plc_free(codec_plc* p);
void codec_plc_reset(codec_plc* p);
// frame: 160 decoded samples, or null for a missing frame; out may be the
// frame. n < 1 does nothing.
void codec_plc_process(codec_plc* p, const float* frame, int32_t n, float* out);
// Template of 80 samples against the 81 windows of 80 inside 160 samples;
// results in template_energy, best_corr, best_lag, negative.
void codec_plc_pitch_search(codec_plc* p, const float* tmpl, const float* window);
// Hold (samples at full gain) for a kept correlation.
int32_t codec_plc_hold_for(float corr);
