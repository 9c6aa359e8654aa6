#pragma once
// Vector helpers of the AVX2+FMA twins. Include ONLY from *_avx2.cpp files:
// everything here is internal (static inline in an anonymous namespace), so
// no AVX2 code can be picked for a portable object at link time.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "speechsdk/kernels/nn_kernels.h"

namespace {

// Lane mask for the last r = m mod 8 elements of a row (row 0: all lanes).
static inline __m256i nn_mask(int32_t r) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(nn_avx2_tail_mask[r & 7]));
}

// Stores the first n (1 .. 8) lanes of v with plain stores (masked stores
// are slow on some cores).
static inline void nn_store_lanes(float* d, __m256 v, int32_t n) {
    if (n == 8) {
        _mm256_storeu_ps(d, v);
        return;
    }
    __m128 h = _mm256_castps256_ps128(v);
    if (n >= 4) {
        _mm_storeu_ps(d, h);
        d += 4;
        n -= 4;
        h = _mm256_extractf128_ps(v, 1);
    }
    if (n >= 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(d), h);
        d += 2;
        n -= 2;
        h = _mm_movehl_ps(h, h);
    }
    if (n == 1) _mm_store_ss(d, h);
}

// A zero row for windows that reach past the frame's edge (zero inputs add
// only zero products).
constexpr int32_t nn_zero_row_len = 512;
alignas(32) static const float nn_zero_row[nn_zero_row_len] = {};

// Lane sum in the fixed order ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)).
static inline float nn_hsum(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 h = _mm_hadd_ps(s, s);  // (v0 + v1, v2 + v3, ..)
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_movehdup_ps(h)));
}

// Four lane sums at once, each in the fixed order: lane i of the result is
// ((a_i0 + a_i4) + (a_i1 + a_i5)) + ((a_i2 + a_i6) + (a_i3 + a_i7)).
static inline __m128 nn_hsum4(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    const __m128 s0 = _mm_add_ps(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1));
    const __m128 s1 = _mm_add_ps(_mm256_castps256_ps128(a1), _mm256_extractf128_ps(a1, 1));
    const __m128 s2 = _mm_add_ps(_mm256_castps256_ps128(a2), _mm256_extractf128_ps(a2, 1));
    const __m128 s3 = _mm_add_ps(_mm256_castps256_ps128(a3), _mm256_extractf128_ps(a3, 1));
    return _mm_hadd_ps(_mm_hadd_ps(s0, s1), _mm_hadd_ps(s2, s3));
}

// Copies m floats: full vectors, then one masked load stored lane-wise.
static inline void nn_copy(float* dst, const float* src, int32_t m) {
    int32_t i = 0;
    for (; i + 8 <= m; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
    if (i < m) nn_store_lanes(dst + i, _mm256_maskload_ps(src + i, nn_mask(m - i)), m - i);
}

// y[j·ys + o] = the fixed-order lane sum of a[j][o]; four (or three) outputs
// reduced at once.
template <int NO, int NX>
static inline void nn_store_sums(const __m256 (&a)[NX][NO], float* y, int64_t ys) {
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
        if (NO == 4) {
            _mm_storeu_ps(y + j * ys, nn_hsum4(a[j][0], a[j][NO > 1 ? 1 : 0], a[j][NO > 2 ? 2 : 0], a[j][NO > 3 ? 3 : 0]));
        } else if (NO == 3) {
            alignas(16) float r[4];
            _mm_store_ps(r, nn_hsum4(a[j][0], a[j][NO > 1 ? 1 : 0], a[j][NO > 2 ? 2 : 0], _mm256_setzero_ps()));
            for (int o = 0; o < NO; ++o) y[j * ys + o] = r[o];
        } else {
            for (int o = 0; o < NO; ++o) y[j * ys + o] = nn_hsum(a[j][o]);
        }
    }
}

// The accumulators of a dot block: lane 0 at the bias (or 0), the rest 0.
// The small loops are unrolled by hand (pragmas) so they stay in registers.
template <int NO, int NX>
static inline void nn_dot_start(__m256 (&a)[NX][NO], const float* bias) {
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) a[j][o] = bias ? _mm256_setr_ps(bias[o], 0, 0, 0, 0, 0, 0, 0) : _mm256_setzero_ps();
    }
}

