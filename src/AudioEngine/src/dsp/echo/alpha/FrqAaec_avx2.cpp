// AVX2+FMA forms of the linear filter's per-bin kernels (the only file of the
// filter built with -mavx2 -mfma). Four complex values per instruction; the
// correlation matrix is multiplied by columns, which it holds as conjugated
// rows (it is Hermitian: every update adds x conj(x)^T to a Hermitian start).
// Products are fused and summed in another order than the portable forms, so
// the correlation, cross-spectrum, tap and echo-estimate results agree to float
// rounding; the delay accumulation forms the same sums in the same order and
// is bit-identical (its scalar tails never run: H is 40 or 72).
#include <immintrin.h>

// Only the fused multiply-adds written as such fuse: the compiler fuses no
// separate multiply and add (the delay accumulation stays exact).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/alpha/FrqAaecStep.h"

#include <algorithm>

namespace AAEC {
namespace {

constexpr float kRegDiag = 3.5762787e-07f;

inline __m256 Swap(__m256 v) { return _mm256_permute_ps(v, 0xB1); }
inline __m128 Swap(__m128 v) { return _mm_permute_ps(v, 0xB1); }

// a times b for interleaved complex values.
inline __m256 CMul(__m256 a, __m256 b) {
    return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(b), _mm256_mul_ps(Swap(a), _mm256_movehdup_ps(b)));
}
inline __m128 CMul(__m128 a, __m128 b) {
    return _mm_fmaddsub_ps(a, _mm_moveldup_ps(b), _mm_mul_ps(Swap(a), _mm_movehdup_ps(b)));
}

// Sum of the complex lanes of lo (four) and hi (two) in lanes 0 (re) and 1 (im).
inline __m128 HSum6v(__m256 lo, __m128 hi) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(lo), _mm256_extractf128_ps(lo, 1));
    s = _mm_add_ps(s, hi);
    return _mm_add_ps(s, _mm_movehl_ps(s, s));
}

// The same sum as (re, im).
inline void HSum6(__m256 lo, __m128 hi, float* re, float* im) {
    const __m128 s = HSum6v(lo, hi);
    *re = _mm_cvtss_f32(s);
    *im = _mm_cvtss_f32(_mm_movehdup_ps(s));
}

// out = R v for the 6x6 Hermitian R (row-major, complex): out = sum_b
// conj(row b) v_b, as lanes a = 0..3 (lo) and 4..5 (hi).
inline void MatVec(const float* R, const float* v, __m256* lo, __m128* hi) {
    // conj(r) w = (rr wr + ri wi, rr wi - ri wr): A = -r wr, B = swap(r) wi,
    // then (B - A, B + A) by addsub. B is summed unswapped (r wi) and swapped
    // once at the end: each lane takes the same products in the same order,
    // with one swap per product fewer.
    __m256 al = _mm256_setzero_ps(), bl = _mm256_setzero_ps();
    __m128 ah = _mm_setzero_ps(), bh = _mm_setzero_ps();
#pragma GCC unroll 6
    for (int b = 0; b < kFrqTaps; ++b) {
        const float* row = R + 12 * b;
        const __m256 rl = _mm256_loadu_ps(row);
        const __m128 rh = _mm_loadu_ps(row + 8);
        const __m256 wr = _mm256_set1_ps(v[2 * b]), wi = _mm256_set1_ps(v[2 * b + 1]);
        al = _mm256_fnmadd_ps(rl, wr, al);
        bl = _mm256_fmadd_ps(rl, wi, bl);
        ah = _mm_fnmadd_ps(rh, _mm256_castps256_ps128(wr), ah);
        bh = _mm_fmadd_ps(rh, _mm256_castps256_ps128(wi), bh);
    }
    *lo = _mm256_addsub_ps(Swap(bl), al);
    *hi = _mm_addsub_ps(Swap(bh), ah);
}

// Largest lane (the values are squares: order does not matter).
inline float HMax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

// re^2 + im^2 of the eight complex values in the vectors a (0..3) and c
// (4..7), in the lane order 0 1 4 5 2 3 6 7 (the in-lane pair sums; the sums
// into acc put their values in that order instead).
inline __m256 Powers8(__m256 a, __m256 c) { return _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(c, c)); }

