// AVX2+FMA twins of the 3-tap time convolutions with bias. Dense forms and
// wide groups gather each bin's window into a scratch row and take one
// 8-lane fused dot product of the row with the weight row (bias in lane 0,
// the last terms masked, the fixed lane sum), several outputs per pass;
// groups of at most eight channels read each tap as one masked vector in
// place, the three weight vectors kept for every bin. Where the dense
// outputs are four or more (a group's more than four) and their transposed
// weights fit in scratch (ld(Go) per group at most F), the broadcast form runs instead: output
// channels in the lanes, the taps read in place, no lane sum, the weights
// prepacked once per table (the _packed twins) or transposed per call.
#include <type_traits>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_lanes_inl.h"
#include "speechsdk/kernels/nn_walk_b1.h"

namespace {

// Scratch row f = the Cg channels from channel c0 of row f of the three tap
// frames. The pieces are written in increasing order, so a piece's last
// vector may be stored whole (what spills over is rewritten by the pieces
// after it); only a vector that would pass the end of the rows is stored
// through the mask.
static inline void Gather(float* scratch, const float* const x[3], int32_t F, int32_t Cin, int32_t c0, int32_t Cg) {
    const int32_t m = 3 * Cg, full = Cg - (Cg & 7);
    const int64_t end = static_cast<int64_t>(F) * m;
    const __m256i mk = nn_mask(Cg);
    for (int32_t f = 0; f < F; ++f)
        for (int32_t k = 0; k < 3; ++k) {
            float* d = scratch + static_cast<int64_t>(f) * m + k * Cg;
            const float* src = x[k] + static_cast<int64_t>(f) * Cin + c0;
            int32_t i = 0;
            for (; i < full; i += 8) _mm256_storeu_ps(d + i, _mm256_loadu_ps(src + i));
            if (i == Cg) continue;
            const __m256 v = _mm256_maskload_ps(src + i, mk);
            if (static_cast<int64_t>(f) * m + k * Cg + i + 8 <= end) {
                _mm256_storeu_ps(d + i, v);
            } else {
                _mm256_maskstore_ps(d + i, mk, v);
            }
        }
}

enum class Act { kRelu, kLeaky, kLinear };

template <Act A>
static inline void Activate(float* y, int32_t n, float slope) {
    for (int32_t o = 0; o < n; ++o) {
        const float v = y[o];
        y[o] = A == Act::kRelu ? (v > 0.0f ? v : 0.0f) : A == Act::kLeaky ? (v < 0.0f ? v * slope : v) : v;
    }
}

// The all-bins pass of Rows: F of exactly this many bins, weight blocks of
// at least this many floats (64 KB: past the first-level cache).
constexpr int32_t kAllBins = 11;
constexpr int64_t kAllBinsMinFloats = 16384;

// Output o at all kAllBins scratch rows: nn_dot_block_long's chain (lane 0
// from the bias, lane l the terms l mod 8 in order, the masked remainder,
// the fixed lane sum), the accumulators kept in registers.
static inline void AllBinsDot(float* y, int64_t S, const float* scratch, int32_t m, const float* w, float bias) {
    __m256 a[kAllBins];
#pragma GCC unroll 12
    for (int j = 0; j < kAllBins; ++j) a[j] = _mm256_setr_ps(bias, 0, 0, 0, 0, 0, 0, 0);
    const int32_t full = m - (m & 7);
    for (int32_t i = 0; i < full; i += 8) {
        const __m256 wv = _mm256_loadu_ps(w + i);
#pragma GCC unroll 12
        for (int j = 0; j < kAllBins; ++j)
            a[j] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(scratch + static_cast<int64_t>(j) * m + i), a[j]);
    }
    if (full < m) {
        const __m256i k = nn_mask(m - full);
        const __m256 wv = _mm256_maskload_ps(w + full, k);
#pragma GCC unroll 12
        for (int j = 0; j < kAllBins; ++j)
            a[j] = _mm256_fmadd_ps(wv, _mm256_maskload_ps(scratch + static_cast<int64_t>(j) * m + full, k), a[j]);
    }
#pragma GCC unroll 12
    for (int j = 0; j < kAllBins; ++j) y[j * S] = nn_hsum(a[j]);
}

constexpr int32_t kSixBins = 6;

// Outputs o and o + 1 (weight rows w, w + m) at all kSixBins scratch rows:
// nn_dot_block_long's chain for each, as AllBinsDot.
static inline void SixBinsDot(float* y, int64_t S, const float* scratch, int32_t m, const float* w, const float* b) {
    __m256 a[kSixBins][2];
#pragma GCC unroll 6
    for (int j = 0; j < kSixBins; ++j) {
        a[j][0] = _mm256_setr_ps(b[0], 0, 0, 0, 0, 0, 0, 0);
        a[j][1] = _mm256_setr_ps(b[1], 0, 0, 0, 0, 0, 0, 0);
    }
    const int32_t full = m - (m & 7);
    for (int32_t i = 0; i < full; i += 8) {
        const __m256 w0 = _mm256_loadu_ps(w + i), w1 = _mm256_loadu_ps(w + m + i);
#pragma GCC unroll 6
        for (int j = 0; j < kSixBins; ++j) {
            // One load for both multiply-adds: as a memory operand of each
            // the compiler loads it twice, and the loop waits on the loads.
            __m256 xv = _mm256_loadu_ps(scratch + static_cast<int64_t>(j) * m + i);
            asm("" : "+x"(xv));
            a[j][0] = _mm256_fmadd_ps(w0, xv, a[j][0]);
            a[j][1] = _mm256_fmadd_ps(w1, xv, a[j][1]);
        }
    }
    if (full < m) {
        const __m256i k = nn_mask(m - full);
        const __m256 w0 = _mm256_maskload_ps(w + full, k), w1 = _mm256_maskload_ps(w + m + full, k);
#pragma GCC unroll 6
        for (int j = 0; j < kSixBins; ++j) {
            const __m256 xv = _mm256_maskload_ps(scratch + static_cast<int64_t>(j) * m + full, k);
            a[j][0] = _mm256_fmadd_ps(w0, xv, a[j][0]);
            a[j][1] = _mm256_fmadd_ps(w1, xv, a[j][1]);
        }
    }
#pragma GCC unroll 6
    for (int j = 0; j < kSixBins; ++j) {
        y[j * S] = nn_hsum(a[j][0]);
        y[j * S + 1] = nn_hsum(a[j][1]);
    }
}

