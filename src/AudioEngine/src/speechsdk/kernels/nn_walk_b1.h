#pragma once
// Internal to this folder: the position bookkeeping that both forms of the
// 1-D and 3-tap time convolutions share. Out-of-line functions only
// (defined in nn_walk_b1.cpp, a portable object), so nothing here is ever
// compiled with AVX2 flags.
#include <cstdint>

#include "speechsdk/kernels/nn_walk.h"

// A 1-D convolution of K taps, stride S, dilation D: output ring N_out -
// out_off frames of n_out floats (N_out = (T - (K - 1)·D - 1) / S + 1), input
// ring T - in_off frames of n_in read from nominal frame (N_out - steps)·S.
nn_walk nn_conv1d_walk(float* out, int32_t n_out, const float* in, int32_t n_in, int32_t T, int32_t K, int32_t S,
                       int32_t D, int32_t steps, int32_t out_off, int32_t in_off);
// The window start one output frame on: S input frames, wrapping once.
void nn_conv1d_next(nn_walk* w, int32_t S);

// A 3-tap time convolution of dilation D: output ring T - 2·D - out_off
// frames of F·(Cout + extra), input ring T - in_off frames of F·Cin.
nn_walk nn_tconv3_walk(float* out, const float* in, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
                       int32_t extra, int32_t steps, int32_t out_off, int32_t in_off);
// The three tap frames (n_in floats each) of the window at slot w.pi.
void nn_tap_frames3(const float* x[3], const float* in, const nn_walk& w, int64_t n_in, int32_t D);
