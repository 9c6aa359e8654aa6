#pragma once
// The cross-faded filtering of the filter syntheses, AVX2+FMA form: one
// eight-lane partial sum per filter fed by fused multiply-adds, the blend one
// double-precision fused multiply-add. Included by _avx2.cpp files only;
// every function has internal linkage.
#include <immintrin.h>

#include <cstdint>

namespace se_stft_fade_avx2 {

static inline float hsum8(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// hsum8 of a.. (to ya[0..5]) and b.. (to yb[0..5]) together, each sum's adds
// hsum8's: lanes l and l + 4 of two vectors added in one (a half swap and a
// blend line them up), then lanes 0 + 2 and 1 + 3, then those two, four
// sums a shuffle and add instead of one.
static inline void hsum8x6(__m256 a0, __m256 a1, __m256 a2, __m256 a3, __m256 a4, __m256 a5, __m256 b0, __m256 b1,
                           __m256 b2, __m256 b3, __m256 b4, __m256 b5, float* ya, float* yb) {
    // [u.lo + u.hi | v.hi + v.lo]
    auto halves = [](__m256 u, __m256 v) {
        return _mm256_add_ps(_mm256_blend_ps(u, v, 0xF0), _mm256_permute2f128_ps(u, v, 0x21));
    };
    // Per 128-bit lane: [p0 + p2, p1 + p3, q0 + q2, q1 + q3]
    auto pairs = [](__m256 p, __m256 q) {
        return _mm256_add_ps(_mm256_shuffle_ps(p, q, _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 2, 3, 2)));
    };
    // Per 128-bit lane: [p0 + p1, p2 + p3, q0 + q1, q2 + q3]
    auto ends = [](__m256 p, __m256 q) {
        return _mm256_add_ps(_mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    const __m256 t1 = pairs(halves(a0, a1), halves(a2, a3));  // a0 a0 a2 a2 | a1 a1 a3 a3
    const __m256 t2 = pairs(halves(a4, a5), halves(b0, b1));  // a4 a4 b0 b0 | a5 a5 b1 b1
    const __m256 t3 = pairs(halves(b2, b3), halves(b4, b5));  // b2 b2 b4 b4 | b3 b3 b5 b5
    const __m256 r1 = ends(t1, t2);                           // a0 a2 a4 b0 | a1 a3 a5 b1
    const __m256 r2 = ends(t3, t3);                           // b2 b4 b2 b4 | b3 b5 b3 b5
    const __m128 r1l = _mm256_castps256_ps128(r1), r1h = _mm256_extractf128_ps(r1, 1);
    const __m128 r2l = _mm256_castps256_ps128(r2), r2h = _mm256_extractf128_ps(r2, 1);
    _mm_storeu_ps(ya, _mm_unpacklo_ps(r1l, r1h));  // a0 a1 a2 a3
    const __m128 mid = _mm_unpackhi_ps(r1l, r1h);  // a4 a5 b0 b1
    _mm_storel_pi(reinterpret_cast<__m64*>(ya + 4), mid);
    _mm_storeh_pi(reinterpret_cast<__m64*>(yb), mid);
    _mm_storeu_ps(yb + 2, _mm_unpacklo_ps(r2l, r2h));  // b2 b3 b4 b5
}

// One eight-lane partial sum per filter; dot2_quad does x .. x + 3 at once
// (independent chains, each output summed as alone).
template <int kTaps>
static inline void dot2(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m256 n = _mm256_setzero_ps(), o = n;
    for (int m = 0; m < kTaps; m += 8) {
        const __m256 xv = _mm256_loadu_ps(x + m);
        n = _mm256_fmadd_ps(_mm256_loadu_ps(hn + m), xv, n);
        o = _mm256_fmadd_ps(_mm256_loadu_ps(ho + m), xv, o);
    }
    *yn = hsum8(n);
    *yo = hsum8(o);
}
template <int kTaps>
static inline void dot2_quad(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m256 n0 = _mm256_setzero_ps(), n1 = n0, n2 = n0, n3 = n0, o0 = n0, o1 = n0, o2 = n0, o3 = n0;
    for (int m = 0; m < kTaps; m += 8) {
        const __m256 hv = _mm256_loadu_ps(hn + m), ov = _mm256_loadu_ps(ho + m);
        const __m256 x0 = _mm256_loadu_ps(x + m), x1 = _mm256_loadu_ps(x + 1 + m);
        const __m256 x2 = _mm256_loadu_ps(x + 2 + m), x3 = _mm256_loadu_ps(x + 3 + m);
        n0 = _mm256_fmadd_ps(hv, x0, n0);
        o0 = _mm256_fmadd_ps(ov, x0, o0);
        n1 = _mm256_fmadd_ps(hv, x1, n1);
        o1 = _mm256_fmadd_ps(ov, x1, o1);
        n2 = _mm256_fmadd_ps(hv, x2, n2);
        o2 = _mm256_fmadd_ps(ov, x2, o2);
        n3 = _mm256_fmadd_ps(hv, x3, n3);
        o3 = _mm256_fmadd_ps(ov, x3, o3);
    }
    yn[0] = hsum8(n0);
    yo[0] = hsum8(o0);
    yn[1] = hsum8(n1);
    yo[1] = hsum8(o1);
    yn[2] = hsum8(n2);
    yo[2] = hsum8(o2);
    yn[3] = hsum8(n3);
    yo[3] = hsum8(o3);
}

// Six outputs: twelve independent chains keep both FMA pipes busy through the
// five-cycle latency (eight chains leave them a fifth idle). Each output's
// lanes are summed in the same order as dot2's.
template <int kTaps>
static inline void dot2_hex(const float* hn, const float* ho, const float* x, float* yn, float* yo) {
    __m256 n0 = _mm256_setzero_ps(), n1 = n0, n2 = n0, n3 = n0, n4 = n0, n5 = n0;
    __m256 o0 = n0, o1 = n0, o2 = n0, o3 = n0, o4 = n0, o5 = n0;
    for (int m = 0; m < kTaps; m += 8) {
        const __m256 hv = _mm256_loadu_ps(hn + m), ov = _mm256_loadu_ps(ho + m);
        __m256 xv = _mm256_loadu_ps(x + m);
        n0 = _mm256_fmadd_ps(hv, xv, n0);
        o0 = _mm256_fmadd_ps(ov, xv, o0);
        xv = _mm256_loadu_ps(x + 1 + m);
        n1 = _mm256_fmadd_ps(hv, xv, n1);
        o1 = _mm256_fmadd_ps(ov, xv, o1);
        xv = _mm256_loadu_ps(x + 2 + m);
        n2 = _mm256_fmadd_ps(hv, xv, n2);
        o2 = _mm256_fmadd_ps(ov, xv, o2);
        xv = _mm256_loadu_ps(x + 3 + m);
        n3 = _mm256_fmadd_ps(hv, xv, n3);
        o3 = _mm256_fmadd_ps(ov, xv, o3);
        xv = _mm256_loadu_ps(x + 4 + m);
        n4 = _mm256_fmadd_ps(hv, xv, n4);
        o4 = _mm256_fmadd_ps(ov, xv, o4);
        xv = _mm256_loadu_ps(x + 5 + m);
        n5 = _mm256_fmadd_ps(hv, xv, n5);
        o5 = _mm256_fmadd_ps(ov, xv, o5);
    }
    hsum8x6(n0, n1, n2, n3, n4, n5, o0, o1, o2, o3, o4, o5, yn, yo);
}

template <int kTaps>
static inline float dot(const float* h, const float* x) {
    __m256 s = _mm256_setzero_ps();
    for (int m = 0; m < kTaps; m += 8) s = _mm256_fmadd_ps(_mm256_loadu_ps(h + m), _mm256_loadu_ps(x + m), s);
    return hsum8(s);
}

// The old filter's weights of a fade by `step` (each the one before less
// step, in double, kept in single, from 1), made at compile time for the
// syntheses' two fades: a chain of three roundings per output at run time.
template <int N>
struct FadeWeights {
    float g[N];
    constexpr explicit FadeWeights(double step) : g() {
        float v = 1.0f;
        for (int i = 0; i < N; ++i) {
            v = static_cast<float>(static_cast<double>(v) - step);
            g[i] = v;
        }
    }
};
constexpr FadeWeights<80> kFade80(0.0125);
constexpr FadeWeights<320> kFade320(0.003125);

// As filter_fade of se_stft_fade.h, with the sums six outputs at a time
// (n <= 320). The old filter's weights g come from the tables above, else
// are stepped beside the sums, where their chain hides under the
// multiply-adds; the blends, no longer waiting on it, run four outputs a
// vector (the same operations per output, so the same bits).
template <int kTaps>
static inline void filter_fade(const float* hn, const float* ho, const float* input, float* out, int n, double step) {
    float yn[320], yo[320], gl[320];
    const float* gs = n == 80 && step == 0.0125 ? kFade80.g : n == 320 && step == 0.003125 ? kFade320.g : nullptr;
    const bool stepped = gs == nullptr;
    if (stepped) gs = gl;
    float g = 1.0f;
    auto weights = [&](int i, int k) {
        if (!stepped) return;
        for (int j = 0; j < k; ++j) {
            g = static_cast<float>(static_cast<double>(g) - step);
            gl[i + j] = g;
        }
    };
    int i = 0;
    for (; i + 6 <= n - 1; i += 6) {
        dot2_hex<kTaps>(hn, ho, input + 1 + i, yn + i, yo + i);
        weights(i, 6);
    }
    for (; i + 4 <= n - 1; i += 4) {
        dot2_quad<kTaps>(hn, ho, input + 1 + i, yn + i, yo + i);
        weights(i, 4);
    }
    for (; i < n - 1; ++i) {
        dot2<kTaps>(hn, ho, input + 1 + i, yn + i, yo + i);
        weights(i, 1);
    }
    // out = y_new (1 - g) + (y_old g rounded to single), one double-precision
    // fused multiply-add.
    const __m256d one = _mm256_set1_pd(1.0);
    for (i = 0; i + 4 <= n - 1; i += 4) {
        const __m128 gv = _mm_loadu_ps(gs + i);
        const __m256d old_part = _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(yo + i), gv));
        const __m256d r = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(yn + i)), _mm256_sub_pd(one, _mm256_cvtps_pd(gv)),
                                          old_part);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(r));
    }
    for (; i < n - 1; ++i) {
        const float old_part = yo[i] * gs[i];
        const __m128d r =
            _mm_fmadd_sd(_mm_set_sd(yn[i]), _mm_set_sd(1.0 - static_cast<double>(gs[i])), _mm_set_sd(old_part));
        out[i] = static_cast<float>(_mm_cvtsd_f64(r));
    }
    out[n - 1] = dot<kTaps>(hn, input + n);
}

}  // namespace se_stft_fade_avx2