// The whole vectors i = 0, 8, .. < n of a dot block's runs into its sums.
template <int NO, int NX>
static inline void nn_dot_whole(__m256 (&a)[NX][NO], const float* const* x, const float* w, int64_t ws, int32_t n) {
    for (int32_t i = 0; i < n; i += 8) {
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_loadu_ps(w + o * ws + i);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = _mm256_loadu_ps(x[j] + i);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
}

// The masked last vector (terms full .. m - 1, full = m rounded down to 8)
// of a dot block's runs into its sums; nothing when m is a multiple of 8.
template <int NO, int NX>
static inline void nn_dot_rest(__m256 (&a)[NX][NO], const float* const* x, const float* w, int64_t ws, int32_t full,
                               int32_t m) {
    if (full < m) {
        const __m256i k = nn_mask(m - full);
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_maskload_ps(w + o * ws + full, k);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = _mm256_maskload_ps(x[j] + full, k);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
}

// NO outputs (weight rows at stride ws) by NX input runs x[j] of m terms:
// y[j·ys + o] = bias[o] + w_o · x_j, each in the 8-lane order (lane l takes
// the terms i = l mod 8, lane 0 starts at the bias, the last vector masked)
// and the fixed lane sum. bias may be null (0).
template <int NO, int NX>
static inline void nn_dot_block(const float* const* x, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                const float* bias = nullptr) {
    __m256 a[NX][NO];
    nn_dot_start<NO, NX>(a, bias);
    const int32_t full = m - (m & 7);
    for (int32_t i = 0; i <= full; i += 8) {
        const bool tail = i == full;
        if (tail && i == m) break;
        const __m256i k = nn_mask(m - i);
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = tail ? _mm256_maskload_ps(w + o * ws + i, k) : _mm256_loadu_ps(w + o * ws + i);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = tail ? _mm256_maskload_ps(x[j] + i, k) : _mm256_loadu_ps(x[j] + i);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
    nn_store_sums<NO, NX>(a, y, ys);
}

// nn_dot_block for long runs (m of nn_long_run terms or more): the whole
// vectors without a per-pass tail test, then one masked remainder; the same
// terms in the same order, so the same results. Slower on short runs.
template <int NO, int NX>
static inline void nn_dot_block_long(const float* const* x, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                const float* bias = nullptr) {
    __m256 a[NX][NO];
    nn_dot_start<NO, NX>(a, bias);
    const int32_t full = m - (m & 7);
    // Whole vectors, then one masked remainder: the same terms in the same
    // order as one loop that masks its last pass.
    nn_dot_whole<NO, NX>(a, x, w, ws, full);
    nn_dot_rest<NO, NX>(a, x, w, ws, full, m);
    nn_store_sums<NO, NX>(a, y, ys);
}

// nn_dot_block over K taps of C terms each (C a multiple of 8), the taps of
// input run j at xp[k·NX + j] (nn_zero_row for a tap past the frame's
// edge): the weight row holds the taps one after another. Lane l takes the
// terms c = l mod 8 of every tap in tap order, as nn_dot_block does over
// one contiguous run; a zero tap adds only zero products.
template <int NO, int NX>
static inline void nn_dot_block_taps(const float* const* xp, int32_t K, const float* w, int64_t ws, int32_t C,
                                     float* y, int64_t ys, const float* bias) {
    __m256 a[NX][NO];
    nn_dot_start<NO, NX>(a, bias);
    for (int32_t k = 0; k < K; ++k) nn_dot_whole<NO, NX>(a, xp + k * NX, w + static_cast<int64_t>(k) * C, ws, C);
    nn_store_sums<NO, NX>(a, y, ys);
}

// NO outputs (weight rows wo at stride ws, K·C terms each) at every bin f <
// F of a frequency convolution: tap k reads bin f + k - K/2 (a zero row past
// the edge), bins four (three, two) to a weight load. y, bo: the first
// output of bin 0 and its bias; bins row floats apart. C a multiple of 8,
// at most nn_zero_row_len; K at most 5.
template <int NO>
static inline void nn_taps_frame(float* y, int64_t row, const float* x, int32_t F, int32_t C, int32_t K,
                                 const float* wo, int64_t ws, const float* bo) {
    auto run = [&](auto nxTag, int32_t f) {
        constexpr int NX = decltype(nxTag)::value;
        const float* xp[5 * NX];
        for (int32_t k = 0; k < K; ++k)
            for (int j = 0; j < NX; ++j) {
                const int32_t g = f + j + k - K / 2;
                xp[k * NX + j] = g < 0 || g >= F ? nn_zero_row : x + static_cast<int64_t>(g) * C;
            }
        nn_dot_block_taps<NO, NX>(xp, K, wo, ws, C, y + static_cast<int64_t>(f) * row, row, bo);
    };
    int32_t f = 0;
    for (; F - f >= 4 && F - f != 5; f += 4) run(std::integral_constant<int, 4>{}, f);
    if (F - f == 5) {
        run(std::integral_constant<int, 3>{}, f);
        run(std::integral_constant<int, 2>{}, f + 3);
    } else if (F - f == 3) {
        run(std::integral_constant<int, 3>{}, f);
    } else if (F - f == 2) {
        run(std::integral_constant<int, 2>{}, f);
    } else if (F - f == 1) {
        run(std::integral_constant<int, 1>{}, f);
    }
}

// Runs of at least this many terms go to nn_dot_block_long.
constexpr int32_t nn_long_run = 96;

// nn_dot_block or nn_dot_block_long, chosen at compile time.
template <bool kLong, int NO, int NX>
static inline void nn_dot_block_sel(const float* const* x, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                    const float* bias = nullptr) {
    if (kLong) {
        nn_dot_block_long<NO, NX>(x, w, ws, m, y, ys, bias);
    } else {
        nn_dot_block<NO, NX>(x, w, ws, m, y, ys, bias);
    }
}

// Broadcast form: output channels in the lanes, input terms broadcast, no
// lane sum. It reads the weights transposed, wt[i·ld + o] (ld = Cout rounded
// up to 8, padding lanes zero), which nn_bcast_pack makes from the rows.
// Each output is one chain: the bias, then the terms in order.
static inline int32_t nn_bcast_ld(int32_t Cout) { return (Cout + 7) & ~7; }

// wt[i·ld + o] = w[o·ws + i] for i < m, o < Cout; lanes Cout .. ld - 1 zero.
// Whole blocks of eight outputs by eight terms go through an 8x8 register
// transpose; the rest element by element.
static inline void nn_bcast_pack(float* wt, const float* w, int64_t ws, int32_t m, int32_t Cout) {
    const int32_t ld = nn_bcast_ld(Cout), o8 = Cout & ~7, m8 = m & ~7;
    for (int32_t o0 = 0; o0 < o8; o0 += 8) {
        for (int32_t i0 = 0; i0 < m8; i0 += 8) {
            __m256 r[8], t[8];
            for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(w + static_cast<int64_t>(o0 + k) * ws + i0);
            for (int k = 0; k < 8; k += 2) {
                t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
                t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
            }
            for (int k = 0; k < 8; k += 4) {
                r[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
                r[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
                r[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
                r[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
            }
            // r[0..3]: terms (0, 1, 2, 3) | (4, 5, 6, 7) of rows 0-3; r[4..7] of rows 4-7.
            const int idx[4] = {0, 1, 2, 3};
            for (int q : idx) {
                float* d = wt + static_cast<int64_t>(i0) * ld + o0;
                _mm256_storeu_ps(d + static_cast<int64_t>(q) * ld, _mm256_permute2f128_ps(r[q], r[q + 4], 0x20));
                _mm256_storeu_ps(d + static_cast<int64_t>(q + 4) * ld, _mm256_permute2f128_ps(r[q], r[q + 4], 0x31));
            }
        }
        for (int32_t i = m8; i < m; ++i)
            for (int32_t o = o0; o < o0 + 8; ++o) wt[static_cast<int64_t>(i) * ld + o] = w[static_cast<int64_t>(o) * ws + i];
    }
    for (int32_t i = 0; i < m; ++i) {
        float* r = wt + static_cast<int64_t>(i) * ld;
        for (int32_t o = o8; o < Cout; ++o) r[o] = w[static_cast<int64_t>(o) * ws + i];
        for (int32_t o = Cout; o < ld; ++o) r[o] = 0.0f;
    }
}

// Lanes of the output chunk [o0, o0 + 8·NV) that exist (Cout - o0 - 8v, at most 8).
static inline int32_t nn_bcast_lanes(int32_t Cout, int32_t o0, int v) {
    const int32_t r = Cout - o0 - 8 * v;
    return r > 8 ? 8 : r;
}

// Group g's input p[g·Gi] in lanes g·Go .. g·Go + Go - 1 (G groups of Go
// outputs in one vector): the groups' broadcasts blended.
template <int G, int Go>
static inline __m256 nn_lanes_input(const float* p, int32_t Gi) {
    __m256 v = _mm256_broadcast_ss(p);
    if constexpr (G > 1) v = _mm256_blend_ps(v, _mm256_broadcast_ss(p + Gi), (0xFF << Go) & 0xFF);
    if constexpr (G > 2) v = _mm256_blend_ps(v, _mm256_broadcast_ss(p + 2 * Gi), (0xFF << 2 * Go) & 0xFF);
    if constexpr (G > 3) v = _mm256_blend_ps(v, _mm256_broadcast_ss(p + 3 * Gi), (0xFF << 3 * Go) & 0xFF);
    return v;
}

// The twelve-output pair blocks' tap runs and output rows: gathered per bin
// (tap k of bin j at xp[k·NX + j], row j at yj[j]) or a fixed stride apart
// (x[k] + j·xs and y + j·ys), the strided ones stepped in registers instead
// of built into arrays per block.
struct nn_taps_list {
    const float* const* xp;
    template <int NX>
    const float* at(int32_t k, int j) const {
        return xp[k * NX + j];
    }
};
struct nn_taps_stride {
    const float* x[8];
    int64_t xs;
    template <int NX>
    const float* at(int32_t k, int j) const {
        const float* p = x[k] + j * xs;
        // Opaque to the compiler: each bin's pointer stays in a register for
        // the channel loop instead of being rebuilt from x[k] and xs for
        // every load (two more instructions a channel).
        asm("" : "+r"(p));
        return p;
    }
};
struct nn_rows_list {
    float* const* yj;
    float* at(int j) const { return yj[j]; }
};
struct nn_rows_stride {
    float* y;
    int64_t ys;
    float* at(int j) const { return y + j * ys; }
};

// The stored vector of a broadcast block's sums v bound for dst: act(v), or
// act(v, dst) for an epilogue that reads something at the store's place
// (its type marks itself with a member kAt). Such an epilogue also gives the
// twelve-output pairs' three vectors at once (pair: bins at rows y0 and
// y1, as nn_bcast_pairs12 lays them out).
template <class A, class = void>
struct nn_act_at_t : std::false_type {};
template <class A>
struct nn_act_at_t<A, std::void_t<decltype(A::kAt)>> : std::true_type {};
template <class ActFn>
static inline __m256 nn_act_to(const ActFn& act, __m256 v, const float* dst) {
    if constexpr (nn_act_at_t<ActFn>::value) {
        return act(v, dst);
    } else {
        (void)dst;
        return act(v);
    }
}

// The broadcast blocks' tap count K is an int32_t or, where a caller knows it,
// a compile-time constant (nn_taps3): the tap loop then has a fixed trip
// count for the compiler to unroll and schedule across.
using nn_taps3 = std::integral_constant<int32_t, 3>;

// NX bins by NV output vectors from channel o0: y[f_j·ys + o] = act(b[o] +
// sum over taps k < K, channels c < Ck of wt[(k·Ck + c)·ld + o] ·
// xp[k·NX + j][c]). act maps a vector of sums to the stored values.
template <int NV, int NX, class ActFn, class KN>
static inline void nn_bcast_block(float* const* yj, const float* const* xp, KN K, int32_t Ck, const float* wt,
                                  int32_t ld, const float* b, int32_t Cout, int32_t o0, ActFn act) {
    __m256 acc[NX][NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
        const __m256 bv = n == 8 ? _mm256_loadu_ps(b + o0 + 8 * v) : _mm256_maskload_ps(b + o0 + 8 * v, nn_mask(n));
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) acc[j][v] = bv;
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[NX];
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) xr[j] = xp[k * NX + j];
        const float* wk = wt + static_cast<int64_t>(k) * Ck * ld + o0;
#pragma GCC unroll 2
        for (int32_t c = 0; c < Ck; ++c) {
            __m256 wv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) wv[v] = _mm256_loadu_ps(wk + static_cast<int64_t>(c) * ld + 8 * v);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) {
                const __m256 xb = _mm256_broadcast_ss(xr[j] + c);
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v) acc[j][v] = _mm256_fmadd_ps(wv[v], xb, acc[j][v]);
            }
        }
    }
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) {
            float* d = yj[j] + o0 + 8 * v;
            nn_store_lanes(d, nn_act_to(act, acc[j][v], d), n);
        }
    }
}

