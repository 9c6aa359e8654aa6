#pragma once
// Arithmetic of the AVX2+FMA twins (see cnn_body_inl.h for the contract).
// Include ONLY from *_avx2.cpp files: everything here is internal (anonymous
// namespace), so no AVX2 code can be linked into a portable path. Dot
// products keep eight lanes of fused multiply-adds (lane l takes the terms
// i = l mod 8, lane 0 starts at the bias, the last n mod 8 terms as one
// masked vector) and add the lanes as ((l0 + l4) + (l1 + l5)) + ((l2 + l6) +
// (l3 + l7)).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "speechcodec/kernels/cnn_tanh8_inl.h"

namespace {

alignas(32) const int32_t cnn_tail_mask[8][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, 0, 0},    {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0},  {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},
};

// Lanes 0 .. r - 1 for r = 1..7; all eight for r = 0.
inline __m256i cnn_mask(int32_t r) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(cnn_tail_mask[r & 7]));
}

inline float cnn_hsum(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));  // l_i + l_(i+4)
    const __m128 h = _mm_hadd_ps(s, s);
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_movehdup_ps(h)));
}

// The ELU's polynomial part shared by both step sets: the five Horner
// steps on r, (r·r)·p + r and q·0.5 + 0.5, NV vectors step by step; y out.
template <int NV>
inline void cnn_elu_poly_n(const __m256* r, __m256* y) {
    __m256 p[NV];
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j)
        p[j] = _mm256_fmadd_ps(_mm256_set1_ps(0.00019875691f), r[j], _mm256_set1_ps(0.0013981999f));
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) p[j] = _mm256_fmadd_ps(p[j], r[j], _mm256_set1_ps(0.008333452f));
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) p[j] = _mm256_fmadd_ps(p[j], r[j], _mm256_set1_ps(0.041665796f));
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) p[j] = _mm256_fmadd_ps(p[j], r[j], _mm256_set1_ps(0.16666666f));
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) p[j] = _mm256_fmadd_ps(p[j], r[j], _mm256_set1_ps(0.5f));
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        const __m256 q = _mm256_fmadd_ps(_mm256_mul_ps(r[j], r[j]), p[j], r[j]);
        y[j] = _mm256_fmadd_ps(q, _mm256_set1_ps(0.5f), _mm256_set1_ps(0.5f));
    }
}

// The codec's ELU with the fused steps: x·log2(e) + 0.5, t·(-ln 2) + x, the
// five Horner steps, (r·r)·p + r, q·0.5 + 0.5 and e·alpha - alpha; NV
// vectors in place, step by step, so their chains overlap. The exponent
// goes in as a product by 2^(t + 1): the same bits as adding t + 1 to the
// exponent field wherever that result is normal, and where it is not
// (t = -127) both are below 2^-126, so e·alpha - alpha rounds to -alpha
// either way.
template <int NV>
inline void cnn_elu_n(__m256* v, __m256 alpha) {
    __m256 t[NV], r[NV], p[NV];
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        t[j] = _mm256_floor_ps(_mm256_fmadd_ps(v[j], _mm256_set1_ps(1.442695f), _mm256_set1_ps(0.5f)));
        r[j] = _mm256_fmadd_ps(t[j], _mm256_set1_ps(-0.6931472f), v[j]);
    }
    cnn_elu_poly_n<NV>(r, p);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        const __m256 y = p[j];
        // 2^(t + 1) for t >= -127 (lanes below -88 or not negative are
        // replaced next, whatever this gives them).
        const __m256 s = _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(t[j]), _mm256_set1_epi32(128)), 23));
        p[j] = _mm256_mul_ps(y, s);
    }
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        // -alpha by its sign bit, as the portable form negates (0 - alpha
        // would give +0 for alpha 0).
        const __m256 neg = _mm256_cmp_ps(v[j], _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 low = _mm256_cmp_ps(v[j], _mm256_set1_ps(-88.0f), _CMP_LT_OQ);
        const __m256 e =
            _mm256_blendv_ps(_mm256_fmsub_ps(p[j], alpha, alpha), _mm256_xor_ps(alpha, _mm256_set1_ps(-0.0f)), low);
        v[j] = _mm256_blendv_ps(v[j], e, neg);
    }
}