// Lanes 0 1 2 3 4 5 6 7 <-> 0 1 4 5 2 3 6 7 (its own inverse).
inline __m256 PairOrder(__m256 v) { return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xD8)); }

// One bin's powers |P_m|^2 into pw (each 8 in Powers8's order, a tail past
// the last 8 in order), their maximum returned (0 at least).
inline float BinPowers(const float* P, int H, float* pw) {
    __m256 vmax = _mm256_setzero_ps();
    int m = 0;
    for (; m + 7 < H; m += 8) {
        const __m256 p = Powers8(_mm256_loadu_ps(P + 2 * m), _mm256_loadu_ps(P + 2 * m + 8));
        _mm256_store_ps(pw + m, p);
        vmax = _mm256_max_ps(vmax, p);
    }
    float mx = HMax(vmax);
    for (; m < H; ++m) {
        pw[m] = P[2 * m] * P[2 * m] + P[2 * m + 1] * P[2 * m + 1];
        mx = std::max(mx, pw[m]);
    }
    return mx;
}

// acc[m] += pw_j[m] inv[j] for the n bins' powers (as BinPowers leaves
// them), bin after bin for each m: every sum takes the bins in order, each
// block of acc read and written once.
template <int n>
inline void AddScaled(float* acc, const float (*pw)[kFrqMaxHistory], int H, const float* inv) {
    __m256 vinv[n];
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j) vinv[j] = _mm256_set1_ps(inv[j]);
    int m = 0;
    for (; m + 7 < H; m += 8) {
        __m256 a = PairOrder(_mm256_loadu_ps(acc + m));
#pragma GCC unroll 4
        for (int j = 0; j < n; ++j) a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_load_ps(pw[j] + m), vinv[j]));
        _mm256_storeu_ps(acc + m, PairOrder(a));
    }
    for (; m < H; ++m)
        for (int j = 0; j < n; ++j) acc[m] += pw[j][m] * inv[j];
}

// One bin's cross-spectrum pass of the fused update: P_m = (1 - mu) P_m +
// mu X_m conj(D) over m < H (a multiple of 8), the products read from `in`
// (kIn) or formed (and kept in `out`, kOut); with kPow the powers of the new
// values go to pw and their running maximum is returned. One loop per case,
// the same operations as one loop testing each case.
template <bool kIn, bool kOut, bool kPow>
inline __m256 CrossPass(float* Pj, const float* c0, const float* in, float* out, __m256 dc, __m256 vom, __m256 vmu,
                        float* pw, int H) {
    __m256 vmax = _mm256_setzero_ps();
    for (int m = 0; m < H; m += 8) {
        __m256 v0, v1;
        if (kIn) {
            v0 = _mm256_load_ps(in + 2 * m);
            v1 = _mm256_load_ps(in + 2 * m + 8);
        } else {
            v0 = CMul(_mm256_loadu_ps(c0 + 2 * m), dc);
            v1 = CMul(_mm256_loadu_ps(c0 + 2 * m + 8), dc);
            if (kOut) {
                _mm256_store_ps(out + 2 * m, v0);
                _mm256_store_ps(out + 2 * m + 8, v1);
            }
        }
        const __m256 n0 = _mm256_fmadd_ps(vom, _mm256_loadu_ps(Pj + 2 * m), _mm256_mul_ps(vmu, v0));
        const __m256 n1 = _mm256_fmadd_ps(vom, _mm256_loadu_ps(Pj + 2 * m + 8), _mm256_mul_ps(vmu, v1));
        _mm256_storeu_ps(Pj + 2 * m, n0);
        _mm256_storeu_ps(Pj + 2 * m + 8, n1);
        if (kPow) {
            const __m256 p = Powers8(n0, n1);
            _mm256_store_ps(pw + m, p);
            vmax = _mm256_max_ps(vmax, p);
        }
    }
    return vmax;
}

