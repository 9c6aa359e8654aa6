#pragma once
// 320-point STFT family of the speech SDK (16 kHz, 161 bins 50 Hz apart,
// spectra 322 floats apart):
//   - one Hann-windowed frame per model frame (se_stft_analyze_320);
//   - two sine-windowed frames at hop 160 and their overlap-add synthesis
//     (se_stft_analyze_320_x2, se_stft_synthesize_320_x2);
//   - four Hann-windowed frames at hop 80 and a 320-tap filter synthesis with
//     cross-fade (se_stft_analyze_320_x4, se_stft_filter_320_x4).
// Windows are the 320-point half tables of se_stft_tables.h mirrored; neither
// reaches 1.0. Squared sine windows at hop 160 sum to 1 within 0.005 (the
// sine window's denominator is 319), four Hann windows at hop 80 to 1.986..1.990.
//
// Threads:
//   1. Pure functions on caller buffers: any thread, no allocation, no lock,
//      no failure path. The overlap buffer (160 floats) and the filter pair
//      (640 floats: filters at 0 and 320) with its offset (0 or 320) are the
//      caller's, zero at start; one call at a time per buffer.
//   2. Twins (*_avx2), same arguments: analyses bit-identical; the synthesis
//      output and the filter outputs may differ in the last bit (fused
//      multiply-adds), the overlap, the filters and the offsets are identical.
//      Call them only where AVX2 and FMA exist.
//
//   float spectra[644], work[322], out[320], overlap[160] = {};
//   se_stft_analyze_320_x2(input480, spectra, work);
//   se_stft_synthesize_320_x2(spectra, out, overlap);   // out lags by 160
#include <cstdint>

// input: 320 floats; spectrum: 322; work: 322 (may be the spectrum buffer).
void se_stft_analyze_320(const float* input, float* spectrum, float* work);
void se_stft_analyze_320_avx2(const float* input, float* spectrum, float* work);

// input: 480 floats, frame f = input[160 f .. 160 f + 319], sine window;
// spectra: 644 floats; work: 322 floats apart from both.
void se_stft_analyze_320_x2(const float* input, float* spectra, float* work);
void se_stft_analyze_320_x2_avx2(const float* input, float* spectra, float* work);

// input: 560 floats, frame f = input[80 f .. 80 f + 319], Hann window;
// spectra: 1288 floats; work: 322 floats apart from both.
void se_stft_analyze_320_x4(const float* input, float* spectra, float* work);
void se_stft_analyze_320_x4_avx2(const float* input, float* spectra, float* work);

// spectra: 644 floats, destroyed (left conjugated and inverse-transformed);
// out: 320 floats, 160 samples behind the analysis input; overlap: 160 floats.
void se_stft_synthesize_320_x2(float* spectra, float* out, float* overlap);
void se_stft_synthesize_320_x2_avx2(float* spectra, float* out, float* overlap);

// gains: 322 floats (161 bins), destroyed: left holding the inverse's output
// (0..319), the doubled Nyquist gain (320) and 0 (321). Designs a 320-tap
// filter centred on tap 160 (Hann window) into filters + (320 - offset) and
// writes 80 outputs cross-faded from the filter at filters + offset; output n
// reads input[n + 1 .. n + 320] (input: 400 floats) and corresponds to input
// sample n + 161. Returns 320 - offset (an offset other than 320 counts as 0).
int32_t se_stft_filter_step_320(float* gains, const float* input, float* out, float* filters, int32_t offset);

// Four steps, step f on gain spectrum f (gains: 1288 floats, kept), input +
// 80 f (input: 640 floats) into out + 80 f (out: 320 floats); work: 322
// floats. Returns the last offset, which equals the one passed in.
int32_t se_stft_filter_320_x4(const float* gains, const float* input, float* out, float* filters, int32_t offset,
                              float* work);
int32_t se_stft_filter_320_x4_avx2(const float* gains, const float* input, float* out, float* filters,
                                   int32_t offset, float* work);

namespace se_stft_detail {
// The design both forms share: modifies gains as the step does, writes 320 taps.
void design_filter_320(float* gains, float* taps);
}  // namespace se_stft_detail
