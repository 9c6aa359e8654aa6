#pragma once
// Streaming layer kernels of the speech SDK's networks: the ring tensor they
// read and write, its two position rules, and (through the family headers at
// the end) every kernel in its portable form and its AVX2+FMA twin `*_avx2`.
//
// Ring tensor. A ring of L frames of n floats is a float array of L·n floats
// followed by one slot holding the signed 32-bit write counter c (its own bit
// pattern, not a float). Every tensor has a nominal length N; the ring keeps
// its newest L = N - off frames and nominal frame i (off <= i < N) lives in
// slot (c - off + i) mod L. A writer of `steps` frames reduces the counter and
// stores it back advanced (steps <= c <= L - 1 + steps); all-zero bytes are
// an empty ring. A tensor with L <= steps is a plain buffer: the frames of the
// current call from frame 0, its counter slot never read nor written (a reader
// with a longer view then finds the 0 of the zeroed state buffer there).
//
// Calling convention: out, in(, in2), W, T, geometry, bias, steps, out_off,
// in_off, trailing arguments. T is the nominal length of the (first) input.
// A kernel reduces its output counter first (also when steps is 0), then
// finds its input start slots, then computes.
//
// Threads:
//   1. Kernels are plain reentrant functions: they allocate nothing, take no
//      lock, keep no state and check nothing; a model's forward pass calls
//      them on its owner's audio thread, one after another.
//   2. Which form runs is fixed when a model binds, from se_use_avx2(); a
//      `*_avx2` kernel may only run where the CPU has AVX2 and FMA.
//
// Ownership: the caller owns every buffer; weights and biases are read only;
// `scratch` contents mean nothing between calls.
//
//   int32_t p = nn_ring_write_pos(out, L_out, F * Cout, steps);
//   int32_t q = nn_ring_read_pos(in, L_in, F * Cin, in_off, first, steps);
#include <cstdint>

// A ring is addressed by a pointer to its first float.
typedef float nn_ring;

// First output slot of a call writing `steps` frames of n floats. L > steps:
// p = c mod L, stores p + steps, returns p. Otherwise 0, counter untouched.
int32_t nn_ring_write_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps);

// First input slot for nominal frame `first`. L > steps: (c - off + first)
// mod L. Otherwise 0 (the counter is not read).
int32_t nn_ring_read_pos(const nn_ring* ring, int32_t L, int32_t n, int32_t off, int32_t first, int32_t steps);

// First slot for a second writer of the same frames in the same call (the
// kernel filling another channel slice of a wide frame). L > steps:
// p = (L - steps + c) mod L, stores p + steps (the first writer's counter
// stays as it was), returns p. Otherwise 0, counter untouched.
int32_t nn_ring_rewrite_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps);

// The write counter of a ring of L frames of n floats (also for tests and
// for forward passes that write a ring themselves).
int32_t nn_ring_counter(const nn_ring* ring, int32_t L, int32_t n);
void nn_ring_set_counter(nn_ring* ring, int32_t L, int32_t n, int32_t c);

// Lane masks of the AVX2 twins: row r (1..7) enables lanes 0..r-1, row 0 all
// eight; a row of m floats takes row m mod 8 for its last vector.
alignas(32) extern const int32_t nn_avx2_tail_mask[8][8];

// Prepacked weights of the twins' broadcast forms, built once per weight
// table off the audio thread (portable code, so a table can be prepared on
// any machine): wt[i·ld + o] = w[o·ws + i] for i < m, o < Cout, ld = Cout
// rounded up to 8, lanes Cout .. ld - 1 zero; the layout the twins' per-call
// transpose makes.
constexpr int32_t nn_packed_ld(int32_t Cout) { return (Cout + 7) & ~7; }
// The U-Nets' narrow bands (1 to 15 bins) with 16 outputs or more: the 3-tap
// convolutions run the broadcast form there on a prepacked block of up to
// 32768 floats, where an output's one chain is at most 192 terms (Cin <= 64:
// longer single chains can leave the twin tolerance).
constexpr bool nn_narrow_band_bcast(int32_t F, int32_t Cin, int32_t Cout) {
    return F >= 1 && F < 16 && Cout >= 16 && Cin <= 64 && 3 * static_cast<int64_t>(Cin) * nn_packed_ld(Cout) <= 32768;
}
void nn_bcast_prepack(float* wt, const float* w, int64_t ws, int32_t m, int32_t Cout);
// The split-chain broadcast form's layout for calls over F bins: output
// chunks of nn_split_chunk(F, Cout - o0) lanes from o0 = 0 (over 12 bins or
// fewer one pass over all bins, so each weight is read once: 16 then 8
// lanes up to 6 bins, 8 lanes from 7; else 24, 16 or 8), each chunk's m
// rows contiguous, so a chunk streams as one run: the
// chunk at o0 starts at wt + m·o0, row i holds outputs o0 .. o0 + width - 1
// (lanes past Cout zero); m·nn_packed_ld(Cout) floats in all.
constexpr int32_t nn_split_chunk(int32_t F, int32_t rest) {
    return F <= 6 ? (rest > 8 ? 16 : 8) : F <= 12 ? 8 : rest > 16 ? 24 : rest > 8 ? 16 : 8;
}
void nn_split_prepack(float* wt, const float* w, int64_t ws, int32_t m, int32_t Cout, int32_t F);

#include "speechsdk/kernels/nn_activation.h"
#include "speechsdk/kernels/nn_elementwise.h"
#include "speechsdk/kernels/nn_conv2d.h"
#include "speechsdk/kernels/nn_fconv.h"
#include "speechsdk/kernels/nn_tconv.h"
#include "speechsdk/kernels/nn_tconv_dw.h"
#include "speechsdk/kernels/nn_conv1d.h"
#include "speechsdk/kernels/nn_bcast.h"
#include "speechsdk/kernels/nn_fconv3_nlp.h"
#include "speechsdk/kernels/nn_tconv3_bias.h"
#include "speechsdk/kernels/nn_gfconv.h"
#include "speechsdk/kernels/nn_pool.h"
#include "speechsdk/kernels/nn_unet_fconv.h"
#include "speechsdk/kernels/nn_unet_up.h"