// J bins' updates in one body, step by step (each step for every bin before
// the next): the bins' long dependent chains (two matrix products, the
// double division) then run side by side. Each bin's operations are those
// of the one-bin form, in the same order, so the results are the same.
// With acc set (H a multiple of 8): the cross-spectrum pass also forms the
// powers and maximum of each bin of accMask from the values it stores, and
// adds those bins to acc at the end as DelayAccBinsAvx2 adds them. prodIn
// / prodOut / outer / fir: see FrqKernels::update2Acc.
template <int J>
inline void UpdateBins(FrqAAEC* s, FrqFilter& f, const int* kk, const float* mus, const float* regs,
                       const float* prodIn = nullptr, float* prodOut = nullptr, bool outer = false,
                       float* acc = nullptr, int accMask = 0, float* fir = nullptr) {
    const int H = s->H;
    const __m256 conjMask = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    const float* col[J];
    float* R[J];
    float* P[J];
    float* W[J];
    __m256 vom[J], vmu[J];
    for (int j = 0; j < J; ++j) {
        col[j] = FarColumn(s, kk[j]);
        R[j] = f.R + static_cast<long>(kk[j]) * 72;
        P[j] = f.P + static_cast<long>(kk[j]) * 144;
        W[j] = f.W + static_cast<long>(kk[j]) * 12;
        vom[j] = _mm256_set1_ps(1.0f - mus[j]);
        vmu[j] = _mm256_set1_ps(mus[j]);
    }
    // R = (1 - mu) R + mu x_a conj(x_b), row a at a time; then the
    // diagonal's regularisation, added to the whole row as e_a mu reg (mu reg
    // in lane 2a, 0 mu reg elsewhere: the exact products, so each sum rounds
    // as a fused e_a mu reg + t would; no scalar store into a row just
    // written).
    for (int j = 0; j < J; ++j) {
        // x_a conj(x_b) of row a: from the other filter's pass when it has
        // the same taps, else formed (and kept when asked).
        const float* xin = prodIn && outer ? prodIn + kFrqProdStride * j + kFrqProdOuter : nullptr;
        float* xout = prodOut && outer ? prodOut + kFrqProdStride * j + kFrqProdOuter : nullptr;
        const __m256 xl = _mm256_loadu_ps(col[j] + 2 * f.startBlock);
        const __m128 xh = _mm_loadu_ps(col[j] + 2 * f.startBlock + 8);
        // x_a broadcast straight from the column (no copy stored and read
        // back, no shuffles out of xl).
        const float* x = col[j] + 2 * f.startBlock;
        const __m256 cl = _mm256_xor_ps(xl, conjMask);
        const __m128 ch = _mm_xor_ps(xh, _mm256_castps256_ps128(conjMask));
        const __m256 cls = Swap(cl);
        const __m128 chs = Swap(ch);
        const __m256 vreg = _mm256_set1_ps(mus[j] * kRegDiag);
        const __m256 vz = _mm256_mul_ps(_mm256_setzero_ps(), vreg);
        const __m128 vzh = _mm256_castps256_ps128(vz);
        const __m256 dl[4] = {_mm256_blend_ps(vz, vreg, 0x01), _mm256_blend_ps(vz, vreg, 0x04),
                              _mm256_blend_ps(vz, vreg, 0x10), _mm256_blend_ps(vz, vreg, 0x40)};
        const __m128 dh[2] = {_mm_blend_ps(vzh, _mm256_castps256_ps128(vreg), 0x01),
                              _mm_blend_ps(vzh, _mm256_castps256_ps128(vreg), 0x04)};
#pragma GCC unroll 6
        for (int a = 0; a < kFrqTaps; ++a) {
            __m256 vl;
            __m128 vh;
            if (xin) {
                vl = _mm256_load_ps(xin + 16 * a);
                vh = _mm_load_ps(xin + 16 * a + 8);
            } else {
                const __m256 ar = _mm256_broadcast_ss(x + 2 * a), ai = _mm256_broadcast_ss(x + 2 * a + 1);
                vl = _mm256_fmaddsub_ps(ar, cl, _mm256_mul_ps(ai, cls));
                vh = _mm_fmaddsub_ps(_mm256_castps256_ps128(ar), ch, _mm_mul_ps(_mm256_castps256_ps128(ai), chs));
                if (xout) {
                    _mm256_store_ps(xout + 16 * a, vl);
                    _mm_store_ps(xout + 16 * a + 8, vh);
                }
            }
            float* r = R[j] + 12 * a;
            const __m256 tl = _mm256_fmadd_ps(vom[j], _mm256_loadu_ps(r), _mm256_mul_ps(vmu[j], vl));
            const __m128 th = _mm_fmadd_ps(_mm256_castps256_ps128(vom[j]), _mm_loadu_ps(r + 8),
                                           _mm_mul_ps(_mm256_castps256_ps128(vmu[j]), vh));
            _mm256_storeu_ps(r, _mm256_add_ps(tl, a < 4 ? dl[a] : vz));
            _mm_storeu_ps(r + 8, _mm_add_ps(th, a < 4 ? vzh : dh[a - 4]));
        }
    }
    // P_m = (1 - mu) P_m + mu X_m conj(D).
    alignas(32) float pw[J][kFrqMaxHistory];
    float pmax[J] = {};
    if (acc) {
        for (int j = 0; j < J; ++j) {
            const __m256 dc = _mm256_xor_ps(
                _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(s->D + 2 * kk[j]))), conjMask);
            float* Pj = P[j];
            const float* c0 = col[j];
            const float* in = prodIn ? prodIn + kFrqProdStride * j : nullptr;
            float* out = prodOut ? prodOut + kFrqProdStride * j : nullptr;
            // Bins outside the delay sums (the upper band) skip the powers.
            const bool powers = (accMask >> j) & 1;
            __m256 vmax;
            if (in) {
                vmax = powers ? CrossPass<true, false, true>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H)
                              : CrossPass<true, false, false>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H);
            } else if (out) {
                vmax = powers ? CrossPass<false, true, true>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H)
                              : CrossPass<false, true, false>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H);
            } else {
                vmax = powers ? CrossPass<false, false, true>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H)
                              : CrossPass<false, false, false>(Pj, c0, in, out, dc, vom[j], vmu[j], pw[j], H);
            }
            pmax[j] = HMax(vmax);
        }
    }
    for (int j = 0; j < J && !acc; ++j) {
        const int k = kk[j];
        const float om = 1.0f - mus[j], mu = mus[j];
        const __m256 dc = _mm256_xor_ps(
            _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(s->D + 2 * k))), conjMask);
        float* Pj = P[j];
        const float* c0 = col[j];
        int m = 0;
        for (; m + 3 < H; m += 4) {
            const __m256 v = CMul(_mm256_loadu_ps(c0 + 2 * m), dc);
            _mm256_storeu_ps(Pj + 2 * m, _mm256_fmadd_ps(vom[j], _mm256_loadu_ps(Pj + 2 * m), _mm256_mul_ps(vmu[j], v)));
        }
        const float dr = s->D[2 * k], di = s->D[2 * k + 1];
        for (; m < H; ++m) {
            const float* c = c0 + 2 * m;
            Pj[2 * m] = om * Pj[2 * m] + mu * (c[0] * dr + c[1] * di);
            Pj[2 * m + 1] = om * Pj[2 * m + 1] + mu * (c[1] * dr - c[0] * di);
        }
    }
    // g = R W - P(start..), h = R g; W -= (h^H g / (|h|^2 + reg)) g.
    __m256 gl[J], hl[J];
    __m128 gh[J], hh4[J];
    for (int j = 0; j < J; ++j) MatVec(R[j], W[j], &gl[j], &gh[j]);
    alignas(32) float g[J][16];  // rows of 16 keep every row 32-byte aligned
    for (int j = 0; j < J; ++j) {
        const float* ps = P[j] + 2 * f.startBlock;
        gl[j] = _mm256_sub_ps(gl[j], _mm256_loadu_ps(ps));
        gh[j] = _mm_sub_ps(gh[j], _mm_loadu_ps(ps + 8));
        _mm256_store_ps(g[j], gl[j]);
        _mm_store_ps(g[j] + 8, gh[j]);
    }
    for (int j = 0; j < J; ++j) MatVec(R[j], g[j], &hl[j], &hh4[j]);
    double den[J];
    __m128 num[J];
    for (int j = 0; j < J; ++j) {
        // |h|^2 in double, as the portable form sums it (in another order).
        const __m128 hl0 = _mm256_castps256_ps128(hl[j]), hl1 = _mm256_extractf128_ps(hl[j], 1);
        __m256d hd = _mm256_mul_pd(_mm256_cvtps_pd(hl0), _mm256_cvtps_pd(hl0));
        hd = _mm256_fmadd_pd(_mm256_cvtps_pd(hl1), _mm256_cvtps_pd(hl1), hd);
        hd = _mm256_fmadd_pd(_mm256_cvtps_pd(hh4[j]), _mm256_cvtps_pd(hh4[j]), hd);
        const __m128d hs = _mm_add_pd(_mm256_castpd256_pd128(hd), _mm256_extractf128_pd(hd, 1));
        const double hh = _mm_cvtsd_f64(_mm_add_sd(hs, _mm_unpackhi_pd(hs, hs)));
        den[j] = FrqStepDenominator(s, kk[j], hh, regs[j]);
        // h^H g = sum conj(h_a) g_a.
        num[j] = HSum6v(CMul(_mm256_xor_ps(hl[j], conjMask), gl[j]),
                        CMul(_mm_xor_ps(hh4[j], _mm256_castps256_ps128(conjMask)), gh[j]));
    }
    for (int j = 0; j < J; ++j) {
        // (re, im) / den in one division, each lane rounded as the scalar one.
        const __m128 a = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtps_pd(num[j]), _mm_set1_pd(den[j])));
        const __m256 alpha = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(a)));
        const __m256 wl = _mm256_sub_ps(_mm256_loadu_ps(W[j]), CMul(gl[j], alpha));
        const __m128 wh = _mm_sub_ps(_mm_loadu_ps(W[j] + 8), CMul(gh[j], _mm256_castps256_ps128(alpha)));
        _mm256_storeu_ps(W[j], wl);
        _mm_storeu_ps(W[j] + 8, wh);
        if (fir) {
            // The new taps' echo estimate, as FirAvx2 forms it.
            const float* c = col[j] + 2 * f.startBlock;
            float r, i;
            HSum6(CMul(_mm256_xor_ps(wl, conjMask), _mm256_loadu_ps(c)),
                  CMul(_mm_xor_ps(wh, _mm256_castps256_ps128(conjMask)), _mm_loadu_ps(c + 8)), &r, &i);
            const float er = s->D[2 * kk[j]] - r, ei = s->D[2 * kk[j] + 1] - i;
            fir[4 * j] = r;
            fir[4 * j + 1] = i;
            fir[4 * j + 2] = er * er + ei * ei;
        }
    }
    if (!acc) return;
    if (J % 4 == 0 && accMask == (1 << J) - 1) {
        // Four divisions per instruction (each rounded as the scalar one).
        alignas(16) float iv[J];
        for (int j = 0; j < J; j += 4)
            _mm_store_ps(iv + j, _mm_div_ps(_mm_set1_ps(1.0f),
                                            _mm_add_ps(_mm_loadu_ps(pmax + j), _mm_set1_ps(5.2386895e-10f))));
        AddScaled<J>(acc, pw, H, iv);
        return;
    }
    if (J == 2 && accMask == 3) {
        alignas(16) float iv[4];
        _mm_store_ps(iv, _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_setr_ps(pmax[0], pmax[J - 1], 0.f, 0.f),
                                                                  _mm_set1_ps(5.2386895e-10f))));
        AddScaled<2>(acc, pw, H, iv);
        return;
    }
    for (int j = 0; j < J; ++j) {
        if (accMask & (1 << j)) {
            const float iv = 1.0f / (pmax[j] + 5.2386895e-10f);
            AddScaled<1>(acc, pw + j, H, &iv);
        }
    }
}