// Outputs o0 .. o0 + nout - 1 (weight rows of m terms from W) at every bin
// from scratch rows; NB channels and four or two bins per pass, then single
// channels (each output's sum order is the same whatever the pass). Output row f at y + f·S.
template <int NB, Act A, bool kLong>
static inline void Rows(float* y, int64_t S, const float* scratch, int32_t F, int32_t m, const float* W,
                        const float* b, int32_t nout, float slope) {
    auto pass = [&](auto tag, int32_t o) {
        constexpr int NO = decltype(tag)::value;
        const float* w = W + static_cast<int64_t>(o) * m;
        int32_t f = 0;
        // Long rows: four bins per weight load where the accumulators fit in
        // registers.
        for (; kLong && NO <= 3 && f + 4 <= F; f += 4) {
            const float* xs[4] = {scratch + static_cast<int64_t>(f) * m, scratch + static_cast<int64_t>(f + 1) * m,
                                  scratch + static_cast<int64_t>(f + 2) * m, scratch + static_cast<int64_t>(f + 3) * m};
            float* yr = y + f * S + o;
            nn_dot_block_sel<kLong, NO, 4>(xs, w, m, m, yr, S, b + o);
            for (int j = 0; j < 4; ++j) Activate<A>(yr + j * S, NO, slope);
        }
        for (; f + 2 <= F; f += 2) {
            const float* xs[2] = {scratch + static_cast<int64_t>(f) * m, scratch + static_cast<int64_t>(f + 1) * m};
            float* yr = y + f * S + o;
            nn_dot_block_sel<kLong, NO, 2>(xs, w, m, m, yr, S, b + o);
            Activate<A>(yr, NO, slope);
            Activate<A>(yr + S, NO, slope);
        }
        if (f < F) {
            const float* xs[1] = {scratch + static_cast<int64_t>(f) * m};
            float* yr = y + f * S + o;
            nn_dot_block_sel<kLong, NO, 1>(xs, w, m, m, yr, S, b + o);
            Activate<A>(yr, NO, slope);
        }
    };
    int32_t o = 0;
    // Eleven bins whose weights do not stay cached (the 1300-size network's
    // bottleneck layers): one output at every bin a pass, so each weight
    // vector is loaded once a frame and feeds eleven chains; in blocks of
    // four bins the first block's loads wait on the weight stream.
    if (kLong && F == kAllBins && static_cast<int64_t>(nout) * m >= kAllBinsMinFloats) {
        for (; o < nout; ++o) {
            AllBinsDot(y + o, S, scratch, m, W + static_cast<int64_t>(o) * m, b[o]);
            for (int32_t f = 0; f < kAllBins; ++f) Activate<A>(y + f * S + o, 1, slope);
        }
        return;
    }
    for (; o + NB <= nout; o += NB) pass(std::integral_constant<int, NB>{}, o);
    for (; o < nout; ++o) pass(std::integral_constant<int, 1>{}, o);
}

// Rows of long runs at six bins (the bottleneck of the 200-size network):
// two outputs at all six bins a pass, twelve chains in flight, where Rows
// takes three outputs over a four-bin block and then a two-bin block of six
// chains that waits on the multiply-add latency; an odd last output through
// Rows. Each output's chain is Rows'. Out of line, so Rows and its callers
// compile as before.
template <int NB, Act A>
[[gnu::noinline]] static void SixBinsRows(float* y, int64_t S, const float* scratch, int32_t m, const float* W,
                                          const float* b, int32_t nout, float slope) {
    int32_t o = 0;
    for (; o + 2 <= nout; o += 2) {
        SixBinsDot(y + o, S, scratch, m, W + static_cast<int64_t>(o) * m, b + o);
        for (int32_t f = 0; f < kSixBins; ++f) Activate<A>(y + f * S + o, 2, slope);
    }
    if (o < nout)
        Rows<NB, A, true>(y + o, S, scratch, kSixBins, m, W + static_cast<int64_t>(o) * m, b + o, nout - o, slope);
}

// The activation of eight sums (the broadcast form's stores).
template <Act A>
struct VecAct {
    float slope;
    __m256 operator()(__m256 v) const {
        if (A == Act::kRelu) return _mm256_max_ps(v, _mm256_setzero_ps());  // +0 for NaN and -0
        if (A == Act::kLeaky)
            return _mm256_blendv_ps(v, _mm256_mul_ps(v, _mm256_set1_ps(slope)),
                                    _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
        return v;
    }
};

// The broadcast form's rows for three taps whose bins are a fixed stride
// apart (bin j of tap k at x[k] + j·xs): nn_bcast_rows' blocks and each
// output's chain (the bias, then the terms in tap and channel order), the
// tap pointers stepped in registers instead of gathered per bin (for the
// narrow groups that gathering cost as much as the multiply-adds).
template <int NV, int NX, class ActFn>
[[gnu::always_inline]] static inline void Tap3Block(float* y, int64_t ys, const float* const x[3], int64_t xs, int32_t Ck,
                             const float* wt, int32_t ld, const float* b, int32_t Cout, int32_t o0, ActFn act) {
    __m256 acc[NX][NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
        const __m256 bv = n == 8 ? _mm256_loadu_ps(b + o0 + 8 * v) : _mm256_maskload_ps(b + o0 + 8 * v, nn_mask(n));
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) acc[j][v] = bv;
    }
    for (int32_t k = 0; k < 3; ++k) {
        const float* xr[NX];
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) xr[j] = x[k] + j * xs;
        const float* wk = wt + static_cast<int64_t>(k) * Ck * ld + o0;
        int32_t c = 0;
        if constexpr (NV == 1 && NX >= 5) {
            // One vector of outputs: a broadcast load per term leaves the
            // loop waiting on loads. The first NS bins take four channels
            // with one load and lane permutes (the shuffle pipe has room);
            // the terms and their order are the same.
            constexpr int NS = NX >= 12 ? 2 : NX >= 9 ? 3 : 2;
            for (; c + 4 <= Ck; c += 4) {
                // The channel index opaque to the loop optimizer, which
                // otherwise keeps an index a term and spills the pointers.
                int64_t o = c;
                asm("" : "+r"(o));
                __m256 q[NS];
#pragma GCC unroll 4
                for (int j = 0; j < NS; ++j) {
                    q[j] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(xr[j] + o));
                    asm("" : "+x"(q[j]));  // kept whole, not refolded into broadcasts
                }
                auto term = [&](auto iTag) {
                    constexpr int i = decltype(iTag)::value;
                    const __m256 wv = _mm256_loadu_ps(wk + static_cast<int64_t>(c + i) * ld);
#pragma GCC unroll 12
                    for (int j = 0; j < NX; ++j) {
                        const __m256 xb =
                            j < NS ? _mm256_permute_ps(q[j < NS ? j : 0], i * 0x55) : _mm256_broadcast_ss(xr[j] + o + i);
                        acc[j][0] = _mm256_fmadd_ps(wv, xb, acc[j][0]);
                    }
                };
                term(std::integral_constant<int, 0>{});
                term(std::integral_constant<int, 1>{});
                term(std::integral_constant<int, 2>{});
                term(std::integral_constant<int, 3>{});
            }
        }
