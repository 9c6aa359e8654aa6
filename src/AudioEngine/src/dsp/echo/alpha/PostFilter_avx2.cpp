// AVX2 twins of the post-filter's kernels. The speech estimator's: eight
// bins per vector, every operation the portable one in the same order
// (minps/maxps pick as Min/Max there, blends as its selects), so each bin
// matches it bit for bit. The post-filter's and noise estimator's: see
// PostFilter.h (element-wise results bit for bit, sums in four lanes).
#include <immintrin.h>

// This file is built with -mfma; keep the compiler from fusing the separate
// multiplies and adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/PostFilter.h"

using namespace speech_est::constants;

namespace {

inline __m256 Set(float v) { return _mm256_set1_ps(v); }
inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m256 Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
inline __m256 Max(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
// c ? b : a, with c = a comparison of a > b style.
inline __m256 Select(__m256 c, __m256 ifTrue, __m256 ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, c); }
inline __m256 Less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

// The speech estimator's steps work on N vectors of eight bins at once (a
// step of each for every vector before the next step): the long dependent
// chains of exp, log and E1 of independent bins then overlap. Each lane's
// operations are the same whatever N is.
// Inlined whole so the steps of the N vectors interleave.
#if defined(__GNUC__) || defined(__clang__)
#define QIX_VF_INLINE inline __attribute__((always_inline))
#else
#define QIX_VF_INLINE inline
#endif

template <int N>
struct Vf {
    __m256 v[N];
};

template <int N, class F>
QIX_VF_INLINE Vf<N> Map(const Vf<N>& a, F f) {
    Vf<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = f(a.v[i]);
    return r;
}
template <int N, class F>
QIX_VF_INLINE Vf<N> Map(const Vf<N>& a, const Vf<N>& b, F f) {
    Vf<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
}
template <int N>
QIX_VF_INLINE Vf<N> Bc(float x) {
    Vf<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = _mm256_set1_ps(x);
    return r;
}
template <int N>
QIX_VF_INLINE Vf<N> Add(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_add_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Sub(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_sub_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Mul(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_mul_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Div(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_div_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Min(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_min_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Max(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_max_ps(x, y); });
}
template <int N>
QIX_VF_INLINE Vf<N> Greater(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_GT_OQ); });
}
template <int N>
QIX_VF_INLINE Vf<N> Equal(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_EQ_OQ); });
}
template <int N>
QIX_VF_INLINE Vf<N> Less(const Vf<N>& a, const Vf<N>& b) {
    return Map(a, b, [](__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_LT_OQ); });
}
template <int N>
QIX_VF_INLINE Vf<N> Select(const Vf<N>& c, const Vf<N>& ifTrue, const Vf<N>& ifFalse) {
    Vf<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = _mm256_blendv_ps(ifFalse.v[i], ifTrue.v[i], c.v[i]);
    return r;
}
template <int N>
QIX_VF_INLINE Vf<N> Zero() {
    Vf<N> r;
    for (int i = 0; i < N; ++i) r.v[i] = _mm256_setzero_ps();
    return r;
}

template <int N>
QIX_VF_INLINE Vf<N> Exp8(Vf<N> x) {
    x = Min(Max(x, Bc<N>(kExpLow)), Bc<N>(kExpHigh));
    const Vf<N> n = Map(Add(Mul(x, Bc<N>(kLog2e)), Bc<N>(0.5f)), [](__m256 t) { return _mm256_floor_ps(t); });
    Vf<N> r = Sub(x, Mul(n, Bc<N>(kLn2Hi)));
    r = Sub(r, Mul(n, Bc<N>(kLn2Lo)));
    Vf<N> y = Bc<N>(kExpP[0]);
    for (int i = 1; i < 6; ++i) y = Add(Mul(y, r), Bc<N>(kExpP[i]));
    y = Add(Add(Mul(y, Mul(r, r)), r), Bc<N>(1.0f));
    const Vf<N> scale = Map(n, [](__m256 t) {
        const __m256i e = _mm256_add_epi32(_mm256_cvttps_epi32(t), _mm256_set1_epi32(127));
        return _mm256_castsi256_ps(_mm256_slli_epi32(e, 23));
    });
    return Mul(y, scale);
}

