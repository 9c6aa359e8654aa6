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

// Pass 1: sum over i of (h[i] + 128)·xq[i] for four codewords, int32, over
// dim32 (a multiple of 32) components. vpmaddubsw's pairs are at most
// 2·255·Q, so kCoarseRun of them (kCoarseRun·2·255·Q <= 32767) add up in
// 16 bits before one vpmaddwd widens them: the multiplier port, which
// bounds this pass, takes 1 + 1 / kCoarseRun instructions per 32 products
// in place of 2. The int32 sums stay far inside range.
constexpr int32_t kCoarseQ = 32;
constexpr int kCoarseRun = 2;
static_assert(kCoarseRun * 2 * 255 * kCoarseQ <= 32767, "16-bit runs never saturate");
static_assert(kCoarseRun == 2, "a run covers one 64-byte line of each row");
// pf: four rows read later, the 64 bytes of each at a run's offset asked
// for while the run is summed (rows of the group, which are in cache, where
// there is nothing later to ask for).
// Chunks: dim32 / 32 known when compiled (0: read from dim32), so the runs
// unroll.
template <int Chunks>
inline __m128i coarse_dots4(const int8_t* h, int64_t stride, const __m256i* xq, int32_t dim32, const int8_t* pf) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80)), ones = _mm256_set1_epi16(1);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    auto term = [&](const int8_t* p, __m256i xv) {
        const __m256i u = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), flip);
        return _mm256_maddubs_epi16(u, xv);
    };
    // Runs of kCoarseRun chunks, then one shorter run of the rest.
    auto run = [&](int32_t v, int32_t n) {
        const int32_t i = 32 * v;
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) _mm_prefetch(reinterpret_cast<const char*>(pf + r * stride + i), _MM_HINT_T0);
        __m256i t0 = term(h + i, xq[v]), t1 = term(h + stride + i, xq[v]), t2 = term(h + 2 * stride + i, xq[v]),
                t3 = term(h + 3 * stride + i, xq[v]);
#pragma GCC unroll 8
        for (int32_t r = 1; r < n; ++r) {
            const int32_t k = i + 32 * r;
            t0 = _mm256_add_epi16(t0, term(h + k, xq[v + r]));
            t1 = _mm256_add_epi16(t1, term(h + stride + k, xq[v + r]));
            t2 = _mm256_add_epi16(t2, term(h + 2 * stride + k, xq[v + r]));
            t3 = _mm256_add_epi16(t3, term(h + 3 * stride + k, xq[v + r]));
        }
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(t0, ones));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(t1, ones));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(t2, ones));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(t3, ones));
    };
    const int32_t chunks = Chunks > 0 ? Chunks : dim32 / 32;
    int32_t v = 0;
#pragma GCC unroll 8
    for (; v + kCoarseRun <= chunks; v += kCoarseRun) run(v, kCoarseRun);
    if (v < chunks) run(v, chunks - v);
    const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// Pass 2: sum over i of h[i]·xq[i] (16-bit xq), exact in int32 for the Q
// chosen below.
inline int32_t fine_dot(const int8_t* h, const int16_t* xq, int32_t dim) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0;
    int32_t i = 0;
    for (; i + 32 <= dim; i += 32) {
        const __m256i h0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)));
        const __m256i h1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 16)));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(h0, _mm256_load_si256(reinterpret_cast<const __m256i*>(xq + i))));
        a1 = _mm256_add_epi32(a1,
                              _mm256_madd_epi16(h1, _mm256_load_si256(reinterpret_cast<const __m256i*>(xq + i + 16))));
    }
    const __m256i a = _mm256_add_epi32(a0, a1);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    int32_t v = _mm_cvtsi128_si32(t);
    for (; i < dim; ++i) v += int32_t(h[i]) * xq[i];
    return v;
}