#pragma GCC unroll 2
        for (; c < Ck; ++c) {
            __m256 wv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) wv[v] = _mm256_loadu_ps(wk + static_cast<int64_t>(c) * ld + 8 * v);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) {
                const __m256 xb = _mm256_broadcast_ss(xr[j] + c);
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v) acc[j][v] = _mm256_fmadd_ps(wv[v], xb, acc[j][v]);
            }
        }
    }
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        const int32_t n = nn_bcast_lanes(Cout, o0, v);
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) nn_store_lanes(y + j * ys + o0 + 8 * v, act(acc[j][v]), n);
    }
}

// n (1 .. NX) bins: the block of exactly n.
template <int NV, int NX, class ActFn>
static inline void Tap3Bins(int32_t n, float* y, int64_t ys, const float* const x[3], int64_t xs, int32_t Ck,
                            const float* wt, int32_t ld, const float* b, int32_t Cout, int32_t o0, ActFn act) {
    if (n == NX) {
        Tap3Block<NV, NX>(y, ys, x, xs, Ck, wt, ld, b, Cout, o0, act);
    } else if constexpr (NX > 1) {
        Tap3Bins<NV, NX - 1>(n, y, ys, x, xs, Ck, wt, ld, b, Cout, o0, act);
    }
}

// Twelve outputs of NP pairs of bins: nn_bcast_pairs12's three vectors per
// pair (the middle one's input the two bins' broadcasts joined). kOdd: one
// more bin after the pairs in the same pass, as Tap3Block's two vectors
// (outputs 0-7, then 8-11 from the low half of the middle weight vector), so
// a lone last bin does not take a pass of two chains of its own.
template <int NP, bool kOdd, class ActFn>
static inline void Tap3Pairs12(float* y, int64_t ys, const float* const x[3], int64_t xs, int32_t Ck,
                               const float* wt, const float* b, ActFn act) {
    constexpr int NX = 2 * NP + (kOdd ? 1 : 0);
    const __m256 b0 = _mm256_loadu_ps(b), b2 = _mm256_loadu_ps(b + 4);
    const __m256 b1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b + 8)), _mm_loadu_ps(b), 1);
    __m256 acc[NP][3];
    __m256 odd0 = b0, odd1 = b1;
#pragma GCC unroll 4
    for (int p = 0; p < NP; ++p) {
        acc[p][0] = b0;
        acc[p][1] = b1;
        acc[p][2] = b2;
    }
    for (int32_t k = 0; k < 3; ++k) {
        const float* xr[NX];
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) xr[j] = x[k] + j * xs;
        const float* wk = wt + static_cast<int64_t>(k) * Ck * 16;
#pragma GCC unroll 2
        for (int32_t c = 0; c < Ck; ++c) {
            const float* w = wk + static_cast<int64_t>(c) * 16;
            const __m256 w0 = _mm256_loadu_ps(w), w2 = _mm256_loadu_ps(w + 4);
            const __m256 w1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + 8)), _mm_loadu_ps(w), 1);
#pragma GCC unroll 4
            for (int p = 0; p < NP; ++p) {
                const __m256 x0 = _mm256_broadcast_ss(xr[2 * p] + c), x1 = _mm256_broadcast_ss(xr[2 * p + 1] + c);
                acc[p][0] = _mm256_fmadd_ps(w0, x0, acc[p][0]);
                // The halves joined by a lane permute, not a blend: the blend
                // shares the two multiply-add pipes, the permute need not.
                acc[p][1] = _mm256_fmadd_ps(w1, _mm256_permute2f128_ps(x0, x1, 0x20), acc[p][1]);
                acc[p][2] = _mm256_fmadd_ps(w2, x1, acc[p][2]);
            }
            if constexpr (kOdd) {
                const __m256 xo = _mm256_broadcast_ss(xr[2 * NP] + c);
                odd0 = _mm256_fmadd_ps(w0, xo, odd0);
                odd1 = _mm256_fmadd_ps(w1, xo, odd1);
            }
        }
    }
#pragma GCC unroll 4
    for (int p = 0; p < NP; ++p) {
        float* y0 = y + 2 * p * ys;
        float* y1 = y0 + ys;
        const __m256 v1 = act(acc[p][1]);
        _mm256_storeu_ps(y0, act(acc[p][0]));
        _mm256_storeu_ps(y1 + 4, act(acc[p][2]));
        if (ys == 12) {
            _mm256_storeu_ps(y0 + 8, v1);
        } else {
            _mm_storeu_ps(y0 + 8, _mm256_castps256_ps128(v1));
            _mm_storeu_ps(y1, _mm256_extractf128_ps(v1, 1));
        }
    }
    if constexpr (kOdd) {
        float* yo = y + 2 * NP * ys;
        _mm256_storeu_ps(yo, act(odd0));
        _mm_storeu_ps(yo + 8, _mm256_castps256_ps128(act(odd1)));
    }
}

