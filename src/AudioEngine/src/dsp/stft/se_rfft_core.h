#pragma once
// The fixed FFTs' passes over a lane form L: L4 (se_rfft.cpp) runs one
// transform in four SSE lanes; the AVX2 file's L8 runs two transforms, one in
// each 128-bit half, with the same operation on every lane (nothing fused,
// in-half shuffles only), so each half's bits are L4's. Internal to this
// folder; everything has internal linkage.
//
// L provides: V (the vector), P (a source: one or two float pointers) and Q (a
// sink), adv(p, n) (each pointer n floats on), in(q) (a sink read as a
// source), add/sub/mul/zero/set1, shuf<imm> and unpacklo/unpackhi (per 128-bit
// half), loadu/storeu, load2x2 (two float pairs into each half), bcast (four
// table floats into every half), transpose4 (per half) and scaled_put (the
// inverses' store in double).
#include <xmmintrin.h>

#include "dsp/stft/se_stft_tables.h"

namespace {
namespace se_rfft_core {

template <class L>
struct Cv {  // four complex values per transform, one lane each
    typename L::V re, im;
};

template <class L>
inline Cv<L> add(Cv<L> a, Cv<L> b) {
    return {L::add(a.re, b.re), L::add(a.im, b.im)};
}
template <class L>
inline Cv<L> sub(Cv<L> a, Cv<L> b) {
    return {L::sub(a.re, b.re), L::sub(a.im, b.im)};
}
template <class L>
inline Cv<L> scale(Cv<L> a, typename L::V s) {
    return {L::mul(a.re, s), L::mul(a.im, s)};
}
template <class L>
inline Cv<L> mul(Cv<L> a, typename L::V wr, typename L::V wi) {
    return {L::sub(L::mul(a.re, wr), L::mul(a.im, wi)), L::add(L::mul(a.re, wi), L::mul(a.im, wr))};
}
// -i a.
template <class L>
inline Cv<L> mul_minus_i(Cv<L> a) {
    return {a.im, L::sub(L::zero(), a.re)};
}
template <class L>
inline Cv<L> reverse(Cv<L> a) {
    return {L::template shuf<_MM_SHUFFLE(0, 1, 2, 3)>(a.re, a.re), L::template shuf<_MM_SHUFFLE(0, 1, 2, 3)>(a.im, a.im)};
}

// Four consecutive interleaved complex values.
template <class L>
inline Cv<L> load4(typename L::P p) {
    const auto a = L::loadu(p), b = L::loadu(L::adv(p, 4));
    return {L::template shuf<_MM_SHUFFLE(2, 0, 2, 0)>(a, b), L::template shuf<_MM_SHUFFLE(3, 1, 3, 1)>(a, b)};
}
// Four interleaved complex values two apart (one of two interleaved sequences).
// Reads only those four (the odd sequence's last one ends the buffer).
template <class L>
inline Cv<L> load4_stride2(typename L::P p) {
    const auto lo = L::load2x2(p, L::adv(p, 4));
    const auto hi = L::load2x2(L::adv(p, 8), L::adv(p, 12));
    return {L::template shuf<_MM_SHUFFLE(2, 0, 2, 0)>(lo, hi), L::template shuf<_MM_SHUFFLE(3, 1, 3, 1)>(lo, hi)};
}
template <class L>
inline void store4(typename L::Q p, Cv<L> a) {
    L::storeu(p, L::unpacklo(a.re, a.im));
    L::storeu(L::adv(p, 4), L::unpackhi(a.re, a.im));
}

// Sources of the 80-point core: get(n) gives values n..n+3 of its sequence.
template <class L>
struct InterleavedIn {  // interleaved complex values
    typename L::P p;
    Cv<L> get(int n) const { return load4<L>(L::adv(p, 2 * n)); }
};
template <class L>
struct InterleavedIn2 {  // every second interleaved complex value
    typename L::P p;
    Cv<L> get(int n) const { return load4_stride2<L>(L::adv(p, 4 * n)); }
};
template <class L>
struct SplitIn {  // real and imaginary arrays
    typename L::P re;
    typename L::P im;
    Cv<L> get(int n) const { return {L::loadu(L::adv(re, n)), L::loadu(L::adv(im, n))}; }
};
template <class L, int kOdd>
struct SplitIn2 {  // every second value of real and imaginary arrays, from kOdd
    typename L::P re;
    typename L::P im;
    static typename L::V pick(typename L::P a) {
        const auto lo = L::loadu(a), hi = L::loadu(L::adv(a, 4));
        return kOdd ? L::template shuf<_MM_SHUFFLE(3, 1, 3, 1)>(lo, hi) : L::template shuf<_MM_SHUFFLE(2, 0, 2, 0)>(lo, hi);
    }
    Cv<L> get(int n) const { return {pick(L::adv(re, 2 * n)), pick(L::adv(im, 2 * n))}; }
};

// Radix-4 butterfly, W4 = -i: out[p] = sum over i of W4^(i p) a[i].
template <class L>
inline void radix4(Cv<L> a0, Cv<L> a1, Cv<L> a2, Cv<L> a3, Cv<L>* o0, Cv<L>* o1, Cv<L>* o2, Cv<L>* o3) {
    const Cv<L> t0 = add(a0, a2), t1 = sub(a0, a2), t2 = add(a1, a3), t3 = mul_minus_i(sub(a1, a3));
    *o0 = add(t0, t2);
    *o1 = add(t1, t3);
    *o2 = sub(t0, t2);
    *o3 = sub(t1, t3);
}

// Sinks of the 80-point core: interleaved complex output, the inverses' scaled
// store, or split real and imaginary arrays (the 160-point transform's half
// results).
template <class L>
struct InterleavedOut {
    typename L::Q p;
    void put(int k, Cv<L> v) const { store4<L>(L::adv(p, 2 * k), v); }
};
// x[2n] = Re X[n] s, x[2n + 1] = Im X[n] (-s), each product in double: the
// inverses' last step, folded into the store.
template <class L>
struct ScaledOut {
    typename L::Q p;
    double s;
    void put(int k, Cv<L> v) const { L::scaled_put(L::adv(p, 2 * k), v.re, v.im, s); }
};
template <class L>
struct SplitOut {
    typename L::Q re;
    typename L::Q im;
    void put(int k, Cv<L> v) const {
        L::storeu(L::adv(re, k), v.re);
        L::storeu(L::adv(im, k), v.im);
    }
};

// 80-point DFT, 80 = 4 x 20, each 20-point part 4 x 5 (decimation in time).
// Lanes carry the four interleaved 20-point subsequences s = n mod 4 until
// the last pass.
template <class L, class In, class Out>
inline void cfft80_core(In in, Out out) {
    using V = typename L::V;
    const V c1 = L::set1(se_radix5_constants[0]), c2 = L::set1(se_radix5_constants[1]);
    const V s1 = L::set1(se_radix5_constants[2]), s2 = L::set1(se_radix5_constants[3]);
    Cv<L> t[20];  // t[5 i + q] after pass 1; then F[j] at t[j] after pass 3

    // Pass 1 and 2: radix-5 over m on inputs 16 apart, then W20^(i q).
    for (int i = 0; i < 4; ++i) {
        Cv<L> a[5];
        for (int m = 0; m < 5; ++m) {
            a[m] = in.get(4 * i + 16 * m);
        }
        const Cv<L> t1 = add(a[1], a[4]), t2 = add(a[2], a[3]), t3 = sub(a[1], a[4]), t4 = sub(a[2], a[3]);
        const Cv<L> b1 = add(add(a[0], scale(t1, c1)), scale(t2, c2));
        const Cv<L> b2 = add(add(a[0], scale(t1, c2)), scale(t2, c1));
        const Cv<L> d1 = mul_minus_i(add(scale(t3, s1), scale(t4, s2)));
        const Cv<L> d2 = mul_minus_i(sub(scale(t3, s2), scale(t4, s1)));
        Cv<L> g[5] = {add(add(a[0], t1), t2), add(b1, d1), add(b2, d2), sub(b2, d2), sub(b1, d1)};
        if (i > 0) {
            // Row i of the W20 table: i = 1 holds q = 1..4, rows 2 and 3 q = 0..4.
            const int row = i == 1 ? -1 : 4 + 5 * (i - 2);  // entry of q = 0
            for (int q = 1; q < 5; ++q) {
                const float* w = se_cfft80_twiddles20[row + q];
                g[q] = mul(g[q], L::set1(w[0]), L::set1(w[1]));
            }
        }
        for (int q = 0; q < 5; ++q) t[5 * i + q] = g[q];
    }

    // Pass 3 and 4: radix-4 over i, F[q + 5 p] landing where G[i = p][q]
    // was, then W80^(s j) with s in the lanes.
    for (int q = 0; q < 5; ++q) {
        Cv<L> f[4];
        radix4(t[q], t[5 + q], t[10 + q], t[15 + q], &f[0], &f[1], &f[2], &f[3]);
        for (int p = 0; p < 4; ++p) {
            const int j = q + 5 * p;
            t[j] = mul(f[p], L::bcast(se_stft_lanes::cfft80_tw80[0][j]), L::bcast(se_stft_lanes::cfft80_tw80[1][j]));
        }
    }

    // Pass 5: transpose four j at a time so the lanes carry j, then radix-4
    // over s: X[j + 20 r].
    for (int j0 = 0; j0 < 20; j0 += 4) {
        V r0 = t[j0].re, r1 = t[j0 + 1].re, r2 = t[j0 + 2].re, r3 = t[j0 + 3].re;
        V i0 = t[j0].im, i1 = t[j0 + 1].im, i2 = t[j0 + 2].im, i3 = t[j0 + 3].im;
        L::transpose4(r0, r1, r2, r3);
        L::transpose4(i0, i1, i2, i3);
        Cv<L> x0, x1, x2, x3;
        radix4<L>({r0, i0}, {r1, i1}, {r2, i2}, {r3, i3}, &x0, &x1, &x2, &x3);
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
template <class L, int h, bool kConj, class Out>
inline void split_pairs(typename L::P in, Out out, const float* a_re, const float* a_im, const float* b_re,
                        const float* b_im) {
    using V = typename L::V;
    for (int k0 = 1; k0 <= h / 2 - 3; k0 += 4) {
        const int m0 = h - k0 - 3;  // the mirrors m0..m0+3, ascending
        Cv<L> z = load4<L>(L::adv(in, 2 * k0)), zm = load4<L>(L::adv(in, 2 * m0));
        if (kConj) {
            z.im = L::sub(L::zero(), z.im);
            zm.im = L::sub(L::zero(), zm.im);
        }
        const Cv<L> zr = reverse(z), zmr = reverse(zm);
        const V ar = L::bcast(a_re + k0), ai = L::bcast(a_im + k0);
        const V br = L::bcast(b_re + k0), bi = L::bcast(b_im + k0);
        const V mar = L::bcast(a_re + m0), mai = L::bcast(a_im + m0);
        const V mbr = L::bcast(b_re + m0), mbi = L::bcast(b_im + m0);
        // x A + conj(y) B.
        const Cv<L> y = {L::add(L::sub(L::mul(z.re, ar), L::mul(z.im, ai)), L::add(L::mul(zmr.re, br), L::mul(zmr.im, bi))),
                         L::add(L::add(L::mul(z.re, ai), L::mul(z.im, ar)), L::sub(L::mul(zmr.re, bi), L::mul(zmr.im, br)))};
        const Cv<L> ym = {
            L::add(L::sub(L::mul(zm.re, mar), L::mul(zm.im, mai)), L::add(L::mul(zr.re, mbr), L::mul(zr.im, mbi))),
            L::add(L::add(L::mul(zm.re, mai), L::mul(zm.im, mar)), L::sub(L::mul(zr.re, mbi), L::mul(zr.im, mbr)))};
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

}  // namespace se_rfft_core
}  // namespace
