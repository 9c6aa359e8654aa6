#pragma once
// Fixed-size FFTs of the speech SDK: the 160- and 320-point real transforms
// and the 80- and 160-point complex transforms they run on.
//
// Spectra hold N/2 + 1 complex bins interleaved (bin k at floats 2k, 2k+1;
// bin 0 is DC, bin N/2 the Nyquist bin). The forward transforms are the
// unnormalised DFT with a negative exponent and write 0 into the imaginary
// parts of bins 0 and N/2; the inverses never read those parts.
//
// Threads:
//   1. Pure functions on caller buffers: any thread, fully reentrant; no
//      allocation, no lock, no state, no failure path.
//   2. One form for every build: the STFT operations' AVX2+FMA twins call
//      these same routines, so transforms are bit-identical across forms.
//      The pair forms (*_x2_avx2, AVX2 processors only) run two 160-point
//      transforms at once, each bit-identical to its single form.
//
//   float x[162];                     // 160 samples; room for the spectrum
//   se_rfft160_forward(x, x);         // x now holds 81 bins
//   se_rfft160_inverse(x, x);         // x[0..159] is the signal again
#include <cstdint>

// In place: the 80-point complex DFT of 80 interleaved complex values
// (negative exponent, unscaled, natural order).
void se_cfft80(float* data);

// samples: 160 floats, destroyed (left holding the 80-point transform of the
// packed samples). spectrum: 162 floats; may be the samples buffer itself
// (which then holds 162 floats). Nothing past float 161 is written.
void se_rfft160_forward(float* samples, float* spectrum);

// The exact inverse (factor 1/160 included). spectrum: 162 floats, only read.
// samples: 160 floats; may be the spectrum buffer, whose floats 160 and 161
// then keep the Nyquist bin.
void se_rfft160_inverse(const float* spectrum, float* samples);

// se_rfft160_forward on two frames: each spectrum may be its own samples
// buffer; the four buffers are otherwise apart.
void se_rfft160_forward_x2_avx2(float* samples0, float* samples1, float* spectrum0, float* spectrum1);

// se_rfft160_inverse on two spectra, each samples buffer may be its own
// spectrum's.
void se_rfft160_inverse_x2_avx2(const float* spectrum0, const float* spectrum1, float* samples0, float* samples1);

// In place: the 160-point complex DFT of 160 interleaved complex values.
void se_cfft160(float* data);

// samples: 320 floats, destroyed; spectrum: 322 floats, may be the samples
// buffer (then 322 floats long).
void se_rfft320_forward(float* samples, float* spectrum);

// The time-reversed inverse: of the spectrum of x it returns
// x[(320 - n) mod 320] (the inverse DFT of the conjugate spectrum). Callers
// that want x itself conjugate the spectrum first. spectrum: 322 floats, only
// read; samples: 320 floats, may be the spectrum buffer (floats 320 and 321
// then keep the Nyquist bin).
void se_rfft320_inverse(const float* spectrum, float* samples);