// cnn_elu_n with fewer steps and the same bits, for a finite nonzero alpha:
// inputs below -88 are raised to -88 first, whose e (t = -127) is below
// 2^-126, so e·alpha - alpha rounds to -alpha as the replaced lane did
// (alpha 0, infinite or NaN would not); t + 2^23 + 128 holds t + 128 in its
// low mantissa bits, so one shift makes 2^(t + 1) (t in -127..0 wherever
// the lane is kept); with alpha 1, e·1 - 1 takes y·2^(t + 1) unrounded,
// which is exact wherever it is normal (below that the sum rounds to -1
// either way).
template <int NV, bool One>
inline void cnn_elu_fast_n(__m256* v, __m256 alpha) {
    __m256 t[NV], r[NV], p[NV];
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        const __m256 x = _mm256_max_ps(v[j], _mm256_set1_ps(-88.0f));
        t[j] = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(1.442695f), _mm256_set1_ps(0.5f)));
        r[j] = _mm256_fmadd_ps(t[j], _mm256_set1_ps(-0.6931472f), x);
    }
    cnn_elu_poly_n<NV>(r, p);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        const __m256 y = p[j];
        const __m256 s = _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_castps_si256(_mm256_add_ps(t[j], _mm256_set1_ps(8388736.0f))), 23));
        const __m256 e = One ? _mm256_fmsub_ps(y, s, _mm256_set1_ps(1.0f))
                             : _mm256_fmsub_ps(_mm256_mul_ps(y, s), alpha, alpha);
        v[j] = _mm256_blendv_ps(v[j], e, _mm256_cmp_ps(v[j], _mm256_setzero_ps(), _CMP_LT_OQ));
    }
}

// Which ELU steps an alpha takes: 0 the full ones, 1 the short ones, 2 the
// short ones for alpha 1.
inline int cnn_elu_kind(float alpha) {
    if (alpha == 1.0f) return 2;
    return alpha != 0.0f && std::isfinite(alpha) ? 1 : 0;
}

// Vectors with no sign bit set are their own ELU in every step set (each
// keeps a lane that is not below 0, NaN included), so their steps are
// skipped: a network kept on the identity side (the speech model's offsets)
// pays one test per pass.
template <int NV, int Kind>
inline void cnn_elu_k(__m256* v, __m256 alpha) {
    __m256 any = v[0];
#pragma GCC unroll 4
    for (int j = 1; j < NV; ++j) any = _mm256_or_ps(any, v[j]);
    if (_mm256_movemask_ps(any) == 0) return;
    if constexpr (Kind == 0) cnn_elu_n<NV>(v, alpha);
    else cnn_elu_fast_n<NV, Kind == 2>(v, alpha);
}