template <int N>
QIX_VF_INLINE Vf<N> Log8(const Vf<N>& x) {
    Vf<N> e = Map(x, [](__m256 t) {
        const __m256i u = _mm256_castps_si256(t);
        return _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(u, 23), _mm256_set1_epi32(126)));
    });
    Vf<N> m = Map(x, [](__m256 t) {
        const __m256i u = _mm256_castps_si256(t);
        return _mm256_castsi256_ps(
            _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F000000)));
    });
    const Vf<N> low = Less(m, Bc<N>(kSqrtHalf));
    e = Select(low, Sub(e, Bc<N>(1.0f)), e);
    m = Select(low, Sub(Add(m, m), Bc<N>(1.0f)), Sub(m, Bc<N>(1.0f)));
    const Vf<N> z = Mul(m, m);
    Vf<N> y = Bc<N>(kLogP[0]);
    for (int i = 1; i < 9; ++i) y = Add(Mul(y, m), Bc<N>(kLogP[i]));
    y = Mul(Mul(y, m), z);
    y = Add(y, Mul(e, Bc<N>(kLn2Lo)));
    y = Sub(y, Mul(Bc<N>(0.5f), z));
    return Add(Add(m, y), Mul(e, Bc<N>(kLn2Hi)));
}

template <int N>
QIX_VF_INLINE Vf<N> Expint8Small(const Vf<N>& x) {
    Vf<N> s = Bc<N>(kE1S[10]);
    for (int i = 9; i >= 0; --i) s = Add(Mul(s, x), Bc<N>(kE1S[i]));
    return Sub(Sub(Mul(s, x), Bc<N>(kEulerGamma)), Log8(Max(x, Bc<N>(kE1Zero))));
}

template <int N>
QIX_VF_INLINE Vf<N> Expint8Large(const Vf<N>& x) {
    Vf<N> num = Add(x, Bc<N>(kE1A[0]));
    Vf<N> den = Add(x, Bc<N>(kE1B[0]));
    for (int i = 1; i < 4; ++i) {
        num = Add(Mul(num, x), Bc<N>(kE1A[i]));
        den = Add(Mul(den, x), Bc<N>(kE1B[i]));
    }
    return Div(Mul(Div(num, den), Exp8(Sub(Zero<N>(), x))), x);
}

// Lane masks of a comparison over all N vectors: any set, all set.
template <int N>
QIX_VF_INLINE bool AnySet(const Vf<N>& c) {
    int m = 0;
    for (int i = 0; i < N; ++i) m |= _mm256_movemask_ps(c.v[i]);
    return m != 0;
}
template <int N>
QIX_VF_INLINE bool AllSet(const Vf<N>& c) {
    int m = 0xFF;
    for (int i = 0; i < N; ++i) m &= _mm256_movemask_ps(c.v[i]);
    return m == 0xFF;
}

template <int N>
QIX_VF_INLINE Vf<N> Expint8(const Vf<N>& x) {
    // Both pieces only when the lanes straddle 1: the select below takes
    // one per lane, so skipping the other leaves every lane as it was.
    const Vf<N> above = Greater(x, Bc<N>(1.0f));
    Vf<N> r;
    if (!AnySet(above)) {
        r = Expint8Small(x);
    } else if (AllSet(above)) {
        // Above 10 every lane is 0 whatever the fit gives.
        r = AllSet(Greater(x, Bc<N>(kE1Top))) ? Zero<N>() : Expint8Large(x);
    } else {
        r = Select(above, Expint8Large(x), Expint8Small(x));
    }
    r = Select(Greater(x, Bc<N>(kE1Top)), Zero<N>(), r);
    return Select(Greater(x, Bc<N>(kE1Zero)), r, Bc<N>(kE1Huge));
}

// Whole steps load and store eight bins per vector; the last, partial step
// masks the lanes past the end (no read or write there, and lanes do not
// mix), so the band's tail takes the vector form too, with the same result
// per bin.
template <int N>
struct FullIo {
    Vf<N> Load(const float* p) const {
        Vf<N> r;
        for (int i = 0; i < N; ++i) r.v[i] = _mm256_loadu_ps(p + 8 * i);
        return r;
    }
    void Store(float* p, const Vf<N>& x) const {
        for (int i = 0; i < N; ++i) _mm256_storeu_ps(p + 8 * i, x.v[i]);
    }
};
struct TailIo {
    __m256i mask;
    explicit TailIo(int n) : mask(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))) {}
    Vf<1> Load(const float* p) const { return Vf<1>{{_mm256_maskload_ps(p, mask)}}; }
    void Store(float* p, const Vf<1>& x) const { _mm256_maskstore_ps(p, mask, x.v[0]); }
};

}  // namespace

