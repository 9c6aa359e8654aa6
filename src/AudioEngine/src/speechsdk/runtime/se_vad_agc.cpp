/*
 * Moves a gain towards the one that would bring each 16-sample block to the target level, with all
 * memory held in the caller's state, so init must come before the first update.
 */
#include "speechsdk/runtime/se_vad_agc.h"

#include <cmath>

void se_vad_agc_init(se_vad_agc* state) {
    state->gain_db = 0.0f;
    state->fast_blocks = 300;
    if (state->target_db == 0.0f || std::isnan(state->target_db)) state->target_db = -12.0f;
}

void se_vad_agc_update(float* gains, se_vad_agc* state, const float* block) {
    // 1 - e^-0.01, 1 - e^-0.001 and 1 - e^-1.
    float up = 0.0009995002f;
    if (state->fast_blocks >= 1) {
        up = 0.009950167f;
        --state->fast_blocks;
    }
    const float down = 0.63212055f;
    float s = 0.0f;
    for (int i = 0; i < kSeVadAgcBlock; ++i) s += block[i] * block[i];
    // 12.0412 = 10 log10 16: the target minus the block's mean-square level.
    float desired = state->target_db - 10.0f * std::log10(std::fmax(s, 1.6e-9f)) + 12.0412f;
    desired = std::fmin(desired, 50.0f);
    const float rate = state->gain_db < desired ? up : down;
    // The cap beats the rate on a sudden loud block: from 0 dB with desired at -20, the 63 % step
    // gives -12.6, so the cap sets -18.
    const float g = std::fmin(desired + 2.0f, state->gain_db + rate * (desired - state->gain_db));
    state->gain_db = g;
    const float linear = std::pow(10.0f, g / 20.0f);
    for (int i = 0; i < kSeVadAgcBlock; ++i) gains[i] = linear;
}