struct CnnAvx2 {
    // Four vectors a pass: their ELU chains overlap.
    template <int Kind>
    static void elu_k(float* y, const float* x, int32_t n, __m256 a) {
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256 v[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) v[j] = _mm256_loadu_ps(x + i + 8 * j);
            cnn_elu_k<4, Kind>(v, a);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) _mm256_storeu_ps(y + i + 8 * j, v[j]);
        }
        for (; i + 8 <= n; i += 8) {
            __m256 v = _mm256_loadu_ps(x + i);
            cnn_elu_k<1, Kind>(&v, a);
            _mm256_storeu_ps(y + i, v);
        }
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            __m256 v = _mm256_maskload_ps(x + i, k);
            cnn_elu_k<1, Kind>(&v, a);
            _mm256_maskstore_ps(y + i, k, v);
        }
    }
    static void elu(float* y, const float* x, int32_t n, float alpha) {
        const __m256 a = _mm256_set1_ps(alpha);
        switch (cnn_elu_kind(alpha)) {
            case 2: return elu_k<2>(y, x, n, a);
            case 1: return elu_k<1>(y, x, n, a);
            default: return elu_k<0>(y, x, n, a);
        }
    }
    template <int Kind>
    static void add_elu_k(float* y, const float* a, const float* b, int32_t n, __m256 al) {
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256 v[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                v[j] = _mm256_add_ps(_mm256_loadu_ps(b + i + 8 * j), _mm256_loadu_ps(a + i + 8 * j));
            cnn_elu_k<4, Kind>(v, al);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) _mm256_storeu_ps(y + i + 8 * j, v[j]);
        }
        for (; i + 8 <= n; i += 8) {
            __m256 v = _mm256_add_ps(_mm256_loadu_ps(b + i), _mm256_loadu_ps(a + i));
            cnn_elu_k<1, Kind>(&v, al);
            _mm256_storeu_ps(y + i, v);
        }
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            __m256 v = _mm256_add_ps(_mm256_maskload_ps(b + i, k), _mm256_maskload_ps(a + i, k));
            cnn_elu_k<1, Kind>(&v, al);
            _mm256_maskstore_ps(y + i, k, v);
        }
    }
    static void add_elu(float* y, const float* a, const float* b, int32_t n, float alpha) {
        const __m256 al = _mm256_set1_ps(alpha);
        switch (cnn_elu_kind(alpha)) {
            case 2: return add_elu_k<2>(y, a, b, n, al);
            case 1: return add_elu_k<1>(y, a, b, n, al);
            default: return add_elu_k<0>(y, a, b, n, al);
        }
    }
    static void scale(float* y, const float* x, int32_t n, float r) {
        const __m256 rv = _mm256_set1_ps(r);
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), rv));
        for (; i < n; ++i) y[i] = x[i] * r;
    }
    // libm's tanhf to the bit, four vectors at a time (tf_tanh8n), then
    // eight lanes, the tail as one masked vector.
    static void tanh(float* y, const float* x, int32_t n) {
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) tf_tanh8_32(y + i, x + i);
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, tf_tanh8(_mm256_loadu_ps(x + i)));
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            _mm256_maskstore_ps(y + i, k, tf_tanh8(_mm256_maskload_ps(x + i, k)));
        }
    }

    // The small loops are unrolled (pragmas) so the accumulators stay in
    // registers.
    template <int NO, int NX>
    static void block(const float* w, int64_t ws, int32_t n, const float* bias, const float* const* x, float* const* y,
                      int32_t o) {
        __m256 a[NX][NO];
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j)
#pragma GCC unroll 8
            for (int c = 0; c < NO; ++c)
                a[j][c] = bias ? _mm256_setr_ps(bias[o + c], 0, 0, 0, 0, 0, 0, 0) : _mm256_setzero_ps();
        const int32_t n8 = n & ~7;
        for (int32_t i = 0; i < n8; i += 8) {
            __m256 wv[NO];
#pragma GCC unroll 8
            for (int c = 0; c < NO; ++c) wv[c] = _mm256_loadu_ps(w + (o + c) * ws + i);
#pragma GCC unroll 8
            for (int j = 0; j < NX; ++j) {
                const __m256 xv = _mm256_loadu_ps(x[j] + i);
#pragma GCC unroll 8
                for (int c = 0; c < NO; ++c) a[j][c] = _mm256_fmadd_ps(wv[c], xv, a[j][c]);
            }
        }
        if (n8 < n) {
            const __m256i k = cnn_mask(n - n8);
            __m256 wv[NO];
#pragma GCC unroll 8
            for (int c = 0; c < NO; ++c) wv[c] = _mm256_maskload_ps(w + (o + c) * ws + n8, k);
#pragma GCC unroll 8
            for (int j = 0; j < NX; ++j) {
                const __m256 xv = _mm256_maskload_ps(x[j] + n8, k);
#pragma GCC unroll 8
                for (int c = 0; c < NO; ++c) a[j][c] = _mm256_fmadd_ps(wv[c], xv, a[j][c]);
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j)
#pragma GCC unroll 8
            for (int c = 0; c < NO; ++c) y[j][o + c] = cnn_hsum(a[j][c]);
    }

    // Four accumulators (even and odd taps, full and last vector) so that
    // the one-channel output layer is not bound by one chain's latency. Taps
    // go in pairs so every sum stays a register.
    static void rows_in_place(const float* w, int32_t K, int32_t Cin, int32_t Cout, const float* ring, int32_t L,
                              int32_t p, float* y) {
        const int32_t n8 = Cin & ~7;
        const __m256i k8 = cnn_mask(Cin - n8);
        for (int32_t o = 0; o < Cout; ++o) {
            __m256 e0 = _mm256_setzero_ps(), e1 = _mm256_setzero_ps(), d0 = _mm256_setzero_ps(),
                   d1 = _mm256_setzero_ps();
            auto tap = [&](int32_t k, int32_t f, __m256& full, __m256& last) {
                const float* wr = w + (static_cast<int64_t>(o) * K + k) * Cin;
                const float* xr = ring + static_cast<int64_t>(f) * Cin;
                for (int32_t i = 0; i < n8; i += 8)
                    full = _mm256_fmadd_ps(_mm256_loadu_ps(wr + i), _mm256_loadu_ps(xr + i), full);
                if (n8 < Cin)
                    last = _mm256_fmadd_ps(_mm256_maskload_ps(wr + n8, k8), _mm256_maskload_ps(xr + n8, k8), last);
            };
            int32_t f = p, k = 0;
            for (; k + 1 < K; k += 2) {
                tap(k, f, e0, e1);
                f = f + 1 == L ? 0 : f + 1;
                tap(k + 1, f, d0, d1);
                f = f + 1 == L ? 0 : f + 1;
            }
            if (k < K) tap(k, f, e0, e1);
            y[o] = cnn_hsum(_mm256_add_ps(_mm256_add_ps(e0, d0), _mm256_add_ps(e1, d1)));
        }
    }

    // Four channels of one group per pass share the window loads; each keeps
    // two accumulators (alternate vectors of a tap), carried over the taps.
    template <int NO>
    static void group_block(const float* w, int32_t K, int32_t Cin, int32_t Cg, const float* bias, const float* xg,
                            float* y, int32_t o) {
        const int32_t n8 = Cg & ~7;
        const __m256i k8 = cnn_mask(Cg - n8);
        __m256 a[NO][2];
#pragma GCC unroll 4
        for (int c = 0; c < NO; ++c) {
            a[c][0] = _mm256_setr_ps(bias[o + c], 0, 0, 0, 0, 0, 0, 0);
            a[c][1] = _mm256_setzero_ps();
        }
        for (int32_t k = 0; k < K; ++k) {
            const float* xr = xg + static_cast<int64_t>(k) * Cin;
            const float* wr = w + (static_cast<int64_t>(o) * K + k) * Cg;
            const int64_t ws = static_cast<int64_t>(K) * Cg;
            // Vectors in pairs (alternate sums), so the sums stay registers.
            int32_t i = 0;
            for (; i + 16 <= n8; i += 16) {
                const __m256 x0 = _mm256_loadu_ps(xr + i), x1 = _mm256_loadu_ps(xr + i + 8);
#pragma GCC unroll 4
                for (int c = 0; c < NO; ++c) a[c][0] = _mm256_fmadd_ps(_mm256_loadu_ps(wr + c * ws + i), x0, a[c][0]);
#pragma GCC unroll 4
                for (int c = 0; c < NO; ++c)
                    a[c][1] = _mm256_fmadd_ps(_mm256_loadu_ps(wr + c * ws + i + 8), x1, a[c][1]);
            }
            if (i < n8) {
                const __m256 xv = _mm256_loadu_ps(xr + i);
#pragma GCC unroll 4
                for (int c = 0; c < NO; ++c) a[c][0] = _mm256_fmadd_ps(_mm256_loadu_ps(wr + c * ws + i), xv, a[c][0]);
                i += 8;
            }
            if (i < Cg) {
                const __m256 xv = _mm256_maskload_ps(xr + i, k8);
#pragma GCC unroll 4
                for (int c = 0; c < NO; ++c)
                    a[c][0] = _mm256_fmadd_ps(_mm256_maskload_ps(wr + c * ws + i, k8), xv, a[c][0]);
            }
        }
#pragma GCC unroll 4
        for (int c = 0; c < NO; ++c) y[o + c] = cnn_hsum(_mm256_add_ps(a[c][0], a[c][1]));
    }

    static void group_rows(const float* w, int32_t K, int32_t Cin, int32_t Cg, int32_t Cog, int32_t Cout,
                           const float* bias, const float* x, float* y) {
        for (int32_t g0 = 0; g0 < Cout; g0 += Cog) {
            const float* xg = x + static_cast<int64_t>(g0 / Cog) * Cg;
            int32_t o = g0;
            for (; o + 4 <= g0 + Cog; o += 4) group_block<4>(w, K, Cin, Cg, bias, xg, y, o);
            for (; o < g0 + Cog; ++o) group_block<1>(w, K, Cin, Cg, bias, xg, y, o);
        }
    }
};

}  // namespace
