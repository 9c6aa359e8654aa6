// AVX2+FMA form of the FFT package's complex stages and of the real
// transform's split: the same radix-2 and radix-4 passes on the same twiddle
// values as the portable form, four complex values per instruction, the
// products fused (so the two forms agree to float rounding, not bit for bit).
// The passes with q = 1 and 2 and the first radix-2 pass (fused with q = 2)
// work inside one or two registers; the wider passes read their twiddles
// contiguously from the cache built at load (cached_twiddles), or gather them
// from the table. The bit reversal moves 4 x 4 blocks of points in registers.
#include "dsp/fft/ae_fft_internal.h"

#include <immintrin.h>

namespace ae_fft_detail {

namespace {

constexpr int kMaxBlock = 512;  // twiddles gathered per chunk where no cache serves

// a times b for four interleaved complex values.
inline __m256 cmul(__m256 a, __m256 b) {
    return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(b), _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), _mm256_movehdup_ps(b)));
}

// sign i times c = (-sign c.im, sign c.re): swap, then times rot.
inline __m256 rotate(__m256 c, __m256 rot) { return _mm256_mul_ps(_mm256_permute_ps(c, 0xB1), rot); }

// (x0, x1) -> (x0 + x1, x0 - x1) for the pairs of complex values (0,1), (2,3).
inline __m256 radix2_pairs(__m256 v) {
    const __m256 evenPair = _mm256_castpd_ps(_mm256_movedup_pd(_mm256_castps_pd(v)));
    const __m256 oddPair = _mm256_castpd_ps(_mm256_permute_pd(_mm256_castps_pd(v), 0xF));
    const __m256 pm = _mm256_setr_ps(1.f, 1.f, -1.f, -1.f, 1.f, 1.f, -1.f, -1.f);
    return _mm256_fmadd_ps(oddPair, pm, evenPair);
}

// q = 1: four points per register, twiddles 1.
void pass_q1(int m, __m256 rot, float* a) {
    const __m256 upperOnly = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, 0, 0, -1, -1));
    const __m256 pm = _mm256_setr_ps(1.f, 1.f, 1.f, 1.f, -1.f, -1.f, -1.f, -1.f);
    for (int s = 0; s < m; s += 4) {
        float* p = a + 2 * s;
        const __m256 b = radix2_pairs(_mm256_loadu_ps(p));  // b0 b1 b2 b3
        const __m256 br = _mm256_blendv_ps(b, rotate(b, rot), upperOnly);  // b0 b1 b2 i b3
        const __m256 lo = _mm256_permute2f128_ps(br, br, 0x00);
        const __m256 hi = _mm256_permute2f128_ps(br, br, 0x11);
        _mm256_storeu_ps(p, _mm256_fmadd_ps(hi, pm, lo));
    }
}

// The first radix-2 pass of an odd power of two and the pass with q = 2 on
// the same eight points in two registers (one memory pass for both);
// W_8^0 = 1, W_8^1 from the table, W_8^2 = sign i.
void pass_r2_q2(int m, float sign, __m256 rot, float* a, const float* w, int M) {
    float w1r, w1i;
    twiddle(w, M, M / 8, sign, &w1r, &w1i);
    const __m256 w1 = _mm256_setr_ps(1.f, 0.f, w1r, w1i, 1.f, 0.f, w1r, w1i);
    const __m256 w2 = _mm256_setr_ps(1.f, 0.f, 0.f, sign, 1.f, 0.f, 0.f, sign);
    const __m256 upperOnly = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1));
    for (int s = 0; s < m; s += 8) {
        float* p = a + 2 * s;
        const __m256 P = radix2_pairs(_mm256_loadu_ps(p)), Q = radix2_pairs(_mm256_loadu_ps(p + 8));
        const __m256 A0 = _mm256_permute2f128_ps(P, Q, 0x20);  // p0 | p2
        const __m256 A1 = _mm256_permute2f128_ps(P, Q, 0x31);  // p1 | p3
        const __m256 t = cmul(A1, w2);
        const __m256 E = _mm256_add_ps(A0, t);  // b0 | b2
        const __m256 F = _mm256_sub_ps(A0, t);  // b1 | b3
        const __m256 G = _mm256_permute2f128_ps(E, F, 0x20);  // b0 | b1
        const __m256 H = cmul(_mm256_permute2f128_ps(E, F, 0x31), w1);  // u | c
        const __m256 Hr = _mm256_blendv_ps(H, rotate(H, rot), upperOnly);  // u | v
        _mm256_storeu_ps(p, _mm256_add_ps(G, Hr));
        _mm256_storeu_ps(p + 8, _mm256_sub_ps(G, Hr));
    }
}

