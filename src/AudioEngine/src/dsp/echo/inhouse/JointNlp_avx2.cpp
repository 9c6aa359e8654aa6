// AVX2 form of joint NLP version 1's per-bin passes (JointNlpPasses.h): the
// same loops compiled for eight lanes, and the cross spectrum written out in
// intrinsics (g++ 12 turns the vectorised complex product into fused
// multiply-subtract-adds even with contraction off). No fused multiply-add,
// so every bin matches the portable form bit for bit.
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds, and let g++ weigh the vectorisation as it does for
// the portable files.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

#include "dsp/echo/inhouse/JointNlpPasses.h"
#include "dsp/echo/inhouse/SpectrumLanesAvx2.h"

namespace EchoCancellerOpt {

namespace {

// nlp_passes::SmoothCross, eight bins per step.
void SmoothCrossAvx2(float* S, const float* M, const float* Z, float* mag) {
    const __m256 a = _mm256_set1_ps(nlp_passes::kA), b = _mm256_set1_ps(nlp_passes::kB1);
    for (int k = 0; k < nlp_passes::kPassBins; k += 8) {
        __m256 mr, mi, zr, zi, sr0, si0;
        Deinterleave8(M + 2 * k, mr, mi);
        Deinterleave8(Z + 2 * k, zr, zi);
        Deinterleave8(S + 2 * k, sr0, si0);
        const __m256 cr = _mm256_add_ps(_mm256_mul_ps(mr, zr), _mm256_mul_ps(mi, zi));
        const __m256 ci = _mm256_sub_ps(_mm256_mul_ps(mr, zi), _mm256_mul_ps(mi, zr));
        const __m256 sr = _mm256_add_ps(_mm256_mul_ps(a, sr0), _mm256_mul_ps(b, cr));
        const __m256 si = _mm256_add_ps(_mm256_mul_ps(a, si0), _mm256_mul_ps(b, ci));
        Interleave8(S + 2 * k, sr, si);
        _mm256_storeu_ps(mag + k, _mm256_add_ps(_mm256_mul_ps(sr, sr), _mm256_mul_ps(si, si)));
    }
}

}  // namespace

const JointNlpPasses kJointNlpPassesAvx2 = {
    &nlp_passes::BinPowers,       &SmoothCrossAvx2,             &nlp_passes::SmoothPower,
    &nlp_passes::Coherence,       &nlp_passes::ZeroWhereQuiet,  &nlp_passes::RingUpdate,
    &nlp_passes::ErleAndResidual, &nlp_passes::MinOfComplement, &nlp_passes::SmoothInterior,
    &nlp_passes::TrackMinimum,    &nlp_passes::WindowSums8,
};

}  // namespace EchoCancellerOpt
