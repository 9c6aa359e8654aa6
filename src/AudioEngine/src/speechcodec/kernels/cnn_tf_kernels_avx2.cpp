// The AVX2+FMA twins of the pre-denoiser kernels (this file alone is built
// with -mavx2 -mfma; everything but the exported names is internal).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "speechcodec/kernels/cnn_avx2_inl.h"
#include "speechcodec/kernels/cnn_kernels.h"

namespace {

struct CnnTfAvx2 {
    // Eight lanes of fused multiply-adds (lane 0 seeded with init, the tail
    // as one masked vector), lanes folded as in cnn_hsum.
    static float dot(const float* w, const float* x, int32_t n, float init) {
        if (n < 8) {
            float s = init;
            for (int32_t i = 0; i < n; ++i) s = std::fma(w[i], x[i], s);
            return s;
        }
        __m256 a = _mm256_setr_ps(init, 0, 0, 0, 0, 0, 0, 0), b = _mm256_setzero_ps();
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            a = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a);
            b = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), b);
        }
        for (; i + 8 <= n; i += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a);
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            b = _mm256_fmadd_ps(_mm256_maskload_ps(w + i, k), _mm256_maskload_ps(x + i, k), b);
        }
        return cnn_hsum(_mm256_add_ps(a, b));
    }
    template <int N>
    static void dot2(const float* w0, const float* w1, const float* x, float& y0, float& y1) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        constexpr int N8 = N & ~7;
#pragma GCC unroll 4
        for (int i = 0; i < N8; i += 8) {
            const __m256 xv = _mm256_loadu_ps(x + i);
            a = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + i), xv, a);
            b = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + i), xv, b);
        }
        if (N8 < N) {
            const __m256i k = cnn_mask(N - N8);
            const __m256 xv = _mm256_maskload_ps(x + N8, k);
            a = _mm256_fmadd_ps(_mm256_maskload_ps(w0 + N8, k), xv, a);
            b = _mm256_fmadd_ps(_mm256_maskload_ps(w1 + N8, k), xv, b);
        }
        y0 = cnn_hsum(a);
        y1 = cnn_hsum(b);
    }
    // maxps returns its first operand only when it is the greater: a > b ? a : b.
    static void larger(float* y, const float* a, const float* b, int32_t n) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(y + i, _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        for (; i < n; ++i) y[i] = a[i] > b[i] ? a[i] : b[i];
    }
    static float fma1(float w, float x, float s) { return std::fma(w, x, s); }
    // Four-row windows on width-1 inputs: w0·x0, then taps 1..3 fused.
    static void conv4(float* out, const float* in, const float* w, int32_t R, int32_t N) {
        const int64_t n = N;
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < N; ++c) {
                const float* wc = w + 4 * c;
                const float* x = in + r * n + c;
                float s = wc[0] * x[0];
                s = std::fma(wc[1], x[n], s);
                s = std::fma(wc[2], x[2 * n], s);
                out[r * n + c] = std::fma(wc[3], x[3 * n], s);
            }
    }
};

}  // namespace

#define CNN_TF_FORM CnnTfAvx2
#define CNN_NAME(base) base##_avx2
#include "speechcodec/kernels/cnn_tf_kernels_inl.h"

void cnn_tconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                          int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t full, int32_t extra, int32_t, float* scratch) {
    tf_tconv_body<CnnTfAvx2>(out, in, W, T, F, Cin, D, Cout, bias, steps, out_off, in_off, full, extra, scratch);
}