// n (1 .. NX) bins of one output chunk: the block of exactly n bins (their
// taps at xp[k·n + j]).
template <int NV, int NX, class ActFn, class KN>
static inline void nn_bcast_bins(int32_t n, float* const* yj, const float* const* xp, KN K, int32_t Ck,
                                 const float* wt, int32_t ld, const float* b, int32_t Cout, int32_t o0, ActFn act) {
    if (n == NX) {
        nn_bcast_block<NV, NX>(yj, xp, K, Ck, wt, ld, b, Cout, o0, act);
    } else if constexpr (NX > 1) {
        nn_bcast_bins<NV, NX - 1>(n, yj, xp, K, Ck, wt, ld, b, Cout, o0, act);
    }
}

// Twelve outputs of NP pairs of bins (bins 2p and 2p + 1 at rows 2p and 2p
// + 1, their taps x(k, 2p) and x(k, 2p + 1)) as three full vectors per
// pair: outputs 0-7 of the first bin, 8-11 of the first with 0-3 of the
// second, 4-11 of the second; the middle vector's input is the two bins'
// broadcasts joined. Each output keeps nn_bcast_block's chain (the bias,
// then the terms in order) with no idle lane.
// Odd: the odd bin 2NP beside the pairs (its taps at xt.at<2NP + 1>(k,
// 2NP), its row yr.at(2NP)) as two vectors, outputs 0-7 and 4-11 from the
// pairs' first and last weight vectors: two multiply-adds a term in the
// pairs' block instead of a latency-bound block of its own, the same
// chains; outputs 4-7 of the odd bin are summed twice alike.
template <int NP, bool Odd = false, class Rows, class Taps, class ActFn, class KN>
static inline void nn_bcast_pairs12(Rows yr, Taps xt, KN K, int32_t Ck, const float* wt, const float* b,
                                    int64_t ys, ActFn act) {
    constexpr int NX = 2 * NP + (Odd ? 1 : 0);
    const __m256 b0 = _mm256_loadu_ps(b), b2 = _mm256_loadu_ps(b + 4);
    const __m256 b1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b + 8)), _mm_loadu_ps(b), 1);
    __m256 acc[NP][3], o0 = b0, o2 = b2;
