#include "dsp/stft/se_rfft.h"

#include <emmintrin.h>

#include "dsp/stft/se_stft_tables.h"

// Four-lane SSE throughout (x86-64 baseline), so one object serves every
// build and the STFT twins share these transforms bit for bit.

namespace {

struct Cv {  // four complex values, one lane each
    __m128 re, im;
};

inline Cv add(Cv a, Cv b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline Cv sub(Cv a, Cv b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }
inline Cv scale(Cv a, __m128 s) { return {_mm_mul_ps(a.re, s), _mm_mul_ps(a.im, s)}; }
inline Cv mul(Cv a, __m128 wr, __m128 wi) {
    return {_mm_sub_ps(_mm_mul_ps(a.re, wr), _mm_mul_ps(a.im, wi)),
            _mm_add_ps(_mm_mul_ps(a.re, wi), _mm_mul_ps(a.im, wr))};
}
// -i a and +i a.
inline Cv mul_minus_i(Cv a) { return {a.im, _mm_sub_ps(_mm_setzero_ps(), a.re)}; }
inline Cv reverse(Cv a) {
    return {_mm_shuffle_ps(a.re, a.re, _MM_SHUFFLE(0, 1, 2, 3)), _mm_shuffle_ps(a.im, a.im, _MM_SHUFFLE(0, 1, 2, 3))};
}

// Four consecutive interleaved complex values.
inline Cv load4(const float* p) {
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
// Four interleaved complex values two apart (one of two interleaved sequences).
// Reads only those four (the odd sequence's last one ends the buffer).
inline __m128 load2x2(const float* a, const float* b) {
    const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b));
}
inline Cv load4_stride2(const float* p) {
    const __m128 lo = load2x2(p, p + 4);
    const __m128 hi = load2x2(p + 8, p + 12);
    return {_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))};
}
inline void store4(float* p, Cv a) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a.re, a.im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.re, a.im));
}

// Sources of the 80-point core: get(n) gives values n..n+3 of its sequence.
struct InterleavedIn {  // interleaved complex values
    const float* p;
    Cv get(int n) const { return load4(p + 2 * n); }
};
struct InterleavedIn2 {  // every second interleaved complex value
    const float* p;
    Cv get(int n) const { return load4_stride2(p + 4 * n); }
};
struct SplitIn {  // real and imaginary arrays
    const float* re;
    const float* im;
    Cv get(int n) const { return {_mm_loadu_ps(re + n), _mm_loadu_ps(im + n)}; }
};
template <int kOdd>
struct SplitIn2 {  // every second value of real and imaginary arrays, from kOdd
    const float* re;
    const float* im;
    static __m128 pick(const float* a) {
        const __m128 lo = _mm_loadu_ps(a), hi = _mm_loadu_ps(a + 4);
        return kOdd ? _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)) : _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    }
    Cv get(int n) const { return {pick(re + 2 * n), pick(im + 2 * n)}; }
};

// Radix-4 butterfly, W4 = -i: out[p] = sum over i of W4^(i p) a[i].
inline void radix4(Cv a0, Cv a1, Cv a2, Cv a3, Cv* o0, Cv* o1, Cv* o2, Cv* o3) {
    const Cv t0 = add(a0, a2), t1 = sub(a0, a2), t2 = add(a1, a3), t3 = mul_minus_i(sub(a1, a3));
    *o0 = add(t0, t2);
    *o1 = add(t1, t3);
    *o2 = sub(t0, t2);
    *o3 = sub(t1, t3);
}

// Sink of the 80-point core: interleaved complex output, or split real and
// imaginary arrays (the 160-point transform's half results).
struct InterleavedOut {
    float* p;
    void put(int k, Cv v) const { store4(p + 2 * k, v); }
};
// x[2n] = Re X[n] s, x[2n + 1] = Im X[n] (-s), each product in double: the
// inverses' last step, folded into the store.
struct ScaledOut {
    float* p;
    double s;
    void put(int k, Cv v) const {
        const __m128d sr = _mm_set1_pd(s), si = _mm_set1_pd(-s);
        const __m128 r01 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v.re), sr));
        const __m128 i01 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v.im), si));
        const __m128 r23 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v.re, v.re)), sr));
        const __m128 i23 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v.im, v.im)), si));
        _mm_storeu_ps(p + 2 * k, _mm_unpacklo_ps(r01, i01));
        _mm_storeu_ps(p + 2 * k + 4, _mm_unpacklo_ps(r23, i23));
    }
};
struct SplitOut {
    float* re;
    float* im;
    void put(int k, Cv v) const {
        _mm_storeu_ps(re + k, v.re);
        _mm_storeu_ps(im + k, v.im);
    }
};