void UpdateAvx2(FrqAAEC* s, FrqFilter& f, int k, float mu) {
    const float reg = s->regScale;
    UpdateBins<1>(s, f, &k, &mu, &reg);
}

void Update2Avx2(FrqAAEC* s, FrqFilter& f, int k0, float mu0, float reg0, int k1, float mu1, float reg1) {
    const int kk[2] = {k0, k1};
    const float mus[2] = {mu0, mu1}, regs[2] = {reg0, reg1};
    UpdateBins<2>(s, f, kk, mus, regs);
}

void Update2AccAvx2(FrqAAEC* s, FrqFilter& f, int k0, float mu0, float reg0, int k1, float mu1, float reg1,
                    const float* prodIn, float* prodOut, bool outer, float* acc, int accMask, float* fir) {
    const int kk[2] = {k0, k1};
    const float mus[2] = {mu0, mu1}, regs[2] = {reg0, reg1};
    UpdateBins<2>(s, f, kk, mus, regs, prodIn, prodOut, outer, acc, accMask, fir);
}

void Update4AccAvx2(FrqAAEC* s, FrqFilter& f, int k0, const float* mus, const float* regs, const float* prodIn,
                    float* prodOut, bool outer, float* acc, int accMask, float* fir) {
    int kk[kFrqGroup];
    for (int j = 0; j < kFrqGroup; ++j) kk[j] = k0 + j;
    UpdateBins<kFrqGroup>(s, f, kk, mus, regs, prodIn, prodOut, outer, acc, accMask, fir);
}

