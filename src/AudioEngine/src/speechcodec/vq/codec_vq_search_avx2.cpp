// The compression search over the high bytes (this file alone is built with
// -mavx2 -mfma), the bounds of cnn_vq_nearest_avx2 in two passes. The pass
// over every codeword rounds x to |xq| <= 64, so one vpmaddubsw takes 32
// products of the high bytes (offset by 128 to unsigned) with xq without
// saturating: fewer multiplier operations per codeword than 16-bit products
// (the multiplier bounds the pass). Its wider intervals let more codewords
// through (about 10-25 in place of 1-3); those get the 16-bit rounding's
// interval from the high bytes just read, and only the few left get their
// exact score, so the int16 codebook is read for as few rows as before. The
// index is the full search's either way. (Rounding to 32 levels with two
// results added in 16 bits before widening was slower.)
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/vq/codec_vq_search.h"

namespace {

constexpr int32_t kDim = kCodecVqDim;
constexpr int32_t kEntries = kCodecVqEntries;
constexpr int32_t kQ = 64;  // 2 * 255 * 64 = 32640: a pair of products fits int16
static_assert(kDim % 32 == 0 && kEntries % 4 == 0, "whole vectors and groups of four");

void Full(float* index, const float* x, const int16_t* codebook, const float* scale, const float* norm,
          float* scratch, float factor) {
    cnn_vq_search_avx2(index, x, codebook, scale, norm, kDim, kEntries, scratch, factor);
}

// sum over i of (h[i] + 128) * xq[i] for four codewords, as int32.
inline __m128i Dots4(const int8_t* h, const __m256i* xq) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80)), ones = _mm256_set1_epi16(1);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    auto term = [&](const int8_t* p, __m256i xv) {
        const __m256i u = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), flip);
        return _mm256_madd_epi16(_mm256_maddubs_epi16(u, xv), ones);
    };
#pragma GCC unroll 10
    for (int32_t v = 0; v < kDim / 32; ++v) {
        const __m256i xv = xq[v];
        a0 = _mm256_add_epi32(a0, term(h + 32 * v, xv));
        a1 = _mm256_add_epi32(a1, term(h + kDim + 32 * v, xv));
        a2 = _mm256_add_epi32(a2, term(h + 2 * kDim + 32 * v, xv));
        a3 = _mm256_add_epi32(a3, term(h + 3 * kDim + 32 * v, xv));
    }
    const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// sum over i of h[i] * xq[i] (16-bit xq, within int32 for |xq| <= 32767).
inline int32_t FineDot(const int8_t* h, const int16_t* xq) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0;
    for (int32_t i = 0; i < kDim; i += 32) {
        const __m256i h0 = _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(h + i)));
        const __m256i h1 = _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(h + i + 16)));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(h0, _mm256_load_si256(reinterpret_cast<const __m256i*>(xq + i))));
        a1 = _mm256_add_epi32(a1,
                              _mm256_madd_epi16(h1, _mm256_load_si256(reinterpret_cast<const __m256i*>(xq + i + 16))));
    }
    const __m256i a = _mm256_add_epi32(a0, a1);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    return _mm_cvtsi128_si32(t);
}

}  // namespace