// Every bin f < F and output o < Cout of three taps at x[k] + f·xs, in
// nn_bcast_rows' chunks; a chunk's bins split into passes of near-equal
// size (each bin's chains are the same whatever its pass), so no short last
// pass waits on the multiply-add latency.
template <class ActFn>
static inline void Tap3Rows(float* y, int64_t ys, int32_t F, const float* const x[3], int64_t xs, int32_t Ck,
                            const float* wt, const float* b, int32_t Cout, ActFn act) {
    if (F < 1) return;
    const int32_t ld = nn_bcast_ld(Cout);
    auto chunk = [&](auto nvTag, auto nxTag, int32_t o0) {
        constexpr int NV = decltype(nvTag)::value, NX = decltype(nxTag)::value;
        const float* xf[3] = {x[0], x[1], x[2]};
        // (Passes of 24 outputs keep blocks of four: there a short last pass
        // measured faster than even ones.)
        const int32_t nb = (F + NX - 1) / NX, base = NV == 3 ? NX : F / nb, more = NV == 3 ? 0 : F % nb;
        for (int32_t i = 0, f = 0; i < nb; ++i) {
            const int32_t n = i + 1 == nb && NV == 3 ? F - f : base + (i < more ? 1 : 0);
            Tap3Bins<NV, NX>(n, y + f * ys, ys, xf, xs, Ck, wt, ld, b, Cout, o0, act);
            for (int k = 0; k < 3; ++k) xf[k] += n * xs;
            f += n;
        }
    };
    if (Cout == 12 && ys >= 12) {
        // Three pairs a pass; the last pass takes the one or two pairs left
        // and an odd last bin.
        constexpr int NP = 3;
        const float* xf[3] = {x[0], x[1], x[2]};
        const int32_t np = F / 2, odd = F & 1, full = np > 0 && np % NP == 0 && odd ? np / NP - 1 : np / NP;
        for (int32_t i = 0; i < full; ++i) {
            Tap3Pairs12<NP, false>(y + 2 * NP * i * ys, ys, xf, xs, Ck, wt, b, act);
            for (int k = 0; k < 3; ++k) xf[k] += 2 * NP * xs;
        }
        float* yt = y + 2 * NP * full * ys;
        switch ((np - NP * full) * 2 + odd) {
            case 7: Tap3Pairs12<2, false>(yt, ys, xf, xs, Ck, wt, b, act);
                    for (int k = 0; k < 3; ++k) xf[k] += 4 * xs;
                    Tap3Pairs12<1, true>(yt + 4 * ys, ys, xf, xs, Ck, wt, b, act);
                    break;
            case 5: Tap3Pairs12<2, true>(yt, ys, xf, xs, Ck, wt, b, act); break;
            case 4: Tap3Pairs12<2, false>(yt, ys, xf, xs, Ck, wt, b, act); break;
            case 3: Tap3Pairs12<1, true>(yt, ys, xf, xs, Ck, wt, b, act); break;
            case 2: Tap3Pairs12<1, false>(yt, ys, xf, xs, Ck, wt, b, act); break;
            case 1: Tap3Block<2, 1>(yt, ys, xf, xs, Ck, wt, ld, b, Cout, 0, act); break;
            default: break;
        }
        return;
    }
    int32_t o0 = 0;
    if (F != 5 && F != 6)
        for (; Cout - o0 > 16; o0 += 24) chunk(std::integral_constant<int, 3>{}, std::integral_constant<int, 4>{}, o0);
    for (; Cout - o0 > 8; o0 += 16) chunk(std::integral_constant<int, 2>{}, std::integral_constant<int, 6>{}, o0);
    if (Cout - o0 > 0) chunk(std::integral_constant<int, 1>{}, std::integral_constant<int, 12>{}, o0);
}

// One step of groups g < G of Gi inputs and Go outputs in the broadcast
// form, the taps read in place; wt: the G transposed blocks, 3·Gi·ld apart.
template <Act A>
static inline void BcastStep(float* y, int64_t S, const float* const x[3], int32_t F, int32_t Cin, int32_t G,
                             int32_t Gi, int32_t Go, const float* wt, const float* b, float slope) {
    const int64_t blk = static_cast<int64_t>(3) * Gi * nn_bcast_ld(Go);
    for (int32_t g = 0; g < G; ++g) {
        const int64_t c0 = static_cast<int64_t>(g) * Gi;
        const float* xg[3] = {x[0] + c0, x[1] + c0, x[2] + c0};
        Tap3Rows(y + g * Go, S, F, xg, Cin, Gi, wt + g * blk, b + g * Go, Go, VecAct<A>{slope});
    }
}

// NX bins from bin f of one step, every output in its own lane (the
// nn_gtconv3_lanes shapes, block wl of nn_gtconv3_pack): lane o = g·Go + j
// gets group g's channel c, the G broadcasts blended, so each output is the
// chain of the per-group broadcast form (bias, then the terms in order) with
// all groups in one vector.
template <int G, int Go, int NX>
static inline void LanesBlock(float* y, int64_t S, const float* const x[3], int32_t f, int32_t Cin, int32_t Gi,
                              const float* wl, __m256 bias) {
    __m256 acc[NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) acc[j] = bias;
    for (int32_t k = 0; k < 3; ++k) {
        const float* xk = x[k] + static_cast<int64_t>(f) * Cin;
        for (int32_t c = 0; c < Gi; ++c) {
            const __m256 w = _mm256_loadu_ps(wl + (k * Gi + c) * 8);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j)
                acc[j] = _mm256_fmadd_ps(w, nn_lanes_input<G, Go>(xk + static_cast<int64_t>(j) * Cin + c, Gi), acc[j]);
        }
    }
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j)
        nn_store_lanes(y + static_cast<int64_t>(f + j) * S, _mm256_max_ps(acc[j], _mm256_setzero_ps()), G * Go);
}