inline double hsum4(__m256d v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// q[i] = x[i]·inv rounded as nearbyint does, clamped to [-Q, Q], eight at a
// time (the tail one by one); returns the sum of |x[i] - s·q[i]| (in four
// partial sums: the bounds allow for any order) and adds the q[i] of the
// first `counted` components (a multiple of 8) to qsum.
double quantise(const float* x, int32_t dim, double inv, double s, int32_t Q, int16_t* q, int32_t counted,
                int32_t* qsum) {
    const __m256d vi = _mm256_set1_pd(inv), vs = _mm256_set1_pd(s);
    const __m256d hi = _mm256_set1_pd(Q), lo = _mm256_set1_pd(-Q);
    const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d e = _mm256_setzero_pd();
    __m128i qs = _mm_setzero_si128();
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
        if (i < counted) qs = _mm_add_epi32(qs, _mm_add_epi32(n[0], n[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_packs_epi32(n[0], n[1]));
    }
    qs = _mm_add_epi32(qs, _mm_shuffle_epi32(qs, 0x4e));
    qs = _mm_add_epi32(qs, _mm_shuffle_epi32(qs, 0xb1));
    *qsum += _mm_cvtsi128_si32(qs);
    double esum = hsum4(e);
    for (; i < dim; ++i) {
        double v = std::nearbyint(static_cast<double>(x[i]) * inv);
        v = v > Q ? Q : (v < -Q ? -Q : v);  // |x[i]| <= m: only rounding reaches past
        esum += std::fabs(static_cast<double>(x[i]) - s * v);
        q[i] = static_cast<int16_t>(v);
        if (i < counted) *qsum += q[i];
    }
    return esum;
}

// std::fmax/fmin of values already checked finite: inline, where the libm
// calls cost a call per codeword let through.
inline double max_finite(double a, double b) { return a > b ? a : b; }
inline double min_finite(double a, double b) { return a < b ? a : b; }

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
// Two roundings of x: every codeword on 8-bit products with Q = 32 (one
// vpmaddubsw per 32 products and one vpmaddwd per 64; the multiplier port
// bounds this pass), which lets tens to a few hundred codewords through on
// the codec's codebooks (on a smooth x about as many as Q = 64, on the
// encoder's embeddings several times as many: each costs a second pass of
// about 100 instructions, less than the multiplies saved); those get the
// 16-bit rounding's narrower interval from the same high bytes (the
// intersection of two rigorous intervals, the best lower end of either as
// the floor), which leaves the 1-3 scored in full.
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
    // Pass 1: |xq| <= kCoarseQ as 8-bit lanes, the offset of the high bytes
    // taken out exactly as 128·sum xq over the vector part (the rest added
    // plainly).
    const double sx = m / kCoarseQ, inv = kCoarseQ / m;
    alignas(32) int8_t q8[kBoundedMaxDim];
    alignas(32) int16_t q16[kBoundedMaxDim];  // q8 first, then the second rounding
    const int32_t dim32 = dim & ~31;
    int32_t qsum = 0;
    const double esum = quantise(x, dim, inv, sx, kCoarseQ, q16, dim32, &qsum);
    {
        int32_t i = 0;
        for (; i + 16 <= dim; i += 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(q8 + i),
                            _mm_packs_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q16 + i)),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(q16 + i + 8))));
        for (; i < dim; ++i) q8[i] = static_cast<int8_t>(q16[i]);
    }
    __m256i xq8[kBoundedMaxDim / 32];
    for (int32_t v = 0; v < dim32 / 32; ++v) xq8[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(q8 + 32 * v));
    const double width = width_of(esum);
    // Upper ends in double, so no rounding can cut a contender.
    alignas(32) double upper[kBoundedMaxEntries];
    const __m128i vq128 = _mm_set1_epi32(128 * qsum);
    const __m256d vs = _mm256_set1_pd(256.0 * sx), vc = _mm256_set1_pd(centre), vf = _mm256_set1_pd(f);
    const __m256d vw = _mm256_set1_pd(width), v4u = _mm256_set1_pd(4.0 * u), vtiny = _mm256_set1_pd(0x1p-120);
    const __m256d vabs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d vmax = _mm256_set1_pd(1.0e38);
    __m256d vlo = _mm256_set1_pd(-HUGE_VAL), vok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    auto tail8 = [&](const int8_t* h) {  // h·xq over the components past dim32
        int32_t t = 0;
        for (int32_t i = dim32; i < dim; ++i) t += int32_t(h[i]) * q8[i];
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
        // The codec's 320 components are ten chunks.
        __m128i id = _mm_sub_epi32(
            dim32 == 320 ? coarse_dots4<10>(h, dim, xq8, dim32, pf) : coarse_dots4<0>(h, dim, xq8, dim32, pf), vq128);
        if (dim32 != dim)
            id = _mm_add_epi32(id, _mm_setr_epi32(tail8(h), tail8(h + dim), tail8(h + 2 * dim), tail8(h + 3 * dim)));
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
        const int8_t* h = high + int64_t(j) * dim;
        int32_t dot = 0;
        for (int32_t i = 0; i < dim; ++i) dot += int32_t(h[i]) * q8[i];
        const double sf = static_cast<double>(scale[j]) * f, nk = static_cast<double>(norm[j]);
        const double mid = sf * (256.0 * sx * static_cast<double>(dot) + centre) - nk;
        const double r = std::fabs(sf) * width + 4.0 * u * std::fabs(nk) + 0x1p-120;
        if (!(std::fabs(mid + r) <= 1.0e38 && std::fabs(mid - r) <= 1.0e38)) return full();
        floor_best = max_finite(floor_best, mid - r);
        upper[j] = mid + r;
    }
    alignas(16) int16_t pass[kBoundedMaxEntries];
    int32_t passed = 0;
    // Four upper ends per compare, their indices left-packed without a
    // branch (tens to hundreds get through, scattered over the groups: a
    // loop over the set bits mispredicts). Four are always written; they
    // end at j + 3 at most, inside the buffer.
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
    if (passed > 1) {
        // Pass 2 for those through: Q as large as keeps the 16-bit dot
        // products of high bytes inside int32.
        const int64_t q_fit = 2147483647LL / (128LL * dim);
        const int32_t Q = static_cast<int32_t>(q_fit < 32767 ? q_fit : 32767);
        const double sx2 = m / Q, inv2 = Q / m;
        int32_t unused = 0;
        const double width2 = width_of(quantise(x, dim, inv2, sx2, Q, q16, 0, &unused));
        for (int32_t n = 0; n < passed; ++n) {
            const int32_t k = pass[n];
            const double sf = static_cast<double>(scale[k]) * f, nk = static_cast<double>(norm[k]);
            const double mid =
                sf * (256.0 * sx2 * static_cast<double>(fine_dot(high + int64_t(k) * dim, q16, dim)) + centre) - nk;
            const double r = std::fabs(sf) * width2 + 4.0 * u * std::fabs(nk) + 0x1p-120;
            if (!(std::fabs(mid + r) <= 1.0e38 && std::fabs(mid - r) <= 1.0e38)) return full();
            upper[k] = min_finite(upper[k], mid + r);
            floor_best = max_finite(floor_best, mid - r);
        }
    }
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
