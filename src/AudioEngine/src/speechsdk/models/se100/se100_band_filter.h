#pragma once
// The 100-size denoiser's fixed band-limiting filter (a constant of the
// model, not a weight): a 40-tap symmetric low-pass h that sums to 1, and its
// 320-point transform, which the frame step multiplies into bins 0..80 of
// each analysis spectrum. c[k] = |H[k]| e^(-j 2 pi 19.5 k / 320): a delay of
// 19.5 samples times a gain within 0.4 % of 1 up to 2.8 kHz, 0.5 at 3.6 kHz
// and 0.084 at 4 kHz. Written by gen_se100_band_filter.py.
//
// Threads: constant data.

// h[0..19]; h[39 - n] = h[n].
extern const float kSe100BandTaps[20];
// c[0..161] as (real, imaginary) pairs; entries 160 and 161 are 0.
extern const float nb_band_filter[324];
