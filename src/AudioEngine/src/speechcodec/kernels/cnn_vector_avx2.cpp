// The AVX2+FMA twins of the vector kernels (this file alone is built with
// -mavx2 -mfma). Dot products of 32 terms or more: four 8-lane accumulators
// a0..a3 over each chunk of 32 (a_q takes terms 32c + 8q + l), folded
// lane-wise ((a0 + a1) + a2) + a3, then lanes l and l + 4, then (l0 + l2) +
// (l1 + l3); the terms past the last chunk added in order, fused.
#include <immintrin.h>

#include <cmath>

#include "speechcodec/kernels/cnn_kernels.h"

#define CNN_NAME(base) base##_avx2
#include "speechcodec/kernels/cnn_vector_inl.h"

namespace {

inline float fold4(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), a2), a3);
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 h = _mm_add_ps(s, _mm_movehl_ps(s, s));  // (s0 + s2, s1 + s3, ..)
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
}

inline __m256 load16(const int16_t* c) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))));
}

float dense_dot(const float* w, const float* x, int32_t n) {
    float v = 0.0f;
    int32_t i = 0;
    if (n >= 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (; i + 32 <= n; i += 32) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 16), _mm256_loadu_ps(x + i + 16), a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 24), _mm256_loadu_ps(x + i + 24), a3);
        }
        v = fold4(a0, a1, a2, a3);
    }
    for (; i < n; ++i) v = std::fma(w[i], x[i], v);
    return v;
}

// N codewords per pass share the loads of x; each keeps its own
// accumulators in the order above, so one codeword alone gives the same bits.
template <int N>
void search_dots(const int16_t* const* c, const float* x, int32_t dim, float* d) {
    // Unrolled (pragma) so the accumulators stay in registers.
    __m256 a[N][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 2
        for (int n = 0; n < N; ++n) a[n][q] = _mm256_setzero_ps();
    int32_t i = 0;
    for (; i + 32 <= dim; i += 32)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const __m256 xv = _mm256_loadu_ps(x + i + 8 * q);
#pragma GCC unroll 2
            for (int n = 0; n < N; ++n) a[n][q] = _mm256_fmadd_ps(load16(c[n] + i + 8 * q), xv, a[n][q]);
        }
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
        float v = fold4(a[n][0], a[n][1], a[n][2], a[n][3]);
        for (int32_t k = i; k < dim; ++k) v = std::fma(static_cast<float>(c[n][k]), x[k], v);
        d[n] = v;
    }
}

float search_score(const int16_t* c, const float* x, int32_t dim, float scale, float norm, float factor) {
    float d;
    search_dots<1>(&c, x, dim, &d);
    return std::fma(scale, factor * d, -norm);
}

// h·xq for four rows `stride` bytes apart over dim32 (a multiple of 32)
// components, 16-bit xq: exact in int32 for the Q chosen below. pf: four
// rows read later, a 64-byte line of each asked for per two chunks (rows of
// the group, which are in cache, where there is nothing later to ask for).
// Chunks: dim32 / 32 known when compiled (0: read from dim32), so the loop
// unrolls.
template <int Chunks>
inline __m128i fine_dots4(const int8_t* h, int64_t stride, const int16_t* xq, int32_t dim32, const int8_t* pf) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    auto wide = [](const int8_t* p) {
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    const int32_t chunks = Chunks > 0 ? Chunks : dim32 / 32;
#pragma GCC unroll 10
    for (int32_t v = 0; v < chunks; ++v) {
        const int32_t i = 32 * v;
        if ((v & 1) == 0)
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) _mm_prefetch(reinterpret_cast<const char*>(pf + r * stride + i), _MM_HINT_T0);
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const int32_t k = i + 16 * half;
            const __m256i xv = _mm256_load_si256(reinterpret_cast<const __m256i*>(xq + k));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(wide(h + k), xv));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(wide(h + stride + k), xv));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(wide(h + 2 * stride + k), xv));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(wide(h + 3 * stride + k), xv));
        }
    }
    const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