// LanesBlock's sums for one or two groups of Go (3 or 4) outputs, each
// group in its own 128-bit half (group 1 from lane Go): each input a 128-bit
// broadcast from memory (a plain load) and no blend, where the 256-bit form
// pays two broadcasts and a blend per multiply-add (costly where 256-bit
// operations run as two halves). The same chain per output; a group of
// three leaves its fourth lane idle (group 0's is stored, then overwritten
// by group 1's first output).
template <int G, int Go, int NX>
static inline void HalvesBlock(float* y, int64_t S, const float* const x[3], int32_t f, int32_t Cin, int32_t Gi,
                               const float* wl, __m128 b0, __m128 b1) {
    __m128 acc[G][NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) {
        acc[0][j] = b0;
        if constexpr (G > 1) acc[G - 1][j] = b1;
    }
    for (int32_t k = 0; k < 3; ++k) {
        const float* xk = x[k] + static_cast<int64_t>(f) * Cin;
        for (int32_t c = 0; c < Gi; ++c) {
            const float* w = wl + (k * Gi + c) * 8;
            const __m128 w0 = _mm_loadu_ps(w);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j)
                acc[0][j] = _mm_fmadd_ps(w0, _mm_broadcast_ss(xk + static_cast<int64_t>(j) * Cin + c), acc[0][j]);
            if constexpr (G > 1) {
                const __m128 w1 = _mm_loadu_ps(w + Go);
#pragma GCC unroll 12
                for (int j = 0; j < NX; ++j)
                    acc[G - 1][j] =
                        _mm_fmadd_ps(w1, _mm_broadcast_ss(xk + static_cast<int64_t>(j) * Cin + Gi + c), acc[G - 1][j]);
            }
        }
    }
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) {
        float* yj = y + static_cast<int64_t>(f + j) * S;
        _mm_storeu_ps(yj, _mm_max_ps(acc[0][j], _mm_setzero_ps()));
        if constexpr (G > 1) {
            const __m128 v = _mm_max_ps(acc[G - 1][j], _mm_setzero_ps());
            if constexpr (Go == 4) {
                _mm_storeu_ps(yj + 4, v);
            } else {
                _mm_storel_pi(reinterpret_cast<__m64*>(yj + 3), v);
                _mm_store_ss(yj + 5, _mm_movehl_ps(v, v));
            }
        }
    }
}

// A three-tap block's accumulators start at the bias; tap(k, xk) adds tap
// k's terms, xk the block's first row of tap frame k.
template <int NX, class Tap>
static inline void ThreeTapSums(__m256 (&acc)[NX], __m256 bias, const float* const x[3], int32_t f, int32_t Cin,
                                Tap&& tap) {
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) acc[j] = bias;
    for (int32_t k = 0; k < 3; ++k) tap(k, x[k] + static_cast<int64_t>(f) * Cin);
}

// HalvesBlock's sums for two groups of four inputs and four outputs in one
// 256-bit vector (group g in half g): a row's eight channels are loaded once
// a tap and each term's inputs are one in-lane broadcast of lane c of both
// halves, where the halves take two broadcast loads and two multiply-adds.
template <int NX>
static inline void Wide4Block(float* y, int64_t S, const float* const x[3], int32_t f, int32_t Cin, const float* wl,
                              __m256 bias) {
    __m256 acc[NX];
    ThreeTapSums(acc, bias, x, f, Cin, [&](int32_t k, const float* xk) {
        __m256 v[NX];
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) v[j] = _mm256_loadu_ps(xk + static_cast<int64_t>(j) * Cin);
        auto term = [&](auto cTag) {
            constexpr int c = decltype(cTag)::value;
            const __m256 w = _mm256_loadu_ps(wl + (k * 4 + c) * 8);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) acc[j] = _mm256_fmadd_ps(w, _mm256_permute_ps(v[j], c * 0x55), acc[j]);
        };
        term(std::integral_constant<int, 0>{});
        term(std::integral_constant<int, 1>{});
        term(std::integral_constant<int, 2>{});
        term(std::integral_constant<int, 3>{});
    });
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j)
        _mm256_storeu_ps(y + static_cast<int64_t>(f + j) * S, _mm256_max_ps(acc[j], _mm256_setzero_ps()));
}

// HalvesBlock's sums for two groups of seven inputs and three outputs in one
// 256-bit vector (group g from lane 4g; w: the 21 terms' weights so laid
// out): a tap's channels 0-3 and then 3-6 of both groups are loaded once a
// bin, each term's inputs one in-lane broadcast, where the halves take two
// broadcast loads and two multiply-adds a term (loads the loop waited on).
template <int NX>
static inline void Seven3Block(float* y, int64_t S, const float* const x[3], int32_t f, int32_t Cin, const __m256* w,
                               __m256 bias) {
    __m256 acc[NX];
    ThreeTapSums(acc, bias, x, f, Cin, [&](int32_t k, const float* xk) {
        __m256 v[NX];
        auto term = [&](auto cTag, auto lTag) {
            constexpr int c = decltype(cTag)::value, l = decltype(lTag)::value;
            __m256 wv = w[k * 7 + c];
            asm("" : "+x"(wv));  // one load for the NX multiply-adds
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) acc[j] = _mm256_fmadd_ps(wv, _mm256_permute_ps(v[j], l * 0x55), acc[j]);
        };
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) {
            const float* r = xk + static_cast<int64_t>(j) * Cin;
            v[j] = _mm256_loadu2_m128(r + 7, r);
        }
        term(std::integral_constant<int, 0>{}, std::integral_constant<int, 0>{});
        term(std::integral_constant<int, 1>{}, std::integral_constant<int, 1>{});
        term(std::integral_constant<int, 2>{}, std::integral_constant<int, 2>{});
        term(std::integral_constant<int, 3>{}, std::integral_constant<int, 3>{});
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) {
            const float* r = xk + static_cast<int64_t>(j) * Cin + 3;
            v[j] = _mm256_loadu2_m128(r + 7, r);
        }
        term(std::integral_constant<int, 4>{}, std::integral_constant<int, 1>{});
        term(std::integral_constant<int, 5>{}, std::integral_constant<int, 2>{});
        term(std::integral_constant<int, 6>{}, std::integral_constant<int, 3>{});
    });
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) {
        float* yj = y + static_cast<int64_t>(f + j) * S;
        const __m256 r = _mm256_max_ps(acc[j], _mm256_setzero_ps());
        const __m128 hi = _mm256_extractf128_ps(r, 1);
        _mm_storeu_ps(yj, _mm256_castps256_ps128(r));  // its fourth lane overwritten by group 1
        _mm_storel_pi(reinterpret_cast<__m64*>(yj + 3), hi);
        _mm_store_ss(yj + 5, _mm_movehl_ps(hi, hi));
    }
}