#pragma GCC unroll 4
    for (int p = 0; p < NP; ++p) {
        acc[p][0] = b0;
        acc[p][1] = b1;
        acc[p][2] = b2;
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[NX];
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) xr[j] = xt.template at<NX>(k, j);
        const float* wk = wt + static_cast<int64_t>(k) * Ck * 16;
#pragma GCC unroll 2
        for (int32_t c = 0; c < Ck; ++c) {
            const float* w = wk + static_cast<int64_t>(c) * 16;
            const __m256 w0 = _mm256_loadu_ps(w), w2 = _mm256_loadu_ps(w + 4);
            const __m256 w1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + 8)), _mm_loadu_ps(w), 1);
#pragma GCC unroll 4
            for (int p = 0; p < NP; ++p) {
                const __m256 x0 = _mm256_broadcast_ss(xr[2 * p] + c), x1 = _mm256_broadcast_ss(xr[2 * p + 1] + c);
                acc[p][0] = _mm256_fmadd_ps(w0, x0, acc[p][0]);
                // The halves joined by a lane permute, not a blend: the blend
                // shares the two multiply-add pipes, the permute need not.
                acc[p][1] = _mm256_fmadd_ps(w1, _mm256_permute2f128_ps(x0, x1, 0x20), acc[p][1]);
                acc[p][2] = _mm256_fmadd_ps(w2, x1, acc[p][2]);
            }
            if constexpr (Odd) {
                const __m256 xo = _mm256_broadcast_ss(xr[2 * NP] + c);
                o0 = _mm256_fmadd_ps(w0, xo, o0);
                o2 = _mm256_fmadd_ps(w2, xo, o2);
            }
        }
    }
