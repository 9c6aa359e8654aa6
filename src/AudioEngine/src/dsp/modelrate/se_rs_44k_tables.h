#pragma once
// The two polyphase tables of the 44.1 kHz stages (44100 : 48000 = 147 : 160),
// 33 taps a row, row r serving output r of a period:
//   se_rs_poly_44k_48k: 160 rows, 44.1 -> 48 kHz; row r interpolates the
//     44.1 kHz window at 16 + f_r, f_r = frac(147 r / 160 + 1/2) - 1/2.
//   se_rs_poly_48k_44k: 147 rows, 48 -> 44.1 kHz; f_r = frac(160 r / 147 +
//     1/2) - 1/2, the low-pass cut at 22.05 kHz so the conversion down does
//     not fold.
// Both are phases of a Chebyshev-windowed sinc; the frozen values come from
// tools/modelrate_tables/gen_44k_tables.py (its docstring gives the design).
//
// Threads: constant data, any thread.
constexpr int kSeRsPolyTaps = 33;
constexpr int kSeRsPoly44kRows = 160;
constexpr int kSeRsPoly48kRows = 147;

extern const float se_rs_poly_44k_48k[kSeRsPoly44kRows][kSeRsPolyTaps];
extern const float se_rs_poly_48k_44k[kSeRsPoly48kRows][kSeRsPolyTaps];