// Groups of Gi inputs, input rows Cin floats apart.
template <int G, int Go>
static void LanesStep(float* y, int64_t S, const float* const x[3], int32_t F, int32_t Cin, int32_t Gi,
                      const float* wl, const float* b) {
    int32_t f = 0;
    if constexpr (G == 2 && Go == 4) {
        if (Gi == 4) {
            const __m256 bias = _mm256_loadu_ps(b);
            for (; f + 6 <= F; f += 6) Wide4Block<6>(y, S, x, f, Cin, wl, bias);
            for (; f + 2 <= F; f += 2) Wide4Block<2>(y, S, x, f, Cin, wl, bias);
            for (; f < F; ++f) Wide4Block<1>(y, S, x, f, Cin, wl, bias);
            return;
        }
    }
    if constexpr (G == 2 && Go == 3) {
        if (Gi == 7) {
            // Row (k·7 + c) of wl holds group 0's weights in lanes 0-2 and
            // group 1's in lanes 3-5: group 1's moved to the high half.
            alignas(32) __m256 w[21];
            for (int32_t i = 0; i < 21; ++i) w[i] = _mm256_loadu2_m128(wl + i * 8 + 3, wl + i * 8);
            const __m128i m = _mm256_castsi256_si128(nn_mask(3));
            const __m256 bias = _mm256_set_m128(_mm_maskload_ps(b + 3, m), _mm_maskload_ps(b, m));
            for (; f + 6 <= F; f += 6) Seven3Block<6>(y, S, x, f, Cin, w, bias);
            for (; f + 2 <= F; f += 2) Seven3Block<2>(y, S, x, f, Cin, w, bias);
            for (; f < F; ++f) Seven3Block<1>(y, S, x, f, Cin, w, bias);
            return;
        }
    }
    if constexpr ((Go == 4 && G <= 2) || (Go == 3 && G == 2)) {
        // A group of three reads its bias through the mask (b + 5 may be the
        // last float).
        const __m128i m = _mm256_castsi256_si128(nn_mask(Go));
        const __m128 b0 = Go == 4 ? _mm_loadu_ps(b) : _mm_maskload_ps(b, m);
        const __m128 b1 = G == 1 ? b0 : Go == 4 ? _mm_loadu_ps(b + 4) : _mm_maskload_ps(b + Go, m);
        for (; f + 6 <= F; f += 6) HalvesBlock<G, Go, 6>(y, S, x, f, Cin, Gi, wl, b0, b1);
        for (; f + 2 <= F; f += 2) HalvesBlock<G, Go, 2>(y, S, x, f, Cin, Gi, wl, b0, b1);
        for (; f < F; ++f) HalvesBlock<G, Go, 1>(y, S, x, f, Cin, Gi, wl, b0, b1);
        return;
    }
    const __m256 bias = _mm256_maskload_ps(b, nn_mask(G * Go));
    for (; f + 12 <= F; f += 12) LanesBlock<G, Go, 12>(y, S, x, f, Cin, Gi, wl, bias);
    for (; f + 4 <= F; f += 4) LanesBlock<G, Go, 4>(y, S, x, f, Cin, Gi, wl, bias);
    for (; f < F; ++f) LanesBlock<G, Go, 1>(y, S, x, f, Cin, Gi, wl, bias);
}

using LanesFn = void (*)(float*, int64_t, const float* const*, int32_t, int32_t, int32_t, const float*, const float*);

// The nn_gtconv3_lanes shapes: G of 2 to 4, G·Go <= 8.
static LanesFn LanesFor(int32_t G, int32_t Go) {
    switch (G * 8 + Go) {
        case 2 * 8 + 1: return LanesStep<2, 1>;
        case 2 * 8 + 2: return LanesStep<2, 2>;
        case 2 * 8 + 3: return LanesStep<2, 3>;
        case 2 * 8 + 4: return LanesStep<2, 4>;
        case 3 * 8 + 1: return LanesStep<3, 1>;
        case 3 * 8 + 2: return LanesStep<3, 2>;
        case 4 * 8 + 1: return LanesStep<4, 1>;
        case 4 * 8 + 2: return LanesStep<4, 2>;
        default: return nullptr;
    }
}

// Stack room for the transposed weights of narrow groups (the 4096 of
// nn_gtconv3_packed_floats).
constexpr int32_t kBcastStackFloats = 4096;

// Packs the G groups' weights (Go rows of 3·Gi terms each) for BcastStep.
static inline void BcastPack(float* wt, const float* W, int32_t G, int32_t Gi, int32_t Go) {
    const int64_t blk = static_cast<int64_t>(3) * Gi * nn_bcast_ld(Go);
    for (int32_t g = 0; g < G; ++g)
        nn_bcast_pack(wt + g * blk, W + static_cast<int64_t>(g) * Go * 3 * Gi, 3 * Gi, 3 * Gi, Go);
}

// A narrow band's whole block, not prepacked: eight outputs at a time on the
// stack, every step per chunk (each output's chain as with the whole block).
// Out of line: its stack room stays off the other paths' frames.
// Every step of one block of nc outputs from o0 on the broadcast form.
template <Act A>
static inline void BcastSteps(float* out, const float* in, const float* wt, nn_walk v, int32_t F, int32_t Cin,
                              int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t extra, float slope,
                              int32_t o0, int32_t nc) {
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, v, n_in, D);
        BcastStep<A>(out + v.po * n_out + o0, Cout + extra, x, F, Cin, 1, Cin, nc, wt, b + o0, slope);
        nn_walk_next(&v);
    }
}