#pragma GCC unroll 4
    for (int p = 0; p < NP; ++p) {
        float* y0 = yr.at(2 * p);
        float* y1 = yr.at(2 * p + 1);
        __m256 v0, v1, v2;
        if constexpr (nn_act_at_t<ActFn>::value) {
            act.pair(acc[p][0], acc[p][1], acc[p][2], y0, y1, &v0, &v1, &v2);
        } else {
            v0 = act(acc[p][0]);
            v1 = act(acc[p][1]);
            v2 = act(acc[p][2]);
        }
        _mm256_storeu_ps(y0, v0);
        _mm256_storeu_ps(y1 + 4, v2);
        if (ys == 12) {
            _mm256_storeu_ps(y0 + 8, v1);
        } else {
            _mm_storeu_ps(y0 + 8, _mm256_castps256_ps128(v1));
            _mm_storeu_ps(y1, _mm256_extractf128_ps(v1, 1));
        }
    }
    if constexpr (Odd) {
        float* yo = yr.at(2 * NP);
        const __m256 v2 = nn_act_to(act, o2, yo + 4), v0 = nn_act_to(act, o0, yo);
        _mm256_storeu_ps(yo + 4, v2);
        _mm256_storeu_ps(yo, v0);
    }
}

// Twelve outputs over an odd F >= 3 in nn_bcast_pairs12 blocks: pairs of
// three, the last block the one or two pairs left with the odd bin, so no
// bin runs a latency-bound block of its own. run(f, NP, Odd) runs the block
// of bins f .. f + 2NP (+ 1 with the odd bin) as nn_bcast_pairs12<NP, Odd>.
template <class Run>
static inline void nn_pairs12_odd_blocks(int32_t F, Run run) {
    for (int32_t f = 0; f < F;) {
        const int32_t left = F - f;  // odd
        if (left > 7) {
            run(f, std::integral_constant<int, 3>{}, std::false_type{});
            f += 6;
        } else if (left == 7) {
            run(f, std::integral_constant<int, 2>{}, std::false_type{});
            f += 4;
        } else if (left == 5) {
            run(f, std::integral_constant<int, 2>{}, std::true_type{});
            f += 5;
        } else {
            run(f, std::integral_constant<int, 1>{}, std::true_type{});
            f += 3;
        }
    }
}

