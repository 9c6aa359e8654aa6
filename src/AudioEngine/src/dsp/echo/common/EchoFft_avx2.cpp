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
#include <initializer_list>

namespace qix_echo {
namespace {

inline __m256 Swap(__m256 v) { return _mm256_permute_ps(v, 0xB1); }

// x * ca + swap(x) * cb: a complex product with the sign folded into cb.
inline __m256 Rot(__m256 x, __m256 ca, __m256 cb) { return _mm256_add_ps(_mm256_mul_ps(ca, x), _mm256_mul_ps(cb, Swap(x))); }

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

namespace {

// Block 0 of a middle stage: the plain radix-4 butterflies.
inline void HeadPlain(__m256& a0, __m256& a1, __m256& a2, __m256& a3) {
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    const __m256 negIm = _mm256_setr_ps(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    const __m256 x0 = _mm256_add_ps(a0, a1), x1 = _mm256_sub_ps(a0, a1);
    const __m256 x2 = _mm256_add_ps(a2, a3), x3 = _mm256_sub_ps(a2, a3);
    const __m256 s3 = Swap(x3);
    a0 = _mm256_add_ps(x0, x2);
    a2 = _mm256_sub_ps(x0, x2);
    a1 = _mm256_add_ps(x1, _mm256_mul_ps(s3, negRe));
    a3 = _mm256_add_ps(x1, _mm256_mul_ps(s3, negIm));
}

// Block 1: the eighth-turn twiddle; each lane takes the portable
// expression's operands in its order (a - b as a + (-b) is the same sum).
inline void HeadEighth(__m256& a0, __m256& a1, __m256& a2, __m256& a3, __m256 wk1r) {
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    const __m256 negIm = _mm256_setr_ps(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    const __m256 x0 = _mm256_add_ps(a0, a1), x1 = _mm256_sub_ps(a0, a1);
    const __m256 x2 = _mm256_add_ps(a2, a3), x3 = _mm256_sub_ps(a2, a3);
    a0 = _mm256_add_ps(x0, x2);
    // (x2i - x0i, x0r - x2r)
    const __m256 s0 = Swap(x0), s2 = Swap(x2);
    a2 = _mm256_sub_ps(_mm256_blend_ps(s2, s0, 0xAA), _mm256_blend_ps(s0, s2, 0xAA));
    // y = (x1r - x3i, x1i + x3r): wk1r (yr - yi, yr + yi)
    const __m256 y = _mm256_add_ps(x1, _mm256_mul_ps(Swap(x3), negRe));
    a1 = _mm256_mul_ps(wk1r, _mm256_addsub_ps(_mm256_moveldup_ps(y), _mm256_movehdup_ps(y)));
    // z = (x3i + x1r, x3r - x1i): wk1r (zi - zr, zi + zr)
    const __m256 z = _mm256_add_ps(Swap(x3), _mm256_mul_ps(x1, negIm));
    a3 = _mm256_mul_ps(wk1r, _mm256_addsub_ps(_mm256_movehdup_ps(z), _mm256_moveldup_ps(z)));
}

inline void Load4(const float* p, int l, __m256& a0, __m256& a1, __m256& a2, __m256& a3) {
    a0 = _mm256_loadu_ps(p);
    a1 = _mm256_loadu_ps(p + l);
    a2 = _mm256_loadu_ps(p + 2 * l);
    a3 = _mm256_loadu_ps(p + 3 * l);
}

inline void Store4(float* p, int l, __m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    _mm256_storeu_ps(p, a0);
    _mm256_storeu_ps(p + l, a1);
    _mm256_storeu_ps(p + 2 * l, a2);
    _mm256_storeu_ps(p + 3 * l, a3);
}

}  // namespace

void CftMiddleStageHeadAvx2(int l, float* a, const float* w) {
    __m256 a0, a1, a2, a3;
    for (int j = 0; j < l; j += 8) {
        Load4(a + j, l, a0, a1, a2, a3);
        HeadPlain(a0, a1, a2, a3);
        Store4(a + j, l, a0, a1, a2, a3);
    }
    const __m256 wk1r = _mm256_set1_ps(w[2]);
    const int m = l << 2;
    for (int j = m; j < l + m; j += 8) {
        Load4(a + j, l, a0, a1, a2, a3);
        HeadEighth(a0, a1, a2, a3, wk1r);
        Store4(a + j, l, a0, a1, a2, a3);
    }
}

void CftLastStagePlainAvx2(int l, float* a) {
    __m256 a0, a1, a2, a3;
    for (int j = 0; j < l; j += 8) {
        Load4(a + j, l, a0, a1, a2, a3);
        HeadPlain(a0, a1, a2, a3);
        Store4(a + j, l, a0, a1, a2, a3);
    }
}

void CftMiddleStageAvx2(int n, int l, float* a, const float* w) {
    CftMiddleStageHeadAvx2(l, a, w);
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

namespace {

// The six twiddle vectors of the span-2 stage's step at twiddle pair k1.
struct StepTwiddles {
    __m256 c1a, c1b, c2a, c2b, c3a, c3b;
    StepTwiddles() = default;
    StepTwiddles(const float* w, int k1) {
        const Twiddles t(w, k1), u(w, k1 + 2);
        c1a = _mm256_setr_ps(t.w1r[0], t.w1r[0], t.w1r[1], t.w1r[1], u.w1r[0], u.w1r[0], u.w1r[1], u.w1r[1]);
        c1b = _mm256_setr_ps(-t.w1i[0], t.w1i[0], -t.w1i[1], t.w1i[1], -u.w1i[0], u.w1i[0], -u.w1i[1], u.w1i[1]);
        c2a = _mm256_setr_ps(t.w2a[0], t.w2a[0], t.w2a[1], t.w2a[1], u.w2a[0], u.w2a[0], u.w2a[1], u.w2a[1]);
        c2b = _mm256_setr_ps(-t.w2b[0], t.w2b[0], -t.w2b[1], t.w2b[1], -u.w2b[0], u.w2b[0], -u.w2b[1], u.w2b[1]);
        c3a = _mm256_setr_ps(t.w3r[0], t.w3r[0], t.w3r[1], t.w3r[1], u.w3r[0], u.w3r[0], u.w3r[1], u.w3r[1]);
        c3b = _mm256_setr_ps(-t.w3i[0], t.w3i[0], -t.w3i[1], t.w3i[1], -u.w3i[0], u.w3i[0], -u.w3i[1], u.w3i[1]);
    }
    // The span-8 stage's block g (g >= 2): twiddle pair 2 (g / 2), block
    // g mod 2, each value in every lane.
    static StepTwiddles Span8(const float* w, int g) {
        const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
        const Twiddles t(w, 2 * (g / 2));
        const int half = g & 1;
        StepTwiddles c;
        c.c1a = _mm256_set1_ps(t.w1r[half]);
        c.c1b = _mm256_mul_ps(_mm256_set1_ps(t.w1i[half]), negRe);
        c.c2a = _mm256_set1_ps(t.w2a[half]);
        c.c2b = _mm256_mul_ps(_mm256_set1_ps(t.w2b[half]), negRe);
        c.c3a = _mm256_set1_ps(t.w3r[half]);
        c.c3b = _mm256_mul_ps(_mm256_set1_ps(t.w3i[half]), negRe);
        return c;
    }
    explicit StepTwiddles(const float* v)
        : c1a(_mm256_loadu_ps(v)),
          c1b(_mm256_loadu_ps(v + 8)),
          c2a(_mm256_loadu_ps(v + 16)),
          c2b(_mm256_loadu_ps(v + 24)),
          c3a(_mm256_loadu_ps(v + 32)),
          c3b(_mm256_loadu_ps(v + 40)) {}
    void Store(float* v) const {
        for (const __m256& c : {c1a, c1b, c2a, c2b, c3a, c3b}) {
            _mm256_storeu_ps(v, c);
            v += 8;
        }
    }
};

// Four blocks of span 2 (32 floats at p) with element e of the four blocks in
// a register: the transpose of complex values goes through 128-bit halves,
// loads of halves and in-lane unpacks, no lane-crossing permute.
inline void LoadTransposed(const float* p, __m256& a0, __m256& a1, __m256& a2, __m256& a3) {
    const __m256d u0 = _mm256_castps_pd(_mm256_loadu2_m128(p + 16, p));
    const __m256d u1 = _mm256_castps_pd(_mm256_loadu2_m128(p + 24, p + 8));
    const __m256d u2 = _mm256_castps_pd(_mm256_loadu2_m128(p + 20, p + 4));
    const __m256d u3 = _mm256_castps_pd(_mm256_loadu2_m128(p + 28, p + 12));
    a0 = _mm256_castpd_ps(_mm256_unpacklo_pd(u0, u1));
    a1 = _mm256_castpd_ps(_mm256_unpackhi_pd(u0, u1));
    a2 = _mm256_castpd_ps(_mm256_unpacklo_pd(u2, u3));
    a3 = _mm256_castpd_ps(_mm256_unpackhi_pd(u2, u3));
}

// Back to one block per register (block i in bi).
inline void Untranspose(__m256 a0, __m256 a1, __m256 a2, __m256 a3, __m256& b0, __m256& b1, __m256& b2, __m256& b3) {
    const __m256 q0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a0), _mm256_castps_pd(a1)));
    const __m256 q1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a0), _mm256_castps_pd(a1)));
    const __m256 q2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a2), _mm256_castps_pd(a3)));
    const __m256 q3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a2), _mm256_castps_pd(a3)));
    b0 = _mm256_insertf128_ps(q0, _mm256_castps256_ps128(q2), 1);
    b1 = _mm256_insertf128_ps(q1, _mm256_castps256_ps128(q3), 1);
    b2 = _mm256_insertf128_ps(q2, _mm256_extractf128_ps(q0, 1), 0);
    b3 = _mm256_insertf128_ps(q3, _mm256_extractf128_ps(q1, 1), 0);
}

