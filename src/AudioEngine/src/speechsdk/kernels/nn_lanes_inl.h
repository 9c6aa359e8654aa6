#pragma once
// Bins-in-lanes form of the dense 3-tap convolutions (AVX2 files only): the
// input frame transposed to channel planes (bin f of channel c at plane
// c·ld + f), eight bins a vector, each weight one float of nn_lanes_pack's
// block taken by a broadcast load, so a pass of R outputs by P bin vectors
// issues P + R loads per R·P fused multiply-adds and no lane sum. (Weights
// stored as full vectors took the same loads from a block eight times the
// size, which fell out of the first-level cache.) Each output is the
// broadcast form's chain (the bias, then the terms in (tap, channel) order),
// so the results are its bits.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_lanes.h"

namespace {

// In-lane 4x4 transpose: lane half h of r[q] becomes element q of the four
// inputs' half h (columns of two 4x4 blocks at once). Unpacks and in-lane
// shuffles only: no lane-crossing permute (slow on some cores).
static inline void nn_lanes_t4(__m256 (&r)[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    r[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    r[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    r[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Four floats from s, the first n (1 .. 4) of them read.
static inline __m128 nn_lanes_ld4(const float* s, int32_t n) {
    return n == 4 ? _mm_loadu_ps(s) : _mm_maskload_ps(s, _mm256_castsi256_si128(nn_mask(n)));
}

// The first n (1 .. 4) floats of v to d with plain stores.
static inline void nn_lanes_st4(float* d, __m128 v, int32_t n) {
    if (n == 4) {
        _mm_storeu_ps(d, v);
        return;
    }
    if (n & 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(d), v);
        if (n == 3) _mm_store_ss(d + 2, _mm_movehl_ps(v, v));
        return;
    }
    _mm_store_ss(d, v);
}

// Planes of the rows x[f·xs + c] (f < F, c < C) at xt[c·ld + off + f]; the
// positions from off + F up to off + span (a multiple of 8, at least F) get
// zero. Blocks of eight bins by four channels: rows f and f + 4 in the two
// halves of one vector, then an in-lane 4x4 transpose.
static inline void nn_lanes_planes(float* xt, int64_t ld, int32_t off, const float* x, int64_t xs, int32_t F,
                                   int32_t C, int32_t span) {
    for (int32_t c0 = 0; c0 < C; c0 += 4) {
        const int32_t nc = C - c0 < 4 ? C - c0 : 4;
        float* d = xt + off + static_cast<int64_t>(c0) * ld;
        const float* s = x + c0;
        const __m128 z = _mm_setzero_ps();
        for (int32_t f0 = 0; f0 < span; f0 += 8) {
            __m256 r[4];
            const float* sf = s + static_cast<int64_t>(f0) * xs;
            if (f0 + 8 <= F) {
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                    r[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(nn_lanes_ld4(sf + j * xs, nc)),
                                                nn_lanes_ld4(sf + (j + 4) * xs, nc), 1);
            } else {
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                    r[j] = _mm256_insertf128_ps(
                        _mm256_castps128_ps256(f0 + j < F ? nn_lanes_ld4(sf + j * xs, nc) : z),
                        f0 + j + 4 < F ? nn_lanes_ld4(sf + (j + 4) * xs, nc) : z, 1);
            }
            nn_lanes_t4(r);
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                if (q < nc) _mm256_storeu_ps(d + q * ld + f0, r[q]);
        }
    }
}

// Rows y[(f0 + j)·ys + o] = v[o][j] for o < n (n <= 8) and j < nf (the
// sums of one bin vector, output o in v[o]): in-lane 4x4 transposes of
// outputs in fours, each row's four sums stored from its half.
static inline void nn_lanes_store(float* y, int64_t ys, const __m256* v, int32_t n, int32_t nf) {
    for (int32_t o0 = 0; o0 < n; o0 += 4) {
        const int32_t no = n - o0 < 4 ? n - o0 : 4;
        __m256 r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) r[k] = k < no ? v[o0 + k] : _mm256_setzero_ps();
        nn_lanes_t4(r);
        float* yo = y + o0;
        if (nf == 8) {
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                nn_lanes_st4(yo + q * ys, _mm256_castps256_ps128(r[q]), no);
                nn_lanes_st4(yo + (q + 4) * ys, _mm256_extractf128_ps(r[q], 1), no);
            }
            continue;
        }
        for (int q = 0; q < 4 && q < nf; ++q) nn_lanes_st4(yo + q * ys, _mm256_castps256_ps128(r[q]), no);
        for (int q = 0; q + 4 < nf; ++q) nn_lanes_st4(yo + (q + 4) * ys, _mm256_extractf128_ps(r[q], 1), no);
    }
}

// R outputs (block wb: term i's output r at wb[i·ws + r]) by P bin
// vectors from bin f0: term (k, c) reads xk[k][c·ld + f0 + 8p]; K taps of
// C channels. act maps the sums; rows past F (nf bins in all) not stored.
// Odd (ws = R, the pass's vectors ending at bin nf): bin nf too, with the
// outputs in the lanes (term i's R weights are contiguous), one or two
// multiply-adds a term beside the pass instead of a vector of seven idle
// bins; every output keeps the form's chain (the bias, then the terms).
template <int R, int P, bool Odd = false, class ActFn>
static inline void nn_lanes_pass(float* y, int64_t ys, const float* const* xk, int32_t K, int32_t C, int64_t ld,
                                 int32_t f0, int32_t nf, const float* wb, int32_t ws, const float* b, ActFn act) {
    constexpr int NB = R > 8 ? 2 : 1;  // the odd bin's vectors: outputs 0-7 and R-8 .. R-1
    __m256 acc[R][P], bacc[NB];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
        const __m256 bv = _mm256_broadcast_ss(b + r);
#pragma GCC unroll 2
        for (int p = 0; p < P; ++p) acc[r][p] = bv;
    }
    [[maybe_unused]] const __m256i km = nn_mask(R < 8 ? R : 8);
    if constexpr (Odd) {
        bacc[0] = R < 8 ? _mm256_maskload_ps(b, km) : _mm256_loadu_ps(b);
        if constexpr (NB == 2) bacc[1] = _mm256_loadu_ps(b + R - 8);
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr = xk[k] + f0;
        [[maybe_unused]] const float* xb = xk[k] + nf;
#pragma GCC unroll 2
        for (int32_t c = 0; c < C; ++c, wb += ws) {
            __m256 xv[P];
#pragma GCC unroll 2
            for (int p = 0; p < P; ++p) xv[p] = _mm256_loadu_ps(xr + static_cast<int64_t>(c) * ld + 8 * p);
#pragma GCC unroll 12
            for (int r = 0; r < R; ++r) {
                const __m256 w = _mm256_broadcast_ss(wb + r);
#pragma GCC unroll 2
                for (int p = 0; p < P; ++p) acc[r][p] = _mm256_fmadd_ps(w, xv[p], acc[r][p]);
            }
            if constexpr (Odd) {
                const __m256 xs = _mm256_broadcast_ss(xb + static_cast<int64_t>(c) * ld);
                bacc[0] = _mm256_fmadd_ps(R < 8 ? _mm256_maskload_ps(wb, km) : _mm256_loadu_ps(wb), xs, bacc[0]);
                if constexpr (NB == 2) bacc[1] = _mm256_fmadd_ps(_mm256_loadu_ps(wb + R - 8), xs, bacc[1]);
            }
        }
    }
#pragma GCC unroll 2
    for (int p = 0; p < P; ++p) {
        const int32_t fp = f0 + 8 * p;
        if (fp >= nf) break;
        __m256 v[R];
#pragma GCC unroll 12
        for (int r = 0; r < R; ++r) v[r] = act(acc[r][p]);
        const int32_t rows = nf - fp < 8 ? nf - fp : 8;
        nn_lanes_store(y + fp * ys, ys, v, R < 8 ? R : 8, rows);
        if constexpr (R > 8) nn_lanes_store(y + fp * ys + 8, ys, v + 8, R - 8, rows);
    }
    if constexpr (Odd) {
        float* yb = y + nf * ys;
        if constexpr (NB == 2) _mm256_storeu_ps(yb + R - 8, act(bacc[1]));
        nn_store_lanes(yb, act(bacc[0]), R < 8 ? R : 8);
    }
}

// Every bin f < F and output o < Cout: y[f·ys + o] = act(b[o] + the terms
// (k, c) of wb's block over xk[k][c·ld + f]); the block's layout is
// nn_lanes_pack's (chunks of nn_lanes_chunk outputs).
template <class ActFn>
static inline void nn_lanes_rows(float* y, int64_t ys, int32_t F, const float* const* xk, int32_t K, int32_t C,
                                 int64_t ld, const float* wb, const float* b, int32_t Cout, ActFn act) {
    const int64_t m = static_cast<int64_t>(K) * C;
    for (int32_t o0 = 0; o0 < Cout; o0 += kNnLanesChunk) {
        const int32_t R = Cout - o0 < kNnLanesChunk ? Cout - o0 : kNnLanesChunk;
        const float* w = wb + o0 * m;
        float* yo = y + o0;
        auto run = [&](auto rTag, auto pTag) {
            constexpr int RR = decltype(rTag)::value, PP = decltype(pTag)::value;
            for (int32_t f0 = 0; f0 < F; f0 += 8 * PP)
                nn_lanes_pass<RR, PP>(yo, ys, xk, K, C, ld, f0, F, w, R, b + o0, act);
        };
        switch (R) {
            case 12:
                // Two passes of six outputs by two bin vectors: each weight
                // loaded once for two multiply-adds.
                for (int32_t f0 = 0; f0 < F; f0 += 16) {
                    nn_lanes_pass<6, 2>(yo, ys, xk, K, C, ld, f0, F, w, 12, b + o0, act);
                    nn_lanes_pass<6, 2>(yo + 6, ys, xk, K, C, ld, f0, F, w + 6, 12, b + o0 + 6, act);
                }
                break;
            case 11: run(std::integral_constant<int, 11>{}, std::integral_constant<int, 1>{}); break;
            case 10: run(std::integral_constant<int, 10>{}, std::integral_constant<int, 1>{}); break;
            case 9: run(std::integral_constant<int, 9>{}, std::integral_constant<int, 1>{}); break;
            case 8: run(std::integral_constant<int, 8>{}, std::integral_constant<int, 1>{}); break;
            case 7: run(std::integral_constant<int, 7>{}, std::integral_constant<int, 1>{}); break;
            case 6: run(std::integral_constant<int, 6>{}, std::integral_constant<int, 2>{}); break;
            case 5: run(std::integral_constant<int, 5>{}, std::integral_constant<int, 2>{}); break;
            case 4: run(std::integral_constant<int, 4>{}, std::integral_constant<int, 2>{}); break;
            case 3: run(std::integral_constant<int, 3>{}, std::integral_constant<int, 2>{}); break;
            case 2: run(std::integral_constant<int, 2>{}, std::integral_constant<int, 2>{}); break;
            default: run(std::integral_constant<int, 1>{}, std::integral_constant<int, 2>{}); break;
        }
    }
}

}  // namespace