float FirAvx2(const FrqAAEC* s, const FrqFilter& f, int k, float* yr, float* yi) {
    const float* W = f.W + static_cast<long>(k) * 12;
    const float* c = FarColumn(s, k) + 2 * f.startBlock;
    const __m256 conjMask = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    // conj(w_t) x_t summed over the six taps.
    const __m256 lo = CMul(_mm256_xor_ps(_mm256_loadu_ps(W), conjMask), _mm256_loadu_ps(c));
    const __m128 hi = CMul(_mm_xor_ps(_mm_loadu_ps(W + 8), _mm256_castps256_ps128(conjMask)), _mm_loadu_ps(c + 8));
    float r, i;
    HSum6(lo, hi, &r, &i);
    *yr = r;
    *yi = i;
    const float er = s->D[2 * k] - r, ei = s->D[2 * k + 1] - i;
    return er * er + ei * ei;
}

void Fir4Avx2(const FrqAAEC* s, const FrqFilter& f, int k0, float* out) {
    const __m256 conjMask = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    __m128 sum[4];
    // FirAvx2's operations bin by bin, the four chains side by side.
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const float* W = f.W + static_cast<long>(k0 + j) * 12;
        const float* c = FarColumn(s, k0 + j) + 2 * f.startBlock;
        sum[j] = HSum6v(CMul(_mm256_xor_ps(_mm256_loadu_ps(W), conjMask), _mm256_loadu_ps(c)),
                        CMul(_mm_xor_ps(_mm_loadu_ps(W + 8), _mm256_castps256_ps128(conjMask)), _mm_loadu_ps(c + 8)));
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const float r = _mm_cvtss_f32(sum[j]), i = _mm_cvtss_f32(_mm_movehdup_ps(sum[j]));
        const float er = s->D[2 * (k0 + j)] - r, ei = s->D[2 * (k0 + j) + 1] - i;
        out[4 * j] = r;
        out[4 * j + 1] = i;
        out[4 * j + 2] = er * er + ei * ei;
    }
}

