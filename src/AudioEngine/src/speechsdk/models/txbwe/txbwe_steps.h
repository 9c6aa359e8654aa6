#pragma once
// What the two forms of the transmit model's frame step share: the frame
// step itself over a table of per-form functions, and the one part written
// per form (level, targets and the replaced bins of one spectrum). Internal
// to txbwe/.
#include <cstdint>

#include "speechsdk/models/txbwe/txbwe.h"

struct txbwe_forms {
    void (*analyze)(const float* block, float* spectra, float* work);
    void (*synthesize)(float* spectra, float* out, float* overlap);
    void (*net1)(float* out, const float* in, void* state);
    int32_t (*net2)(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only);
    // Level and targets from the distributions in m->scores, then bins
    // 41..80 of signal spectrum f from excitation spectrum f.
    void (*shape)(txbwe_model* m, int32_t f);
};

void txbwe_run(txbwe_model* m, const float* in, float* out, int32_t phase, int32_t enable, const txbwe_forms& forms);

// Class levels in dB: v0 = -89.3, each next one 1.41 higher (the step added
// in double precision, rounded to float).
const float* txbwe_levels();
