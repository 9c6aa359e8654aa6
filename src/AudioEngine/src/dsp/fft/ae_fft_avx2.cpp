// AVX2+FMA form of the FFT package's wide radix-4 pass: the same butterflies
// on the same table as cft_pass_portable, four twiddle indices at a time. The
// twiddles of a pass are gathered into a small contiguous block first.
#include "dsp/fft/ae_fft_internal.h"

#include <immintrin.h>

namespace ae_fft_detail {

namespace {

constexpr int kMaxBlock = 512;  // twiddles gathered per chunk of a pass

// (a.re, a.im) x (w.re, w.im) for four interleaved complex values.
inline __m256 cmul(__m256 a, __m256 w) {
    const __m256 wr = _mm256_moveldup_ps(w);
    const __m256 wi = _mm256_movehdup_ps(w);
    const __m256 sw = _mm256_permute_ps(a, 0xB1);
    return _mm256_fmaddsub_ps(a, wr, _mm256_mul_ps(sw, wi));
}

}  // namespace

void cft_pass_avx2(int m, int q, float sign, float* a, const float* w, int M) {
    const int L = 4 * q;
    const int step = M / L;
    // sign i times c = (-sign c.im, sign c.re): swap, then this pattern.
    const __m256 rot = _mm256_setr_ps(-sign, sign, -sign, sign, -sign, sign, -sign, sign);
    alignas(32) float tw1[2 * kMaxBlock];
    alignas(32) float tw2[2 * kMaxBlock];
    for (int k0 = 0; k0 < q; k0 += kMaxBlock) {
        const int kn = q - k0 < kMaxBlock ? q - k0 : kMaxBlock;
        for (int j = 0; j < kn; ++j) {
            const int k = k0 + j;
            twiddle(w, M, k * step, sign, &tw1[2 * j], &tw1[2 * j + 1]);
            twiddle(w, M, 2 * k * step, sign, &tw2[2 * j], &tw2[2 * j + 1]);
        }
        for (int j = 0; j < kn; j += 4) {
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
}

}  // namespace ae_fft_detail
