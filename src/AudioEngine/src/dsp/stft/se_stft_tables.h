#pragma once
// Constant tables of the speech SDK's fixed transforms (160- and 320-point
// real FFTs, their STFT windows). Read-only; any thread.
//
// Every value is the double-precision cosine or sine (or window formula)
// rounded once to single precision, exact at quarter turns. The file that
// defines them is written by gen_se_stft_tables.py in this folder.

// Split twiddles of both real FFTs: entry j (t = 2 pi j / 320) holds
// (A re, A im, B re, B im) with A_j = 0.5 (1 - i e^(-i t)), B_j = 0.5 (1 + i e^(-i t)).
// The 160-point transform uses entry 2k for bin k, the 320-point one entry k.
extern const float se_rfft_split_twiddles[160][4];
// (cos, -sin) of W20^(i q), W20 = e^(-2 pi i / 20): i = 1, q = 1..4; i = 2,
// q = 0..4; i = 3, q = 0..4.
extern const float se_cfft80_twiddles20[14][2];
// (cos, -sin) of W80^(s j): rows s = 1, 2, 3 of j = 0..19.
extern const float se_cfft80_twiddles80[60][2];
// (cos, -sin) of W160^j, j = 0..79.
extern const float se_cfft160_twiddles160[80][2];
// cos(2 pi / 5), cos(4 pi / 5), sin(2 pi / 5), sin(4 pi / 5).
extern const float se_radix5_constants[4];
// Rising halves of the windows; the full window is the half followed by its
// mirror image (wfull[N - 1 - n] = w[n]).
extern const float se_sine_window_160[80];   // sin(pi n / 160)
extern const float se_hann_window_320[160];  // 0.5 - 0.5 cos(2 pi n / 320)
extern const float se_sine_window_320[160];  // sin(pi n / 319)

// The same values laid out for the four-lane passes (internal to this folder).
namespace se_stft_lanes {
extern const float cfft80_tw80[2][20][4];  // [re/im][j][s], s = 0 is W^0
extern const float split_a_re[160];        // se_rfft_split_twiddles[j][0]
extern const float split_a_im[160];
extern const float split_b_re[160];
extern const float split_b_im[160];
extern const float split2_a_re[80];  // entry 2k
extern const float split2_a_im[80];
extern const float split2_b_re[80];
extern const float split2_b_im[80];
extern const float cfft160_tw_re[80];
extern const float cfft160_tw_im[80];
}  // namespace se_stft_lanes
