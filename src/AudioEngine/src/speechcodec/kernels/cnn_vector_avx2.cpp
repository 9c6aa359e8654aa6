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

// Two codewords per pass share the loads of x; each keeps its own
// accumulators in the order above.
void search_dots2(const int16_t* c0, const int16_t* c1, const float* x, int32_t dim, float* d0, float* d1) {
    // Unrolled (pragma) so the eight accumulators stay in registers.
    __m256 a[2][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) a[0][q] = a[1][q] = _mm256_setzero_ps();
    int32_t i = 0;
    for (; i + 32 <= dim; i += 32)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const __m256 xv = _mm256_loadu_ps(x + i + 8 * q);
            a[0][q] = _mm256_fmadd_ps(load16(c0 + i + 8 * q), xv, a[0][q]);
            a[1][q] = _mm256_fmadd_ps(load16(c1 + i + 8 * q), xv, a[1][q]);
        }
    float v0 = fold4(a[0][0], a[0][1], a[0][2], a[0][3]);
    float v1 = fold4(a[1][0], a[1][1], a[1][2], a[1][3]);
    for (; i < dim; ++i) {
        v0 = std::fma(static_cast<float>(c0[i]), x[i], v0);
        v1 = std::fma(static_cast<float>(c1[i]), x[i], v1);
    }
    *d0 = v0;
    *d1 = v1;
}

}  // namespace

void cnn_dense_nobias_avx2(float* out, const float* x, const float* weights, int32_t n, int32_t m) {
    for (int32_t j = 0; j < m; ++j) out[j] = n > 0 ? dense_dot(weights + static_cast<int64_t>(j) * n, x, n) : 0.0f;
}

void cnn_vq_search_avx2(float* index, const float* x, const int16_t* codebook, const float* scale,
                        const float* norm, int32_t dim, int32_t entries, float* scratch, float factor) {
    const int64_t stride = dim > 0 ? dim : 0;
    for (int32_t j = 0; j < entries; j += 2) {
        const int16_t* c0 = codebook + j * stride;
        const int32_t j1 = j + 1 < entries ? j + 1 : j;
        float d0, d1;
        search_dots2(c0, codebook + j1 * stride, x, dim, &d0, &d1);
        scratch[j] = std::fma(scale[j], factor * d0, -norm[j]);
        if (j1 != j) scratch[j1] = std::fma(scale[j1], factor * d1, -norm[j1]);
    }
    *index = cnn_argmax(scratch, entries);
}
