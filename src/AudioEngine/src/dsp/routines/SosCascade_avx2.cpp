#include <immintrin.h>

// Only separate multiplies and adds: the compiler must not fuse them.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/routines/SosCascade.h"
#include "dsp/routines/SosStep.h"

namespace qix_routines {
namespace {

// With every gain 1 the products by g are left out: (b x) 1 is b x exactly,
// and the serial chain through the step is one multiply shorter.
template <bool kUnitGain>
inline __m256 Gain(__m256 v, __m256 g) {
    return kUnitGain ? v : _mm256_mul_ps(v, g);
}

template <bool kUnitGain>
void Run(tagSOSSection* s, int count, const float* in, int n, float* out) {
    SosColumns<kSosLanes> k(s, count);
    const __m256 vb0 = _mm256_loadu_ps(k.b0), vb1 = _mm256_loadu_ps(k.b1), vb2 = _mm256_loadu_ps(k.b2);
    const __m256 va1 = _mm256_loadu_ps(k.a1), va2 = _mm256_loadu_ps(k.a2), vg = _mm256_loadu_ps(k.g);
    __m256 vz1 = _mm256_loadu_ps(k.z1), vz2 = _mm256_loadu_ps(k.z2);
    // Lanes beyond count have zero coefficients; what they compute is never
    // read by a section of the cascade nor stored.
    __m256 y = _mm256_setzero_ps();
    const __m256i up = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i last = _mm256_set1_epi32(count - 1);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // One step: lane 0 takes in[t], lane c the output of lane c - 1 from the
    // step before (sample t - c both). Outside the cascade's full steps only
    // the lanes with a sample of their own (0 <= t - c < n) keep their state.
    int t = 0;
    for (; t < n + count - 1; ++t) {
        const bool partial = t < count - 1 || t >= n;
        const __m256 x = _mm256_blend_ps(_mm256_permutevar8x32_ps(y, up), _mm256_set1_ps(t < n ? in[t] : 0.f), 0x01);
        y = _mm256_add_ps(Gain<kUnitGain>(_mm256_mul_ps(vb0, x), vg), vz1);
        const __m256 nz1 =
            _mm256_add_ps(_mm256_sub_ps(Gain<kUnitGain>(_mm256_mul_ps(vb1, x), vg), _mm256_mul_ps(va1, y)), vz2);
        const __m256 nz2 = _mm256_sub_ps(Gain<kUnitGain>(_mm256_mul_ps(vb2, x), vg), _mm256_mul_ps(va2, y));
        if (partial) {
            // active: c <= t and c > t - n
            const __m256i late = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(t));
            const __m256i done = _mm256_cmpgt_epi32(_mm256_set1_epi32(t - n + 1), lane);
            const __m256 idle = _mm256_castsi256_ps(_mm256_or_si256(late, done));
            vz1 = _mm256_blendv_ps(nz1, vz1, idle);
            vz2 = _mm256_blendv_ps(nz2, vz2, idle);
        } else {
            vz1 = nz1;
            vz2 = nz2;
        }
        const int i = t - (count - 1);
        if (i >= 0) out[i] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(y, last));
    }
    _mm256_storeu_ps(k.z1, vz1);
    _mm256_storeu_ps(k.z2, vz2);
    k.StoreStates(s, count);
}

}  // namespace

void SosCascadeAvx2(tagSOSSection* s, int count, const float* in, int n, float* out) {
    bool unit = true;
    for (int c = 0; c < count; ++c) unit = unit && s[c].g == 1.0f;
    if (unit) {
        Run<true>(s, count, in, n, out);
    } else {
        Run<false>(s, count, in, n, out);
    }
}

}  // namespace qix_routines