// 80-point DFT, 80 = 4 x 20, each 20-point part 4 x 5 (decimation in time).
// Lanes carry the four interleaved 20-point subsequences s = n mod 4 until
// the last pass.
template <class In, class Out>
inline void cfft80_core(In in, Out out) {
    const __m128 c1 = _mm_set1_ps(se_radix5_constants[0]), c2 = _mm_set1_ps(se_radix5_constants[1]);
    const __m128 s1 = _mm_set1_ps(se_radix5_constants[2]), s2 = _mm_set1_ps(se_radix5_constants[3]);
    Cv t[20];  // t[5 i + q] after pass 1; then F[j] at t[j] after pass 3

    // Pass 1 and 2: radix-5 over m on inputs 16 apart, then W20^(i q).
    for (int i = 0; i < 4; ++i) {
        Cv a[5];
        for (int m = 0; m < 5; ++m) {
            a[m] = in.get(4 * i + 16 * m);
        }
        const Cv t1 = add(a[1], a[4]), t2 = add(a[2], a[3]), t3 = sub(a[1], a[4]), t4 = sub(a[2], a[3]);
        const Cv b1 = add(add(a[0], scale(t1, c1)), scale(t2, c2));
        const Cv b2 = add(add(a[0], scale(t1, c2)), scale(t2, c1));
        const Cv d1 = mul_minus_i(add(scale(t3, s1), scale(t4, s2)));
        const Cv d2 = mul_minus_i(sub(scale(t3, s2), scale(t4, s1)));
        Cv g[5] = {add(add(a[0], t1), t2), add(b1, d1), add(b2, d2), sub(b2, d2), sub(b1, d1)};
        if (i > 0) {
            // Row i of the W20 table: i = 1 holds q = 1..4, rows 2 and 3 q = 0..4.
            const int row = i == 1 ? -1 : 4 + 5 * (i - 2);  // entry of q = 0
            for (int q = 1; q < 5; ++q) {
                const float* w = se_cfft80_twiddles20[row + q];
                g[q] = mul(g[q], _mm_set1_ps(w[0]), _mm_set1_ps(w[1]));
            }
        }
        for (int q = 0; q < 5; ++q) t[5 * i + q] = g[q];
    }

    // Pass 3 and 4: radix-4 over i, F[q + 5 p] landing where G[i = p][q]
    // was, then W80^(s j) with s in the lanes.
    for (int q = 0; q < 5; ++q) {
        Cv f[4];
        radix4(t[q], t[5 + q], t[10 + q], t[15 + q], &f[0], &f[1], &f[2], &f[3]);
        for (int p = 0; p < 4; ++p) {
            const int j = q + 5 * p;
            t[j] = mul(f[p], _mm_loadu_ps(se_stft_lanes::cfft80_tw80[0][j]), _mm_loadu_ps(se_stft_lanes::cfft80_tw80[1][j]));
        }
    }

    // Pass 5: transpose four j at a time so the lanes carry j, then radix-4
    // over s: X[j + 20 r].
    for (int j0 = 0; j0 < 20; j0 += 4) {
        __m128 r0 = t[j0].re, r1 = t[j0 + 1].re, r2 = t[j0 + 2].re, r3 = t[j0 + 3].re;
        __m128 i0 = t[j0].im, i1 = t[j0 + 1].im, i2 = t[j0 + 2].im, i3 = t[j0 + 3].im;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        Cv x0, x1, x2, x3;
        radix4({r0, i0}, {r1, i1}, {r2, i2}, {r3, i3}, &x0, &x1, &x2, &x3);
        out.put(j0, x0);
        out.put(j0 + 20, x1);
        out.put(j0 + 40, x2);
        out.put(j0 + 60, x3);
    }
}