// Two twiddle pairs' blocks (32 floats at p) in 256-bit registers.
inline void FirstStageStep(float* p, const StepTwiddles& c) {
    __m256 a0, a1, a2, a3;
    LoadTransposed(p, a0, a1, a2, a3);
    Butterfly(a0, a1, a2, a3, c.c1a, c.c1b, c.c2a, c.c2b, c.c3a, c.c3b);
    const __m256d b0 = _mm256_castps_pd(a0), b1 = _mm256_castps_pd(a1);
    const __m256d b2 = _mm256_castps_pd(a2), b3 = _mm256_castps_pd(a3);
    _mm256_storeu2_m128(p + 16, p, _mm256_castpd_ps(_mm256_unpacklo_pd(b0, b1)));
    _mm256_storeu2_m128(p + 24, p + 8, _mm256_castpd_ps(_mm256_unpackhi_pd(b0, b1)));
    _mm256_storeu2_m128(p + 20, p + 4, _mm256_castpd_ps(_mm256_unpacklo_pd(b2, b3)));
    _mm256_storeu2_m128(p + 28, p + 12, _mm256_castpd_ps(_mm256_unpackhi_pd(b2, b3)));
}

}  // namespace

namespace {

// The twiddle values of one pair of groups (g, g + 1 with g >= 2 even) in
// split form, kFirstTwoStagesPairFloats: for the span-2 step wr, wi and -wi
// of w1, w2 and w3, each eight lanes (blocks 0..3 of group g, then of
// g + 1); then the same nine for the span-8 block of each group (four lanes
// each).
void PreparePair(const float* w, int g, float* v) {
    auto put = [](float* row, int lane, const Twiddles& t, int s) {
        const float vals[9] = {t.w1r[s], t.w1i[s], -t.w1i[s], t.w2a[s], t.w2b[s], -t.w2b[s],
                               t.w3r[s], t.w3i[s], -t.w3i[s]};
        for (int q = 0; q < 9; ++q) row[8 * q + lane] = vals[q];
    };
    for (int h = 0; h < 2; ++h) {
        for (int b = 0; b < 4; ++b) put(v, 4 * h + b, Twiddles(w, 4 * (g + h) + 2 * (b / 2)), b & 1);
        const Twiddles t(w, 2 * ((g + h) / 2));
        for (int e = 0; e < 4; ++e) put(v + 72, 4 * h + e, t, (g + h) & 1);
    }
}

}  // namespace

