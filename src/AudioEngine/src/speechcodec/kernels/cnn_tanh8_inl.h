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
// expm1f of x for finite |x| < 44 (the only arguments tf_tanh8 passes): the
// classic single-precision reduction x = k ln2 + r, every branch of it
// computed and each lane's own chosen.
inline __m256 tf_expm1_8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 ln2_hi = tf_bits(0x3f317180), ln2_lo = tf_bits(0x3717f7d1), invln2 = tf_bits(0x3fb8aa3b);
    const __m256 Q1 = tf_bits(0xbd088889), Q2 = tf_bits(0x3ad00d01), Q3 = tf_bits(0xb8a670cd);
    const __m256 Q4 = tf_bits(0x36867e54), Q5 = tf_bits(0xb457edbb);
    const __m256i bx = _mm256_castps_si256(x);
    const __m256i hx = _mm256_and_si256(bx, tf_int(0x7fffffff));
    const __m256 neg = _mm256_castsi256_ps(_mm256_srai_epi32(bx, 31));
    const __m256 big = tf_gt(hx, tf_int(0x3eb17218));  // |x| > 0.5 ln2
    const __m256 mid = tf_gt(tf_int(0x3f851592), hx);  // |x| < 1.5 ln2
    // k = trunc(x / ln2 +- 0.5); +-1 between 0.5 ln2 and 1.5 ln2; 0 below.
    const __m256 sh = _mm256_blendv_ps(half, _mm256_set1_ps(-0.5f), neg);
    const __m256i kg = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(invln2, x), sh));
    const __m256 tg = _mm256_cvtepi32_ps(kg);
    const __m256 hi_g = _mm256_sub_ps(x, _mm256_mul_ps(tg, ln2_hi)), lo_g = _mm256_mul_ps(tg, ln2_lo);
    const __m256 hi_m = _mm256_blendv_ps(_mm256_sub_ps(x, ln2_hi), _mm256_add_ps(x, ln2_hi), neg);
    const __m256 lo_m = _mm256_blendv_ps(ln2_lo, _mm256_sub_ps(_mm256_setzero_ps(), ln2_lo), neg);
    const __m256i km = _mm256_blendv_epi8(tf_int(1), tf_int(-1), _mm256_castps_si256(neg));
    const __m256 use_m = _mm256_and_ps(big, mid);
    const __m256 hi = _mm256_blendv_ps(hi_g, hi_m, use_m), lo = _mm256_blendv_ps(lo_g, lo_m, use_m);
    const __m256i k =
        _mm256_and_si256(_mm256_blendv_epi8(kg, km, _mm256_castps_si256(use_m)), _mm256_castps_si256(big));
    const __m256 xr_big = _mm256_sub_ps(hi, lo);
    const __m256 xr = _mm256_blendv_ps(x, xr_big, big);
    const __m256 c = _mm256_and_ps(_mm256_sub_ps(_mm256_sub_ps(hi, xr_big), lo), big);
    // The primary range.
    const __m256 hfx = _mm256_mul_ps(half, xr);
    const __m256 hxs = _mm256_mul_ps(xr, hfx);
    __m256 p = _mm256_add_ps(Q4, _mm256_mul_ps(hxs, Q5));
    p = _mm256_add_ps(Q3, _mm256_mul_ps(hxs, p));
    p = _mm256_add_ps(Q2, _mm256_mul_ps(hxs, p));
    p = _mm256_add_ps(Q1, _mm256_mul_ps(hxs, p));
    const __m256 r1 = _mm256_add_ps(one, _mm256_mul_ps(hxs, p));
    const __m256 t = _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(r1, hfx));
    const __m256 den = _mm256_sub_ps(_mm256_set1_ps(6.0f), _mm256_mul_ps(xr, t));
    __m256 e = _mm256_mul_ps(hxs, _mm256_div_ps(_mm256_sub_ps(r1, t), den));
    const __m256 r_k0 = _mm256_sub_ps(xr, _mm256_sub_ps(_mm256_mul_ps(xr, e), hxs));
    e = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(xr, _mm256_sub_ps(e, c)), c), hxs);
    const __m256 r_km1 = _mm256_sub_ps(_mm256_mul_ps(half, _mm256_sub_ps(xr, e)), half);
    const __m256 r_k1a = _mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_sub_ps(e, _mm256_add_ps(xr, half)));
    const __m256 r_k1b = _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(xr, e)));
    const __m256 r_k1 = _mm256_blendv_ps(r_k1b, r_k1a, _mm256_cmp_ps(xr, _mm256_set1_ps(-0.25f), _CMP_LT_OQ));
    const __m256i k23 = _mm256_slli_epi32(k, 23);
    // k <= -2 or k > 56: 2^k (1 - (e - r)) - 1.
    const __m256 r_far = _mm256_sub_ps(tf_scale(_mm256_sub_ps(one, _mm256_sub_ps(e, xr)), k23), one);
    // 2 <= k < 23: 2^k ((1 - 2^-k) - (e - r)).
    const __m256 t_lo = _mm256_castsi256_ps(
        _mm256_sub_epi32(tf_int(0x3f800000), _mm256_srav_epi32(tf_int(0x1000000), k)));
    const __m256 r_lo = tf_scale(_mm256_sub_ps(t_lo, _mm256_sub_ps(e, xr)), k23);
    // 23 <= k <= 56: 2^k ((r - (e + 2^-k)) + 1).
    const __m256 t_hi = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(tf_int(0x7f), k), 23));
    const __m256 r_hi = tf_scale(_mm256_add_ps(_mm256_sub_ps(xr, _mm256_add_ps(e, t_hi)), one), k23);
    auto is = [&](int32_t v) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(k, tf_int(v))); };
    const __m256 far = _mm256_or_ps(tf_gt(tf_int(-1), k), tf_gt(k, tf_int(56)));
    __m256 r = _mm256_blendv_ps(r_lo, r_hi, tf_gt(k, tf_int(22)));
    r = _mm256_blendv_ps(r, r_far, far);
    r = _mm256_blendv_ps(r, r_k1, is(1));
    r = _mm256_blendv_ps(r, r_km1, is(-1));
    return _mm256_blendv_ps(r, r_k0, is(0));
}
// tanhf lane by lane, to the bit (checked against libm over every float):
// |x| >= 22 gives +-1, |x| < 2^-55 gives x, NaN stays NaN; otherwise
// 1 - 2/(expm1(2|x|) + 2) from |x| = 1 up and -t/(t + 2) of
// t = expm1(-2|x|) below, with the sign of x. Out of line, so its body keeps
// this region's rounding wherever it is called.
[[gnu::noinline]] inline __m256 tf_tanh8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256i ix = _mm256_and_si256(_mm256_castps_si256(x), tf_int(0x7fffffff));
    const __m256 sign = _mm256_andnot_ps(_mm256_castsi256_ps(ix), x);
    const __m256 ge1 = tf_gt(ix, tf_int(0x3f7fffff));
    // +2|x| from 1 up, -2|x| below; lanes outside 2^-55 .. 22 feed 0.
    const __m256 arg = _mm256_xor_ps(_mm256_mul_ps(two, _mm256_castsi256_ps(ix)),
                                     _mm256_andnot_ps(ge1, _mm256_set1_ps(-0.0f)));
    const __m256 in_range = _mm256_and_ps(tf_gt(tf_int(0x41b00000), ix), tf_gt(ix, tf_int(0x23ffffff)));
    const __m256 t = tf_expm1_8(_mm256_and_ps(arg, in_range));
    // One division for both: q = 2/(t + 2) from 1 up (z = 1 - q), -t/(t + 2) below (z = q).
    const __m256 q = _mm256_div_ps(_mm256_blendv_ps(_mm256_sub_ps(_mm256_setzero_ps(), t), two, ge1),
                                   _mm256_add_ps(t, two));
    const __m256 z01 = _mm256_blendv_ps(q, _mm256_sub_ps(one, q), ge1);
    __m256 z = _mm256_blendv_ps(one, z01, in_range);  // z >= 0
    z = _mm256_or_ps(z, sign);
    z = _mm256_blendv_ps(z, x, tf_gt(tf_int(0x24000000), ix));  // x (1 + x) rounds to x
    return _mm256_blendv_ps(z, _mm256_add_ps(x, x), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace
