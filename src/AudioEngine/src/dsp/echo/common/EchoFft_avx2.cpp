// 256-bit form of the 128-point stages and of the radix-3 step of the
// 384-point transform: the operations of the 128-bit form (EchoFftMiddleSse2)
// lane for lane, four complex positions a step instead of two. Nothing is
// fused, so the results are bit-identical to the portable form.
#include <immintrin.h>

// Only separate multiplies and adds: the compiler must not fuse them.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/common/EchoFftInternal.h"

#include <cstring>

namespace qix_echo {
namespace {

inline __m256 Swap(__m256 v) { return _mm256_permute_ps(v, 0xB1); }

// x * ca + swap(x) * cb: a complex product with the sign folded into cb.
inline __m256 Rot(__m256 x, __m256 ca, __m256 cb) { return _mm256_add_ps(_mm256_mul_ps(ca, x), _mm256_mul_ps(cb, Swap(x))); }

// Transposes four rows of four complex values (each complex as one double).
inline void Transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// The radix-4 butterfly with twiddles on four positions side by side.
inline void Butterfly(__m256& a0, __m256& a1, __m256& a2, __m256& a3, __m256 c1a, __m256 c1b, __m256 c2a, __m256 c2b,
                      __m256 c3a, __m256 c3b) {
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    const __m256 negIm = _mm256_setr_ps(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    __m256 x0 = _mm256_add_ps(a0, a1);
    const __m256 x1 = _mm256_sub_ps(a0, a1);
    const __m256 x2 = _mm256_add_ps(a2, a3);
    const __m256 x3 = _mm256_sub_ps(a2, a3);
    a0 = _mm256_add_ps(x0, x2);
    x0 = _mm256_sub_ps(x0, x2);
    a2 = Rot(x0, c2a, c2b);
    const __m256 s3 = Swap(x3);
    // (x1r - x3i, x1i + x3r) and (x1r + x3i, x1i - x3r)
    a1 = Rot(_mm256_add_ps(x1, _mm256_mul_ps(s3, negRe)), c1a, c1b);
    a3 = Rot(_mm256_add_ps(x1, _mm256_mul_ps(s3, negIm)), c3a, c3b);
}

// The twiddles of one twiddle pair: block A (at k) and block B (at k + m).
struct Twiddles {
    float w1r[2], w1i[2], w2a[2], w2b[2], w3r[2], w3i[2];
    Twiddles(const float* w, int k1) {
        const int k2 = 2 * k1;
        const float wk2r = w[k1], wk2i = w[k1 + 1];
        w1r[0] = w[k2];
        w1i[0] = w[k2 + 1];
        w3r[0] = w1r[0] - 2 * wk2i * w1i[0];
        w3i[0] = 2 * wk2i * w1r[0] - w1i[0];
        w2a[0] = wk2r;
        w2b[0] = wk2i;
        w1r[1] = w[k2 + 2];
        w1i[1] = w[k2 + 3];
        w3r[1] = w1r[1] - 2 * wk2r * w1i[1];
        w3i[1] = 2 * wk2r * w1r[1] - w1i[1];
        w2a[1] = -wk2i;
        w2b[1] = wk2r;
    }
};

// One block of span 2 the portable way (the stage's odd last twiddle pair).
inline void Block2(float* a, float w1r, float w1i, float w2r, float w2i, float w3r, float w3i) {
    float x0r = a[0] + a[2], x0i = a[1] + a[3];
    const float x1r = a[0] - a[2], x1i = a[1] - a[3];
    const float x2r = a[4] + a[6], x2i = a[5] + a[7];
    const float x3r = a[4] - a[6], x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    x0r -= x2r;
    x0i -= x2i;
    a[4] = w2r * x0r - w2i * x0i;
    a[5] = w2r * x0i + w2i * x0r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[2] = w1r * x0r - w1i * x0i;
    a[3] = w1r * x0i + w1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[6] = w3r * x0r - w3i * x0i;
    a[7] = w3r * x0i + w3i * x0r;
}

}  // namespace

void CftMiddleStageAvx2(int n, int l, float* a, const float* w) {
    CftMiddleStageHead(l, a, w);
    const int m = l << 2;
    const int m2 = 2 * m;
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    int k1 = 0;
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        const Twiddles t(w, k1);
        for (int half = 0; half < 2; ++half) {
            const __m256 c1a = _mm256_set1_ps(t.w1r[half]);
            const __m256 c1b = _mm256_mul_ps(_mm256_set1_ps(t.w1i[half]), negRe);
            const __m256 c2a = _mm256_set1_ps(t.w2a[half]);
            const __m256 c2b = _mm256_mul_ps(_mm256_set1_ps(t.w2b[half]), negRe);
            const __m256 c3a = _mm256_set1_ps(t.w3r[half]);
            const __m256 c3b = _mm256_mul_ps(_mm256_set1_ps(t.w3i[half]), negRe);
            const int start = half == 0 ? k : k + m;
            for (int j = start; j < l + start; j += 8) {
                __m256 a0 = _mm256_loadu_ps(a + j), a1 = _mm256_loadu_ps(a + j + l);
                __m256 a2 = _mm256_loadu_ps(a + j + 2 * l), a3 = _mm256_loadu_ps(a + j + 3 * l);
                Butterfly(a0, a1, a2, a3, c1a, c1b, c2a, c2b, c3a, c3b);
                _mm256_storeu_ps(a + j, a0);
                _mm256_storeu_ps(a + j + l, a1);
                _mm256_storeu_ps(a + j + 2 * l, a2);
                _mm256_storeu_ps(a + j + 3 * l, a3);
            }
        }
    }
}

void CftFirstStageAvx2(int n, float* a, const float* w) {
    CftMiddleStageHead(2, a, w);
    // Span 2: a block is one complex position and its four inputs are eight
    // adjacent floats, so two twiddle pairs (four blocks, 32 floats) are one
    // 4x4 transpose of complex values away from four positions per register.
    int k1 = 2;
    int k = 16;
    for (; k + 16 < n; k += 32, k1 += 4) {
        const Twiddles t(w, k1), u(w, k1 + 2);
        const __m256 c1a = _mm256_setr_ps(t.w1r[0], t.w1r[0], t.w1r[1], t.w1r[1], u.w1r[0], u.w1r[0], u.w1r[1], u.w1r[1]);
        const __m256 c1b =
            _mm256_setr_ps(-t.w1i[0], t.w1i[0], -t.w1i[1], t.w1i[1], -u.w1i[0], u.w1i[0], -u.w1i[1], u.w1i[1]);
        const __m256 c2a = _mm256_setr_ps(t.w2a[0], t.w2a[0], t.w2a[1], t.w2a[1], u.w2a[0], u.w2a[0], u.w2a[1], u.w2a[1]);
        const __m256 c2b =
            _mm256_setr_ps(-t.w2b[0], t.w2b[0], -t.w2b[1], t.w2b[1], -u.w2b[0], u.w2b[0], -u.w2b[1], u.w2b[1]);
        const __m256 c3a = _mm256_setr_ps(t.w3r[0], t.w3r[0], t.w3r[1], t.w3r[1], u.w3r[0], u.w3r[0], u.w3r[1], u.w3r[1]);
        const __m256 c3b =
            _mm256_setr_ps(-t.w3i[0], t.w3i[0], -t.w3i[1], t.w3i[1], -u.w3i[0], u.w3i[0], -u.w3i[1], u.w3i[1]);
        float* const p = a + k;
        __m256 a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8);
        __m256 a2 = _mm256_loadu_ps(p + 16), a3 = _mm256_loadu_ps(p + 24);
        Transpose4(a0, a1, a2, a3);
        Butterfly(a0, a1, a2, a3, c1a, c1b, c2a, c2b, c3a, c3b);
        Transpose4(a0, a1, a2, a3);
        _mm256_storeu_ps(p, a0);
        _mm256_storeu_ps(p + 8, a1);
        _mm256_storeu_ps(p + 16, a2);
        _mm256_storeu_ps(p + 24, a3);
    }
    if (k < n) {
        const Twiddles t(w, k1);
        for (int b = 0; b < 2; ++b) {
            Block2(a + k + 8 * b, t.w1r[b], t.w1i[b], t.w2a[b], t.w2b[b], t.w3r[b], t.w3i[b]);
        }
    }
}