// Every bin f < F and output o < Cout: y[f·ys + o] = act(b[o] + sum over
// taps k < K (K <= 8) and channels c < Ck of wt[(k·Ck + c)·ld + o] ·
// xat(k, f)[c]); xat gives the tap's run of Ck inputs (nn_zero_row where a
// window leaves the frame). Chunks of 24 outputs by four bins (twelve sums
// in registers), then 16 by six or 8 by twelve (twelve chains keep both
// fused multiply-add pipes busy where eight would wait on their latency);
// twelve outputs as pairs of bins (nn_bcast_pairs12).
// kStride: the bins lo <= f < hi have xat(k, f) = xat(k, lo) + (f - lo)·xs,
// and the twelve-output pair blocks wholly among them step their tap
// pointers instead of gathering K·NX of them (the same blocks and chains,
// so the same bits). The wider chunks keep the gathered pointers: strided
// they measured 2 % slower (more pointer arithmetic per load than the
// gathering saved).
template <bool kStride, class XAt, class ActFn, class KN>
static inline void nn_bcast_rows_in(float* y, int64_t ys, int32_t F, KN K, int32_t Ck, XAt xat, int32_t lo,
                                    int32_t hi, int64_t xs, const float* wt, const float* b, int32_t Cout,
                                    ActFn act) {
    const int32_t ld = nn_bcast_ld(Cout);
    // Taps of the n bins from f strided (only where kStride and all n lie in
    // [lo, hi)), else gathered.
    auto strided = [&](int32_t f, int32_t n) { return kStride && f >= lo && f + n <= hi; };
    auto stride_taps = [&](int32_t f) {
        nn_taps_stride t;
        t.xs = xs;
        for (int32_t k = 0; k < K; ++k) t.x[k] = xat(k, f);
        return t;
    };
    auto chunk = [&](auto nvTag, auto nxTag, int32_t o0) {
        constexpr int NV = decltype(nvTag)::value, NX = decltype(nxTag)::value;
        for (int32_t f = 0; f < F; f += NX) {
            const int32_t n = F - f < NX ? F - f : NX;
            const float* xp[8 * NX];
            float* yj[NX];
            for (int j = 0; j < n; ++j) {
                yj[j] = y + static_cast<int64_t>(f + j) * ys;
                for (int32_t k = 0; k < K; ++k) xp[k * n + j] = xat(k, f + j);
            }
            nn_bcast_bins<NV, NX>(n, yj, xp, K, Ck, wt, ld, b, Cout, o0, act);
        }
    };
    if (Cout == 12 && ys >= 12) {
        // Bins in pairs, three to a block (nine sums in registers); an odd
        // last bin as below.
        constexpr int NP = 3;
        int32_t f = 0;
        for (; f + 2 <= F; f += 2 * NP) {
            const int32_t np = (F - f) / 2 < NP ? (F - f) / 2 : NP;
            auto pairs = [&](auto yr, auto xt) {
                if (np == 3) {
                    nn_bcast_pairs12<3>(yr, xt, K, Ck, wt, b, ys, act);
                } else if (np == 2) {
                    nn_bcast_pairs12<2>(yr, xt, K, Ck, wt, b, ys, act);
                } else {
                    nn_bcast_pairs12<1>(yr, xt, K, Ck, wt, b, ys, act);
                }
            };
            if (strided(f, 2 * np)) {
                pairs(nn_rows_stride{y + static_cast<int64_t>(f) * ys, ys}, stride_taps(f));
            } else {
                const float* xp[8 * 2 * NP];
                float* yj[2 * NP];
                for (int j = 0; j < 2 * np; ++j) {
                    yj[j] = y + static_cast<int64_t>(f + j) * ys;
                    for (int32_t k = 0; k < K; ++k) xp[k * 2 * np + j] = xat(k, f + j);
                }
                // np pairs' taps at xp[k·2np + j]: the list read with NX = 2np.
                pairs(nn_rows_list{yj}, nn_taps_list{xp});
            }
            if (np < NP) f += 2 * np - 2 * NP;
        }
        if (f < F) {
            const float* xp[8];
            float* yj[1] = {y + static_cast<int64_t>(f) * ys};
            for (int32_t k = 0; k < K; ++k) xp[k] = xat(k, f);
            nn_bcast_block<2, 1>(yj, xp, K, Ck, wt, ld, b, Cout, 0, act);
        }
        return;
    }
    int32_t o0 = 0;
    // Five or six bins (the U-Nets' bottleneck): 16 outputs by all bins in
    // one block, not 24 by four then by the one or two left.
    if (F != 5 && F != 6)
        for (; Cout - o0 > 16; o0 += 24) chunk(std::integral_constant<int, 3>{}, std::integral_constant<int, 4>{}, o0);
    for (; Cout - o0 > 8; o0 += 16) chunk(std::integral_constant<int, 2>{}, std::integral_constant<int, 6>{}, o0);
    if (Cout - o0 > 0) chunk(std::integral_constant<int, 1>{}, std::integral_constant<int, 12>{}, o0);
}

template <class XAt, class ActFn, class KN>
static inline void nn_bcast_rows(float* y, int64_t ys, int32_t F, KN K, int32_t Ck, XAt xat, const float* wt,
                                 const float* b, int32_t Cout, ActFn act) {
    nn_bcast_rows_in<false>(y, ys, F, K, Ck, xat, 0, 0, 0, wt, b, Cout, act);
}

// nn_bcast_rows where bins lo <= f < hi have xat(k, f) = xat(k, lo) + (f -
// lo)·xs; the others (edges, wraps) gathered.
template <class XAt, class ActFn, class KN>
static inline void nn_bcast_rows_stride(float* y, int64_t ys, int32_t F, KN K, int32_t Ck, XAt xat, int32_t lo,
                                        int32_t hi, int64_t xs, const float* wt, const float* b, int32_t Cout,
                                        ActFn act) {
    nn_bcast_rows_in<true>(y, ys, F, K, Ck, xat, lo, hi, xs, wt, b, Cout, act);
}

// Split-chain broadcast form: as nn_bcast_block, but each output's K taps
// are summed in chains of G = max(1, min(K, nn_chain_terms / Ck)) taps
// (the first starting at the bias, the others at 0), the chains added in
// tap order. Chains of at most max(Ck, nn_chain_terms) terms keep the twin
// tolerance where one chain of K·Ck terms would not.
constexpr int32_t nn_chain_terms = 192;
static inline int32_t nn_chain_taps(int32_t K, int32_t Ck) {
    const int32_t g = Ck >= nn_chain_terms ? 1 : nn_chain_terms / Ck;
    return g < K ? g : K;
}

// With kPf, a bin group also prefetches its share of the next chunk's
// weights into the second-level cache, one line per term from `at` (the
// sums unchanged): inside a network large blocks come from the shared cache
// or memory, where the hardware's own prefetch falls behind.
struct nn_split_pf {
    const float* at;  // the group's first line
    int32_t lines;    // lines left to prefetch from `at`
};