inline double hsum4(__m256d v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// q[i] = x[i]·inv rounded as nearbyint does, clamped to [-Q, Q], eight at a
// time (the tail one by one); returns the sum of |x[i] - s·q[i]| (in four
// partial sums: the bounds allow for any order).
double quantise(const float* x, int32_t dim, double inv, double s, int32_t Q, int16_t* q) {
    const __m256d vi = _mm256_set1_pd(inv), vs = _mm256_set1_pd(s);
    const __m256d hi = _mm256_set1_pd(Q), lo = _mm256_set1_pd(-Q);
    const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d e = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 8 <= dim; i += 8) {
        __m128i n[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256d xv = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4 * h));
            const __m256d r = _mm256_round_pd(_mm256_mul_pd(xv, vi), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
            const __m256d qv = _mm256_min_pd(_mm256_max_pd(r, lo), hi);
            e = _mm256_add_pd(e, _mm256_and_pd(_mm256_sub_pd(xv, _mm256_mul_pd(vs, qv)), vabs));
            n[h] = _mm256_cvtpd_epi32(qv);  // whole numbers: exact
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_packs_epi32(n[0], n[1]));
    }
    double esum = hsum4(e);
    for (; i < dim; ++i) {
        double v = std::nearbyint(static_cast<double>(x[i]) * inv);
        v = v > Q ? Q : (v < -Q ? -Q : v);  // |x[i]| <= m: only rounding reaches past
        esum += std::fabs(static_cast<double>(x[i]) - s * v);
        q[i] = static_cast<int16_t>(v);
    }
    return esum;
}

// std::fmax of values already checked finite: inline, where the libm
// calls cost a call per codeword let through.
inline double max_finite(double a, double b) { return a > b ? a : b; }

// Per 4-bit mask: the positions of its set bits in increasing order (the
// rest 0), then their count.
alignas(16) constexpr int16_t kLeftPack[16][8] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 2}, {2, 0, 0, 0, 1}, {0, 2, 0, 0, 2},
    {1, 2, 0, 0, 2}, {0, 1, 2, 0, 3}, {3, 0, 0, 0, 1}, {0, 3, 0, 0, 2}, {1, 3, 0, 0, 2}, {0, 1, 3, 0, 3},
    {2, 3, 0, 0, 2}, {0, 2, 3, 0, 3}, {1, 2, 3, 0, 3}, {0, 1, 2, 3, 4}};

constexpr int32_t kBoundedMaxDim = 1024;
constexpr int32_t kBoundedMaxEntries = 1024;

}  // namespace

void cnn_dense_nobias_avx2(float* out, const float* x, const float* weights, int32_t n, int32_t m) {
    for (int32_t j = 0; j < m; ++j) out[j] = n > 0 ? dense_dot(weights + static_cast<int64_t>(j) * n, x, n) : 0.0f;
}

namespace {

// The full search on rows `stride` int16 apart (stride >= dim).
void search_rows(float* index, const float* x, const int16_t* codebook, int64_t stride, const float* scale,
                 const float* norm, int32_t dim, int32_t entries, float* scratch, float factor) {
    constexpr int32_t kAheadRows = 8;
    const int32_t row_bytes = 2 * (dim > 0 ? dim : 0);
    for (int32_t j = 0; j < entries; j += 2) {
        const int32_t j1 = j + 1 < entries ? j + 1 : j;
        const int16_t* c[2] = {codebook + j * stride, codebook + j1 * stride};
        if (j + kAheadRows + 1 < entries)
            for (int r = 0; r < 2; ++r) {
                const char* p = reinterpret_cast<const char*>(codebook + (j + kAheadRows + r) * stride);
                for (int32_t b = 0; b < row_bytes; b += 64) _mm_prefetch(p + b, _MM_HINT_T0);
            }
        float d[2];
        search_dots<2>(c, x, dim, d);
        scratch[j] = std::fma(scale[j], factor * d[0], -norm[j]);
        if (j1 != j) scratch[j1] = std::fma(scale[j1], factor * d[1], -norm[j1]);
    }
    *index = cnn_argmax(scratch, entries);
}

}  // namespace

void cnn_vq_search_avx2(float* index, const float* x, const int16_t* codebook, const float* scale,
                        const float* norm, int32_t dim, int32_t entries, float* scratch, float factor) {
    search_rows(index, x, codebook, dim > 0 ? dim : 0, scale, norm, dim, entries, scratch, factor);
}

