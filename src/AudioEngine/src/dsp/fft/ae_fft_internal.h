#pragma once
// Internals of the FFT package shared by the portable file and its AVX2+FMA
// twin (ae_fft_avx2.cpp). The twin holds only the vector form of the wide
// radix-4 pass; the pass driver, the first radix-2 pass and the scalar pass
// live in ae_fft.cpp. Helpers defined here have internal linkage so that each
// file keeps its own compilation of them (one of them is built with AVX flags).
//
// Threads: no state; every function runs on the caller's thread and data.
// Ownership: the caller owns every array passed in; nothing is returned.
#include "foundation/CpuFeatures.h"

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

// One radix-4 pass (two fused radix-2 stages) over m points: groups of 4q
// points, twiddle index k = 0 .. q-1, table period M complex points.
typedef void (*PassFn)(int m, int q, float sign, float* a, const float* w, int M);
void cft_pass_portable(int m, int q, float sign, float* a, const float* w, int M);
// Four twiddle indices per instruction: q must be a multiple of 4.
void cft_pass_avx2(int m, int q, float sign, float* a, const float* w, int M);

// Complex stages on m points already in bit-reversed order with the given
// kernel form; sign +1: exp(+2 pi i jk/m). Passes with q < 4 are scalar in
// both forms.
void cft_stages(int m, float sign, float* a, const float* w, int nw, QixAeKernel kernel);

}  // namespace ae_fft_detail
