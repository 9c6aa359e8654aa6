#pragma once
// The gate and the frequency upsampler of the residual-echo network's
// decoder. Included by nn_kernels.h; see there for the ring rules and
// threads. One output frame per input frame; each ring is read at its own
// position from its own counter (the `steps` newest frames).
//
// nn_mul_bcast: out[f][c] = in[f][c] · map[f]; out and in frames [F][C],
//   map frames [F] (one channel); rings T - out_off, T - map_off, T - in_off.
// nn_fupsample2: out[2f][c] = out[2f + 1][c] = in[f][c]; input frames
//   [F][C], output frames [2F][C]; rings T - out_off, T - in_off.
// Both forms give the same bits (one product per value, or a copy).
// Degenerate sizes: steps, F or C < 1 write nothing (the output counter is
// still reduced).
#include <cstdint>

void nn_mul_bcast(float* out, const float* map, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                  int32_t out_off, int32_t map_off, int32_t in_off);
void nn_fupsample2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                   int32_t in_off);

void nn_mul_bcast_avx2(float* out, const float* map, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                       int32_t out_off, int32_t map_off, int32_t in_off);
void nn_fupsample2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off);
