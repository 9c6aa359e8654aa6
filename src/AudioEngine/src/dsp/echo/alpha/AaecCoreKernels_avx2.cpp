// AVX2 twins of the alpha core's per-bin loops: eight bins per vector, each
// lane the portable bin's operations in the same order. The frame sums stay
// two serial chains in bin order; the vector work around them is what
// shrinks.
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/AaecCoreKernels.h"

namespace AAEC {

namespace {

// Real and imaginary parts of eight interleaved bins (lo: the first four).
inline void Split8(__m256 lo, __m256 hi, __m256* re, __m256* im) {
    *re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8));
    *im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8));
}

inline __m256 Pow2(__m256 re, __m256 im) { return _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)); }

}  // namespace

void ErrorSpectrumAvx2(const float* X, const float* Y, float s, int M, float* E, float* errPow, float* echoPow,
                       double* sumX, double* sumE) {
    const __m256 sv = _mm256_set1_ps(s);
    double sx = 0, se = 0;
    int k = 0;
    for (; k + 8 <= M; k += 8) {
        const __m256 a = _mm256_loadu_ps(X + 2 * k), b = _mm256_loadu_ps(X + 2 * k + 8);
        const __m256 c = _mm256_loadu_ps(Y + 2 * k), d = _mm256_loadu_ps(Y + 2 * k + 8);
        // E stays interleaved: the same lanes of X and Y pair up.
        const __m256 ea = _mm256_sub_ps(a, _mm256_mul_ps(sv, c)), eb = _mm256_sub_ps(b, _mm256_mul_ps(sv, d));
        _mm256_storeu_ps(E + 2 * k, ea);
        _mm256_storeu_ps(E + 2 * k + 8, eb);
        __m256 re, im;
        Split8(ea, eb, &re, &im);
        const __m256 pe = Pow2(re, im);
        _mm256_storeu_ps(errPow + k, pe);
        Split8(c, d, &re, &im);
        _mm256_storeu_ps(echoPow + k, Pow2(re, im));
        Split8(a, b, &re, &im);
        alignas(32) float px[8], pr[8];
        _mm256_store_ps(px, Pow2(re, im));
        _mm256_store_ps(pr, pe);
        for (int j = 0; j < 8; ++j) {
            sx += px[j];
            se += pr[j];
        }
    }
    for (; k < M; ++k) {
        E[2 * k] = X[2 * k] - s * Y[2 * k];
        E[2 * k + 1] = X[2 * k + 1] - s * Y[2 * k + 1];
        errPow[k] = E[2 * k] * E[2 * k] + E[2 * k + 1] * E[2 * k + 1];
        echoPow[k] = Y[2 * k] * Y[2 * k] + Y[2 * k + 1] * Y[2 * k + 1];
        sx += X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
        se += errPow[k];
    }
    *sumX = sx;
    *sumE = se;
}

}  // namespace AAEC