void DelayAccBinsAvx2(const FrqAAEC* s, const FrqFilter& f, int b0, int b1, float* acc) {
    const int H = s->H;
    alignas(32) float pw[2][kFrqMaxHistory];
    int b = b0;
    // Two bins' powers, maxima and divisions side by side; the sums still
    // take the bins in order.
    for (; b + 1 < b1; b += 2) {
        const float m0 = BinPowers(f.P + static_cast<long>(b) * 144, H, pw[0]);
        const float m1 = BinPowers(f.P + static_cast<long>(b + 1) * 144, H, pw[1]);
        alignas(16) float iv[4];
        _mm_store_ps(iv, _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_setr_ps(m0, m1, 0.f, 0.f),
                                                                  _mm_set1_ps(5.2386895e-10f))));
        AddScaled<2>(acc, pw, H, iv);
    }
    for (; b < b1; ++b) {
        const float iv = 1.0f / (BinPowers(f.P + static_cast<long>(b) * 144, H, pw[0]) + 5.2386895e-10f);
        AddScaled<1>(acc, pw, H, &iv);
    }
}

// |c|^2 of the complex values a (0, 1) and b (2, 3), in order; each as
// re^2 + im^2 is formed.
inline __m128 Powers4(__m128 a, __m128 b) { return _mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)); }

// Two complex values, one from each pointer.
inline __m128 LoadPair(const float* a, const float* b) {
    return _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(a)),
                                      reinterpret_cast<const double*>(b)));
}

