// Two 160-point real transforms at once: the four-lane passes of se_rfft.cpp
// with one transform in each 128-bit half. Every lane sees the operations of
// the four-lane form in the same order (in-half shuffles, nothing fused), so
// each result is that form's, bit for bit, at about the cost of one.
#include <immintrin.h>

// Only separate multiplies and adds: the compiler must not fuse them.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_rfft_core.h"
#include "dsp/stft/se_stft_tables.h"

namespace {

using se_rfft_core::cfft80_core;
using se_rfft_core::forward_edges;
using se_rfft_core::inverse_dc;
using se_rfft_core::split_pairs;

struct P8 {  // the two transforms' sources
    const float* a;
    const float* b;
};
struct Q8 {  // and sinks
    float* a;
    float* b;
};

// One transform in each half: transform a in lanes 0..3, b in 4..7.
struct L8 {
    using V = __m256;
    using P = P8;
    using Q = Q8;
    static P adv(P p, int n) { return {p.a + n, p.b + n}; }
    static Q adv(Q p, int n) { return {p.a + n, p.b + n}; }
    static P in(Q p) { return {p.a, p.b}; }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    template <int kImm>
    static V shuf(V a, V b) {
        return _mm256_shuffle_ps(a, b, kImm);
    }
    static V unpacklo(V a, V b) { return _mm256_unpacklo_ps(a, b); }
    static V unpackhi(V a, V b) { return _mm256_unpackhi_ps(a, b); }
    static V join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
    static V loadu(P p) { return join(_mm_loadu_ps(p.a), _mm_loadu_ps(p.b)); }
    static void storeu(Q p, V v) {
        _mm_storeu_ps(p.a, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p.b, _mm256_extractf128_ps(v, 1));
    }
    static V bcast(const float* t) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(t)); }
    static __m128 pairs(const float* x, const float* y) {
        const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(y));
    }
    static V load2x2(P x, P y) { return join(pairs(x.a, y.a), pairs(x.b, y.b)); }
    // _MM_TRANSPOSE4_PS in each half.
    static void transpose4(V& r0, V& r1, V& r2, V& r3) {
        const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1));
        const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
        const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
        const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
        r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
        r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
        r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
        r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
    }
    // The four-lane form's products in double, four a vector.
    static void scaled_half(float* p, __m128 re, __m128 im, __m256d sr, __m256d si) {
        const __m128 r = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(re), sr));
        const __m128 i = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(im), si));
        _mm_storeu_ps(p, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(r, i));
    }
    static void scaled_put(Q p, V re, V im, double s) {
        const __m256d sr = _mm256_set1_pd(s), si = _mm256_set1_pd(-s);
        scaled_half(p.a, _mm256_castps256_ps128(re), _mm256_castps256_ps128(im), sr, si);
        scaled_half(p.b, _mm256_extractf128_ps(re, 1), _mm256_extractf128_ps(im, 1), sr, si);
    }
};

}  // namespace

void se_rfft160_forward_x2_avx2(float* samples0, float* samples1, float* spectrum0, float* spectrum1) {
    const Q8 s{samples0, samples1};
    // Every input is read in pass 1, before pass 5 writes.
    cfft80_core<L8>(se_rfft_core::InterleavedIn<L8>{L8::in(s)}, se_rfft_core::InterleavedOut<L8>{s});
    split_pairs<L8, 80, false>(L8::in(s), se_rfft_core::InterleavedOut<L8>{Q8{spectrum0, spectrum1}},
                               se_stft_lanes::split2_a_re, se_stft_lanes::split2_a_im, se_stft_lanes::split2_b_re,
                               se_stft_lanes::split2_b_im);
    forward_edges(samples0, spectrum0, 80);
    forward_edges(samples1, spectrum1, 80);
}

void se_rfft160_inverse_x2_avx2(const float* spectrum0, const float* spectrum1, float* samples0, float* samples1) {
    alignas(32) float v_re[2][80], v_im[2][80];
    split_pairs<L8, 80, true>(P8{spectrum0, spectrum1},
                              se_rfft_core::SplitOut<L8>{Q8{v_re[0], v_re[1]}, Q8{v_im[0], v_im[1]}},
                              se_stft_lanes::split2_a_re, se_stft_lanes::split2_a_im, se_stft_lanes::split2_b_re,
                              se_stft_lanes::split2_b_im);
    float v0[2];
    inverse_dc(spectrum0, 80, v0);
    v_re[0][0] = v0[0];
    v_im[0][0] = v0[1];
    inverse_dc(spectrum1, 80, v0);
    v_re[1][0] = v0[0];
    v_im[1][0] = v0[1];
    cfft80_core<L8>(se_rfft_core::SplitIn<L8>{P8{v_re[0], v_re[1]}, P8{v_im[0], v_im[1]}},
                    se_rfft_core::ScaledOut<L8>{Q8{samples0, samples1}, 0.0125});
}
