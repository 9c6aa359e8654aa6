#pragma once
// Fixed-size transforms of the watermark: a 480-point real FFT and its exact
// inverse on a 240-point complex FFT, and the orthonormal Hann analysis and
// overlap-add synthesis that the embedder and the chip signal share, so both
// spectra line up bin for bin (bin k = k x 100 Hz at 48 kHz, 241 bins).
//
// Threads: any; every function is stateless on caller buffers and read-only
// tables, allocates nothing and cannot fail (real-time safe).
// Ownership: the caller owns every buffer.
//
//   wm::Complex spectrum[wm::kBins];
//   float work[wm::kWorkFloats];
//   wm::Analysis480(frame, spectrum, work);      // frame: 480 samples
//   wm::Synthesis480(spectrum, out, work);       // adds w[n] * frame[n] into out
namespace wm {

struct Complex {
    float re;
    float im;
};

constexpr int kFftSize = 480;
constexpr int kBins = 241;          // 0..240, bin 240 = 24 kHz
constexpr int kWorkFloats = 482;

// In place: z[k] = sum_n z[n] e^(-2 pi i k n / 240), unscaled, natural order.
void Cfft240(float* data);
// data: 482 floats, on entry 480 real samples (destroyed). spectrum may alias
// data. X[k] = sum_n x[n] e^(-2 pi i k n / 480); Im of bins 0 and 240 is 0.
void Fft480(float* data, Complex* spectrum);
// Inverse with the factor 1/480; the imaginary parts of bins 0 and 240 are
// ignored. out: 482 floats, the samples in out[0..479].
void Ifft480(const Complex* spectrum, float* out);
// Hann-windowed forward transform scaled by 1/sqrt(480).
void Analysis480(const float* in, Complex* spectrum, float* work);
// Inverse transform scaled by sqrt(480), added into out[0..479]; no window.
void Synthesis480(const Complex* spectrum, float* out, float* work);

// Symmetric Hann window w[n] = 0.5 - 0.5 cos(2 pi n / 479), n = 0..479.
float HannWindow(int n);

}  // namespace wm