void PrepareFirstTwoStagesAvx2(int n, const float* w, float* table) {
    // Groups 0 and 1: their span-2 vectors in the interleaved form (group 0:
    // pair 2 in lanes 2 and 3; lanes 0 and 1 are the head blocks, which take
    // none). Their span-8 blocks are the plain one and the eighth turn.
    StepTwiddles(w, 0).Store(table);
    StepTwiddles(w, 4).Store(table + kFirstTwoStagesPairFloats / 2);
    for (int g = 2; g < n / 32; g += 2) PreparePair(w, g, table + g / 2 * kFirstTwoStagesPairFloats);
}

void CftFirstStageAvx2(int n, float* a, const float* w) {
    CftMiddleStageHead(2, a, w);
    // Span 2: a block is one complex position and its four inputs are eight
    // adjacent floats, so two twiddle pairs (four blocks, 32 floats) are one
    // 4x4 transpose of complex values away from four positions per register.
    int k1 = 2;
    int k = 16;
    for (; k + 16 < n; k += 32, k1 += 4) FirstStageStep(a + k, StepTwiddles(w, k1));
    if (k < n) {
        const Twiddles t(w, k1);
        for (int b = 0; b < 2; ++b) {
            Block2(a + k + 8 * b, t.w1r[b], t.w1i[b], t.w2a[b], t.w2b[b], t.w3r[b], t.w3i[b]);
        }
    }
}

