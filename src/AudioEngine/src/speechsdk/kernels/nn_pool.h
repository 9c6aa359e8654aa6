#pragma once
// Pooling, ring read-out, pointwise output and mask smoothing of the
// spectral U-Nets. Included by nn_kernels.h; see there for the ring rules
// and threads.
//
// nn_maxpool_f2: per frame, (F + 1) / 2 output rows of C: odd F keeps input
// row 0 and pools rows (2j - 1, 2j); even F pools (2j, 2j + 1). Input ring
// T - in_off frames of F·(C + extra) (channels C.. skipped), read from
// nominal frame T - steps; output ring T - out_off frames of ((F + 1) / 2)·C.
// nn_maxpool_tf2: the same over two input frames at once: output ring
// T / 2 - out_off frames; the newest 2·steps input frames are read
// (start (L_in - 2·steps + c) mod L_in when L_in > steps, else frame 0),
// paired in age order. A ring input of 2·steps frames whose producer keeps
// no counter must hold 0 in its counter slot (the zeroed state buffer).
// Both forms give bit-identical maxima.
//
// nn_pwconv_linear: out[f][o] = b[o] + sum over i < Cin of W[o·Cin + i] ·
// in[f][i]; rings T - out_off / T - in_off frames of F·Cout / F·Cin.
//
// nn_ring_read: the whole ring of T frames of F·C, oldest first (from slot
// c mod T when T > steps, else frame 0), to the flat array [F][T][C];
// bit-identical in both forms.
//
// nn_conv2d_flat: a valid correlation of flat arrays; only the shape the
// networks use is supported (cols = 1, KH = 4, KW = 1: a per-bin 4-tap
// filter across rows, tap 0 on the oldest row): out[r][n] = sum over k < 4
// of W[4n + k] · in[r + k][n] for r <= rows - 4; no output when rows < 4.
#include <cstdint>

void nn_maxpool_f2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                   int32_t in_off, int32_t extra);
void nn_maxpool_tf2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t extra);
void nn_pwconv_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_ring_read(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps);
void nn_conv2d_flat(float* out, const float* in, const float* W, int32_t rows, int32_t cols, int32_t N, int32_t KH,
                    int32_t KW);

void nn_maxpool_f2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off, int32_t extra);
void nn_maxpool_tf2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                         int32_t out_off, int32_t in_off, int32_t extra);
void nn_pwconv_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
void nn_ring_read_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps);
void nn_conv2d_flat_avx2(float* out, const float* in, const float* W, int32_t rows, int32_t cols, int32_t N,
                         int32_t KH, int32_t KW);
