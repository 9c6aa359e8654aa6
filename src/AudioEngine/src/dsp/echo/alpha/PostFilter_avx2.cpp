// AVX2 twin of the speech estimator's fast kernels: eight bins per step,
// the rest through the portable form. Every operation is the portable one
// in the same order (minps/maxps pick as Min/Max there, blends as its
// selects), so each bin matches it bit for bit.
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/PostFilter.h"

namespace speech_est {

using namespace speech_est::constants;

namespace {

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m256 Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
inline __m256 Min(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
inline __m256 Max(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
// c ? b : a, with c = a comparison of a > b style.
inline __m256 Select(__m256 c, __m256 ifTrue, __m256 ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, c); }
inline __m256 Greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline __m256 Less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

inline __m256 Exp8(__m256 x) {
    x = Min(Max(x, Set(kExpLow)), Set(kExpHigh));
    const __m256 n = _mm256_floor_ps(Add(Mul(x, Set(kLog2e)), Set(0.5f)));
    __m256 r = Sub(x, Mul(n, Set(kLn2Hi)));
    r = Sub(r, Mul(n, Set(kLn2Lo)));
    __m256 y = Set(kExpP[0]);
    for (int i = 1; i < 6; ++i) y = Add(Mul(y, r), Set(kExpP[i]));
    y = Add(Add(Mul(y, Mul(r, r)), r), Set(1.0f));
    const __m256i e = _mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127));
    return Mul(y, _mm256_castsi256_ps(_mm256_slli_epi32(e, 23)));
}

inline __m256 Log8(__m256 x) {
    const __m256i u = _mm256_castps_si256(x);
    __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(u, 23), _mm256_set1_epi32(126)));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0x007FFFFF)),
                                                   _mm256_set1_epi32(0x3F000000)));
    const __m256 low = Less(m, Set(kSqrtHalf));
    e = Select(low, Sub(e, Set(1.0f)), e);
    m = Select(low, Sub(Add(m, m), Set(1.0f)), Sub(m, Set(1.0f)));
    const __m256 z = Mul(m, m);
    __m256 y = Set(kLogP[0]);
    for (int i = 1; i < 9; ++i) y = Add(Mul(y, m), Set(kLogP[i]));
    y = Mul(Mul(y, m), z);
    y = Add(y, Mul(e, Set(kLn2Lo)));
    y = Sub(y, Mul(Set(0.5f), z));
    return Add(Add(m, y), Mul(e, Set(kLn2Hi)));
}

inline __m256 Expint8(__m256 x) {
    __m256 s = Set(kE1S[10]);
    for (int i = 9; i >= 0; --i) s = Add(Mul(s, x), Set(kE1S[i]));
    const __m256 small = Sub(Sub(Mul(s, x), Set(kEulerGamma)), Log8(Max(x, Set(kE1Zero))));
    __m256 num = Add(x, Set(kE1A[0]));
    __m256 den = Add(x, Set(kE1B[0]));
    for (int i = 1; i < 4; ++i) {
        num = Add(Mul(num, x), Set(kE1A[i]));
        den = Add(Mul(den, x), Set(kE1B[i]));
    }
    const __m256 large = Div(Mul(Div(num, den), Exp8(Sub(_mm256_setzero_ps(), x))), x);
    __m256 r = Select(Greater(x, Set(1.0f)), large, small);
    r = Select(Greater(x, Set(kE1Top)), _mm256_setzero_ps(), r);
    return Select(Greater(x, Set(kE1Zero)), r, Set(kE1Huge));
}

}  // namespace

void PresenceAvx2(const PresenceArgs& a) {
    int k = a.lo;
    const __m256 one = Set(1.0f), zero = _mm256_setzero_ps();
    for (; k + 8 <= a.hi; k += 8) {
        const __m256 xi = _mm256_loadu_ps(a.xi + k);
        const __m256 z = Min(Max(Div(Sub(xi, Set(a.lower)), Set(a.range)), zero), one);
        const __m256 q = Min(Max(Add(Mul(Set(0.82f), _mm256_loadu_ps(a.q + k)),
                                     Mul(Set(0.18f), Sub(one, Min(Set(a.allband), z)))),
                                 zero),
                             Set(0.99f));
        _mm256_storeu_ps(a.q + k, q);
        const __m256 v = Div(Mul(xi, _mm256_loadu_ps(a.gamma + k)), Add(xi, one));
        _mm256_storeu_ps(a.v + k, v);
        const __m256 e = Exp8(Sub(zero, v));
        const __m256 p = Div(Sub(one, q), Add(Sub(one, q), Mul(Mul(q, Add(one, xi)), e)));
        _mm256_storeu_ps(a.p + k, p);
    }
    if (k < a.hi) {
        PresenceArgs rest = a;
        rest.lo = k;
        PresencePortable(rest);
    }
}