// wc: the chunk's rows (8·NV floats each, nn_split_prepack). The sums run
// in a local copy: through the reference they would be stored on every
// pass (the compiler cannot tell them from the inputs).
template <int NV, int NX, bool kPf = false>
static inline void nn_bcast_split_tap(__m256 (&acc_io)[NX][NV], const float* const* xp, int32_t k, int32_t Ck,
                                      const float* wc, nn_split_pf pf = {nullptr, 0}) {
    __m256 acc[NX][NV];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc[j][v] = acc_io[j][v];
    const float* xr[NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) xr[j] = xp[k * NX + j];
    const float* wk = wc + static_cast<int64_t>(k) * Ck * 8 * NV;
    [[maybe_unused]] int32_t np = 0;
    [[maybe_unused]] const float* pk = nullptr;
    if constexpr (kPf) {
        const int32_t first = k * Ck, left = pf.lines - first;
        np = left < 0 ? 0 : left < Ck ? left : Ck;
        pk = pf.at + static_cast<int64_t>(first) * 16;
    }
#pragma GCC unroll 2
    for (int32_t c = 0; c < Ck; ++c) {
        if constexpr (kPf) {
            if (c < np) _mm_prefetch(reinterpret_cast<const char*>(pk + static_cast<int64_t>(c) * 16), _MM_HINT_T1);
        }
        __m256 wv[NV];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) wv[v] = _mm256_loadu_ps(wk + static_cast<int64_t>(c) * 8 * NV + 8 * v);
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) {
            const __m256 xb = _mm256_broadcast_ss(xr[j] + c);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[j][v] = _mm256_fmadd_ps(wv[v], xb, acc[j][v]);
        }
    }
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc_io[j][v] = acc[j][v];
}

template <int NV, int NX, bool kPf, class ActFn>
static inline void nn_bcast_split_block(float* const* yj, const float* const* xp, int32_t K, int32_t Ck,
                                        const float* wc, const float* b, int32_t Cout, int32_t o0, ActFn act,
                                        nn_split_pf pf) {
    __m256 tot[NX][NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
        const __m256 bv = n == 8 ? _mm256_loadu_ps(b + o0 + 8 * v) : _mm256_maskload_ps(b + o0 + 8 * v, nn_mask(n));
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) tot[j][v] = bv;
    }
    const int32_t G = nn_chain_taps(K, Ck);
    int32_t k = 0;
    for (; k < G; ++k) nn_bcast_split_tap<NV, NX, kPf>(tot, xp, k, Ck, wc, pf);
    while (k < K) {
        __m256 acc[NX][NV];
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[j][v] = _mm256_setzero_ps();
        for (int32_t t = 0; t < G && k < K; ++t, ++k) nn_bcast_split_tap<NV, NX, kPf>(acc, xp, k, Ck, wc, pf);
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) tot[j][v] = _mm256_add_ps(tot[j][v], acc[j][v]);
    }
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) nn_store_lanes(yj[j] + o0 + 8 * v, act(tot[j][v]), n);
    }
}

// The split block of exactly n (1 .. NX) bins.
template <int NV, int NX, bool kPf, class ActFn>
static inline void nn_bcast_split_bins(int32_t n, float* const* yj, const float* const* xp, int32_t K, int32_t Ck,
                                       const float* wc, const float* b, int32_t Cout, int32_t o0, ActFn act,
                                       nn_split_pf pf) {
    if (n == NX) {
        nn_bcast_split_block<NV, NX, kPf>(yj, xp, K, Ck, wc, b, Cout, o0, act, pf);
    } else if constexpr (NX > 1) {
        nn_bcast_split_bins<NV, NX - 1, kPf>(n, yj, xp, K, Ck, wc, b, Cout, o0, act, pf);
    }
}

// nn_bcast_rows in the split-chain form (K <= 8 taps of Ck terms, xat(k, f)
// tap k's run for bin f, wt in nn_split_prepack's layout for F): chunks of
// 24 outputs by four bins, then 16 by six, then 8 by twelve (twelve sums in
// registers each; nn_split_chunk), every bin of a chunk before the next
// chunk, so a chunk's weights stream from the outer caches once per call;
// over 12 bins or fewer all bins in one pass (each weight read once): 16
// outputs by up to six bins, else 8 by up to twelve, so that ten chains or
// more keep the multiply-add pipes busy. kPf: the bin groups of a chunk
// share the prefetch of the next chunk's block (nn_split_pf).
template <bool kPf = false, class XAt, class ActFn>
static inline void nn_bcast_split_rows(float* y, int64_t ys, int32_t F, int32_t K, int32_t Ck, XAt xat,
                                       const float* wt, const float* b, int32_t Cout, ActFn act) {
    const int64_t m = static_cast<int64_t>(K) * Ck;
    auto chunk = [&](auto nvTag, auto nxTag, int32_t o0) {
        constexpr int NV = decltype(nvTag)::value, NX = decltype(nxTag)::value;
        // The next chunk's block: m rows of its width, 16 floats a line.
        [[maybe_unused]] int32_t lines = 0, share = 0;
        if constexpr (kPf) {
            const int32_t o1 = o0 + 8 * NV;
            const int64_t next = o1 < Cout ? m * nn_split_chunk(F, Cout - o1) : 0;
            const int32_t groups = (F + NX - 1) / NX;
            lines = static_cast<int32_t>((next + 15) / 16);
            share = (lines + groups - 1) / groups;
        }
        int32_t g = 0;
        for (int32_t f = 0; f < F; f += NX, ++g) {
            const int32_t n = F - f < NX ? F - f : NX;
            const float* xp[8 * NX];
            float* yj[NX];
            for (int32_t j = 0; j < n; ++j) {
                yj[j] = y + static_cast<int64_t>(f + j) * ys;
                for (int32_t k = 0; k < K; ++k) xp[k * n + j] = xat(k, f + j);
            }
            nn_split_pf pf = {nullptr, 0};
            if constexpr (kPf) {
                const int32_t from = g * share, left = lines - from;
                pf = {wt + m * (o0 + 8 * NV) + static_cast<int64_t>(from) * 16,
                      left < 0 ? 0 : left < share ? left : share};
            }
            nn_bcast_split_bins<NV, NX, kPf>(n, yj, xp, K, Ck, wt + m * o0, b, Cout, o0, act, pf);
        }
    };
    int32_t o0 = 0;
    if (F > 12)
        for (; Cout - o0 > 16; o0 += 24) chunk(std::integral_constant<int, 3>{}, std::integral_constant<int, 4>{}, o0);
    if (F > 12 || F <= 6)
        for (; Cout - o0 > 8; o0 += 16) chunk(std::integral_constant<int, 2>{}, std::integral_constant<int, 6>{}, o0);
    for (; Cout - o0 > 0; o0 += 8) chunk(std::integral_constant<int, 1>{}, std::integral_constant<int, 12>{}, o0);
}