// Every codeword first gets an interval that holds its score, from its high
// bytes h = c >> 8 alone (c = 256·h + r, 0 <= r <= 255): x rounded to
// integers xq·sx with |xq| <= Q, sum c·x = 256·sx·(h·xq) + 256·(h·e) + r·x
// with |h·e| <= 128·sum |e| and r·x = 127.5·sum x +- 127.5·sum |x|, widened
// by the float rounding of the exact score. The best lower end is a score
// some codeword reaches; only codewords whose upper end reaches it get their
// exact score, in increasing index, so the arg-max is the full search's
// (their scratch entries get those scores, the others are left as they
// were). Anything not finite, or a geometry the integer pass cannot hold,
// runs the full search.
//
// One pass, on 16-bit products (one vpmaddwd per 16, Q as large as int32
// holds): its interval is as narrow as the high bytes allow, and leaves the
// 1-3 scored in full. An 8-bit pass (one vpmaddubsw per 32 products, Q at
// most 64) costs half the multiplies but lets hundreds through to a second,
// 16-bit pass on the encoder's residuals, which cost more than the
// multiplies saved.
int32_t cnn_vq_nearest_rows_avx2(float* index, const float* x, const int16_t* codebook, int64_t stride,
                                 const int8_t* high, const float* scale, const float* norm, int32_t dim,
                                 int32_t entries, float* scratch, float factor) {
    auto full = [&] {
        search_rows(index, x, codebook, stride, scale, norm, dim, entries, scratch, factor);
        return entries > 0 ? entries : 0;
    };
    if (!high || entries < 2 || entries > kBoundedMaxEntries || dim <= 0 || dim > kBoundedMaxDim) return full();
    double m = 0.0, l1 = 0.0, sum = 0.0;
    {
        const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        const __m256d big = _mm256_set1_pd(3.0e38);
        __m256d vm = _mm256_setzero_pd(), va = vm, vx = vm, ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        int32_t i = 0;
        for (; i + 4 <= dim; i += 4) {
            const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i)), a = _mm256_and_pd(v, vabs);
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(a, big, _CMP_LE_OQ));  // NaN fails
            vm = _mm256_max_pd(vm, a);
            va = _mm256_add_pd(va, a);
            vx = _mm256_add_pd(vx, v);
        }
        if (_mm256_movemask_pd(ok) != 0xf) return full();
        alignas(32) double ms[4];
        _mm256_store_pd(ms, vm);
        m = max_finite(max_finite(ms[0], ms[1]), max_finite(ms[2], ms[3]));
        l1 = hsum4(va);
        sum = hsum4(vx);
        for (; i < dim; ++i) {
            const double v = static_cast<double>(x[i]), a = std::fabs(v);
            if (!(a <= 3.0e38)) return full();
            m = a > m ? a : m;
            l1 += a;
            sum += v;
        }
    }
    if (m == 0.0) return full();
    constexpr double u = 1.0 / 16777216.0;  // float unit roundoff
    // B >= sum |c·x|. Dot products (or their factor multiples) that may leave
    // float range: the exact scores may be infinite there, the full search
    // decides.
    const double B = 32768.0 * l1;
    const double f = static_cast<double>(factor);
    if (!(B * std::fabs(f) <= 1.0e38)) return full();
    // The real dot product lies within spread of 256·sx·idot + 127.5·sum x
    // (e as computed, plus its own rounding, and the double sums' own); the
    // float one within a further 2·(dim + 8) roundings of B (a sum of dim
    // terms rounds at most dim + 8 times on any path; subnormal results add
    // an absolute error each); the score's own products and difference 4u.
    auto width_of = [&](double esum) {
        const double spread = (32768.0 * (esum + dim * m * 0x1p-50) + 127.5 * l1) * (1.0 + 0x1p-40) + 0x1p-40 * B;
        return spread + 2.0 * (dim + 8) * (u * B + 0x1p-149) + 4.0 * u * B;
    };
    const double centre = 127.5 * sum;
    // One pass over every codeword on 16-bit products of the high bytes,
    // with Q as large as keeps them inside int32.
    const int64_t q_fit = 2147483647LL / (128LL * dim);
    const int32_t Q = static_cast<int32_t>(q_fit < 32767 ? q_fit : 32767);
    const double sx = m / Q, inv = Q / m;
    alignas(32) int16_t q16[kBoundedMaxDim];
    const int32_t dim32 = dim & ~31;
    const double width = width_of(quantise(x, dim, inv, sx, Q, q16));
    // Upper ends in double, so no rounding can cut a contender.
    alignas(32) double upper[kBoundedMaxEntries];
    const __m256d vs = _mm256_set1_pd(256.0 * sx), vc = _mm256_set1_pd(centre), vf = _mm256_set1_pd(f);
    const __m256d vw = _mm256_set1_pd(width), v4u = _mm256_set1_pd(4.0 * u), vtiny = _mm256_set1_pd(0x1p-120);
    const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d vmax = _mm256_set1_pd(1.0e38);
    __m256d vlo = _mm256_set1_pd(-HUGE_VAL), vok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    auto tail16 = [&](const int8_t* h, int32_t from) {  // h·xq over the components from `from`
        int32_t t = 0;
        for (int32_t i = from; i < dim; ++i) t += int32_t(h[i]) * q16[i];
        return t;
    };
    // In an encoder the table comes back from memory every frame (the
    // network's weights pass through the cache between searches): the rows
    // four groups ahead are asked for while a group is summed.
    constexpr int32_t kAhead = 4;
    int32_t j = 0;
    for (; j + 4 <= entries; j += 4) {
        const int8_t* h = high + int64_t(j) * dim;
        const int8_t* pf = j + 4 * kAhead < entries ? h + kAhead * 4 * dim : h;
        // The codec's searches run over 160 or 320 components.
        __m128i id = dim32 == 160   ? fine_dots4<5>(h, dim, q16, dim32, pf)
                     : dim32 == 320 ? fine_dots4<10>(h, dim, q16, dim32, pf)
                                    : fine_dots4<0>(h, dim, q16, dim32, pf);
        if (dim32 != dim)
            id = _mm_add_epi32(id, _mm_setr_epi32(tail16(h, dim32), tail16(h + dim, dim32), tail16(h + 2 * dim, dim32),
                                                  tail16(h + 3 * dim, dim32)));
        const __m256d sf = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(scale + j)), vf);
        const __m256d nk = _mm256_cvtps_pd(_mm_loadu_ps(norm + j));
        const __m256d mid =
            _mm256_sub_pd(_mm256_mul_pd(sf, _mm256_add_pd(_mm256_mul_pd(vs, _mm256_cvtepi32_pd(id)), vc)), nk);
        const __m256d r = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_and_pd(sf, vabs), vw), _mm256_mul_pd(v4u, _mm256_and_pd(nk, vabs))),
            vtiny);
        const __m256d hi = _mm256_add_pd(mid, r), lo = _mm256_sub_pd(mid, r);
        // Beyond float range (or not finite) the exact scores may be
        // infinite or NaN: the full search decides.
        vok = _mm256_and_pd(vok, _mm256_cmp_pd(_mm256_and_pd(hi, vabs), vmax, _CMP_LE_OQ));
        vok = _mm256_and_pd(vok, _mm256_cmp_pd(_mm256_and_pd(lo, vabs), vmax, _CMP_LE_OQ));
        vlo = _mm256_max_pd(vlo, lo);
        _mm256_store_pd(upper + j, hi);
    }
    if (_mm256_movemask_pd(vok) != 0xf) return full();
    alignas(32) double lows[4];
    _mm256_store_pd(lows, vlo);
    double floor_best = max_finite(max_finite(lows[0], lows[1]), max_finite(lows[2], lows[3]));
    for (; j < entries; ++j) {
        const double sf = static_cast<double>(scale[j]) * f, nk = static_cast<double>(norm[j]);
        const double mid = sf * (256.0 * sx * static_cast<double>(tail16(high + int64_t(j) * dim, 0)) + centre) - nk;
        const double r = std::fabs(sf) * width + 4.0 * u * std::fabs(nk) + 0x1p-120;
        if (!(std::fabs(mid + r) <= 1.0e38 && std::fabs(mid - r) <= 1.0e38)) return full();
        floor_best = max_finite(floor_best, mid - r);
        upper[j] = mid + r;
    }
    alignas(16) int16_t pass[kBoundedMaxEntries];
    int32_t passed = 0;
    // Four upper ends per compare, their indices left-packed without a
    // branch. Four are always written; they end at j + 3 at most, inside
    // the buffer.
    const __m256d vfloor = _mm256_set1_pd(floor_best);
    for (j = 0; j + 4 <= entries; j += 4) {
        const int bits = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(upper + j), vfloor, _CMP_GE_OQ));
        const __m128i at = _mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLeftPack[bits])),
                                         _mm_set1_epi16(static_cast<int16_t>(j)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pass + passed), at);
        passed += kLeftPack[bits][4];
    }
    for (; j < entries; ++j)
        if (upper[j] >= floor_best) pass[passed++] = static_cast<int16_t>(j);
    int32_t at = -1, scored = 0;
    float best = 0.0f;
    for (int32_t n = 0; n < passed; ++n) {
        const int32_t k = pass[n];
        if (!(upper[k] >= floor_best)) continue;
        ++scored;
        const float s = search_score(codebook + k * stride, x, dim, scale[k], norm[k], factor);
        scratch[k] = s;
        if (at < 0 || s > best) {
            best = s;
            at = k;
        }
    }
    *index = static_cast<float>(at < 0 ? 0 : at);
    return scored;
}

void cnn_vq_nearest_avx2(float* index, const float* x, const int16_t* codebook, const int8_t* high,
                         const float* scale, const float* norm, int32_t dim, int32_t entries, float* scratch,
                         float factor) {
    cnn_vq_nearest_rows_avx2(index, x, codebook, dim > 0 ? dim : 0, high, scale, norm, dim, entries, scratch, factor);
}