namespace {

// The twiddle rows in the prepared layout: rows(0) the span-2 vectors of
// groups 0 and 1, rows(P) those of the pair of groups 2P, 2P + 1.
struct PreparedRows {
    const float* table;
    const float* operator()(int pair) const { return table + pair * kFirstTwoStagesPairFloats; }
};

// The same rows formed per step into one pair's buffer (any other table).
struct FormedRows {
    const float* w;
    float* buf;
    const float* operator()(int pair) const {
        if (pair == 0) {
            StepTwiddles(w, 0).Store(buf);
            StepTwiddles(w, 4).Store(buf + kFirstTwoStagesPairFloats / 2);
        } else {
            PreparePair(w, 2 * pair, buf);
        }
        return buf;
    }
};

// a + b with a as the first operand, which is the one returned when both
// are NaN. The compiler is free to swap the operands of a plain add (it
// does, differently per context), so the split form's sums name theirs to
// return the NaNs the interleaved form returns.
inline __m256 AddFirst(__m256 a, __m256 b) {
    __m256 r;
    asm("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

// (wr xr - wi xi, wr xi + wi xr) on split parts with the operations of Rot
// in the interleaved form: (-wi) xi + wr xr and wi xr + wr xi, the rotated
// term first. c: wr, wi, -wi, eight floats each.
inline void RotSplit(__m256& xr, __m256& xi, const float* c) {
    const __m256 cr = _mm256_loadu_ps(c), ci = _mm256_loadu_ps(c + 8), cn = _mm256_loadu_ps(c + 16);
    const __m256 r = AddFirst(_mm256_mul_ps(cn, xi), _mm256_mul_ps(cr, xr));
    xi = AddFirst(_mm256_mul_ps(ci, xr), _mm256_mul_ps(cr, xi));
    xr = r;
}

// Butterfly on split parts: the x1 -+ i x3 terms are a plain subtract and add
// (as in the portable form), and no lane moves. v: w1, w2, w3 as RotSplit
// takes them. swapSums: x0 and x2 as a1 + a0 and a3 + a2 (the span-2 step's
// operand order in the interleaved form).
template <bool swapSums>
inline void ButterflySplit(__m256 (&r)[4], __m256 (&i)[4], const float* v) {
    constexpr int p = swapSums ? 1 : 0, q = 1 - p;
    __m256 x0r = AddFirst(r[p], r[q]), x0i = AddFirst(i[p], i[q]);
    const __m256 x1r = _mm256_sub_ps(r[0], r[1]), x1i = _mm256_sub_ps(i[0], i[1]);
    const __m256 x2r = AddFirst(r[2 + p], r[2 + q]), x2i = AddFirst(i[2 + p], i[2 + q]);
    const __m256 x3r = _mm256_sub_ps(r[2], r[3]), x3i = _mm256_sub_ps(i[2], i[3]);
    r[0] = AddFirst(x0r, x2r);
    i[0] = AddFirst(x0i, x2i);
    r[2] = _mm256_sub_ps(x0r, x2r);
    i[2] = _mm256_sub_ps(x0i, x2i);
    RotSplit(r[2], i[2], v + 24);
    r[1] = _mm256_sub_ps(x1r, x3i);
    i[1] = AddFirst(x1i, x3r);
    RotSplit(r[1], i[1], v);
    r[3] = AddFirst(x1r, x3i);
    i[3] = _mm256_sub_ps(x1i, x3r);
    RotSplit(r[3], i[3], v + 48);
}

// In-lane 4x4 transpose of floats (each 128-bit lane on its own).
inline void Transpose4(__m256& v0, __m256& v1, __m256& v2, __m256& v3) {
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    v0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    v1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    v2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    v3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
}

// Two groups (64 floats at p, g >= 2) in split form: the low lanes hold
// group g, the high lanes group g + 1. The span-2 step takes element e of
// blocks 0..3 across a lane (re and im apart); a 4x4 transpose per lane then
// gives the span-8 block's inputs, four positions each.
inline void PairBothStages(float* p, const float* v) {
    __m256 r[4], i[4];
    for (int h = 0; h < 2; ++h) {
        // Row b: floats 4h .. 4h + 3 of block b, (re, im) of elements 2h, 2h + 1.
        __m256 q0 = _mm256_loadu2_m128(p + 32 + 4 * h, p + 4 * h);
        __m256 q1 = _mm256_loadu2_m128(p + 40 + 4 * h, p + 8 + 4 * h);
        __m256 q2 = _mm256_loadu2_m128(p + 48 + 4 * h, p + 16 + 4 * h);
        __m256 q3 = _mm256_loadu2_m128(p + 56 + 4 * h, p + 24 + 4 * h);
        Transpose4(q0, q1, q2, q3);
        r[2 * h] = q0;
        i[2 * h] = q1;
        r[2 * h + 1] = q2;
        i[2 * h + 1] = q3;
    }
    ButterflySplit<true>(r, i, v);
    // Output e of block b is element e of the span-8 input b.
    Transpose4(r[0], r[1], r[2], r[3]);
    Transpose4(i[0], i[1], i[2], i[3]);
    ButterflySplit<false>(r, i, v + 72);
    for (int b = 0; b < 4; ++b) {
        const __m256 lo = _mm256_unpacklo_ps(r[b], i[b]), hi = _mm256_unpackhi_ps(r[b], i[b]);
        _mm256_storeu2_m128(p + 32 + 8 * b, p + 8 * b, lo);
        _mm256_storeu2_m128(p + 36 + 8 * b, p + 4 + 8 * b, hi);
    }
}

// The span-2 step of group g >= 1 and the way back to one span-8 block
// position per register.
inline void GroupFirstStage(const float* p, const float* rows, __m256& b0, __m256& b1, __m256& b2, __m256& b3) {
    __m256 a0, a1, a2, a3;
    LoadTransposed(p, a0, a1, a2, a3);
    const StepTwiddles c(rows);
    Butterfly(a0, a1, a2, a3, c.c1a, c.c1b, c.c2a, c.c2b, c.c3a, c.c3b);
    Untranspose(a0, a1, a2, a3, b0, b1, b2, b3);
}

// Both stages keep to groups of 32 floats: group g holds the span-2 blocks of
// twiddle pairs 4g and 4g + 2 (group 0: the stage's two head blocks and pair
// 2) and one span-8 block. Groups 0 and 1 (the special blocks) are done one
// at a time in interleaved form, the others two at a time in split form,
// each in registers.
template <class Rows>
inline void FirstTwoStages(int n, float* a, const float* w, Rows rows) {
    __m256 b0, b1, b2, b3;
    const __m256 eighth = _mm256_set1_ps(w[2]);
    const float* const head = rows(0);
    {
        // Group 0: its four span-2 blocks side by side as in group 1; lane 0
        // takes the plain butterfly, lane 1 the eighth turn, lanes 2 and 3
        // twiddle pair 2 (each form run on every lane, the lanes picked
        // after).
        __m256 a0, a1, a2, a3;
        LoadTransposed(a, a0, a1, a2, a3);
        __m256 p0 = a0, p1 = a1, p2 = a2, p3 = a3;
        HeadPlain(p0, p1, p2, p3);
        __m256 e0 = a0, e1 = a1, e2 = a2, e3 = a3;
        HeadEighth(e0, e1, e2, e3, eighth);
        const StepTwiddles c(head);
        Butterfly(a0, a1, a2, a3, c.c1a, c.c1b, c.c2a, c.c2b, c.c3a, c.c3b);
        a0 = _mm256_blend_ps(_mm256_blend_ps(a0, p0, 0x03), e0, 0x0C);
        a1 = _mm256_blend_ps(_mm256_blend_ps(a1, p1, 0x03), e1, 0x0C);
        a2 = _mm256_blend_ps(_mm256_blend_ps(a2, p2, 0x03), e2, 0x0C);
        a3 = _mm256_blend_ps(_mm256_blend_ps(a3, p3, 0x03), e3, 0x0C);
        Untranspose(a0, a1, a2, a3, b0, b1, b2, b3);
        HeadPlain(b0, b1, b2, b3);
        Store4(a, 8, b0, b1, b2, b3);
    }
    {
        float* const p = a + 32;
        GroupFirstStage(p, head + kFirstTwoStagesPairFloats / 2, b0, b1, b2, b3);
        HeadEighth(b0, b1, b2, b3, eighth);
        Store4(p, 8, b0, b1, b2, b3);
    }
    for (int g = 2; g < n / 32; g += 2) PairBothStages(a + 32 * g, rows(g / 2));
}

}  // namespace

void CftFirstTwoStagesAvx2(int n, float* a, const float* w, const float* prepared) {
    if (prepared != nullptr) {
        FirstTwoStages(n, a, w, PreparedRows{prepared});
        return;
    }
    float buf[kFirstTwoStagesPairFloats];
    FirstTwoStages(n, a, w, FormedRows{w, buf});
}

namespace {

// Split384Avx2 over positions m0 .. m1 - 1 (even), complex value 3m + r read
// at src + 6m + 2r.
inline void SplitRange(const float* src, int m0, int m1, float sg, const int* rev, float* x) {
    // In source order, two positions (six complex values) a step: each value
    // is one 64-bit store to its place. The imaginary lanes take the
    // multiply by sg, the real lanes are copied as they are.
    const __m128 s = _mm_set1_ps(sg);
    float* const x1 = x + 256;
    float* const x2 = x + 512;
    const float* a = src + 6 * m0;
    for (int m = m0; m < m1; m += 2, a += 12) {
        const __m128 v0 = _mm_loadu_ps(a), v1 = _mm_loadu_ps(a + 4), v2 = _mm_loadu_ps(a + 8);
        const __m128 c0 = _mm_blend_ps(v0, _mm_mul_ps(v0, s), 0xA);  // (m, 0) (m, 1)
        const __m128 c1 = _mm_blend_ps(v1, _mm_mul_ps(v1, s), 0xA);  // (m, 2) (m + 1, 0)
        const __m128 c2 = _mm_blend_ps(v2, _mm_mul_ps(v2, s), 0xA);  // (m + 1, 1) (m + 1, 2)
        const int t0 = 2 * rev[m], t1 = 2 * rev[m + 1];
        _mm_storel_pi(reinterpret_cast<__m64*>(x + t0), c0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x1 + t0), c0);
        _mm_storel_pi(reinterpret_cast<__m64*>(x2 + t0), c1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x + t1), c1);
        _mm_storel_pi(reinterpret_cast<__m64*>(x1 + t1), c2);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x2 + t1), c2);
    }
}

}  // namespace

