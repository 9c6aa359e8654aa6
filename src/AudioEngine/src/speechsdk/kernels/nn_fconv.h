#pragma once
// The learned analysis filterbank and the 5-tap frequency convolutions.
// Included by nn_kernels.h; see there for the ring rules and threads.
//
// nn_signal_conv: Cout filters W[Cout][K] at a hop of S samples over a flat
// sample buffer read from its start ((steps - 1)·S + K samples, no counter):
// out frame s, filter o = sum over k of W[o][k] · in[s·S + k]. Output ring
// (T - K)/S + 1 - out_off frames of Cout floats.
//
// nn_fconv5_relu / nn_fconv5_tanh: per frame, output bin f, channel o =
// b[o] + sum over k < 5, c of W[o][k][c] · x[f + k - 2][c], bins outside
// 0..F-1 zero; ReLU stores +0 for every sum not above 0 (NaN and -0
// included); the tanh form then maps every float of the output frame, extra
// channels included (tanhf in the portable form, the inline approximation
// in the twin). Input ring T - in_off frames of F·Cin, output ring
// T - out_off frames of F·(Cout + extra) with channels Cout.. of each row
// left to another writer.
#include <cstdint>

void nn_signal_conv(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                    int32_t steps, int32_t out_off);
void nn_fconv5_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv5_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);

void nn_signal_conv_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                         int32_t steps, int32_t out_off);
void nn_fconv5_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
void nn_fconv5_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra);