// q >= 4 with the pass's twiddles contiguous in tw1, tw2 (indices k0 .. k0+kn).
inline void pass_wide_block(int m, int q, int k0, int kn, __m256 rot, __m256 conj, float* a, const float* tw1,
                            const float* tw2) {
    const int L = 4 * q;
    for (int j = 0; j < kn; j += 4) {
        const __m256 w1 = _mm256_xor_ps(_mm256_loadu_ps(tw1 + 2 * j), conj);
        const __m256 w2 = _mm256_xor_ps(_mm256_loadu_ps(tw2 + 2 * j), conj);
        for (int s = k0 + j; s < m; s += L) {
            float* p0 = a + 2 * s;
            float* p1 = a + 2 * (s + q);
            float* p2 = a + 2 * (s + 2 * q);
            float* p3 = a + 2 * (s + 3 * q);
            const __m256 x0 = _mm256_loadu_ps(p0), x2 = _mm256_loadu_ps(p2);
            const __m256 t1 = cmul(_mm256_loadu_ps(p1), w2);
            const __m256 t3 = cmul(_mm256_loadu_ps(p3), w2);
            const __m256 b0 = _mm256_add_ps(x0, t1), b1 = _mm256_sub_ps(x0, t1);
            const __m256 b2 = _mm256_add_ps(x2, t3), b3 = _mm256_sub_ps(x2, t3);
            const __m256 u = cmul(b2, w1);
            const __m256 v = rotate(cmul(b3, w1), rot);
            _mm256_storeu_ps(p0, _mm256_add_ps(b0, u));
            _mm256_storeu_ps(p2, _mm256_sub_ps(b0, u));
            _mm256_storeu_ps(p1, _mm256_add_ps(b1, v));
            _mm256_storeu_ps(p3, _mm256_sub_ps(b1, v));
        }
    }
}

void pass_wide(int m, int q, float sign, __m256 rot, float* a, const float* w, int M) {
    const int L = 4 * q;
    // The cache holds sign +1; sign -1 conjugates (flips the imaginary sign bit).
    const __m256 conj = sign < 0 ? _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f) : _mm256_setzero_ps();
    if (const float* tw = cached_twiddles(M, L)) {
        pass_wide_block(m, q, 0, q, rot, conj, a, tw, tw + 2 * q);
        return;
    }
    const int step = M / L;
    alignas(32) float tw1[2 * kMaxBlock];
    alignas(32) float tw2[2 * kMaxBlock];
    for (int k0 = 0; k0 < q; k0 += kMaxBlock) {
        const int kn = q - k0 < kMaxBlock ? q - k0 : kMaxBlock;
        for (int j = 0; j < kn; ++j) {
            const int k = k0 + j;
            twiddle(w, M, k * step, 1.f, &tw1[2 * j], &tw1[2 * j + 1]);
            twiddle(w, M, 2 * k * step, 1.f, &tw2[2 * j], &tw2[2 * j + 1]);
        }
        pass_wide_block(m, q, k0, kn, rot, conj, a, tw1, tw2);
    }
}

// Four complex values in reverse order.
inline __m256 reverse4(__m256 v) { return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B)); }