void GainAvx2(const GainArgs& a) {
    int k = a.lo;
    const __m256 one = Set(1.0f);
    const __m256 minGain = Set(a.minGain);
    const __m256 lnMin = Set(FastLog(a.minGain));
    for (; k + 8 <= a.hi; k += 8) {
        const __m256 xi = _mm256_loadu_ps(a.xi + k);
        const __m256 gh1 = Mul(Div(xi, Add(xi, one)), Exp8(Mul(Set(0.5f), Expint8(_mm256_loadu_ps(a.v + k)))));
        const __m256 base = Max(Min(gh1, one), minGain);
        const __m256 ps = _mm256_loadu_ps(a.ps + k);
        _mm256_storeu_ps(a.G + k, Exp8(Add(Mul(ps, Log8(base)), Mul(Sub(one, ps), lnMin))));
    }
    if (k < a.hi) {
        GainArgs rest = a;
        rest.lo = k;
        GainPortable(rest);
    }
}

}  // namespace speech_est

// ---- spectral control ----------------------------------------------------

namespace spec_ctrl {

namespace {

// Four double lanes to one sum: (l0 + l1) + (l2 + l3).
inline double HSum4(__m256d v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

}  // namespace

void WeighAvx2(const float* G, const float* P, float* v, int lo, int hi) {
    int k = lo;
    for (; k + 8 <= hi; k += 8) {
        const __m256 g = _mm256_loadu_ps(G + k);
        _mm256_storeu_ps(v + k, _mm256_mul_ps(_mm256_mul_ps(g, g), _mm256_loadu_ps(P + k)));
    }
    WeighPortable(G, P, v, k, hi);
}

void BandSumsAvx2(const float* v, const float* P, int lo, int hi, double* E, double* sp) {
    if (hi - lo < 8) {
        BandSumsPortable(v, P, lo, hi, E, sp);
        return;
    }
    __m256d e = _mm256_setzero_pd(), s = _mm256_setzero_pd();
    int k = lo;
    for (; k + 4 <= hi; k += 4) {
        e = _mm256_add_pd(e, _mm256_cvtps_pd(_mm_loadu_ps(v + k)));
        s = _mm256_add_pd(s, _mm256_cvtps_pd(_mm_loadu_ps(P + k)));
    }
    double te = HSum4(e), ts = HSum4(s);
    for (; k < hi; ++k) {
        te += v[k];
        ts += P[k];
    }
    *E = te;
    *sp = ts;
}

void StructureAvx2(const float* mean, const float* v, float* s, int lo, int hi) {
    int k = lo;
    const __m256 tiny = _mm256_set1_ps(1e-26f), one = _mm256_set1_ps(1.0f);
    for (; k + 8 <= hi; k += 8) {
        const __m256 m = _mm256_loadu_ps(mean + k), x = _mm256_loadu_ps(v + k);
        const __m256 q = _mm256_div_ps(m, _mm256_add_ps(x, tiny));
        _mm256_storeu_ps(s + k, _mm256_blendv_ps(one, q, _mm256_cmp_ps(m, x, _CMP_LT_OQ)));
    }
    StructurePortable(mean, v, s, k, hi);
}

void LimitAvx2(const float* s, float* G, int lo, int hi) {
    int k = lo;
    const __m256 th = _mm256_set1_ps(0.6f);
    for (; k + 8 <= hi; k += 8) {
        const __m256 x = _mm256_loadu_ps(s + k), g = _mm256_loadu_ps(G + k);
        _mm256_storeu_ps(G + k, _mm256_blendv_ps(g, _mm256_mul_ps(g, x), _mm256_cmp_ps(x, th, _CMP_LT_OQ)));
    }
    LimitPortable(s, G, k, hi);
}

}  // namespace spec_ctrl
