#pragma once
// Internal to this folder: the position bookkeeping that both forms of every
// kernel share. Plain data and out-of-line functions only (defined in
// nn_ring.cpp, a portable object), so nothing here is ever compiled with
// AVX2 flags.
#include <cstdint>

#include "speechsdk/kernels/nn_kernels.h"

// Output and input slots of a call that writes one output frame per step.
struct nn_walk {
    int32_t po, pi, L_out, L_in;
};

// The output slot first (nn_ring_write_pos), then the input slot of nominal
// frame `first` (nn_ring_read_pos).
nn_walk nn_walk_begin(float* out, int32_t L_out, int32_t n_out, const float* in, int32_t L_in, int32_t n_in,
                      int32_t in_off, int32_t first, int32_t steps);
// A causal time convolution of K taps and dilation D: output ring
// T - (K - 1)·D - out_off frames of F·Cout, input ring T - in_off frames of
// F·Cin read from nominal frame N_out - steps.
nn_walk nn_tconv_walk(float* out, const float* in, int32_t T, int32_t F, int32_t Cin, int32_t K, int32_t D,
                      int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off);
// Both slots one frame on, each wrapping at its ring's end.
void nn_walk_next(nn_walk* w);

// Tap slots of a window starting at slot p: p, p + D, ... each reduced once
// at L.
void nn_tap_slots(int32_t* w, int32_t p, int32_t K, int32_t D, int32_t L);

// Zeros `steps` frames of n floats from slot p on, wrapping at L.
void nn_zero_frames(float* out, int32_t p, int32_t L, int64_t n, int32_t steps);
