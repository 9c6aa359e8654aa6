#pragma once
// The step sequence both filter syntheses and both forms share (no vector
// code: the form's filtering comes in as `fade`). Internal to this folder;
// every function has internal linkage.
#include <cstdint>
#include <cstring>

namespace se_stft_steps {

// One filter step: the new filter goes to the other half than the current
// offset (any value but kTaps counts as 0, so a stray offset cannot write
// outside the pair); `design` writes it from the gains, `fade` produces n
// outputs cross-faded from the old filter. Returns the new offset.
template <int kTaps, class Design, class Fade>
static inline int32_t filter_step(Design design, Fade fade, float* gains, const float* input, float* out,
                                  float* filters, int32_t offset, int n, double fade_step) {
    const int32_t next = offset == kTaps ? 0 : kTaps;
    design(gains, filters + next);
    fade(filters + next, filters + (kTaps - next), input, out, n, fade_step);
    return next;
}

// Four steps of a model frame: gain spectrum f (kSpectrumFloats apart) copied
// into work, input + 80 f, out + 80 f. Returns the last offset.
template <int kSpectrumFloats, class Step>
static inline int32_t four_steps(Step step, const float* gains, const float* input, float* out, float* filters,
                                 int32_t offset, float* work) {
    for (int f = 0; f < 4; ++f) {
        std::memcpy(work, gains + kSpectrumFloats * f, kSpectrumFloats * sizeof(float));
        offset = step(work, input + 80 * f, out + 80 * f, filters, offset);
    }
    return offset;
}

}  // namespace se_stft_steps