void Split384Avx2(const float* a, float sg, const int* rev, float* x) {
    // Four destinations a step: each gathers its source (rev is its own
    // inverse), so the stages read whole stored vectors. The imaginary lanes
    // take the multiply by sg, the real lanes are copied as they are.
    const __m256 s = _mm256_set1_ps(sg);
    for (int t = 0; t < 128; t += 4) {
        for (int r = 0; r < 3; ++r) {
            double d[4];
            for (int i = 0; i < 4; ++i) std::memcpy(&d[i], a + 2 * (3 * rev[t + i] + r), sizeof(double));
            const __m256 v = _mm256_castpd_ps(_mm256_setr_pd(d[0], d[1], d[2], d[3]));
            _mm256_storeu_ps(x + 256 * r + 2 * t, _mm256_blend_ps(v, _mm256_mul_ps(v, s), 0xAA));
        }
    }
}

void Radix3Combine384Avx2(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                          float* a) {
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 256; k += 8) {
            const int i = k + 256 * r;
            const __m256 c1 = _mm256_loadu_ps(w1 + i), c2 = _mm256_loadu_ps(w2 + i);
            // (wr xr - wi xi, wr xi + wi xr): the negation is exact.
            const __m256 t1 = Rot(_mm256_loadu_ps(x1 + k), _mm256_moveldup_ps(c1),
                                  _mm256_mul_ps(_mm256_movehdup_ps(c1), negRe));
            const __m256 t2 = Rot(_mm256_loadu_ps(x2 + k), _mm256_moveldup_ps(c2),
                                  _mm256_mul_ps(_mm256_movehdup_ps(c2), negRe));
            _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x0 + k), t1), t2));
        }
    }
}

}  // namespace qix_echo