void Split384Avx2(const float* a, float sg, const int* rev, float* x) { SplitRange(a, 0, 128, sg, rev, x); }

namespace {

// Four outputs of the radix-3 step at float index i (k = i mod 256).
inline __m256 Combine(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2, int i) {
    const __m256 negRe = _mm256_setr_ps(-1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f);
    const int k = i & 255;
    const __m256 c1 = _mm256_loadu_ps(w1 + i), c2 = _mm256_loadu_ps(w2 + i);
    // (wr xr - wi xi, wr xi + wi xr): the negation is exact.
    const __m256 t1 =
        Rot(_mm256_loadu_ps(x1 + k), _mm256_moveldup_ps(c1), _mm256_mul_ps(_mm256_movehdup_ps(c1), negRe));
    const __m256 t2 =
        Rot(_mm256_loadu_ps(x2 + k), _mm256_moveldup_ps(c2), _mm256_mul_ps(_mm256_movehdup_ps(c2), negRe));
    return _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x0 + k), t1), t2);
}

}  // namespace

void Radix3Combine384Avx2(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                          float* a, int floats, const float* scale) {
    if (scale == nullptr) {
        for (int i = 0; i < floats; i += 8) _mm256_storeu_ps(a + i, Combine(x0, x1, x2, w1, w2, i));
        return;
    }
    const __m256 s = _mm256_set1_ps(*scale);
    for (int i = 0; i < floats; i += 8) _mm256_storeu_ps(a + i, _mm256_mul_ps(Combine(x0, x1, x2, w1, w2, i), s));
}