namespace speech_est {

namespace {

// The presence in two passes over the band (q and v, then p), for the
// reason the gain takes passes (below); each lane as in PresencePortable.
template <int N, class Io>
QIX_VF_INLINE void PresenceQvStep(const PresenceArgs& a, int k, const Io& io) {
    const Vf<N> one = Bc<N>(1.0f), zero = Zero<N>();
    const Vf<N> xi = io.Load(a.xi + k);
    const Vf<N> z = Min(Max(Div(Sub(xi, Bc<N>(a.lower)), Bc<N>(a.range)), zero), one);
    const Vf<N> q = Min(
        Max(Add(Mul(Bc<N>(0.82f), io.Load(a.q + k)), Mul(Bc<N>(0.18f), Sub(one, Min(Bc<N>(a.allband), z)))), zero),
        Bc<N>(0.99f));
    io.Store(a.q + k, q);
    io.Store(a.v + k, Div(Mul(xi, io.Load(a.gamma + k)), Add(xi, one)));
}

template <int N, class Io>
QIX_VF_INLINE void PresencePStep(const PresenceArgs& a, __m256 expFloor, int k, const Io& io) {
    const Vf<N> one = Bc<N>(1.0f), zero = Zero<N>();
    const Vf<N> xi = io.Load(a.xi + k), q = io.Load(a.q + k), v = io.Load(a.v + k);
    // Exp8 clamps its argument at kExpLow: where every v is at least -kExpLow
    // the value is the one at the clamp.
    Vf<N> e;
    if (AllSet(Map(v, [](__m256 t) { return _mm256_cmp_ps(t, _mm256_set1_ps(-kExpLow), _CMP_GE_OQ); }))) {
        for (int i = 0; i < N; ++i) e.v[i] = expFloor;
    } else {
        e = Exp8(Sub(zero, v));
    }
    io.Store(a.p + k, Div(Sub(one, q), Add(Sub(one, q), Mul(Mul(q, Add(one, xi)), e))));
}

// Bit-equal lanes (a float compare would take -0 for +0).
template <int N>
QIX_VF_INLINE bool AllBitsEqual(const Vf<N>& a, __m256 b) {
    int m = 0xFF;
    for (int i = 0; i < N; ++i)
        m &= _mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a.v[i]), _mm256_castps_si256(b))));
    return m == 0xFF;
}

// The gain in four passes over the band, each leaving its value in G for
// the next: E1 of v; the base from xi and E1 (or the floor); the exponent
// t; the gain. A pass's steps are short and independent, so the processor
// overlaps the long dependent chains of neighbouring steps. Each lane's
// operations are those of the one-pass form (GainPortable), whatever the
// steps skip: a step leaves out exp or log only where every lane's value is
// known exactly (Exp8(+-0) is 1, Log8(1) is +0, Log8(minGain) is lnFloor;
// a NaN lane fails the tests).
template <int N, class Io>
QIX_VF_INLINE void GainE1Step(const GainArgs& a, int k, const Io& io) {
    io.Store(a.G + k, Expint8(io.Load(a.v + k)));
}

template <int N, class Io>
QIX_VF_INLINE void GainBaseStep(const GainArgs& a, int k, const Io& io) {
    const Vf<N> one = Bc<N>(1.0f);
    const Vf<N> xi = io.Load(a.xi + k);
    const Vf<N> e1 = io.Load(a.G + k);
    const Vf<N> ratio = Div(xi, Add(xi, one));
    const Vf<N> gh1 = AllSet(Equal(e1, Zero<N>())) ? Mul(ratio, one) : Mul(ratio, Exp8(Mul(Bc<N>(0.5f), e1)));
    io.Store(a.G + k, Max(Min(gh1, one), Bc<N>(a.minGain)));
}