// The split between the packed half-length complex transform and the real
// spectrum, for k = 1..H/2 with its mirror H - k (bin H/2 is its own mirror:
// A = 0, B = 1 there, so both lanes give its conjugate exactly):
//   out[k] = c[k] A_k + conj(c[H - k]) B_k, out[H - k] likewise,
// with c = conj(in) when kConj (the 160-point inverse). a_re..b_im hold A and
// B by k; every pair is read before either is written, so in may be out.
template <int h, bool kConj, class Out>
inline void split_pairs(const float* in, Out out, const float* a_re, const float* a_im, const float* b_re,
                        const float* b_im) {
    for (int k0 = 1; k0 <= h / 2 - 3; k0 += 4) {
        const int m0 = h - k0 - 3;  // the mirrors m0..m0+3, ascending
        Cv z = load4(in + 2 * k0), zm = load4(in + 2 * m0);
        if (kConj) {
            z.im = _mm_sub_ps(_mm_setzero_ps(), z.im);
            zm.im = _mm_sub_ps(_mm_setzero_ps(), zm.im);
        }
        const Cv zr = reverse(z), zmr = reverse(zm);
        const __m128 ar = _mm_loadu_ps(a_re + k0), ai = _mm_loadu_ps(a_im + k0);
        const __m128 br = _mm_loadu_ps(b_re + k0), bi = _mm_loadu_ps(b_im + k0);
        const __m128 mar = _mm_loadu_ps(a_re + m0), mai = _mm_loadu_ps(a_im + m0);
        const __m128 mbr = _mm_loadu_ps(b_re + m0), mbi = _mm_loadu_ps(b_im + m0);
        // x A + conj(y) B.
        const Cv y = {_mm_add_ps(_mm_sub_ps(_mm_mul_ps(z.re, ar), _mm_mul_ps(z.im, ai)),
                                 _mm_add_ps(_mm_mul_ps(zmr.re, br), _mm_mul_ps(zmr.im, bi))),
                      _mm_add_ps(_mm_add_ps(_mm_mul_ps(z.re, ai), _mm_mul_ps(z.im, ar)),
                                 _mm_sub_ps(_mm_mul_ps(zmr.re, bi), _mm_mul_ps(zmr.im, br)))};
        const Cv ym = {_mm_add_ps(_mm_sub_ps(_mm_mul_ps(zm.re, mar), _mm_mul_ps(zm.im, mai)),
                                  _mm_add_ps(_mm_mul_ps(zr.re, mbr), _mm_mul_ps(zr.im, mbi))),
                       _mm_add_ps(_mm_add_ps(_mm_mul_ps(zm.re, mai), _mm_mul_ps(zm.im, mar)),
                                  _mm_sub_ps(_mm_mul_ps(zr.re, mbi), _mm_mul_ps(zr.im, mbr)))};
        out.put(k0, y);
        out.put(m0, ym);
    }
}

// V[0] of both inverses from the real parts of bins 0 and h, in double.
inline void inverse_dc(const float* spectrum, int h, float* v0) {
    const double y0 = spectrum[0], yh = spectrum[2 * h];
    const float re = static_cast<float>(0.5 * y0 + 0.5 * yh);
    const float im = static_cast<float>(0.5 * yh - 0.5 * y0);
    v0[0] = re;
    v0[1] = im;
}

// Bins 0 and h of the forward transforms from Z[0].
inline void forward_edges(const float* z, float* spectrum, int h) {
    const float zr = z[0], zi = z[1];
    spectrum[0] = zr + zi;
    spectrum[1] = 0.0f;
    spectrum[2 * h] = zr - zi;
    spectrum[2 * h + 1] = 0.0f;
}

}  // namespace

void se_cfft80(float* data) {
    // Every input is read in pass 1, before pass 5 writes.
    cfft80_core(InterleavedIn{data}, InterleavedOut{data});
}

namespace {

// 160-point DFT: the even and the odd values through the 80-point core, then
// one radix-2 pass with W160^j into `out`.
template <class Even, class Odd, class Out>
inline void cfft160_core(Even even, Odd odd, Out out) {
    alignas(16) float e_re[80], e_im[80], o_re[80], o_im[80];
    cfft80_core(even, SplitOut{e_re, e_im});
    cfft80_core(odd, SplitOut{o_re, o_im});
    for (int j = 0; j < 80; j += 4) {
        const Cv e = {_mm_load_ps(e_re + j), _mm_load_ps(e_im + j)};
        const Cv o = mul({_mm_load_ps(o_re + j), _mm_load_ps(o_im + j)}, _mm_loadu_ps(se_stft_lanes::cfft160_tw_re + j),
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
    static void core_split(const float* re, const float* im, ScaledOut out) { cfft80_core(SplitIn{re, im}, out); }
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
    split_pairs<kH, false>(samples, InterleavedOut{spectrum}, R::kAr, R::kAi, R::kBr, R::kBi);
    forward_edges(samples, spectrum, kH);
}

// V goes to a local temporary in split form, so the core reads it without
// shuffles and the spectrum is read whole before the samples are written.
template <int kH>
inline void inverse(const float* spectrum, float* samples) {
    using R = Real<kH>;
    alignas(16) float v_re[kH], v_im[kH];
    split_pairs<kH, R::kConjInverse>(spectrum, SplitOut{v_re, v_im}, R::kAr, R::kAi, R::kBr, R::kBi);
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