void codec_vq_search_high_avx2(float* index, const float* x, const int16_t* codebook, const int8_t* high,
                               const float* scale, const float* norm, float* scratch, float factor) {
    // high: 32-byte aligned rows (codec_vqc_high_acquire's table).
    if (!high || (reinterpret_cast<uintptr_t>(high) & 31u)) return Full(index, x, codebook, scale, norm, scratch, factor);
    double m = 0.0, l1 = 0.0, sum = 0.0;
    for (int32_t i = 0; i < kDim; ++i) {
        const double v = static_cast<double>(x[i]), a = std::fabs(v);
        if (!(a <= 3.0e38)) return Full(index, x, codebook, scale, norm, scratch, factor);
        m = a > m ? a : m;
        l1 += a;
        sum += v;
    }
    if (m == 0.0) return Full(index, x, codebook, scale, norm, scratch, factor);
    const double sx = m / kQ, inv = kQ / m;
    alignas(32) int8_t q8[kDim];
    double esum = 0.0;
    int32_t qsum = 0;
    for (int32_t i = 0; i < kDim; ++i) {
        double q = std::nearbyint(static_cast<double>(x[i]) * inv);
        q = q > kQ ? kQ : (q < -kQ ? -kQ : q);  // |x[i]| <= m: only rounding could reach past
        esum += std::fabs(static_cast<double>(x[i]) - sx * q);
        q8[i] = static_cast<int8_t>(q);
        qsum += static_cast<int32_t>(q);
    }
    __m256i xq[kDim / 32];
    for (int32_t v = 0; v < kDim / 32; ++v) xq[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(q8 + 32 * v));
    // Bounds as cnn_vq_nearest_avx2 states them: h = c >> 8, c = 256 h + r,
    // sum c x = 256 sx (h . xq) + 256 (h . e) + r . x, |h . e| <= 128 sum |e|,
    // r . x = 127.5 sum x +- 127.5 sum |x|, widened by the float rounding of
    // the exact score; h . xq = (h + 128) . xq - 128 sum xq, exact in int32.
    constexpr double u = 1.0 / 16777216.0;
    const double B = 32768.0 * l1;
    const double f = static_cast<double>(factor);
    if (!(B * std::fabs(f) <= 1.0e38)) return Full(index, x, codebook, scale, norm, scratch, factor);
    auto width_of = [&](double e) {
        const double spread = (32768.0 * (e + kDim * m * 0x1p-50) + 127.5 * l1) * (1.0 + 0x1p-40) + 0x1p-40 * B;
        const double dot_err = spread + 2.0 * (kDim + 8) * (u * B + 0x1p-149);
        return dot_err + 4.0 * u * B;
    };
    const double centre = 127.5 * sum;
    const double width = width_of(esum);
    alignas(32) double upper[kEntries];
    const __m128i vq128 = _mm_set1_epi32(128 * qsum);
    const __m256d vs = _mm256_set1_pd(256.0 * sx), vc = _mm256_set1_pd(centre), vf = _mm256_set1_pd(f);
    const __m256d vw = _mm256_set1_pd(width), v4u = _mm256_set1_pd(4.0 * u), vtiny = _mm256_set1_pd(0x1p-120);
    const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d vmax = _mm256_set1_pd(1.0e38);
    __m256d vlo = _mm256_set1_pd(-HUGE_VAL), vok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (int32_t j = 0; j < kEntries; j += 4) {
        const __m128i id = _mm_sub_epi32(Dots4(high + int64_t(j) * kDim, xq), vq128);
        const __m256d sf = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(scale + j)), vf);
        const __m256d nk = _mm256_cvtps_pd(_mm_loadu_ps(norm + j));
        const __m256d mid =
            _mm256_sub_pd(_mm256_mul_pd(sf, _mm256_add_pd(_mm256_mul_pd(vs, _mm256_cvtepi32_pd(id)), vc)), nk);
        const __m256d r = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_and_pd(sf, vabs), vw), _mm256_mul_pd(v4u, _mm256_and_pd(nk, vabs))),
            vtiny);
        const __m256d hi = _mm256_add_pd(mid, r), lo = _mm256_sub_pd(mid, r);
        vok = _mm256_and_pd(vok, _mm256_cmp_pd(_mm256_and_pd(hi, vabs), vmax, _CMP_LE_OQ));
        vok = _mm256_and_pd(vok, _mm256_cmp_pd(_mm256_and_pd(lo, vabs), vmax, _CMP_LE_OQ));
        vlo = _mm256_max_pd(vlo, lo);
        _mm256_store_pd(upper + j, hi);
    }
    // Beyond float range (or not finite) the exact scores may be infinite
    // or NaN: the full search decides.
    if (_mm256_movemask_pd(vok) != 0xf) return Full(index, x, codebook, scale, norm, scratch, factor);
    alignas(32) double lows[4];
    _mm256_store_pd(lows, vlo);
    double floor_best = std::fmax(std::fmax(lows[0], lows[1]), std::fmax(lows[2], lows[3]));
    int16_t pass[kEntries];
    int32_t passed = 0;
    for (int32_t j = 0; j < kEntries; ++j)
        if (upper[j] >= floor_best) pass[passed++] = static_cast<int16_t>(j);
    if (passed > 1) {
        // The 16-bit rounding (as cnn_vq_nearest_avx2 rounds) for those
        // through: its intervals lie inside the same rigorous bounds, so the
        // best lower end of either pass is a score some codeword reaches.
        constexpr int32_t kFineQ = 32767;  // 320 x 128 x 32767 < 2^31
        const double sx2 = m / kFineQ, inv2 = kFineQ / m;
        alignas(32) int16_t q16[kDim];
        double esum2 = 0.0;
        for (int32_t i = 0; i < kDim; ++i) {
            double q = std::nearbyint(static_cast<double>(x[i]) * inv2);
            q = q > kFineQ ? kFineQ : (q < -kFineQ ? -kFineQ : q);
            esum2 += std::fabs(static_cast<double>(x[i]) - sx2 * q);
            q16[i] = static_cast<int16_t>(q);
        }
        const double width2 = width_of(esum2);
        for (int32_t n = 0; n < passed; ++n) {
            const int32_t j = pass[n];
            const double sf = static_cast<double>(scale[j]) * f, nk = static_cast<double>(norm[j]);
            const double mid = sf * (256.0 * sx2 * static_cast<double>(FineDot(high + int64_t(j) * kDim, q16)) + centre) - nk;
            const double r = std::fabs(sf) * width2 + 4.0 * u * std::fabs(nk) + 0x1p-120;
            if (!(std::fabs(mid + r) <= 1.0e38 && std::fabs(mid - r) <= 1.0e38))
                return Full(index, x, codebook, scale, norm, scratch, factor);
            upper[j] = std::fmin(upper[j], mid + r);
            floor_best = std::fmax(floor_best, mid - r);
        }
    }
    // The contenders scored exactly, each by the full search over one entry
    // (one codeword alone gets the full search's bits), in increasing index.
    int32_t at = -1;
    float best = 0.0f;
    for (int32_t n = 0; n < passed; ++n) {
        const int32_t j = pass[n];
        if (!(upper[j] >= floor_best)) continue;
        float unused;
        cnn_vq_search_avx2(&unused, x, codebook + int64_t(j) * kDim, scale + j, norm + j, kDim, 1, scratch + j,
                           factor);
        const float s = scratch[j];
        if (at < 0 || s > best) {
            best = s;
            at = j;
        }
    }
    *index = static_cast<float>(at < 0 ? 0 : at);
}