// floorTop: minGain >= 1, where the base is minGain whatever gh1 is (see
// GainPortable), so G holds nothing yet. lnFloor: Log8 of minGain in every
// lane.
template <int N, class Io>
QIX_VF_INLINE void GainExponentStep(const GainArgs& a, float lnMin, bool floorTop, __m256 lnFloor, int k,
                                    const Io& io) {
    const Vf<N> one = Bc<N>(1.0f), zero = Zero<N>();
    const Vf<N> base = floorTop ? Bc<N>(a.minGain) : io.Load(a.G + k);
    Vf<N> lnBase;
    if (AllSet(Equal(base, one))) {
        lnBase = zero;
    } else if (AllBitsEqual(base, _mm256_set1_ps(a.minGain))) {
        for (int i = 0; i < N; ++i) lnBase.v[i] = lnFloor;
    } else {
        lnBase = Log8(base);
    }
    const Vf<N> ps = io.Load(a.ps + k);
    io.Store(a.G + k, Add(Mul(ps, lnBase), Mul(Sub(one, ps), Bc<N>(lnMin))));
}

template <int N, class Io>
QIX_VF_INLINE void GainExpStep(const GainArgs& a, int k, const Io& io) {
    const Vf<N> t = io.Load(a.G + k);
    io.Store(a.G + k, AllSet(Equal(t, Zero<N>())) ? Bc<N>(1.0f) : Exp8(t));
}

// The exponent and the gain in one step where the floor is every base (the
// exp is nearly always left out there, so there is no long chain to split).
template <int N, class Io>
QIX_VF_INLINE void GainFloorStep(const GainArgs& a, float lnMin, __m256 lnFloor, int k, const Io& io) {
    GainExponentStep<N>(a, lnMin, true, lnFloor, k, io);
    GainExpStep<N>(a, k, io);
}

// Runs step over bins lo..hi-1: two vectors, one, then the masked tail.
#define QIX_BAND_PASS(STEP, ...)                                                          \
    do {                                                                                  \
        int k = a.lo;                                                                     \
        for (; k + 16 <= a.hi; k += 16) STEP<2>(__VA_ARGS__, k, FullIo<2>{});             \
        for (; k + 8 <= a.hi; k += 8) STEP<1>(__VA_ARGS__, k, FullIo<1>{});               \
        if (k < a.hi) STEP<1>(__VA_ARGS__, k, TailIo(a.hi - k));                          \
    } while (0)

}  // namespace

void PresenceAvx2(const PresenceArgs& a) {
    const __m256 expFloor = Exp8(Vf<1>{{Set(kExpLow)}}).v[0];
    QIX_BAND_PASS(PresenceQvStep, a);
    QIX_BAND_PASS(PresencePStep, a, expFloor);
}

void GainAvx2(const GainArgs& a) {
    const float lnMin = FastLog(a.minGain);
    const bool floorTop = a.minGain >= 1.0f;
    const __m256 lnFloor = Log8(Vf<1>{{Set(a.minGain)}}).v[0];
    if (floorTop) {
        QIX_BAND_PASS(GainFloorStep, a, lnMin, lnFloor);
        return;
    }
    QIX_BAND_PASS(GainE1Step, a);
    QIX_BAND_PASS(GainBaseStep, a);
    QIX_BAND_PASS(GainExponentStep, a, lnMin, false, lnFloor);
    QIX_BAND_PASS(GainExpStep, a);
}

#undef QIX_BAND_PASS

}  // namespace speech_est

#undef QIX_VF_INLINE

// ---- post-filter kernels --------------------------------------------------

namespace post_filter {

namespace {

// Four double lanes to one sum: (l0 + l1) + (l2 + l3).
inline double HSum4(__m256d v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

inline __m256d Lo4(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d Hi4(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

// |c|^2 of the eight interleaved complex values at c, in bin order; each is
// re*re + im*im as the portable form adds them.
inline __m256 Pow2x8(const float* c) {
    const __m256 a = _mm256_loadu_ps(c), b = _mm256_loadu_ps(c + 8);
    return _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b))), 0xD8));
}

}  // namespace