void Cft128Avx2(bool forward, float* a, const float* w, const float* firstStage) {
    CftFirstTwoStagesAvx2(256, a, w, firstStage);
    // The stage of span 32 (its two head blocks: the whole of 256 floats)
    // with the last stage, radix 2 over the halves, four positions of each
    // of the eight quarter blocks at a time. Backward the last stage also
    // conjugates its inputs: (x0r + x1r, -x0i - x1i) and (x0r - x1r, -x0i + x1i).
    // The unary minus flips the sign bit (as -x does, NaN included); the
    // subtracted term is a multiply by -1, as in a - b = a + (-1) b.
    const __m256 negIm = _mm256_setr_ps(1.f, -1.f, 1.f, -1.f, 1.f, -1.f, 1.f, -1.f);
    const __m256 signIm = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    const __m256 wk1r = _mm256_set1_ps(w[2]);
    for (int j = 0; j < 32; j += 8) {
        __m256 x0[4], x1[4];
        Load4(a + j, 32, x0[0], x0[1], x0[2], x0[3]);
        HeadPlain(x0[0], x0[1], x0[2], x0[3]);
        Load4(a + 128 + j, 32, x1[0], x1[1], x1[2], x1[3]);
        HeadEighth(x1[0], x1[1], x1[2], x1[3], wk1r);
        for (int i = 0; i < 4; ++i) {
            __m256 u = x0[i], v = x1[i];
            if (!forward) {
                u = _mm256_xor_ps(u, signIm);
                v = _mm256_mul_ps(v, negIm);
            }
            _mm256_storeu_ps(a + j + 32 * i, _mm256_add_ps(u, v));
            _mm256_storeu_ps(a + 128 + j + 32 * i, _mm256_sub_ps(u, v));
        }
    }
}

