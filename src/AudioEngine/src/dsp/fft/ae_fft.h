#pragma once
// Single-precision FFT package: complex and real DFTs and the cosine and sine
// transforms of power-of-two lengths, in place.
//
// The caller owns two work areas that persist between calls and may be shared
// by every call of the same or a smaller length:
//   ip: int array; ip[0] = size of the cos/sin table, ip[1] = size of the
//       cosine table, ip[2..] scratch. Set ip[0] = 0 (or zero it all) before
//       the first call; the tables are then built on demand.
//   w:  float array; w[0 .. ip[0]) cos/sin table, w[ip[0] .. ip[0]+ip[1])
//       cosine table.
//
// Sizes for data length n (n a power of two, at least 2):
//   ae_cdft_f            w: n/4     ip: 2 + sqrt(n/2)
//   ae_rdft_f            w: n/2     ip: 2 + sqrt(n/2)
//   ae_ddct_f, ae_ddst_f w: 5n/4    ip: 2 + sqrt(n/2)
//   ae_dfct_f, ae_dfst_f w: 5n/8    ip: 2 + sqrt(n/4)   t: n/2 + 1 floats
//
// When one pair of work areas serves several lengths or kinds, w must hold
// the largest cos/sin part plus the largest cosine part that any of the calls
// builds (the cosine part sits behind the cos/sin part).
//
// NOTHING IS CHECKED: lengths that are not powers of two or work areas below
// these sizes give meaningless results or write out of bounds. These are
// kernels for trusted internal callers.
//
// Threads:
//   1. The functions keep no state of their own: any thread may call them, at
//      the same time, on different data and work areas.
//   2. A pair of work areas belongs to one thread at a time: every call
//      writes ip's scratch part, the first call of a length the tables.
//   3. Real-time: no allocation, no lock, no trace line. The first call of a
//      length builds its tables (cos/sin of n/4 values); later calls only
//      read them.
//   4. The complex passes run in the AVX2+FMA form or the portable one as
//      QixAeChooseKernel (foundation/CpuFeatures.h) answers at each call; the
//      two forms agree to float rounding, not bit for bit.
//
// Ownership: the caller owns a, ip, w and t; nothing is returned.
//
//   std::vector<int> ip(2 + 23, 0);       // n = 1024: 2 + sqrt(512)
//   std::vector<float> w(1024 / 2);
//   ae_rdft_f(1024, 1, x, ip.data(), w.data());    // forward, packed
//   ae_rdft_f(1024, -1, x, ip.data(), w.data());   // inverse; x * 2/n restores
#include "foundation/QixAeExport.h"

extern "C" {

// m = n/2 complex points, a[2j] + i a[2j+1]. isgn >= 0: X[k] = sum x[j]
// exp(+2 pi i jk/m); isgn < 0: exp(-2 pi i jk/m). No scaling.
QIXAE_API void ae_cdft_f(int n, int isgn, float* a, int* ip, float* w);

// isgn >= 0: a[2k] = R[k] = sum a[j] cos(2 pi jk/n), a[2k+1] = I[k] = sum
// a[j] sin(2 pi jk/n) for 0 < k < n/2, a[0] = R[0], a[1] = R[n/2].
// isgn < 0: the inverse of that packing; times 2/n it restores the input.
QIXAE_API void ae_rdft_f(int n, int isgn, float* a, int* ip, float* w);

// isgn < 0: C[k] = sum a[j] cos(pi (j + 1/2) k / n);
// isgn >= 0: C[k] = sum a[j] cos(pi j (k + 1/2) / n).
QIXAE_API void ae_ddct_f(int n, int isgn, float* a, int* ip, float* w);

// isgn < 0: S[k] = sum a[j] sin(pi (j + 1/2) k / n), 0 < k <= n, with
// a[k] = S[k] (0 < k < n) and a[0] = S[n];
// isgn >= 0: S[k] = sum_{j=1..n} A[j] sin(pi j (k + 1/2) / n), A[j] = a[j]
// for 0 < j < n and A[n] = a[0].
QIXAE_API void ae_ddst_f(int n, int isgn, float* a, int* ip, float* w);

// C[k] = sum_{j=0..n} a[j] cos(pi jk/n), 0 <= k <= n, in a[0..n].
QIXAE_API void ae_dfct_f(int n, float* a, float* t, int* ip, float* w);

// S[k] = sum_{j=1..n-1} a[j] sin(pi jk/n), 0 < k < n, in a[1..n-1]
// (a[0] is used as work space).
QIXAE_API void ae_dfst_f(int n, float* a, float* t, int* ip, float* w);

// Bit-reversal permutation of the n/2 interleaved complex values of a, in
// place. ip is scratch: ip[0] = 0, then with l = n, m = 1, while 8m < l:
// l /= 2, ip[m + j] = ip[j] + l for j < m, m *= 2. Uses ip[0 .. m).
void ae_bit_reverse(int n, int* ip, float* a);

}  // extern "C"
