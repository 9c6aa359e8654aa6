#pragma once
// The alpha core's own per-bin loops that have AVX2 twins: the portable
// forms (AaecCore.cpp) and the twins (AaecCoreKernels_avx2.cpp, only where
// the CPU has AVX2: the core's simd flag).

namespace AAEC {

// The error spectrum E = X - s * Y over bins 0 .. M - 1 (interleaved), the
// powers |E|^2 and |Y|^2 per bin, and the frame sums of |X|^2 and |E|^2,
// each term widened to double and added in bin order (the twin bit for
// bit the same).
void ErrorSpectrum(const float* X, const float* Y, float s, int M, float* E, float* errPow, float* echoPow,
                   double* sumX, double* sumE);
void ErrorSpectrumAvx2(const float* X, const float* Y, float s, int M, float* E, float* errPow, float* echoPow,
                       double* sumX, double* sumE);

}  // namespace AAEC
