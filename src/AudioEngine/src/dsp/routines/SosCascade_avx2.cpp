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
inline __m128 Gain(__m128 v, __m128 g) {
    return kUnitGain ? v : _mm_mul_ps(v, g);
}

// Lanes 0..3 of u, then the lane of the input v below them: [v3, u0, u1, u2].
inline __m128 ShiftIn(__m128 u, __m128 v) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(u), _mm_castps_si128(v), 12));
}

template <int kLane>
inline float LaneOf(__m128 v) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
}

// One half of the lanes (first lane f): a step of SOSFileter's expressions.
template <bool kUnitGain>
struct Half {
    __m128 b0, b1, b2, a1, a2, g, z1, z2, y;
    Half(const SosColumns<kSosLanes>& k, int f)
        : b0(_mm_loadu_ps(k.b0 + f)), b1(_mm_loadu_ps(k.b1 + f)), b2(_mm_loadu_ps(k.b2 + f)),
          a1(_mm_loadu_ps(k.a1 + f)), a2(_mm_loadu_ps(k.a2 + f)), g(_mm_loadu_ps(k.g + f)),
          z1(_mm_loadu_ps(k.z1 + f)), z2(_mm_loadu_ps(k.z2 + f)), y(_mm_setzero_ps()) {}
    void Step(__m128 x, bool partial, int t, int n, __m128i lane) {
        y = _mm_add_ps(Gain<kUnitGain>(_mm_mul_ps(b0, x), g), z1);
        const __m128 nz1 = _mm_add_ps(_mm_sub_ps(Gain<kUnitGain>(_mm_mul_ps(b1, x), g), _mm_mul_ps(a1, y)), z2);
        const __m128 nz2 = _mm_sub_ps(Gain<kUnitGain>(_mm_mul_ps(b2, x), g), _mm_mul_ps(a2, y));
        if (partial) {
            // active: c <= t and c > t - n
            const __m128i late = _mm_cmpgt_epi32(lane, _mm_set1_epi32(t));
            const __m128i done = _mm_cmpgt_epi32(_mm_set1_epi32(t - n + 1), lane);
            const __m128 idle = _mm_castsi128_ps(_mm_or_si128(late, done));
            z1 = _mm_blendv_ps(nz1, z1, idle);
            z2 = _mm_blendv_ps(nz2, z2, idle);
        } else {
            z1 = nz1;
            z2 = nz2;
        }
    }
};

// kCount sections in 128-bit halves: lane shifts within and between halves
// are single byte-aligns, where the 256-bit form needed lane-crossing
// permutes, and a cascade of up to four runs one half only.
template <bool kUnitGain, int kCount>
void Run(tagSOSSection* s, const float* in, int n, float* out) {
    constexpr bool kHigh = kCount > 4;
    SosColumns<kSosLanes> k(s, kCount);
    Half<kUnitGain> lo(k, 0), hi(k, 4);
    const __m128i laneLo = _mm_setr_epi32(0, 1, 2, 3), laneHi = _mm_setr_epi32(4, 5, 6, 7);
    // Lanes beyond kCount have zero coefficients; what they compute is never
    // read by a section of the cascade nor stored.
    // One step: lane 0 takes in[t], lane c the output of lane c - 1 from the
    // step before (sample t - c both). Outside the cascade's full steps only
    // the lanes with a sample of their own (0 <= t - c < n) keep their state.
    for (int t = 0; t < n + kCount - 1; ++t) {
        const bool partial = t < kCount - 1 || t >= n;
        const __m128 xHi = ShiftIn(hi.y, lo.y);
        const __m128 xLo = ShiftIn(lo.y, _mm_set1_ps(t < n ? in[t] : 0.f));
        lo.Step(xLo, partial, t, n, laneLo);
        if (kHigh) hi.Step(xHi, partial, t, n, laneHi);
        const int i = t - (kCount - 1);
        if (i >= 0) out[i] = kHigh ? LaneOf<(kCount - 1) & 3>(hi.y) : LaneOf<(kCount - 1) & 3>(lo.y);
    }
    _mm_storeu_ps(k.z1, lo.z1);
    _mm_storeu_ps(k.z2, lo.z2);
    _mm_storeu_ps(k.z1 + 4, hi.z1);
    _mm_storeu_ps(k.z2 + 4, hi.z2);
    k.StoreStates(s, kCount);
}

template <bool kUnitGain>
void RunCount(tagSOSSection* s, int count, const float* in, int n, float* out) {
    switch (count) {
        case 2: Run<kUnitGain, 2>(s, in, n, out); break;
        case 3: Run<kUnitGain, 3>(s, in, n, out); break;
        case 4: Run<kUnitGain, 4>(s, in, n, out); break;
        case 5: Run<kUnitGain, 5>(s, in, n, out); break;
        case 6: Run<kUnitGain, 6>(s, in, n, out); break;
        case 7: Run<kUnitGain, 7>(s, in, n, out); break;
        default: Run<kUnitGain, 8>(s, in, n, out); break;
    }
}

}  // namespace

void SosCascadeAvx2(tagSOSSection* s, int count, const float* in, int n, float* out) {
    bool unit = true;
    for (int c = 0; c < count; ++c) unit = unit && s[c].g == 1.0f;
    if (unit) {
        RunCount<true>(s, count, in, n, out);
    } else {
        RunCount<false>(s, count, in, n, out);
    }
}

}  // namespace qix_routines