// cos (c[k .. k+3], each twice) and sin (c[nc-k .. nc-k-3]) of the split.
inline void split_twiddles(const float* c, int nc, int k, __m256* ck, __m256* sk) {
    const __m256 lo = _mm256_castps128_ps256(_mm_loadu_ps(c + k));
    *ck = _mm256_permutevar8x32_ps(lo, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const __m256 hi = _mm256_castps128_ps256(_mm_loadu_ps(c + nc - k - 3));
    *sk = _mm256_permutevar8x32_ps(hi, _mm256_setr_epi32(3, 3, 2, 2, 1, 1, 0, 0));
}

// One block of four pairs; inverse selects the sign of the cosine term.
template <bool kInverse>
inline void split_block(float* a, int N, int nc, const float* c, int k) {
    const __m256 conjMask = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    const __m256 half = _mm256_set1_ps(0.5f);
    float* px = a + 2 * k;
    float* py = a + 2 * (N - k - 3);
    const __m256 X = _mm256_loadu_ps(px);
    const __m256 Yc = _mm256_xor_ps(reverse4(_mm256_loadu_ps(py)), conjMask);  // conj of y(k .. k+3)
    const __m256 SH = _mm256_mul_ps(half, _mm256_add_ps(X, Yc));  // (sr, hi)
    const __m256 D = _mm256_sub_ps(X, Yc);                         // (dr, di)
    __m256 ck, sk;
    split_twiddles(c, nc, k, &ck, &sk);
    // forward: (p, q) = (sk dr + ck di, sk di - ck dr); inverse: (sk dr - ck di, sk di + ck dr).
    const __m256 cs = _mm256_mul_ps(kInverse ? ck : _mm256_xor_ps(ck, _mm256_set1_ps(-0.f)),
                                    _mm256_permute_ps(D, 0xB1));
    const __m256 PQ = _mm256_fmaddsub_ps(sk, D, cs);
    _mm256_storeu_ps(px, _mm256_add_ps(SH, PQ));
    _mm256_storeu_ps(py, reverse4(_mm256_xor_ps(_mm256_sub_ps(SH, PQ), conjMask)));
}

// One block of the bit reversal: the 16 points h*Q + u*4 + l (h, l < 4),
// two per register: xhk holds l = 2k, 2k + 1 of row h.
struct RevBlock {
    __m128d x00, x01, x10, x11, x20, x21, x30, x31;
};

inline __m128d load2(const float* p) { return _mm_castps_pd(_mm_loadu_ps(p)); }
inline void store2(float* p, __m128d v) { _mm_storeu_ps(p, _mm_castpd_ps(v)); }

inline RevBlock load_rev_block(const float* a, int Q, int u) {
    const float* p0 = a + 8 * u;
    const float* p1 = p0 + 2 * Q;
    const float* p2 = p0 + 4 * Q;
    const float* p3 = p0 + 6 * Q;
    return {load2(p0), load2(p0 + 4), load2(p1), load2(p1 + 4), load2(p2), load2(p2 + 4), load2(p3), load2(p3 + 4)};
}

// Point (h, u, l) goes to (rev2(l), r, rev2(h)) with r the reversed middle of
// u: one destination register holds h = 0, 2 or h = 1, 3 of one l.
inline void store_rev_block(float* a, int Q, int r, const RevBlock& b) {
    float* d0 = a + 8 * r;  // from l = 0
    float* d1 = d0 + 2 * Q;  // from l = 2
    float* d2 = d0 + 4 * Q;  // from l = 1
    float* d3 = d0 + 6 * Q;  // from l = 3
    store2(d0, _mm_unpacklo_pd(b.x00, b.x20));
    store2(d0 + 4, _mm_unpacklo_pd(b.x10, b.x30));
    store2(d2, _mm_unpackhi_pd(b.x00, b.x20));
    store2(d2 + 4, _mm_unpackhi_pd(b.x10, b.x30));
    store2(d1, _mm_unpacklo_pd(b.x01, b.x21));
    store2(d1 + 4, _mm_unpacklo_pd(b.x11, b.x31));
    store2(d3, _mm_unpackhi_pd(b.x01, b.x21));
    store2(d3 + 4, _mm_unpackhi_pd(b.x11, b.x31));
}

}  // namespace

bool bit_reverse_avx2(int bits, float* a) {
    if (bits < 4) return false;
    const int mb = bits - 4;  // middle bits
    int words = 0;
    const uint16_t* pr = nullptr;
    if (mb >= 1) {
        pr = bit_reverse_pairs(mb, &words);
        if (!pr) return false;
    }
    const int Q = 1 << (bits - 2);
    for (int k = 0; k < words; k += 2) {
        const RevBlock x = load_rev_block(a, Q, pr[k]);
        const RevBlock y = load_rev_block(a, Q, pr[k + 1]);
        store_rev_block(a, Q, pr[k + 1], x);
        store_rev_block(a, Q, pr[k], y);
    }
    // Middles that read the same reversed (pr lists none of them): their top
    // half t fixes the bottom half.
    const int hb = mb >> 1, top = mb - hb;
    for (int t = 0; t < (1 << top); ++t) {
        const int s = t >> (top - hb);
        int r = 0;
        for (int i = 0; i < hb; ++i)
            if (s & (1 << i)) r |= 1 << (hb - 1 - i);
        const int u = (t << hb) | r;
        store_rev_block(a, Q, u, load_rev_block(a, Q, u));
    }
    return true;
}

void cft_stages_avx2(int m, float sign, float* a, const float* w, int nw) {
    const int M = 2 * nw;
    int cur = 1;
    int lg = 0;
    while ((1 << lg) < m) ++lg;
    if (m < 8) {
        // Too short for the register passes.
        cft_stages(m, sign, a, w, nw, QixAeKernel::kPortable);
        return;
    }
    const __m256 rot = _mm256_setr_ps(-sign, sign, -sign, sign, -sign, sign, -sign, sign);
    if (lg & 1) {
        pass_r2_q2(m, sign, rot, a, w, M);
        cur = 8;
    }
    for (; cur < m; cur *= 4) {
        if (cur == 1) pass_q1(m, rot, a);
        else pass_wide(m, cur, sign, rot, a, w, M);
    }
}

void rdft_split_forward_avx2(int n, float* a, const float* c) {
    const int N = n >> 1, nc = n >> 2;
    int k = 1;
    for (; k + 3 < N - k - 3; k += 4) split_block<false>(a, N, nc, c, k);
    for (; k < N - k; ++k) split_pair_forward(a, k, N - k, c[k], c[nc - k]);
}

void rdft_split_inverse_avx2(int n, float* a, const float* c) {
    const int N = n >> 1, nc = n >> 2;
    int k = 1;
    for (; k + 3 < N - k - 3; k += 4) split_block<true>(a, N, nc, c, k);
    for (; k < N - k; ++k) split_pair_inverse(a, k, N - k, c[k], c[nc - k]);
}

}  // namespace ae_fft_detail