void Wfft384Avx2(const float* in, const float* win, const int* rev, const float* w128, const float* firstStage,
                 const float* w1, const float* w2, float* spectrum) {
    float t[384];
    for (int i = 0; i < 384; i += 8) _mm256_storeu_ps(t + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(win + i)));
    // The split of a real input: x[r][2 rev[m]] = t[3m + r], imaginary parts
    // 0 times the backward sign -1, which is -0.
    float x[768];
    const __m128 negZero = _mm_set1_ps(-0.0f);
    float* const x1 = x + 256;
    float* const x2 = x + 512;
    // Four positions (twelve samples) a step, each pair one 64-bit store.
    for (int m = 0; m < 128; m += 4) {
        const float* const s = t + 3 * m;
        const __m128 v0 = _mm_loadu_ps(s), v1 = _mm_loadu_ps(s + 4), v2 = _mm_loadu_ps(s + 8);
        const __m128 p0 = _mm_unpacklo_ps(v0, negZero), p1 = _mm_unpackhi_ps(v0, negZero);
        const __m128 p2 = _mm_unpacklo_ps(v1, negZero), p3 = _mm_unpackhi_ps(v1, negZero);
        const __m128 p4 = _mm_unpacklo_ps(v2, negZero), p5 = _mm_unpackhi_ps(v2, negZero);
        const int d0 = 2 * rev[m], d1 = 2 * rev[m + 1], d2 = 2 * rev[m + 2], d3 = 2 * rev[m + 3];
        _mm_storel_pi(reinterpret_cast<__m64*>(x + d0), p0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x1 + d0), p0);
        _mm_storel_pi(reinterpret_cast<__m64*>(x2 + d0), p1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x + d1), p1);
        _mm_storel_pi(reinterpret_cast<__m64*>(x1 + d1), p2);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x2 + d1), p2);
        _mm_storel_pi(reinterpret_cast<__m64*>(x + d2), p3);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x1 + d2), p3);
        _mm_storel_pi(reinterpret_cast<__m64*>(x2 + d2), p4);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x + d3), p4);
        _mm_storel_pi(reinterpret_cast<__m64*>(x1 + d3), p5);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x2 + d3), p5);
    }
    for (int r = 0; r < 3; ++r) Cft128Avx2(false, x + 256 * r, w128, firstStage);
    // Bins 0 .. 191 only: the rest of the transform is not kept.
    Radix3Combine384Avx2(x, x + 256, x + 512, w1, w2, spectrum, 384);
}