template <Act A>
[[gnu::noinline]] static void NarrowPlain(float* out, const float* in, const float* W, const nn_walk& w, int32_t F,
                                          int32_t Cin, int32_t D, int32_t Cout, const float* b, int32_t steps,
                                          int32_t extra, float slope) {
    alignas(32) float wt[kBcastStackFloats];
    const int64_t m = 3 * static_cast<int64_t>(Cin);
    for (int32_t o0 = 0; o0 < Cout; o0 += 8) {
        const int32_t nc = Cout - o0 < 8 ? Cout - o0 : 8;
        nn_bcast_pack(wt, W + o0 * m, m, static_cast<int32_t>(m), nc);
        BcastSteps<A>(out, in, wt, w, F, Cin, D, Cout, b, steps, extra, slope, o0, nc);
    }
}

// Every step in the bins-in-lanes form: each tap frame's channel planes
// on the stack, kept for the steps after it that read the same frame
// (dilation 1 or 2 reads most frames more than once), slots reused oldest
// first but never one the step reads.
template <Act A>
static void LanesSteps(float* out, const float* in, nn_walk w, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
                       const float* b, int32_t steps, int32_t extra, const float* wb) {
    constexpr int kSlots = 6;
    alignas(32) float xt[kNnLanesPlaneFloats];
    const int32_t span = nn_lanes_span(F);
    const int64_t plane = static_cast<int64_t>(Cin) * span;
    const int32_t ns = kNnLanesPlaneFloats / plane < kSlots ? static_cast<int32_t>(kNnLanesPlaneFloats / plane) : kSlots;
    const float* tag[kSlots] = {};
    int32_t next = 0;
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        const float* xk[3];
        bool used[kSlots] = {};
        for (int k = 0; k < 3; ++k) {
            int32_t j = 0;
            while (j < ns && tag[j] != x[k]) ++j;
            if (j == ns) {
                while (used[next]) next = next + 1 == ns ? 0 : next + 1;
                j = next;
                next = next + 1 == ns ? 0 : next + 1;
                tag[j] = x[k];
                nn_lanes_planes(xt + j * plane, span, 0, x[k], Cin, F, Cin, span);
            }
            used[j] = true;
            xk[k] = xt + j * plane;
        }
        nn_lanes_rows(out + w.po * n_out, Cout + extra, F, xk, 3, Cin, span, wb, b, Cout, VecAct<A>{0.0f});
        nn_walk_next(&w);
    }
}

template <int NB, Act A>
static inline void Dense(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                         float* scratch, float slope, const float* packed) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    if (steps < 1 || F < 1 || Cout < 1) return;
    // Few outputs over many bins: outputs in the lanes, the transposed
    // weights prepacked or else made in scratch (where the gathered rows
    // would be), all outputs at once where they fit, else in chunks of F
    // rounded down to 8 where the call's bins repay the transposes.
    const int32_t chunk = nn_tconv3_bcast_chunk(F, Cin, Cout, steps);
    if (chunk > 0 && packed == nullptr && nn_packed_ld(chunk) > F) {
        NarrowPlain<A>(out, in, W, w, F, Cin, D, Cout, b, steps, extra, slope);
        return;
    }
    if (chunk > 0) {
        const int64_t m = 3 * static_cast<int64_t>(Cin);
        for (int32_t o0 = 0; o0 < Cout; o0 += chunk) {
            const int32_t nc = Cout - o0 < chunk ? Cout - o0 : chunk;
            const float* wt = packed + o0 * m;
            if (packed == nullptr) {
                nn_bcast_pack(scratch, W + o0 * m, m, static_cast<int32_t>(m), nc);
                wt = scratch;
            }
            BcastSteps<A>(out, in, wt, w, F, Cin, D, Cout, b, steps, extra, slope, o0, nc);
        }
        return;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        Gather(scratch, x, F, Cin, 0, Cin);
        if (3 * Cin >= nn_long_run && F == kSixBins) {
            SixBinsRows<NB, A>(out + w.po * n_out, Cout + extra, scratch, 3 * Cin, W, b, Cout, slope);
        } else if (3 * Cin >= nn_long_run) {
            Rows<NB, A, true>(out + w.po * n_out, Cout + extra, scratch, F, 3 * Cin, W, b, Cout, slope);
        } else {
            Rows<NB, A, false>(out + w.po * n_out, Cout + extra, scratch, F, 3 * Cin, W, b, Cout, slope);
        }
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_tconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                int32_t in_off, int32_t extra, float* scratch, const float* wt) {
    Dense<3, Act::kRelu>(out, in, W, T, F, Cin, D, Cout, b, steps, out_off, in_off, extra, scratch, 0.0f, wt);
}

void nn_tconv3_relu_avx2_lanes(float* out, const float* in, const float*, int32_t T, int32_t F, int32_t Cin, int32_t D,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t extra, float*, const float* wb) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    if (steps < 1 || F < 1 || Cout < 1) return;
    LanesSteps<Act::kRelu>(out, in, w, F, Cin, D, Cout, b, steps, extra, wb);
}

void nn_tconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                         float* scratch) {
    Dense<3, Act::kRelu>(out, in, W, T, F, Cin, D, Cout, b, steps, out_off, in_off, extra, scratch, 0.0f, nullptr);
}

void nn_tconv3_leaky_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                 float* scratch, float slope, const float* wt) {
    Dense<4, Act::kLeaky>(out, in, W, T, F, Cin, 1, Cout, b, steps, out_off, in_off, 0, scratch, slope, wt);
}

void nn_tconv3_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                          const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                          float slope) {
    nn_tconv3_leaky_avx2_packed(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, scratch, slope, nullptr);
}

void nn_tconv3_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                           float* scratch) {
    Dense<2, Act::kLinear>(out, in, W, T, F, Cin, 1, Cout, b, steps, out_off, in_off, 0, scratch, 0.0f, nullptr);
}

