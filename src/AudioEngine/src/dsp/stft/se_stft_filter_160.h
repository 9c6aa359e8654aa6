#pragma once
// 160-tap filter synthesis of the speech SDK: each 81-bin gain spectrum
// becomes a 160-tap zero-phase filter centred on tap 79 (inverse transform,
// rotation, sine window), the 16 kHz input runs through it, and the output
// cross-fades linearly from the previous filter's output to the new one's over
// the hop (80 samples), or over a whole model frame (320 samples) in the long
// form. Latency: output n of a hop corresponds to input sample n + 80 of the
// step's input window, as with the overlap-add synthesis.
//
// Threads:
//   1. Pure functions on caller buffers: any thread, no allocation, no lock,
//      no failure path.
//   2. State is the caller's: the filter pair buffer (320 floats: filters at
//      float 0 and 160) and the current offset (0 or 160, where the previous
//      filter lies). Each step writes its filter into the other half and
//      returns that half's offset. Zero filters with offset 0 are a valid
//      start (the first hop fades in from silence). One call at a time per
//      filter pair.
//   3. Twins (*_avx2): same arguments; filters, offsets and the gains buffer
//      are bit-identical, output samples may differ in the last bit (fused
//      160-tap sums and blend). Call them only where AVX2 and FMA exist.
//
//   float filters[320] = {}; int32_t offset = 0;
//   offset = se_stft_filter_160_x4(gains, input, out, filters, offset, work);
//
// An offset other than 160 is taken as 0, so a bad caller value cannot write
// outside the pair buffer.
#include <cstdint>

// gains: 162 floats (81 bins), destroyed: left holding the impulse response
// before rotation (floats 0..159), the doubled Nyquist gain (160) and 0 (161).
// input: 240 floats; output n reads input[n + 1 .. n + 160]. out: 80 floats.
// Returns 160 - offset.
int32_t se_stft_filter_step_160(float* gains, const float* input, float* out, float* filters, int32_t offset);
int32_t se_stft_filter_step_160_avx2(float* gains, const float* input, float* out, float* filters, int32_t offset);

// Four steps on the four gain spectra of a model frame (648 floats, kept),
// step f on input + 80 f (input: 480 floats) into out + 80 f (out: 320
// floats). work: 162 floats. Returns the fourth step's offset, which equals
// the offset passed in.
int32_t se_stft_filter_160_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work);
int32_t se_stft_filter_160_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work);

// The step stretched over a model frame: one filter, 320 outputs (input: 480
// floats, output n reads input[n + 1 .. n + 160]), a 320-sample cross-fade.
int32_t se_stft_filter_step_160_long(float* gains, const float* input, float* out, float* filters, int32_t offset);
int32_t se_stft_filter_step_160_long_avx2(float* gains, const float* input, float* out, float* filters,
                                          int32_t offset);

// Copies gains (162 floats, kept) into work (162 floats) and runs the long step.
int32_t se_stft_filter_160_long(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                                float* work);
int32_t se_stft_filter_160_long_avx2(const float* gains, const float* input, float* out, float* filters,
                                     int32_t offset, float* work);

namespace se_stft_detail {
// The filter design both forms share: modifies gains as the step does and
// writes the 160 taps to taps.
void design_filter_160(float* gains, float* taps);
}  // namespace se_stft_detail