// Four bins' frame-step powers, lanes = bins: each lane takes its bin's sums
// in the scalar order (the pair sums of hadd add im^2 + re^2, the same sum).
void BinPowers4Avx2(FrqAAEC* s, int k0, int s0, int s1, int last, float* P0, float* P1, float* Dp) {
    const float* c[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) c[j] = FarColumn(s, k0 + j);
    __m256 q[4];
    // Taps s0 .. s0+3: after the pair sums, lanes (bin, tap) are transposed to
    // one vector per tap (taps 0 and 2 in the halves of t02, 1 and 3 in t13).
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m256 v = _mm256_loadu_ps(c[j] + 2 * s0);
        q[j] = _mm256_mul_ps(v, v);
    }
    __m256 h01 = _mm256_hadd_ps(q[0], q[1]), h23 = _mm256_hadd_ps(q[2], q[3]);
    __m256 t02 = _mm256_shuffle_ps(h01, h23, _MM_SHUFFLE(2, 0, 2, 0));
    __m256 t13 = _mm256_shuffle_ps(h01, h23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 p45a = Powers4(_mm_loadu_ps(c[0] + 2 * s0 + 8), _mm_loadu_ps(c[1] + 2 * s0 + 8));
    const __m128 p45b = Powers4(_mm_loadu_ps(c[2] + 2 * s0 + 8), _mm_loadu_ps(c[3] + 2 * s0 + 8));
    __m128 p0 = _mm_add_ps(_mm_setzero_ps(), _mm256_castps256_ps128(t02));
    p0 = _mm_add_ps(p0, _mm256_castps256_ps128(t13));
    p0 = _mm_add_ps(p0, _mm256_extractf128_ps(t02, 1));
    p0 = _mm_add_ps(p0, _mm256_extractf128_ps(t13, 1));
    p0 = _mm_add_ps(p0, _mm_shuffle_ps(p45a, p45b, _MM_SHUFFLE(2, 0, 2, 0)));
    p0 = _mm_add_ps(p0, _mm_shuffle_ps(p45a, p45b, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_ps(P0, p0);
    // Taps s1+1 .. s1+3 (the fourth loaded, s1+4, is a kept frame and unused).
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m256 v = _mm256_loadu_ps(c[j] + 2 * (s1 + 1));
        q[j] = _mm256_mul_ps(v, v);
    }
    h01 = _mm256_hadd_ps(q[0], q[1]);
    h23 = _mm256_hadd_ps(q[2], q[3]);
    t02 = _mm256_shuffle_ps(h01, h23, _MM_SHUFFLE(2, 0, 2, 0));
    t13 = _mm256_shuffle_ps(h01, h23, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 p1 = _mm_add_ps(_mm_setzero_ps(), _mm256_castps256_ps128(t02));
    p1 = _mm_add_ps(p1, _mm256_castps256_ps128(t13));
    p1 = _mm_add_ps(p1, _mm256_extractf128_ps(t02, 1));
    _mm_storeu_ps(P1, p1);
    const float* d = s->D + 2 * k0;
    _mm_storeu_ps(Dp, Powers4(_mm_loadu_ps(d), _mm_loadu_ps(d + 4)));
    // farPow = 0.9 farPow + 0.1 (|x_0|^2 + |x_last|^2), in double.
    const __m128 f0 = Powers4(LoadPair(c[0], c[1]), LoadPair(c[2], c[3]));
    const __m128 fl = Powers4(LoadPair(c[0] + 2 * last, c[1] + 2 * last), LoadPair(c[2] + 2 * last, c[3] + 2 * last));
    float* fp = s->farPow + k0;
    const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(f0), _mm256_cvtps_pd(fl));
    const __m256d nfp = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.9), _mm256_cvtps_pd(_mm_loadu_ps(fp))),
                                      _mm256_mul_pd(_mm256_set1_pd(0.1), sum));
    _mm_storeu_ps(fp, _mm256_cvtpd_ps(nfp));
}

void DelayAccAvx2(const FrqAAEC* s, const FrqFilter& f, float* acc) {
    for (int m = 0; m < s->H; ++m) acc[m] = 0.f;
    DelayAccBinsAvx2(s, f, 1, FrqAAEC_DelayBins(s) + 1, acc);
}

}  // namespace

FrqKernels FrqKernelsAvx2() {
    return FrqKernels{UpdateAvx2,       Update2Avx2,    FirAvx2,       DelayAccAvx2,
                      DelayAccBinsAvx2, Update2AccAvx2, Update4AccAvx2, BinPowers4Avx2,
                      Fir4Avx2};
}

}  // namespace AAEC