void nn_gtconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                          int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, float* scratch) {
    nn_gtconv3_relu_avx2_packed(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra, scratch, nullptr);
}

void nn_gtconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t D, int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t extra, float* scratch, const float* packed) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int32_t Gi = Cin / G, Go = Cout / G, S = Cout + extra;
    const __m256i mk = nn_mask(Gi);
    // The broadcast form, its weights prepacked, else made in scratch
    // (wide groups whose blocks fit there) or on the stack for the call;
    // where, nn_gtconv3_packed_floats says.
    alignas(32) float stack[kBcastStackFloats];
    const bool pairs = nn_gtconv3_pairs(Cin, Cout, G);
    if ((pairs || nn_gtconv3_lanes(Cin, Cout, G)) && nn_gtconv3_packed_floats(F, Cin, Cout, G, steps) > 0) {
        // The lane form. With pairs, two groups a vector: each pair's block
        // runs as the lane form of two groups (a lone last group as one),
        // its inputs from channel 2p·Gi.
        const float* wl = packed;
        if (wl == nullptr) {
            nn_gtconv3_pack(stack, W, Cin, Cout, G);
            wl = stack;
        }
        const LanesFn all = pairs ? nullptr : LanesFor(G, Go);
        for (int32_t s = 0; s < steps; ++s) {
            const float* x[3];
            nn_tap_frames3(x, in, w, n_in, D);
            if (!pairs) {
                all(out + w.po * n_out, S, x, F, Cin, Gi, wl, b);
            } else {
                for (int32_t p = 0; 2 * p < G; ++p) {
                    const int64_t c0 = static_cast<int64_t>(2 * p) * Gi;
                    const float* xp[3] = {x[0] + c0, x[1] + c0, x[2] + c0};
                    const LanesFn lanes = 2 * p + 1 < G ? LanesStep<2, 4> : LanesStep<1, 4>;
                    lanes(out + w.po * n_out + 8 * p, S, xp, F, Cin, Gi, wl + static_cast<int64_t>(p) * 3 * Gi * 8,
                          b + 8 * p);
                }
            }
            nn_walk_next(&w);
        }
        return;
    }
    if (nn_gtconv3_packed_floats(F, Cin, Cout, G, steps) > 0) {
        const float* wt = packed;
        const bool in_scratch = Gi > 8 && G * nn_bcast_ld(Go) <= F;
        if (wt == nullptr && !in_scratch && static_cast<int64_t>(3) * Cin * nn_bcast_ld(Go) > kBcastStackFloats) {
            // Not prepacked, the block larger than the stack room: a group at
            // a time (each output's chain as with the whole block).
            for (int32_t g = 0; g < G; ++g) {
                BcastPack(stack, W + static_cast<int64_t>(g) * Go * 3 * Gi, 1, Gi, Go);
                nn_walk v = w;
                for (int32_t s = 0; s < steps; ++s) {
                    const float* x[3];
                    nn_tap_frames3(x, in, v, n_in, D);
                    // BcastStep's call for group g (its own instance: a new call
                    // of BcastStep's changed how the dense layers' one compiles).
                    const int64_t c0 = static_cast<int64_t>(g) * Gi;
                    nn_bcast_rows_stride(
                        out + v.po * n_out + g * Go, S, F, 3, Gi,
                        [&](int32_t k, int32_t f) { return x[k] + static_cast<int64_t>(f) * Cin + c0; }, 0, F, Cin,
                        stack, b + g * Go, Go, VecAct<Act::kRelu>{0.0f});
                    nn_walk_next(&v);
                }
            }
            return;
        }
        if (wt == nullptr) {
            float* dst = in_scratch ? scratch : stack;
            BcastPack(dst, W, G, Gi, Go);
            wt = dst;
        }
        for (int32_t s = 0; s < steps; ++s) {
            const float* x[3];
            nn_tap_frames3(x, in, w, n_in, D);
            BcastStep<Act::kRelu>(out + w.po * n_out, S, x, F, Cin, G, Gi, Go, wt, b, 0.0f);
            nn_walk_next(&w);
        }
        return;
    }
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        float* y = out + w.po * n_out;
        for (int32_t g = 0; g < G; ++g) {
            if (Gi > 8) {
                Gather(scratch, x, F, Cin, g * Gi, Gi);
                if (3 * Gi >= nn_long_run) {
                    Rows<3, Act::kRelu, true>(y + g * Go, S, scratch, F, 3 * Gi,
                                              W + static_cast<int64_t>(g) * Go * 3 * Gi, b + g * Go, Go, 0.0f);
                } else {
                    Rows<3, Act::kRelu, false>(y + g * Go, S, scratch, F, 3 * Gi,
                                               W + static_cast<int64_t>(g) * Go * 3 * Gi, b + g * Go, Go, 0.0f);
                }
                continue;
            }
            // Narrow group: lane c holds ((b_c + w0·x0) + w1·x1) + w2·x2.
            for (int32_t j = 0; j < Go; ++j) {
                const int32_t o = g * Go + j;
                const float* wo = W + static_cast<int64_t>(o) * 3 * Gi;
                const __m256 w0 = _mm256_maskload_ps(wo, mk), w1 = _mm256_maskload_ps(wo + Gi, mk),
                             w2 = _mm256_maskload_ps(wo + 2 * Gi, mk);
                const __m256 bias = _mm256_setr_ps(b[o], 0, 0, 0, 0, 0, 0, 0);
                for (int32_t f = 0; f < F; ++f) {
                    const int64_t xo = static_cast<int64_t>(f) * Cin + static_cast<int64_t>(g) * Gi;
                    __m256 a = _mm256_fmadd_ps(w0, _mm256_maskload_ps(x[0] + xo, mk), bias);
                    a = _mm256_fmadd_ps(w1, _mm256_maskload_ps(x[1] + xo, mk), a);
                    a = _mm256_fmadd_ps(w2, _mm256_maskload_ps(x[2] + xo, mk), a);
                    const float v = nn_hsum(a);
                    y[static_cast<int64_t>(f) * S + o] = v > 0.0f ? v : 0.0f;
                }
            }
        }
        nn_walk_next(&w);
    }
}
