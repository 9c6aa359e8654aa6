/*
 * Tracks positions in ring buffers that keep an int32 write counter in the float slot after their
 * L frames, and repacks weights for broadcast kernels. nn_walk_begin claims the output slots,
 * moving the counter of a ring longer than `steps` before any frame is computed, so its caller
 * must then fill all `steps` frames. Reading leaves the input counter alone and relies on the
 * input's writer having run first. nn_walk_next then moves both slots on by one frame.
 */
#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"

// Row r enables the first r lanes, but row 0 enables all eight, so a count modulo 8 picks the mask
// of the last vector: 13 gives row 5, 16 gives row 0.
alignas(32) const int32_t nn_avx2_tail_mask[8][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, 0, 0},   {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},
};

namespace {
// v % L for L > 0; counters usually lie below 2·L, so that skips the divide.
inline int32_t nn_mod_small(int32_t v, int32_t L) {
    if (v >= 0 && v < L) return v;
    if (v >= L && v - L < L) return v - L;
    return v % L;
}
}  // namespace

int32_t nn_ring_counter(const nn_ring* ring, int32_t L, int32_t n) {
    int32_t c;
    std::memcpy(&c, ring + static_cast<int64_t>(L) * n, sizeof c);
    return c;
}

void nn_ring_set_counter(nn_ring* ring, int32_t L, int32_t n, int32_t c) {
    std::memcpy(ring + static_cast<int64_t>(L) * n, &c, sizeof c);
}

int32_t nn_ring_write_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps) {
    if (L <= steps) return 0;
    const int32_t c = nn_ring_counter(ring, L, n);
    assert(c >= 0);  // writers keep it in steps .. L - 1 + steps
    const int32_t p = nn_mod_small(c, L);
    // Stored unreduced, yet below 2·L because steps < L. With L = 5, steps = 2 and counter 4, the
    // frames go to slots 4 and 0, the counter becomes 6 and the next call starts at slot 1.
    nn_ring_set_counter(ring, L, n, p + steps);
    return p;
}

int32_t nn_ring_read_pos(const nn_ring* ring, int32_t L, int32_t n, int32_t off, int32_t first, int32_t steps) {
    if (L <= steps) return 0;
    const int32_t p = nn_mod_small(nn_ring_counter(ring, L, n) - off + first, L);
    assert(p >= 0);
    return p;
}

int32_t nn_ring_rewrite_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps) {
    if (L <= steps) return 0;
    // Returns to the start of the last write without advancing the ring: L = 5, steps = 2 and
    // counter 6 give slot 4 and counter 6 again. Adding L - steps keeps the dividend non-negative
    // even for a counter below steps.
    const int32_t p = (L - steps + nn_ring_counter(ring, L, n)) % L;
    assert(p >= 0);
    nn_ring_set_counter(ring, L, n, p + steps);
    return p;
}

nn_walk nn_walk_begin(float* out, int32_t L_out, int32_t n_out, const float* in, int32_t L_in, int32_t n_in,
                      int32_t in_off, int32_t first, int32_t steps) {
    nn_walk w;
    w.L_out = L_out;
    w.L_in = L_in;
    w.po = nn_ring_write_pos(out, L_out, n_out, steps);
    w.pi = nn_ring_read_pos(in, L_in, n_in, in_off, first, steps);
    return w;
}

nn_walk nn_tconv_walk(float* out, const float* in, int32_t T, int32_t F, int32_t Cin, int32_t K, int32_t D,
                      int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    // With T = 10, K = 3, D = 2 and steps = 1, N_out is 6 and the first window starts at nominal
    // frame 5, so its taps are 5, 7 and 9, ending on the newest frame.
    const int32_t N_out = T - (K - 1) * D;
    return nn_walk_begin(out, N_out - out_off, F * Cout, in, T - in_off, F * Cin, in_off, N_out - steps, steps);
}

void nn_walk_next(nn_walk* w) {
    if (++w->po >= w->L_out) w->po = 0;
    if (++w->pi >= w->L_in) w->pi = 0;
}

void nn_tap_slots(int32_t* w, int32_t p, int32_t K, int32_t D, int32_t L) {
    for (int32_t k = 0; k < K; ++k) {
        // Needs p in 0 .. L - 1 and D <= L, since one subtraction must undo the wrap: p = 6, D =
        // 3, L = 8 gives 6, 1, 4.
        w[k] = p;
        p += D;
        if (p >= L) p -= L;
    }
}

void nn_zero_frames(float* out, int32_t p, int32_t L, int64_t n, int32_t steps) {
    for (int32_t s = 0; s < steps; ++s) {
        std::memset(out + p * n, 0, sizeof(float) * static_cast<size_t>(n));
        if (++p >= L) p = 0;
    }
}

void nn_split_prepack(float* wt, const float* w, int64_t ws, int32_t m, int32_t Cout, int32_t F) {
    for (int32_t o0 = 0; o0 < Cout;) {
        const int32_t width = nn_split_chunk(F, Cout - o0), nc = Cout - o0 < width ? Cout - o0 : width;
        // The block starts at m·o0, so every block but the last must pack without padding, or the
        // next one would overwrite its end.
        nn_bcast_prepack(wt + static_cast<int64_t>(m) * o0, w + o0 * ws, ws, m, nc);
        o0 += width;
    }
}

void nn_bcast_prepack(float* wt, const float* w, int64_t ws, int32_t m, int32_t Cout) {
    const int32_t ld = nn_packed_ld(Cout);
    for (int32_t i = 0; i < m; ++i) {
        float* r = wt + static_cast<int64_t>(i) * ld;
        for (int32_t o = 0; o < Cout; ++o) r[o] = w[static_cast<int64_t>(o) * ws + i];
        for (int32_t o = Cout; o < ld; ++o) r[o] = 0.0f;
    }
}