void Wifft384Avx2(const float* spectrum, const float* win, const int* rev, const float* w128,
                  const float* firstStage, const float* realRot, float* out) {
    // The Hermitian extension: bins 0 .. 191 as given (read in place), bin
    // 192 zero, bin k above it the conjugate of bin 384 - k.
    float h[768];
    h[384] = 0.0f;
    h[385] = 0.0f;
    const __m256 signIm = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    int k = 193;
    for (; k + 4 <= 384; k += 4) {
        // Bins k .. k+3 from 384-k down to 381-k.
        const __m256d v = _mm256_loadu_pd(reinterpret_cast<const double*>(spectrum + 2 * (381 - k)));
        const __m256 rv = _mm256_castpd_ps(_mm256_permute4x64_pd(v, 0x1B));
        _mm256_storeu_ps(h + 2 * k, _mm256_xor_ps(rv, signIm));
    }
    for (; k < 384; ++k) {
        h[2 * k] = spectrum[2 * (384 - k)];
        h[2 * k + 1] = -spectrum[2 * (384 - k) + 1];
    }
    float x[768];
    SplitRange(spectrum, 0, 64, 1.0f, rev, x);
    SplitRange(h, 64, 128, 1.0f, rev, x);
    for (int r = 0; r < 3; ++r) Cft128Avx2(true, x + 256 * r, w128, firstStage);
    // Only the real parts of the radix-3 step, eight a step on deinterleaved
    // inputs (the rotations are laid out in that lane order); then the 1/384
    // scale and the synthesis window.
    const __m256 s = _mm256_set1_ps(0.00260416674f);
    for (int q = 0; q < 48; ++q) {
        const int kf = (16 * q) & 255;
        const __m256 x0a = _mm256_loadu_ps(x + kf), x0b = _mm256_loadu_ps(x + kf + 8);
        const __m256 x1a = _mm256_loadu_ps(x + 256 + kf), x1b = _mm256_loadu_ps(x + 256 + kf + 8);
        const __m256 x2a = _mm256_loadu_ps(x + 512 + kf), x2b = _mm256_loadu_ps(x + 512 + kf + 8);
        const float* const t = realRot + 8 * q;
        const __m256 t1 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(t), _mm256_shuffle_ps(x1a, x1b, 0x88)),
                                        _mm256_mul_ps(_mm256_loadu_ps(t + 384), _mm256_shuffle_ps(x1a, x1b, 0xDD)));
        const __m256 t2 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(t + 768), _mm256_shuffle_ps(x2a, x2b, 0x88)),
                                        _mm256_mul_ps(_mm256_loadu_ps(t + 1152), _mm256_shuffle_ps(x2a, x2b, 0xDD)));
        const __m256 re =
            _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_shuffle_ps(x0a, x0b, 0x88), t1), t2), s);
        const __m256 natural = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(re), 0xD8));
        _mm256_storeu_ps(out + 8 * q, _mm256_mul_ps(natural, _mm256_loadu_ps(win + 8 * q)));
    }
}

}  // namespace qix_echo
