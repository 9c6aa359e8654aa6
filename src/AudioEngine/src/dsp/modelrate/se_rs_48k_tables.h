#pragma once
// The three-band cosine-modulated filter banks of the 48 kHz kernels (and,
// behind the fractional stages, of 44.1 kHz): a 39-tap bank (36 samples of
// round-trip delay at 48 kHz) and a 159-tap bank (156 samples).
//
// Each bank comes from a symmetric low-pass prototype p of N taps with DC
// gain 1: analysis filter of band b (0: 0-8 kHz, 1: 8-16 kHz, 2: 16-24 kHz)
//   H_b[k] = 2 p[k] cos((2b + 1) (pi/6) (k - (N - 1)/2) - (-1)^b pi/4),
// rounded to float. The cosine's argument is always an odd multiple of
// pi/12, so the banks are built at compile time from the three exact values
// cos 15, 45 and 75 degrees: the symmetries H_2[k] = (-1)^(k+1) H_0[N-1-k],
// H_1[k] = (-1)^(k+1) H_1[N-1-k] and H_0 = H_1 = H_2 at k mod 3 = 1 hold
// exactly for the stored values.
//
// Layout of a bank: six tables of N + 1 floats (the last one a zero pad), in
// the order analysis low, synthesis low, analysis middle, synthesis middle,
// analysis high, synthesis high. Synthesis tables hold the same filters
// time-reversed in polyphase order, S_b[P q + j] = H_b[N - 1 - q - 3 j] for
// q = 0..2, j < P = N / 3; phase q serves the device sample 3 m + (2 - q).
//
// Threads: constant data, any thread.
#include <cstdint>

constexpr int32_t kSeRsBank39Taps = 39;
constexpr int32_t kSeRsBank159Taps = 159;

extern const float (&se_rs_proto39)[kSeRsBank39Taps];
extern const float (&se_rs_proto159)[kSeRsBank159Taps];

extern const float (&se_rs_bank39)[6 * (kSeRsBank39Taps + 1)];
extern const float (&se_rs_bank159)[6 * (kSeRsBank159Taps + 1)];

// Table t (0..5, in the order above) of a bank of N taps.
inline const float* se_rs_bank_table(const float* bank, int32_t taps, int32_t t) { return bank + t * (taps + 1); }
