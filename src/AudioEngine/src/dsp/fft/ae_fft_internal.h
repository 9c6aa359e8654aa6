#pragma once
// Internals of the FFT package shared by the portable file and its AVX2+FMA
// twin (ae_fft_avx2.cpp). The twin holds the vector form of the complex stages
// and of the real transform's split; the tables, the bit reversal and the
// portable passes live in ae_fft.cpp. Helpers defined here have internal
// linkage so that each file keeps its own compilation of them (one of them is
// built with AVX flags).
//
// Threads: no state; every function runs on the caller's thread and data.
// Ownership: the caller owns every array passed in; nothing is returned.
#include "foundation/CpuFeatures.h"

#include <cstdint>

namespace ae_fft_detail {

// Twiddle exp(sign 2 pi i t / M) for 0 <= t < M/2 from the first-quadrant
// table (M = 2 nw complex points per period).
static inline void twiddle(const float* w, int M, int t, float sign, float* wr, float* wi) {
    const int q = M >> 2;
    if (t == 0) {
        *wr = 1.f;
        *wi = 0.f;
    } else if (t < q) {
        *wr = w[2 * t];
        *wi = sign * w[2 * t + 1];
    } else {
        const int u = t - q;
        *wr = u == 0 ? 0.f : -w[2 * u + 1];
        *wi = sign * (u == 0 ? 1.f : w[2 * u]);
    }
}

// The real transforms' split of one conjugate-symmetric pair k, j = N - k
// with cos ck and sin sk (forward and inverse).
static inline void split_pair_forward(float* a, int k, int j, float ck, float sk) {
    const float xr = a[2 * k], xi = a[2 * k + 1];
    const float yr = a[2 * j], yi = a[2 * j + 1];
    const float sr = 0.5f * (xr + yr), hi = 0.5f * (xi - yi);
    const float dr = xr - yr, di = xi + yi;
    const float p = ck * di + sk * dr;
    const float q = sk * di - ck * dr;
    a[2 * k] = sr + p;
    a[2 * k + 1] = hi + q;
    a[2 * j] = sr - p;
    a[2 * j + 1] = q - hi;
}

static inline void split_pair_inverse(float* a, int k, int j, float ck, float sk) {
    const float xr = a[2 * k], xi = a[2 * k + 1];
    const float yr = a[2 * j], yi = a[2 * j + 1];
    const float sr = 0.5f * (xr + yr), hi = 0.5f * (xi - yi);
    const float dr = xr - yr, di = xi + yi;
    const float p = sk * dr - ck * di;
    const float q = sk * di + ck * dr;
    a[2 * k] = sr + p;
    a[2 * k + 1] = hi + q;
    a[2 * j] = sr - p;
    a[2 * j + 1] = q - hi;
}

// One radix-4 pass (two fused radix-2 stages) over m points: groups of 4q
// points, twiddle index k = 0 .. q-1, table period M complex points.
void cft_pass_portable(int m, int q, float sign, float* a, const float* w, int M);

// Complex stages on m points already in bit-reversed order with the given
// kernel form; sign +1: exp(+2 pi i jk/m).
void cft_stages(int m, float sign, float* a, const float* w, int nw, QixAeKernel kernel);
// The AVX2+FMA form of all stages: the radix-2 pass and the passes with q = 1
// and 2 in registers, the wider ones on the pass's twiddles from
// cached_twiddles (gathered from w where no cache holds them).
void cft_stages_avx2(int m, float sign, float* a, const float* w, int nw);

// The twiddles of pass L (q = L/4 >= 4) for a table of period M, sign +1:
// q values W_L^k, then q values W_L^2k, interleaved (re, im), equal to what
// twiddle() reads from the table makewt builds for nw = M/2. Built once when
// the library loads, for M up to 2^kTwiddleCacheMaxLog; null outside that or
// before.
constexpr int kTwiddleCacheMaxLog = 12;
const float* cached_twiddles(int M, int L);
// The index pairs (i < j, `words` entries in all) that the bit reversal of
// 2^bits complex points swaps, built with the twiddle cache; null outside it.
const uint16_t* bit_reverse_pairs(int bits, int* words);

// The bit reversal of 2^bits complex points in place, the AVX2 form: blocks
// of 4 x 4 points whose two lowest and two highest index bits trade places in
// registers, the middle bits reversed through bit_reverse_pairs. A pure
// permutation, so equal to the portable one bit for bit. False (nothing
// moved) where it does not serve: bits < 4 or no pair table for the middle.
bool bit_reverse_avx2(int bits, float* a);

// The real transform's split of the conjugate-symmetric pairs k, N-k
// (1 <= k < N/2, N = n/2) with a cosine table of exactly n/4 entries (c[k]
// and c[nc - k] as rdft_forward reads them); the AVX2+FMA form.
void rdft_split_forward_avx2(int n, float* a, const float* c);
void rdft_split_inverse_avx2(int n, float* a, const float* c);

}  // namespace ae_fft_detail
