#pragma once
// The wrapper's frame step written once over the form-specific pieces: both
// frame steps call bnr_frame_step with their own set of transforms and bin
// loops. Everything here is defined in bnr.cpp (portable flags); the AVX2
// pieces stay internal to bnr_avx2.cpp and are reached only through the
// function pointers of its form.
#include <cstdint>

#include "speechsdk/models/bnr/bnr.h"

struct bnr_form {
    void (*analyze)(const float* block, float* spectra, float* work);  // four 160-point spectra
    void (*synthesize)(float* spectra, float* out, float* overlap);    // overlap-add, 320 samples
    float (*frame_power)(const float* spectra);
    void (*energies)(bnr_model* b);
    // spectrum = G (M spectrum) + a spectrum over 324 complex bins (gains: mask_buf + 162).
    void (*apply)(float* spectrum, const float* gains, float G, float a);
};

void bnr_frame_step(bnr_model* b, const float* in, float* out, int32_t mode, const bnr_form& form);

// The stage's form-independent part: band powers, loudness, ring, decision,
// leak and loud-frame gain. True when the gains are to be applied, with the
// gain G of the denoiser's product and the leak a of the unprocessed spectrum.
bool bnr_decide(bnr_model* b, float* G, float* a);

// frame_gain and the energy fields from the four frames' sums of
// c_k |X|^2, c_k |MX|^2 and c_k |X - MX|^2.
void bnr_store_energies(bnr_model* b, const float* ex, const float* ey, const float* en);
