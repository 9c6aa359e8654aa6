// AVX2+FMA twin of the FFT package's complex stages: the same radix-4 passes
// on the same table, four butterflies at a time along the twiddle index. The
// twiddles of a pass are gathered into a small contiguous block first.
#include "dsp/common/ae_fft_internal.h"

#include <immintrin.h>

namespace ae_fft_detail {

namespace {

constexpr int kMaxBlock = 512;  // twiddles gathered per chunk of a pass

// (a.re, a.im) x (w.re, w.im) for four interleaved complex values.
inline __m256 cmul(__m256 a, __m256 w) {
    const __m256 wr = _mm256_moveldup_ps(w);
    const __m256 wi = _mm256_movehdup_ps(w);
    const __m256 sw = _mm256_permute_ps(a, 0xB1);
    // fmaddsub subtracts in the even slots and adds in the odd ones, so (1 + 2i)(3 + 4i) gives 3 -
    // 8 = -5 in the real slot and 6 + 4 = 10 in the imaginary one.
    return _mm256_fmaddsub_ps(a, wr, _mm256_mul_ps(sw, wi));
}

}  // namespace

// m must be a power of two no larger than 2 nw. Each radix-4 pass merges four transforms of cur
// points into one of 4 cur, in place, until a single transform of m points remains.
void cft_stages_avx2(int m, float sign, float* a, const float* w, int nw) {
    const int M = 2 * nw;
    int cur = 1;
    int lg = 0;
    while ((1 << lg) < m) ++lg;
    // The radix-4 passes need a power of four left to do. For m = 32, lg is 5, so one twiddle-free
    // radix-2 pass comes first and cur goes 2, 8, 32; for m = 16 it goes 1, 4, 16.
    if (lg & 1) {
        for (int s = 0; s < m; s += 2) {
            float* x = a + 2 * s;
            const float yr = x[2], yi = x[3];
            x[2] = x[0] - yr;
            x[3] = x[1] - yi;
            x[0] += yr;
            x[1] += yi;
        }
        cur = 2;
    }
    // sign i times c = (-sign c.im, sign c.re): swap, then this pattern.
    const __m256 rot = _mm256_setr_ps(-sign, sign, -sign, sign, -sign, sign, -sign, sign);
    alignas(32) float tw1[2 * kMaxBlock];
    alignas(32) float tw2[2 * kMaxBlock];
    while (cur < m) {
        const int L = cur * 4;
        const int q = cur;
        // With this step, index k * step stands for k/L of a turn whatever the table's size.
        const int step = M / L;
        if (q < 4) {
            // Too short for four lanes along k: the scalar butterfly.
            for (int k = 0; k < q; ++k) {
                float w1r, w1i, w2r, w2i;
                twiddle(w, M, k * step, sign, &w1r, &w1i);
                twiddle(w, M, 2 * k * step, sign, &w2r, &w2i);
                for (int s = k; s < m; s += L) {
                    float* p0 = a + 2 * s;
                    float* p1 = a + 2 * (s + q);
                    float* p2 = a + 2 * (s + 2 * q);
                    float* p3 = a + 2 * (s + 3 * q);
                    // The butterfly is two radix-2 layers: p0 with p1 and p2 with p3 use w2, the
                    // square of w1, then the two halves are joined with w1. Bit-reversed input is
                    // why p1, not p2, is the partner of p0.
                    const float t1r = p1[0] * w2r - p1[1] * w2i, t1i = p1[0] * w2i + p1[1] * w2r;
                    const float t3r = p3[0] * w2r - p3[1] * w2i, t3i = p3[0] * w2i + p3[1] * w2r;
                    const float b0r = p0[0] + t1r, b0i = p0[1] + t1i;
                    const float b1r = p0[0] - t1r, b1i = p0[1] - t1i;
                    const float b2r = p2[0] + t3r, b2i = p2[1] + t3i;
                    const float b3r = p2[0] - t3r, b3i = p2[1] - t3i;
                    const float ur = b2r * w1r - b2i * w1i, ui = b2r * w1i + b2i * w1r;
                    const float cr = b3r * w1r - b3i * w1i, ci = b3r * w1i + b3i * w1r;
                    // Outputs p1 and p3 lie a quarter period further on, where w1 gains a factor
                    // of sign i: swapping the parts and negating one replaces a third twiddle.
                    const float vr = -sign * ci, vi = sign * cr;
                    p0[0] = b0r + ur;
                    p0[1] = b0i + ui;
                    p2[0] = b0r - ur;
                    p2[1] = b0i - ui;
                    p1[0] = b1r + vr;
                    p1[1] = b1i + vi;
                    p3[0] = b1r - vr;
                    p3[1] = b1i - vi;
                }
            }
            cur = L;
            continue;
        }
        for (int k0 = 0; k0 < q; k0 += kMaxBlock) {
            // q is a power of two of at least 4 here, so kn is a multiple of 4 and no scalar tail
            // is needed; q = 1024 takes two chunks of 512.
            const int kn = q - k0 < kMaxBlock ? q - k0 : kMaxBlock;
            for (int j = 0; j < kn; ++j) {
                const int k = k0 + j;
                twiddle(w, M, k * step, sign, &tw1[2 * j], &tw1[2 * j + 1]);
                twiddle(w, M, 2 * k * step, sign, &tw2[2 * j], &tw2[2 * j + 1]);
            }
            for (int j = 0; j < kn; j += 4) {
                // j advances by 4 complex values, 32 bytes, which keeps these loads aligned; a
                // carries no such guarantee, hence the unaligned loads and stores below.
                const __m256 w1 = _mm256_load_ps(tw1 + 2 * j);
                const __m256 w2 = _mm256_load_ps(tw2 + 2 * j);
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
                    const __m256 c = cmul(b3, w1);
                    const __m256 v = _mm256_mul_ps(_mm256_permute_ps(c, 0xB1), rot);
                    _mm256_storeu_ps(p0, _mm256_add_ps(b0, u));
                    _mm256_storeu_ps(p2, _mm256_sub_ps(b0, u));
                    _mm256_storeu_ps(p1, _mm256_add_ps(b1, v));
                    _mm256_storeu_ps(p3, _mm256_sub_ps(b1, v));
                }
            }
        }
        cur = L;
    }
}

}  // namespace ae_fft_detail
