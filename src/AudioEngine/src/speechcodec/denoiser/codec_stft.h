#pragma once
// The codec's spectral front and back end: the 160-point real FFT, the
// four-frame sine-window analysis at hop 80 and the 160-tap filter synthesis
// with its linear cross-fade. The FFTs are the speech SDK's (dsp/stft/),
// forwarded; analysis and synthesis run the SDK's transforms, filtering and
// step sequence with the codec's own window, the periodic sine window
// sin(pi m / 160), m = 0..159 (the SDK's mirrors about 79.5 instead).
//
// Layouts as dsp/stft/se_rfft.h. Pure functions on caller buffers: any
// thread, no allocation, no checks. The filter pair (320 floats) and its
// offset (0 or 160; any other value counts as 0) belong to the caller.
#include <cstdint>

// In place: 80 interleaved complex values to their unscaled DFT.
void codec_cfft80(float* z);
// work: 160 samples (destroyed); spectrum: 162 floats.
void codec_rfft160_forward(float* work, float* spectrum);
// spectrum: 162 floats; out: 160 floats, may be spectrum.
void codec_rfft160_inverse(const float* spectrum, float* out);
// in: 400 samples; spectra: 4 x 162 floats; work: 160 floats.
void codec_stft_analyze_160_x4(const float* in, float* spectra, float* work);
// spectrum: 162 floats (overwritten); s: samples 1..239 read; out: 80 floats.
// Returns 160 - offset.
int32_t codec_stft_filter_step_160(float* spectrum, const float* s, float* out, float* filters, int32_t offset);
// spectra: 5 x 162 floats, frames 1..4 used and kept; s: samples 1..479
// read; out: 320 floats; work: 162 floats. Returns the final offset.
int32_t codec_stft_filter_160_x4(const float* spectra, const float* s, float* out, float* filters, int32_t offset,
                                 float* work);
// The same on the SDK's AVX2+FMA filtering (fused eight-lane sums, the
// blend fused in double): the same filters, outputs equal to rounding. Only
// where the CPU has AVX2 and FMA.
int32_t codec_stft_filter_160_x4_avx2(const float* spectra, const float* s, float* out, float* filters,
                                      int32_t offset, float* work);
// The filter design both forms share: spectrum (162 floats, overwritten) to
// 160 taps, lag 0 on tap 79.
void codec_stft_design_filter_160(float* spectrum, float* taps);
