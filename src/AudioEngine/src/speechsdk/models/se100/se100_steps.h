#pragma once
// What one form of the 100-size denoiser's frame step calls; both forms run
// se100_step with their own set (internal to se100/).
#include <cstdint>

#include "speechsdk/runtime/nn_model.h"

struct se100_ops {
    // Two sine-windowed 320-point spectra of input[0..480) into spectra
    // (frames 322 floats apart); work: 322 floats.
    void (*analyze)(const float* input, float* spectra, float* work);
    // Overlap-add synthesis of both spectra (destroyed) into out[0..320).
    void (*synthesize)(float* spectra, float* out, float* overlap);
    // Band limiting: bins 0..80 of both spectra times the band filter, into
    // the spectra and into the network input (frames 162 floats apart);
    // bins 81..160 of the spectra cleared.
    void (*band_limit)(float* spectra, float* net);
    // Masking: bins 0..80 of both spectra times the mask (net layout); the
    // sums of |X|^2, |Y|^2 and |X - Y|^2 into sums[0..2].
    void (*mask)(const float* mask, float* spectra, float* sums);
};

void se100_step(nn_model* model, const float* in, float* out, int32_t mode, const se100_ops& ops);
