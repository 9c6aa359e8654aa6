#pragma once
// Vector helpers of the AVX2+FMA twins. Include ONLY from *_avx2.cpp files:
// everything here is internal (static inline in an anonymous namespace), so
// no AVX2 code can be picked for a portable object at link time.
#include <immintrin.h>

#include <cstdint>

#include "speechsdk/kernels/nn_kernels.h"

namespace {

// Lane mask for the last r = m mod 8 elements of a row (row 0: all lanes).
static inline __m256i nn_mask(int32_t r) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(nn_avx2_tail_mask[r & 7]));
}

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

// Copies m floats: full vectors, then one masked vector.
static inline void nn_copy(float* dst, const float* src, int32_t m) {
    int32_t i = 0;
    for (; i + 8 <= m; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
    if (i < m) {
        const __m256i k = nn_mask(m - i);
        _mm256_maskstore_ps(dst + i, k, _mm256_maskload_ps(src + i, k));
    }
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

// NO outputs (weight rows at stride ws) by NX input runs x[j] of m terms:
// y[j·ys + o] = bias[o] + w_o · x_j, each in the 8-lane order (lane l takes
// the terms i = l mod 8, lane 0 starts at the bias, the last vector masked)
// and the fixed lane sum. bias may be null (0).
template <int NO, int NX>
static inline void nn_dot_block(const float* const* x, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                const float* bias = nullptr) {
    // The small loops are unrolled by hand (pragmas) so the accumulators
    // stay in registers.
    __m256 a[NX][NO];
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) a[j][o] = bias ? _mm256_setr_ps(bias[o], 0, 0, 0, 0, 0, 0, 0) : _mm256_setzero_ps();
    }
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
    // The small loops are unrolled by hand (pragmas) so the accumulators
    // stay in registers.
    __m256 a[NX][NO];
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) a[j][o] = bias ? _mm256_setr_ps(bias[o], 0, 0, 0, 0, 0, 0, 0) : _mm256_setzero_ps();
    }
    const int32_t full = m - (m & 7);
    // Whole vectors, then one masked remainder: the same terms in the same
    // order as one loop that masks its last pass.
    const float* xj[NX];
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) xj[j] = x[j];
    for (int32_t i = 0; i < full; i += 8) {
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_loadu_ps(w + o * ws + i);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = _mm256_loadu_ps(xj[j] + i);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
    if (full < m) {
        const __m256i k = nn_mask(m - full);
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_maskload_ps(w + o * ws + full, k);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = _mm256_maskload_ps(xj[j] + full, k);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
    nn_store_sums<NO, NX>(a, y, ys);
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