// Logistic function of eight values: 1 for x > 88 or NaN, 0 for x < -88.
static inline __m256 nn_sigmoid8(__m256 x) {
    const __m256 hi = _mm256_cmp_ps(x, _mm256_set1_ps(88.0f), _CMP_NLE_UQ);
    const __m256 lo = _mm256_cmp_ps(x, _mm256_set1_ps(-88.0f), _CMP_LT_OQ);
    const __m256 xc = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-88.0f)), _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(xc, _mm256_set1_ps(-1.44269502f), _mm256_set1_ps(0.5f)));
    const __m256 z = _mm256_fmadd_ps(n, _mm256_set1_ps(0.693147182f), xc);
    __m256 p = _mm256_set1_ps(-1.98756912e-4f);
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(1.39819994e-3f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-8.33345205e-3f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(4.16657962e-2f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-1.66666657e-1f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(0.5f));
    const __m256 q = _mm256_fnmadd_ps(p, _mm256_mul_ps(z, z), z);
    const __m256 h = _mm256_fnmadd_ps(_mm256_set1_ps(0.5f), q, _mm256_set1_ps(0.5f));
    const __m256i hb = _mm256_castps_si256(h);
    const __m256i ex = _mm256_and_si256(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtps_epi32(n), 23), hb),
                         _mm256_set1_epi32(0x00800000)),
        _mm256_set1_epi32(0x7F800000));
    const __m256 d = _mm256_castsi256_ps(
        _mm256_or_si256(ex, _mm256_and_si256(hb, _mm256_set1_epi32(static_cast<int32_t>(0x807FFFFFu)))));
    const __m256 s = _mm256_add_ps(_mm256_set1_ps(1.0f), d);
    const __m256 r0 = _mm256_rcp_ps(s);
    const __m256 e = _mm256_fmsub_ps(r0, s, _mm256_set1_ps(1.0f));
    const __m256 r = _mm256_fnmadd_ps(e, r0, r0);
    return _mm256_blendv_ps(_mm256_blendv_ps(r, _mm256_setzero_ps(), lo), _mm256_set1_ps(1.0f), hi);
}

// tanh of eight values, within 3e-7; NaN stays NaN, +-inf gives +-1.
static inline __m256 nn_tanh8(__m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_or_ps(x, sign);
    const __m256 y = _mm256_max_ps(_mm256_set1_ps(-9.010914f), a);  // a when a is NaN
    const __m256 t = _mm256_fmsub_ps(y, _mm256_set1_ps(1.442695f), _mm256_set1_ps(-6291519.5f));
    const __m256 g = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(t), 23));
    const __m256 u = _mm256_sub_ps(t, _mm256_set1_ps(6291519.5f));
    const __m256 r = _mm256_fmadd_ps(u, _mm256_set1_ps(-0.6931472f), y);
    __m256 P = _mm256_set1_ps(0.08873293f);
    P = _mm256_fmadd_ps(P, r, _mm256_set1_ps(0.26772901f));
    P = _mm256_fmadd_ps(P, r, _mm256_set1_ps(0.66668004f));
    P = _mm256_fmadd_ps(P, r, _mm256_set1_ps(1.3333235f));
    P = _mm256_fmadd_ps(P, r, _mm256_set1_ps(1.9999999f));
    P = _mm256_fmadd_ps(P, r, _mm256_set1_ps(2.0f));
    const __m256 num = _mm256_fmadd_ps(P, _mm256_mul_ps(r, g), _mm256_sub_ps(g, _mm256_set1_ps(1.0f)));
    const __m256 den = _mm256_add_ps(num, _mm256_set1_ps(2.0f));
    const __m256 r0 = _mm256_rcp_ps(den);
    const __m256 q0 = _mm256_mul_ps(num, r0);
    const __m256 q = _mm256_fnmadd_ps(r0, _mm256_fmsub_ps(q0, den, num), q0);
    return _mm256_xor_ps(q, _mm256_and_ps(_mm256_xor_ps(a, x), sign));
}

}  // namespace
