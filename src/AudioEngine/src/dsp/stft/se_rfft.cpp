#include "dsp/stft/se_rfft.h"

#include <emmintrin.h>

#include "dsp/stft/se_rfft_core.h"
#include "dsp/stft/se_stft_tables.h"

// Four-lane SSE throughout (x86-64 baseline), so one object serves every
// build and the STFT twins share these transforms bit for bit.

namespace {

using se_rfft_core::add;
using se_rfft_core::cfft80_core;
using se_rfft_core::Cv;
using se_rfft_core::forward_edges;
using se_rfft_core::inverse_dc;
using se_rfft_core::mul;
using se_rfft_core::split_pairs;
using se_rfft_core::sub;

// One transform in four lanes.
struct L4 {
    using V = __m128;
    using P = const float*;
    using Q = float*;
    static P adv(P p, int n) { return p + n; }
    static Q adv(Q p, int n) { return p + n; }
    static P in(Q p) { return p; }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V zero() { return _mm_setzero_ps(); }
    static V set1(float x) { return _mm_set1_ps(x); }
    template <int kImm>
    static V shuf(V a, V b) {
        return _mm_shuffle_ps(a, b, kImm);
    }
    static V unpacklo(V a, V b) { return _mm_unpacklo_ps(a, b); }
    static V unpackhi(V a, V b) { return _mm_unpackhi_ps(a, b); }
    static V loadu(P p) { return _mm_loadu_ps(p); }
    static void storeu(Q p, V v) { _mm_storeu_ps(p, v); }
    static V bcast(const float* t) { return _mm_loadu_ps(t); }
    static V load2x2(P a, P b) {
        const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b));
    }
    static void transpose4(V& a, V& b, V& c, V& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
    static void scaled_put(Q p, V re, V im, double s) {
        const __m128d sr = _mm_set1_pd(s), si = _mm_set1_pd(-s);
        const __m128 r01 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(re), sr));
        const __m128 i01 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(im), si));
        const __m128 r23 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(re, re)), sr));
        const __m128 i23 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(im, im)), si));
        _mm_storeu_ps(p, _mm_unpacklo_ps(r01, i01));
        _mm_storeu_ps(p + 4, _mm_unpacklo_ps(r23, i23));
    }
};

using Cv4 = Cv<L4>;
using InterleavedIn = se_rfft_core::InterleavedIn<L4>;
using InterleavedIn2 = se_rfft_core::InterleavedIn2<L4>;
using SplitIn = se_rfft_core::SplitIn<L4>;
template <int kOdd>
using SplitIn2 = se_rfft_core::SplitIn2<L4, kOdd>;
using InterleavedOut = se_rfft_core::InterleavedOut<L4>;
using ScaledOut = se_rfft_core::ScaledOut<L4>;
using SplitOut = se_rfft_core::SplitOut<L4>;

}  // namespace

void se_cfft80(float* data) {
    // Every input is read in pass 1, before pass 5 writes.
    cfft80_core<L4>(InterleavedIn{data}, InterleavedOut{data});
}

namespace {

// 160-point DFT: the even and the odd values through the 80-point core, then
// one radix-2 pass with W160^j into `out`.
template <class Even, class Odd, class Out>
inline void cfft160_core(Even even, Odd odd, Out out) {
    alignas(16) float e_re[80], e_im[80], o_re[80], o_im[80];
    cfft80_core<L4>(even, SplitOut{e_re, e_im});
    cfft80_core<L4>(odd, SplitOut{o_re, o_im});
    for (int j = 0; j < 80; j += 4) {
        const Cv4 e = {_mm_load_ps(e_re + j), _mm_load_ps(e_im + j)};
        const Cv4 o = mul(Cv4{_mm_load_ps(o_re + j), _mm_load_ps(o_im + j)}, _mm_loadu_ps(se_stft_lanes::cfft160_tw_re + j),
                         _mm_loadu_ps(se_stft_lanes::cfft160_tw_im + j));
        out.put(j, add(e, o));
        out.put(j + 80, sub(e, o));
    }
}

// The two real transforms by their half length H (80 or 160).
template <int kH>
struct Real;
template <>
struct Real<80> {
    static constexpr bool kConjInverse = true;  // the exact inverse
    static constexpr double kScale = 0.0125;
    // Split twiddle entry 2k for bin k.
    static constexpr const float* kAr = se_stft_lanes::split2_a_re;
    static constexpr const float* kAi = se_stft_lanes::split2_a_im;
    static constexpr const float* kBr = se_stft_lanes::split2_b_re;
    static constexpr const float* kBi = se_stft_lanes::split2_b_im;
    static void core(float* data) { se_cfft80(data); }
    static void core_split(const float* re, const float* im, ScaledOut out) { cfft80_core<L4>(SplitIn{re, im}, out); }
};
template <>
struct Real<160> {
    static constexpr bool kConjInverse = false;  // the time-reversed inverse
    static constexpr double kScale = 0.00625;
    // Split twiddle entry k for bin k.
    static constexpr const float* kAr = se_stft_lanes::split_a_re;
    static constexpr const float* kAi = se_stft_lanes::split_a_im;
    static constexpr const float* kBr = se_stft_lanes::split_b_re;
    static constexpr const float* kBi = se_stft_lanes::split_b_im;
    static void core(float* data) { se_cfft160(data); }
    static void core_split(const float* re, const float* im, ScaledOut out) {
        cfft160_core(SplitIn2<0>{re, im}, SplitIn2<1>{re, im}, out);
    }
};

template <int kH>
inline void forward(float* samples, float* spectrum) {
    using R = Real<kH>;
    R::core(samples);
    split_pairs<L4, kH, false>(samples, InterleavedOut{spectrum}, R::kAr, R::kAi, R::kBr, R::kBi);
    forward_edges(samples, spectrum, kH);
}

// V goes to a local temporary in split form, so the core reads it without
// shuffles and the spectrum is read whole before the samples are written.
template <int kH>
inline void inverse(const float* spectrum, float* samples) {
    using R = Real<kH>;
    alignas(16) float v_re[kH], v_im[kH];
    split_pairs<L4, kH, R::kConjInverse>(spectrum, SplitOut{v_re, v_im}, R::kAr, R::kAi, R::kBr, R::kBi);
    float v0[2];
    inverse_dc(spectrum, kH, v0);
    v_re[0] = v0[0];
    v_im[0] = v0[1];
    R::core_split(v_re, v_im, ScaledOut{samples, R::kScale});
}

}  // namespace

void se_cfft160(float* data) { cfft160_core(InterleavedIn2{data}, InterleavedIn2{data + 2}, InterleavedOut{data}); }

void se_rfft160_forward(float* samples, float* spectrum) { forward<80>(samples, spectrum); }
void se_rfft160_inverse(const float* spectrum, float* samples) { inverse<80>(spectrum, samples); }
void se_rfft320_forward(float* samples, float* spectrum) { forward<160>(samples, spectrum); }
void se_rfft320_inverse(const float* spectrum, float* samples) { inverse<160>(spectrum, samples); }