void PowersAvx2(const PowerArgs& a) {
    const __m256 b = Set(a.beta), ob = Set(1 - a.beta);
    int k = 0;
    for (; k + 8 <= a.B; k += 8) {
        const __m256 in = Pow2x8(a.E + 2 * k), mic = Pow2x8(a.D + 2 * k);
        _mm256_storeu_ps(a.in + k, in);
        _mm256_storeu_ps(a.smoothIn + k, Add(Mul(ob, _mm256_loadu_ps(a.smoothIn + k)), Mul(b, in)));
        _mm256_storeu_ps(a.mic + k, mic);
        _mm256_storeu_ps(a.smoothMic + k, Add(Mul(ob, _mm256_loadu_ps(a.smoothMic + k)), Mul(b, mic)));
        if (a.pelk) {
            const __m256 y = Pow2x8(a.Y + 2 * k);
            _mm256_storeu_ps(a.echo + k, y);
            _mm256_storeu_ps(a.smoothEcho + k, Add(Mul(ob, _mm256_loadu_ps(a.smoothEcho + k)), Mul(b, y)));
        }
    }
    if (k < a.B) {
        PowerArgs rest = a;
        const int o = k;
        rest.E += 2 * o;
        rest.D += 2 * o;
        rest.Y += 2 * o;
        for (float** p : {&rest.in, &rest.smoothIn, &rest.mic, &rest.smoothMic, &rest.echo, &rest.smoothEcho}) *p += o;
        rest.B -= o;
        PowersPortable(rest);
    }
}

void SnrAvx2(const float* P, const float* Nz, const float* G, float* gamma, float* xi, int lo, int hi) {
    int k = lo;
    const __m256 one = Set(1.0f), zero = _mm256_setzero_ps(), c7 = Set(0.7f), c3 = Set(0.3f), tiny = Set(1e-26f);
    for (; k + 8 <= hi; k += 8) {
        // std::max(x, c) keeps x unless x < c: maxps with c first.
        const __m256 g = Max(one, Div(_mm256_loadu_ps(P + k), Add(_mm256_loadu_ps(Nz + k), tiny)));
        const __m256 gk = _mm256_loadu_ps(G + k);
        const __m256 t = Add(Mul(Mul(Mul(c7, gk), gk), _mm256_loadu_ps(gamma + k)), Mul(c3, Max(zero, Sub(g, one))));
        _mm256_storeu_ps(xi + k, Add(Mul(c7, _mm256_loadu_ps(xi + k)), Mul(c3, t)));
        _mm256_storeu_ps(gamma + k, g);
    }
    SnrPortable(P, Nz, G, gamma, xi, k, hi);
}

void WeighAvx2(const float* G, const float* P, float* v, int lo, int hi) {
    int k = lo;
    for (; k + 8 <= hi; k += 8) {
        const __m256 g = _mm256_loadu_ps(G + k);
        _mm256_storeu_ps(v + k, Mul(Mul(g, g), _mm256_loadu_ps(P + k)));
    }
    WeighPortable(G, P, v, k, hi);
}

void NlpGainAvx2(const float* A, const float* D, float* g, int K) {
    const __m256 tiny = Set(1e-26f), one = Set(1.0f), two = Set(2.0f);
    int k = 0;
    for (; k + 8 <= K; k += 8) {
        const __m256 r = Div(_mm256_loadu_ps(A + k), Add(_mm256_loadu_ps(D + k), tiny));
        const __m256 x = Mul(r, r);
        // min(1, t) picks 1 unless t < 1 (a NaN gives 1), as minps(t, 1) does.
        _mm256_storeu_ps(g + k, _mm256_min_ps(Div(Mul(two, x), Add(one, x)), one));
    }
    NlpGainPortable(A + k, D + k, g + k, K - k);
}

void StructureAvx2(const float* mean, const float* v, float* s, int lo, int hi) {
    int k = lo;
    const __m256 tiny = Set(1e-26f), one = Set(1.0f);
    for (; k + 8 <= hi; k += 8) {
        const __m256 m = _mm256_loadu_ps(mean + k), x = _mm256_loadu_ps(v + k);
        _mm256_storeu_ps(s + k, Select(Less(m, x), Div(m, Add(x, tiny)), one));
    }
    StructurePortable(mean, v, s, k, hi);
}

void LimitAvx2(const float* s, float* G, int lo, int hi) {
    int k = lo;
    const __m256 th = Set(0.6f);
    for (; k + 8 <= hi; k += 8) {
        const __m256 x = _mm256_loadu_ps(s + k), g = _mm256_loadu_ps(G + k);
        _mm256_storeu_ps(G + k, Select(Less(x, th), Mul(g, x), g));
    }
    LimitPortable(s, G, k, hi);
}

void LeakAvx2(const float* py, const float* in, float* leak, float* smooth, float* res, int lo, int hi, float weight) {
    const __m256 floor = Set(kLeakEchoFloor), tiny = Set(1e-26f), tenth = Set(0.1f), cap = Set(0.3f);
    const __m256 c95 = Set(0.95f), c05 = Set(0.05f), w = Set(weight), rise = Set(0.8f), fall = Set(0.1f), one = Set(1.0f);
    int k = lo;
    for (; k + 8 <= hi; k += 8) {
        const __m256 p = _mm256_loadu_ps(py + k), L = _mm256_loadu_ps(leak + k), S = _mm256_loadu_ps(smooth + k);
        const __m256 r = Div(_mm256_loadu_ps(in + k), Add(p, tiny));
        const __m256 down = Add(Mul(c95, r), Mul(c05, L)), up = Add(Mul(c05, r), Mul(c95, L));
        const __m256 l = Select(_mm256_cmp_ps(p, floor, _CMP_GE_OQ), Select(Less(r, tenth), down, up), L);
        const __m256 nl = Select(Less(cap, l), cap, l);
        const __m256 a = Select(_mm256_cmp_ps(nl, S, _CMP_GT_OQ), rise, fall);
        const __m256 ns = Add(Mul(a, S), Mul(Mul(_mm256_sub_ps(one, a), nl), w));
        _mm256_storeu_ps(leak + k, nl);
        _mm256_storeu_ps(smooth + k, ns);
        _mm256_storeu_ps(res + k, Mul(ns, p));
    }
    LeakPortable(py, in, leak, smooth, res, k, hi, weight);
}

void LevelSumsAvx2(const float* w, const float* g, const float* in, const float* mic, const float* X, int B,
                   double* out) {
    __m256d sd = _mm256_setzero_pd(), se = _mm256_setzero_pd(), sx = _mm256_setzero_pd();
    int k = 1;
    for (; k + 8 <= B; k += 8) {
        const __m256 wk = _mm256_loadu_ps(w + k);
        const __m256 d = Mul(wk, _mm256_loadu_ps(mic + k));
        const __m256 e = Mul(Mul(wk, _mm256_loadu_ps(g + k)), _mm256_loadu_ps(in + k));
        sd = _mm256_add_pd(sd, _mm256_add_pd(Lo4(d), Hi4(d)));
        se = _mm256_add_pd(se, _mm256_add_pd(Lo4(e), Hi4(e)));
        if (X) {
            const __m256 x = Mul(wk, Pow2x8(X + 2 * k));
            sx = _mm256_add_pd(sx, _mm256_add_pd(Lo4(x), Hi4(x)));
        }
    }
    double t[3] = {HSum4(sd), HSum4(se), HSum4(sx)};
    for (; k < B; ++k) {
        t[0] += w[k] * mic[k];
        t[1] += w[k] * g[k] * in[k];
        if (X) t[2] += w[k] * (X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1]);
    }
    out[0] = t[0];
    out[1] = t[1];
    out[2] = X ? t[2] : 0.0;
}

void LimiterSumsAvx2(const float* g, const float* in, const float* mic, int B, double* num, double* den) {
    __m256d n = _mm256_setzero_pd(), d = _mm256_setzero_pd();
    int k = 1;
    for (; k + 4 <= B; k += 4) {
        const __m256d gk = _mm256_cvtps_pd(_mm_loadu_ps(g + k));
        n = _mm256_add_pd(n, _mm256_mul_pd(_mm256_mul_pd(gk, gk), _mm256_cvtps_pd(_mm_loadu_ps(in + k))));
        d = _mm256_add_pd(d, _mm256_cvtps_pd(_mm_loadu_ps(mic + k)));
    }
    double tn = HSum4(n), td = HSum4(d);
    for (; k < B; ++k) {
        tn += static_cast<double>(g[k]) * g[k] * in[k];
        td += mic[k];
    }
    *num = tn;
    *den = td;
}

void NoiseSumsAvx2(const float* nl, const float* g, int lo, int hi, double* S, double* Sg) {
    __m256d s = _mm256_setzero_pd(), sg = _mm256_setzero_pd();
    int k = lo;
    for (; k + 4 <= hi; k += 4) {
        const __m256d n = _mm256_cvtps_pd(_mm_loadu_ps(nl + k)), gk = _mm256_cvtps_pd(_mm_loadu_ps(g + k));
        s = _mm256_add_pd(s, n);
        sg = _mm256_add_pd(sg, _mm256_mul_pd(_mm256_mul_pd(n, gk), gk));
    }
    double ts = HSum4(s), tg = HSum4(sg);
    for (; k < hi; ++k) {
        ts += nl[k];
        tg += static_cast<double>(nl[k]) * g[k] * g[k];
    }
    *S = ts;
    *Sg = tg;
}

void PairSumsAvx2(const float* a, const float* b, int lo, int hi, double* sa, double* sb) {
    if (hi - lo < 8) {
        PairSumsPortable(a, b, lo, hi, sa, sb);
        return;
    }
    __m256d x = _mm256_setzero_pd(), y = _mm256_setzero_pd();
    int k = lo;
    for (; k + 4 <= hi; k += 4) {
        x = _mm256_add_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(a + k)));
        y = _mm256_add_pd(y, _mm256_cvtps_pd(_mm_loadu_ps(b + k)));
    }
    double tx = HSum4(x), ty = HSum4(y);
    for (; k < hi; ++k) {
        tx += a[k];
        ty += b[k];
    }
    *sa = tx;
    *sb = ty;
}

}  // namespace post_filter

// ---- noise estimator -------------------------------------------------------

namespace noise_est {

double UpdateParaAvx2(const ParaArgs& a) {
    const __m128 cap = _mm_set1_ps(0.8f), one = _mm_set1_ps(1.0f);
    const __m256d floorV = _mm256_set1_pd(1e-26), half = _mm256_set1_pd(0.5), small = _mm256_set1_pd(5e-27);
    __m256d q = _mm256_setzero_pd();
    int b = 0;
    for (; b + 4 <= a.c; b += 4) {
        const __m128 al = _mm_loadu_ps(a.alpha + b);
        // std::min(x, 0.8f) keeps x unless 0.8 < x: minps with 0.8 first.
        const __m128 beta = _mm_min_ps(cap, _mm_mul_ps(al, al));
        const __m128 ob = _mm_sub_ps(one, beta);
        const __m128 E = _mm_loadu_ps(a.E + b);
        const __m128 p1 = _mm_add_ps(_mm_mul_ps(beta, _mm_loadu_ps(a.P1 + b)), _mm_mul_ps(ob, E));
        const __m128 p2 = _mm_add_ps(_mm_mul_ps(beta, _mm_loadu_ps(a.P2 + b)), _mm_mul_ps(_mm_mul_ps(ob, E), E));
        _mm_storeu_ps(a.P1 + b, p1);
        _mm_storeu_ps(a.P2 + b, p2);
        const __m256d d1 = _mm256_cvtps_pd(p1);
        const __m256d v = _mm256_sub_pd(_mm256_cvtps_pd(p2), _mm256_mul_pd(d1, d1));
        const __m256d num =
            _mm256_blendv_pd(small, _mm256_div_pd(v, _mm256_set1_pd(2.0)), _mm256_cmp_pd(v, floorV, _CMP_GT_OQ));
        const __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(a.sigma + b));
        // std::min(0.5, x) keeps x when x < 0.5: minpd with x first.
        q = _mm256_add_pd(q, _mm256_min_pd(_mm256_div_pd(num, _mm256_add_pd(_mm256_mul_pd(s, s), floorV)), half));
        _mm_storeu_ps(a.C + b, _mm_mul_ps(_mm_set1_ps(3.75f), E));
        _mm_storeu_ps(a.Cs + b, _mm_mul_ps(_mm_set1_ps(2.5f), E));
    }
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(q), _mm256_extractf128_pd(q, 1));
    double total = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    if (b < a.c) {
        ParaArgs rest = a;
        rest.alpha += b;
        rest.E += b;
        rest.sigma += b;
        rest.P1 += b;
        rest.P2 += b;
        rest.C += b;
        rest.Cs += b;
        rest.c -= b;
        total += UpdateParaPortable(rest);
    }
    return total;
}

}  // namespace noise_est
