#pragma once
// VAD input gain: the per-block level normaliser in front of the neural VAD
// networks. Each 16-sample block at 16 kHz yields a gain (dB, at most 50 and
// at most 2 dB above the gain that would bring the block to the target); the
// VAD model applies it to the next block, so a new gain acts one block later.
// Up moves are slow (1 % of the gap per block for the first 300 blocks, then
// 0.1 %), down moves fast (63 %). Only the network's copy is scaled.
//
// Threads:
//   1. The state lives in its VAD model record; init runs where the record is
//      created or reset, update on the model's frame thread. Neither
//      allocates, locks or logs.
//
//   se_vad_agc st{};                 // target 0: -12 dB after init
//   se_vad_agc_init(&st);
//   for each block b: { scale b by gains; se_vad_agc_update(gains, &st, b); }
#include <cstdint>

struct se_vad_agc {
    float gain_db;        // current gain, dB
    int32_t fast_blocks;  // blocks left with the fast upward rate
    float target_db;      // target mean-square level, dB (0: unset, -12 after init)
};

constexpr int kSeVadAgcBlock = 16;

// gain 0 dB, 300 fast blocks, target -12 dB unless one was set before.
void se_vad_agc_init(se_vad_agc* state);
// The gain of this (unscaled) block, as a linear factor, into all 16 gains.
void se_vad_agc_update(float* gains, se_vad_agc* state, const float* block);
