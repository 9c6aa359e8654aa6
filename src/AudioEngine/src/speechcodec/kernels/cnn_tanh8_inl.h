#pragma once
// tanhf eight lanes at a time, to the bit of libm's scalar tanhf (shared by
// the AVX2 twins: the pre-denoiser's tanh layer and the ring kernels' tanh).
// Include ONLY from *_avx2.cpp files (directly or through cnn_avx2_inl.h):
// everything here is internal (anonymous namespace).
#include <immintrin.h>

#include <cstdint>

namespace {

// Built without contraction: the tanh kernels below round every multiply
// and add on its own, as libm's scalar code does, to give its bits.
// (clang contracts only within one source expression, never across these
// intrinsics, so it needs no pragma.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif
inline __m256 tf_bits(uint32_t v) { return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int32_t>(v))); }
inline __m256i tf_int(int32_t v) { return _mm256_set1_epi32(v); }
inline __m256 tf_gt(__m256i a, __m256i b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
// y with k added to its exponent.
inline __m256 tf_scale(__m256 y, __m256i k23) {
    return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(y), k23));
}
// N vectors at a time, every step done for each in turn: one vector's
// chain alone is latency bound, N of them interleave in the instruction
// stream. Each lane sees the same operations in the same order whatever N,
// so every N gives the same bits.
template <int N, class F>
inline void tf_each(F&& f) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) f(i);
}
// expm1f of x for finite |x| < 44 (the only arguments tf_tanh8n passes): the
// classic single-precision reduction x = k ln2 + r, every branch of it
// computed and each lane's own chosen.
template <int N> inline void tf_expm1_8n(const __m256* x, __m256* out) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 ln2_hi = tf_bits(0x3f317180), ln2_lo = tf_bits(0x3717f7d1), invln2 = tf_bits(0x3fb8aa3b);
    const __m256 Q1 = tf_bits(0xbd088889), Q2 = tf_bits(0x3ad00d01), Q3 = tf_bits(0xb8a670cd);
    const __m256 Q4 = tf_bits(0x36867e54), Q5 = tf_bits(0xb457edbb);
    __m256i bx[N], hx[N], kg[N], km[N], k[N], k23[N];
    __m256 neg[N], big[N], mid[N], sh[N], tg[N], hi_g[N], lo_g[N], hi_m[N], lo_m[N], use_m[N], hi[N], lo[N];
    __m256 xr_big[N], xr[N], c[N], hfx[N], hxs[N], p[N], r1[N], t[N], den[N], e[N], r_k0[N], r_km1[N];
    __m256 r_k1a[N], r_k1b[N], r_k1[N], r_far[N], t_lo[N], r_lo[N], t_hi[N], r_hi[N], far[N], r[N];
    tf_each<N>([&](int i) { bx[i] = _mm256_castps_si256(x[i]); });
    tf_each<N>([&](int i) { hx[i] = _mm256_and_si256(bx[i], tf_int(0x7fffffff)); });
    tf_each<N>([&](int i) { neg[i] = _mm256_castsi256_ps(_mm256_srai_epi32(bx[i], 31)); });
    tf_each<N>([&](int i) { big[i] = tf_gt(hx[i], tf_int(0x3eb17218)); });  // |x| > 0.5 ln2
    tf_each<N>([&](int i) { mid[i] = tf_gt(tf_int(0x3f851592), hx[i]); });  // |x| < 1.5 ln2
    // k = trunc(x / ln2 +- 0.5); +-1 between 0.5 ln2 and 1.5 ln2; 0 below.
    tf_each<N>([&](int i) { sh[i] = _mm256_blendv_ps(half, _mm256_set1_ps(-0.5f), neg[i]); });
    tf_each<N>([&](int i) { kg[i] = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(invln2, x[i]), sh[i])); });
    tf_each<N>([&](int i) { tg[i] = _mm256_cvtepi32_ps(kg[i]); });
    tf_each<N>([&](int i) { hi_g[i] = _mm256_sub_ps(x[i], _mm256_mul_ps(tg[i], ln2_hi)); });
    tf_each<N>([&](int i) { lo_g[i] = _mm256_mul_ps(tg[i], ln2_lo); });
    tf_each<N>([&](int i) {
        hi_m[i] = _mm256_blendv_ps(_mm256_sub_ps(x[i], ln2_hi), _mm256_add_ps(x[i], ln2_hi), neg[i]);
    });
    tf_each<N>([&](int i) { lo_m[i] = _mm256_blendv_ps(ln2_lo, _mm256_sub_ps(_mm256_setzero_ps(), ln2_lo), neg[i]); });
    tf_each<N>([&](int i) { km[i] = _mm256_blendv_epi8(tf_int(1), tf_int(-1), _mm256_castps_si256(neg[i])); });
    tf_each<N>([&](int i) { use_m[i] = _mm256_and_ps(big[i], mid[i]); });
    tf_each<N>([&](int i) { hi[i] = _mm256_blendv_ps(hi_g[i], hi_m[i], use_m[i]); });
    tf_each<N>([&](int i) { lo[i] = _mm256_blendv_ps(lo_g[i], lo_m[i], use_m[i]); });
    tf_each<N>([&](int i) {
        k[i] = _mm256_and_si256(_mm256_blendv_epi8(kg[i], km[i], _mm256_castps_si256(use_m[i])),
                                _mm256_castps_si256(big[i]));
    });
    tf_each<N>([&](int i) { xr_big[i] = _mm256_sub_ps(hi[i], lo[i]); });
    tf_each<N>([&](int i) { xr[i] = _mm256_blendv_ps(x[i], xr_big[i], big[i]); });
    tf_each<N>([&](int i) { c[i] = _mm256_and_ps(_mm256_sub_ps(_mm256_sub_ps(hi[i], xr_big[i]), lo[i]), big[i]); });
    // The primary range.
    tf_each<N>([&](int i) { hfx[i] = _mm256_mul_ps(half, xr[i]); });
    tf_each<N>([&](int i) { hxs[i] = _mm256_mul_ps(xr[i], hfx[i]); });
    tf_each<N>([&](int i) { p[i] = _mm256_add_ps(Q4, _mm256_mul_ps(hxs[i], Q5)); });
    tf_each<N>([&](int i) { p[i] = _mm256_add_ps(Q3, _mm256_mul_ps(hxs[i], p[i])); });
    tf_each<N>([&](int i) { p[i] = _mm256_add_ps(Q2, _mm256_mul_ps(hxs[i], p[i])); });
    tf_each<N>([&](int i) { p[i] = _mm256_add_ps(Q1, _mm256_mul_ps(hxs[i], p[i])); });
    tf_each<N>([&](int i) { r1[i] = _mm256_add_ps(one, _mm256_mul_ps(hxs[i], p[i])); });
    tf_each<N>([&](int i) { t[i] = _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(r1[i], hfx[i])); });
    tf_each<N>([&](int i) { den[i] = _mm256_sub_ps(_mm256_set1_ps(6.0f), _mm256_mul_ps(xr[i], t[i])); });
    tf_each<N>([&](int i) { e[i] = _mm256_mul_ps(hxs[i], _mm256_div_ps(_mm256_sub_ps(r1[i], t[i]), den[i])); });
    tf_each<N>([&](int i) { r_k0[i] = _mm256_sub_ps(xr[i], _mm256_sub_ps(_mm256_mul_ps(xr[i], e[i]), hxs[i])); });
    tf_each<N>([&](int i) {
        e[i] = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(xr[i], _mm256_sub_ps(e[i], c[i])), c[i]), hxs[i]);
    });
    tf_each<N>([&](int i) { r_km1[i] = _mm256_sub_ps(_mm256_mul_ps(half, _mm256_sub_ps(xr[i], e[i])), half); });
    tf_each<N>([&](int i) {
        r_k1a[i] = _mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_sub_ps(e[i], _mm256_add_ps(xr[i], half)));
    });
    tf_each<N>([&](int i) {
        r_k1b[i] = _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(xr[i], e[i])));
    });
    tf_each<N>([&](int i) {
        r_k1[i] = _mm256_blendv_ps(r_k1b[i], r_k1a[i], _mm256_cmp_ps(xr[i], _mm256_set1_ps(-0.25f), _CMP_LT_OQ));
    });
    tf_each<N>([&](int i) { k23[i] = _mm256_slli_epi32(k[i], 23); });
    // k <= -2 or k > 56: 2^k (1 - (e - r)) - 1.
    tf_each<N>([&](int i) {
        r_far[i] = _mm256_sub_ps(tf_scale(_mm256_sub_ps(one, _mm256_sub_ps(e[i], xr[i])), k23[i]), one);
    });
    // 2 <= k < 23: 2^k ((1 - 2^-k) - (e - r)).
    tf_each<N>([&](int i) {
        t_lo[i] = _mm256_castsi256_ps(_mm256_sub_epi32(tf_int(0x3f800000), _mm256_srav_epi32(tf_int(0x1000000), k[i])));
    });
    tf_each<N>([&](int i) { r_lo[i] = tf_scale(_mm256_sub_ps(t_lo[i], _mm256_sub_ps(e[i], xr[i])), k23[i]); });
    // 23 <= k <= 56: 2^k ((r - (e + 2^-k)) + 1).
    tf_each<N>([&](int i) {
        t_hi[i] = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(tf_int(0x7f), k[i]), 23));
    });
    tf_each<N>([&](int i) {
        r_hi[i] = tf_scale(_mm256_add_ps(_mm256_sub_ps(xr[i], _mm256_add_ps(e[i], t_hi[i])), one), k23[i]);
    });
    tf_each<N>([&](int i) { far[i] = _mm256_or_ps(tf_gt(tf_int(-1), k[i]), tf_gt(k[i], tf_int(56))); });
    tf_each<N>([&](int i) { r[i] = _mm256_blendv_ps(r_lo[i], r_hi[i], tf_gt(k[i], tf_int(22))); });
    tf_each<N>([&](int i) { r[i] = _mm256_blendv_ps(r[i], r_far[i], far[i]); });
    tf_each<N>([&](int i) {
        r[i] = _mm256_blendv_ps(r[i], r_k1[i], _mm256_castsi256_ps(_mm256_cmpeq_epi32(k[i], tf_int(1))));
    });
    tf_each<N>([&](int i) {
        r[i] = _mm256_blendv_ps(r[i], r_km1[i], _mm256_castsi256_ps(_mm256_cmpeq_epi32(k[i], tf_int(-1))));
    });
    tf_each<N>([&](int i) {
        out[i] = _mm256_blendv_ps(r[i], r_k0[i], _mm256_castsi256_ps(_mm256_cmpeq_epi32(k[i], tf_int(0))));
    });
}
// tanhf lane by lane, to the bit (checked against libm over every float):
// |x| >= 22 gives +-1, |x| < 2^-55 gives x, NaN stays NaN; otherwise
// 1 - 2/(expm1(2|x|) + 2) from |x| = 1 up and -t/(t + 2) of
// t = expm1(-2|x|) below, with the sign of x. Out of line, so its body keeps
// this region's rounding wherever it is called.
template <int N> [[gnu::noinline]] inline void tf_tanh8n(const __m256* x, __m256* z) {
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    __m256i ix[N];
    __m256 sign[N], ge1[N], arg[N], in_range[N], t[N], q[N], z01[N], w[N];
    tf_each<N>([&](int i) { ix[i] = _mm256_and_si256(_mm256_castps_si256(x[i]), tf_int(0x7fffffff)); });
    tf_each<N>([&](int i) { sign[i] = _mm256_andnot_ps(_mm256_castsi256_ps(ix[i]), x[i]); });
    tf_each<N>([&](int i) { ge1[i] = tf_gt(ix[i], tf_int(0x3f7fffff)); });
    // +2|x| from 1 up, -2|x| below; lanes outside 2^-55 .. 22 feed 0.
    tf_each<N>([&](int i) {
        arg[i] = _mm256_xor_ps(_mm256_mul_ps(two, _mm256_castsi256_ps(ix[i])),
                               _mm256_andnot_ps(ge1[i], _mm256_set1_ps(-0.0f)));
    });
    tf_each<N>([&](int i) {
        in_range[i] = _mm256_and_ps(tf_gt(tf_int(0x41b00000), ix[i]), tf_gt(ix[i], tf_int(0x23ffffff)));
    });
    tf_each<N>([&](int i) { arg[i] = _mm256_and_ps(arg[i], in_range[i]); });
    tf_expm1_8n<N>(arg, t);
    // One division for both: q = 2/(t + 2) from 1 up (z = 1 - q), -t/(t + 2) below (z = q).
    tf_each<N>([&](int i) {
        q[i] = _mm256_div_ps(_mm256_blendv_ps(_mm256_sub_ps(_mm256_setzero_ps(), t[i]), two, ge1[i]),
                             _mm256_add_ps(t[i], two));
    });
    tf_each<N>([&](int i) { z01[i] = _mm256_blendv_ps(q[i], _mm256_sub_ps(one, q[i]), ge1[i]); });
    tf_each<N>([&](int i) { w[i] = _mm256_blendv_ps(one, z01[i], in_range[i]); });  // w >= 0
    tf_each<N>([&](int i) { w[i] = _mm256_or_ps(w[i], sign[i]); });
    // x (1 + x) rounds to x.
    tf_each<N>([&](int i) { w[i] = _mm256_blendv_ps(w[i], x[i], tf_gt(tf_int(0x24000000), ix[i])); });
    tf_each<N>([&](int i) {
        z[i] = _mm256_blendv_ps(w[i], _mm256_add_ps(x[i], x[i]), _mm256_cmp_ps(x[i], x[i], _CMP_UNORD_Q));
    });
}
// y[0..32) = tanhf(x[0..32)) (y may be x).
inline void tf_tanh8_32(float* y, const float* x) {
    __m256 v[4], z[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_ps(x + 8 * i);
    tf_tanh8n<4>(v, z);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) _mm256_storeu_ps(y + 8 * i, z[i]);
}
// One vector (tails).
inline __m256 tf_tanh8(__m256 x) {
    __m256 z;
    tf_tanh8n<1>(&x, &z);
    return z;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace
