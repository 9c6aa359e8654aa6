// The AVX2+FMA twins of the pre-denoiser kernels (this file alone is built
// with -mavx2 -mfma; everything but the exported names is internal).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "speechcodec/kernels/cnn_avx2_inl.h"
#include "speechcodec/kernels/cnn_kernels.h"

namespace {

struct CnnTfAvx2 {
    // Eight lanes of fused multiply-adds (lane 0 seeded with init, the tail
    // as one masked vector), lanes folded as in cnn_hsum.
    static float dot(const float* w, const float* x, int32_t n, float init) {
        if (n <= 0) return init;
        if (n < 8) {  // one masked vector: a short serial chain would be latency-bound
            const __m256i k = cnn_mask(n);
            return cnn_hsum(_mm256_fmadd_ps(_mm256_maskload_ps(w, k), _mm256_maskload_ps(x, k),
                                            _mm256_setr_ps(init, 0, 0, 0, 0, 0, 0, 0)));
        }
        __m256 a = _mm256_setr_ps(init, 0, 0, 0, 0, 0, 0, 0), b = _mm256_setzero_ps();
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            a = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a);
            b = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), b);
        }
        for (; i + 8 <= n; i += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a);
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            b = _mm256_fmadd_ps(_mm256_maskload_ps(w + i, k), _mm256_maskload_ps(x + i, k), b);
        }
        return cnn_hsum(_mm256_add_ps(a, b));
    }
    // dot() of outputs co .. co + NO - 1 with rows x and x + xs (n >= 8): the
    // same two sums per output and row, in the same order: the first sum
    // (even chunks of 16, the last whole 8) in one pass, the second (odd
    // chunks, the masked tail) in another, so every load serves 2·NO sums.
    template <int NO>
    static void dots(const float* W, int32_t n, int32_t co, const float* bias, const float* x, int64_t xs, float* y,
                     int64_t ys) {
        const float* w[NO];
        __m256 a[NO][2];
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) {
            w[o] = W + static_cast<int64_t>(co + o) * n;
            a[o][0] = a[o][1] = _mm256_setr_ps(bias ? bias[co + o] : 0.0f, 0, 0, 0, 0, 0, 0, 0);
        }
        const float* x1 = x + xs;
        const int32_t n16 = n & ~15;
        auto step = [&](int32_t i) {
            const __m256 x0v = _mm256_loadu_ps(x + i), x1v = _mm256_loadu_ps(x1 + i);
#pragma GCC unroll 4
            for (int o = 0; o < NO; ++o) {
                const __m256 wv = _mm256_loadu_ps(w[o] + i);
                a[o][0] = _mm256_fmadd_ps(wv, x0v, a[o][0]);
                a[o][1] = _mm256_fmadd_ps(wv, x1v, a[o][1]);
            }
        };
        for (int32_t i = 0; i < n16; i += 16) step(i);
        if (n16 + 8 <= n) step(n16);
        __m256 first[NO][2];
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) {
            first[o][0] = a[o][0];
            first[o][1] = a[o][1];
            a[o][0] = a[o][1] = _mm256_setzero_ps();
        }
        for (int32_t i = 8; i < n16; i += 16) step(i);
        const int32_t t = n16 + 8 <= n ? n16 + 8 : n16;
        if (t < n) {
            const __m256i k = cnn_mask(n - t);
            const __m256 x0t = _mm256_maskload_ps(x + t, k), x1t = _mm256_maskload_ps(x1 + t, k);
#pragma GCC unroll 4
            for (int o = 0; o < NO; ++o) {
                const __m256 wt = _mm256_maskload_ps(w[o] + t, k);
                a[o][0] = _mm256_fmadd_ps(wt, x0t, a[o][0]);
                a[o][1] = _mm256_fmadd_ps(wt, x1t, a[o][1]);
            }
        }
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) {
            y[co + o] = cnn_hsum(_mm256_add_ps(first[o][0], a[o][0]));
            y[ys + co + o] = cnn_hsum(_mm256_add_ps(first[o][1], a[o][1]));
        }
    }
    template <int N>
    static void dot2(const float* w0, const float* w1, const float* x, float& y0, float& y1) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        constexpr int N8 = N & ~7;
#pragma GCC unroll 4
        for (int i = 0; i < N8; i += 8) {
            const __m256 xv = _mm256_loadu_ps(x + i);
            a = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + i), xv, a);
            b = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + i), xv, b);
        }
        if (N8 < N) {
            const __m256i k = cnn_mask(N - N8);
            const __m256 xv = _mm256_maskload_ps(x + N8, k);
            a = _mm256_fmadd_ps(_mm256_maskload_ps(w0 + N8, k), xv, a);
            b = _mm256_fmadd_ps(_mm256_maskload_ps(w1 + N8, k), xv, b);
        }
        y0 = cnn_hsum(a);
        y1 = cnn_hsum(b);
    }
    // K up to 544 (cnn_tf_rows_outer): outer products over the weights in
    // blocks of eight outputs, packed in P or transposed on the stack (whole
    // for a narrow layer, else a block at a time): one fused chain per
    // channel, bias first, terms in k order, so every layout and tiling
    // gives the same bits. Longer rows: one dot product per output.
    static void rows(const float* W, const float* P, int32_t K, int32_t Cout, const float* bias, const float* x,
                     int64_t xs, int32_t nr, float* y, int64_t ys) {
        if (!cnn_tf_rows_outer(K)) {
            int32_t r = 0;
            // Pairs of rows by four outputs share every load; each output
            // keeps dot()'s own sums, so the bits are dot()'s.
            if (K >= 8)
                for (; r + 2 <= nr; r += 2) {
                    int32_t co = 0;
                    for (; co + 4 <= Cout; co += 4) dots<4>(W, K, co, bias, x + r * xs, xs, y + r * ys, ys);
                    for (; co < Cout; ++co) dots<1>(W, K, co, bias, x + r * xs, xs, y + r * ys, ys);
                }
            for (; r < nr; ++r)
                for (int32_t co = 0; co < Cout; ++co)
                    y[r * ys + co] = dot(W + static_cast<int64_t>(co) * K, x + r * xs, K, bias ? bias[co] : 0.0f);
            return;
        }
        narrow<false>(W, P, K, Cout, bias, x, x, x, xs, nr, y, ys);
    }
    // Narrow layers on rows whose three runs of C terms lie apart (row j: x0,
    // x1, x2 + j·C), read in place: the same chains in the same k order as
    // rows() on the gathered rows, so the same bits.
    static constexpr bool kRows3 = true;
    // Edge bins of the frequency convolutions as tile rows on a zero-padded
    // copy of the frame: no lane sum per output, the chains of the interior.
    static constexpr bool kPadEdges = true;
    static void rows3(const float* W, const float* P, int32_t C, int32_t Cout, const float* bias, const float* x0,
                      const float* x1, const float* x2, int32_t nr, float* y, int64_t ys) {
        narrow<true>(W, P, 3 * C, Cout, bias, x0, x1, x2, C, nr, y, ys);
    }
    template <bool S3>
    static void narrow(const float* W, const float* P, int32_t K, int32_t Cout, const float* bias, const float* x,
                       const float* x1, const float* x2, int64_t xs, int32_t nr, float* y, int64_t ys) {
        const int32_t Cp = (Cout + 7) & ~7;
        alignas(32) float wt[kBuffer];
        const float* w = P;
        int64_t kstep = 8, bstep = K;  // block cb / 8 at cb·K, row k of it at 8k
        const int32_t pieces = (K + kPiece - 1) / kPiece;
        if (!w && static_cast<int64_t>(K) * Cp > kNarrow) {
            // Unpacked and wide: two blocks of eight outputs at a time where
            // they fit the buffer (K up to 288), else one; the same tiles
            // as the packed weights, on the columns from cb.
            const int32_t per = 16 * K <= kBuffer ? 2 : 1;
            for (int32_t cb = 0; cb < Cout; cb += 8 * per) {
                const int32_t nb = (Cout - cb + 7) / 8 < per ? (Cout - cb + 7) / 8 : per;
                for (int32_t b = 0; b < nb; ++b) {
                    const int32_t c0 = cb + 8 * b;
                    float* wb = wt + static_cast<int64_t>(b) * K * 8;
                    int32_t k = 0;
                    if (c0 + 8 <= Cout)
                        for (; k + 8 <= K; k += 8) transpose8(W + static_cast<int64_t>(c0) * K + k, K, wb + k * 8);
                    for (; k < K; ++k)
                        for (int32_t l = 0; l < 8; ++l)
                            wb[k * 8 + l] = c0 + l < Cout ? W[static_cast<int64_t>(c0 + l) * K + k] : 0.0f;
                }
                const float* bc = bias ? bias + cb : nullptr;
                for (int32_t j = 0; j < pieces; ++j) {
                    const Piece pc = PieceOf(K, pieces, j);
                    int32_t r = 0;
#define CNN_COLS(NB, NR)                                                                                      \
    tile<NB, NR, S3>(wt, 8, K, K, 0, Cout - cb, bc, x + r * xs, x1 + r * xs, x2 + r * xs, xs, y + r * ys + cb, ys, \
                     pc)
                    if (nb == 2) {
                        for (; r + 4 <= nr; r += 4)
                            if (nr - r == 6) {
                                CNN_COLS(2, 6);
                                r += 2;
                            } else {
                                CNN_COLS(2, 4);
                            }
                        switch (nr - r) {
                            case 3: CNN_COLS(2, 3); break;
                            case 2: CNN_COLS(2, 2); break;
                            case 1: CNN_COLS(2, 1); break;
                            default: break;
                        }
                    } else {
                        for (; r + 8 <= nr; r += 8) CNN_COLS(1, 8);
                        for (; r + 4 <= nr; r += 4) CNN_COLS(1, 4);
                        switch (nr - r) {
                            case 3: CNN_COLS(1, 3); break;
                            case 2: CNN_COLS(1, 2); break;
                            case 1: CNN_COLS(1, 1); break;
                            default: break;
                        }
                    }
#undef CNN_COLS
                }
            }
            return;
        }
        if (!w) {
            for (int32_t k = 0; k < K; ++k) {
                for (int32_t co = 0; co < Cout; ++co) wt[k * Cp + co] = W[static_cast<int64_t>(co) * K + k];
                for (int32_t co = Cout; co < Cp; ++co) wt[k * Cp + co] = 0.0f;
            }
            w = wt;
            kstep = Cp;
            bstep = 1;
        }
        // A lone part block on contiguous rows: a row's lanes past Cout land
        // on the rows after it, which are stored later, so every row but the
        // last of the call is stored whole (a masked store costs several
        // plain ones here).
        const int32_t whole_end = Cp == 8 && Cout < 8 && ys == Cout ? nr - (8 - Cout + ys - 1) / ys : 0;
        // A lone block (Cout <= 8) takes eight rows per pass so its chains
        // cover the fused multiply-add latency; wider layers take four.
        for (int32_t j = 0; j < pieces; ++j) {
            const Piece pc = PieceOf(K, pieces, j);
            int32_t r = 0;
#define CNN_OUTER(NR)                                                                                               \
    outer<NR, S3>(w, kstep, bstep, K, Cp, Cout, bias, x + r * xs, x1 + r * xs, x2 + r * xs, xs, y + r * ys, ys, pc, \
                  whole_end - r)
            if (Cp == 8)
                for (; r + 8 <= nr; r += 8) CNN_OUTER(8);
            // Six rows left (the six bins of the coarsest layers) in one
            // pass: the weights read once, where four and two read them twice.
            for (; r + 4 <= nr; r += 4)
                if (nr - r == 6 && Cp >= 16) {
                    CNN_OUTER(6);
                    r += 2;
                } else {
                    CNN_OUTER(4);
                }
            switch (nr - r) {
                case 3: CNN_OUTER(3); break;
                case 2: CNN_OUTER(2); break;
                case 1: CNN_OUTER(1); break;
                default: break;
            }
#undef CNN_OUTER
        }
    }
    static constexpr int32_t kNarrow = 4352;
    // The stack buffer: a narrow layer whole, one block of the longest row
    // (544 terms), or two blocks of a row up to 288 (the 96-channel layers).
    static constexpr int32_t kBuffer = 4608;
    static_assert(kBuffer >= kNarrow && kBuffer >= 8 * 544, "the buffer holds what it is asked to");
    // d[8k + l] = w[l·n + k] for k, l < 8 (eight rows of eight in registers).
    static void transpose8(const float* w, int64_t n, float* d) {
        __m256 r[8], t[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(w + l * n);
#pragma GCC unroll 4
        for (int l = 0; l < 8; l += 2) {
            t[l] = _mm256_unpacklo_ps(r[l], r[l + 1]);
            t[l + 1] = _mm256_unpackhi_ps(r[l], r[l + 1]);
        }
#pragma GCC unroll 2
        for (int l = 0; l < 8; l += 4) {
            r[l] = _mm256_shuffle_ps(t[l], t[l + 2], 0x44);
            r[l + 1] = _mm256_shuffle_ps(t[l], t[l + 2], 0xee);
            r[l + 2] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0x44);
            r[l + 3] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0xee);
        }
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            _mm256_storeu_ps(d + 8 * l, _mm256_permute2f128_ps(r[l], r[l + 4], 0x20));
            _mm256_storeu_ps(d + 8 * (l + 4), _mm256_permute2f128_ps(r[l], r[l + 4], 0x31));
        }
    }
    // Terms per chain: a row of more runs as ceil(K / 108) chains of equal
    // length, bias + first, then each later one from 0 added in order, so a
    // long row's rounding stays that of the short ones (one chain over 288
    // terms left the twins' tolerance) and no layout or tiling changes it.
    static constexpr int32_t kPiece = 108;
    struct Piece {
        int32_t k0, k1;
        bool add;
    };
    static Piece PieceOf(int32_t K, int32_t pieces, int32_t j) {
        return {K * j / pieces, K * (j + 1) / pieces, j > 0};
    }
    // Calls term(k, input of term k) for the piece's terms in k order. With
    // S3 the terms come in three runs of K / 3 (run r holds terms r·C ..
    // r·C + C - 1 and reads from x, x1, x2 in turn).
    template <bool S3, class Term>
    static inline void each_term(int32_t K, const float* x, const float* x1, const float* x2, Piece pc,
                                 Term&& term) {
        if constexpr (S3) {
            const int32_t C = K / 3;
            auto run = [&](int32_t r, const float* xr) {
                const int32_t lo = pc.k0 > r * C ? pc.k0 : r * C, hi = pc.k1 < (r + 1) * C ? pc.k1 : (r + 1) * C;
                for (int32_t k = lo; k < hi; ++k) term(k, xr + (k - r * C));
            };
            run(0, x);
            run(1, x1);
            run(2, x2);
        } else {
            (void)K;
            (void)x1;
            (void)x2;
            for (int32_t k = pc.k0; k < pc.k1; ++k) term(k, x + k);
        }
    }
    // Weights of channels cb .. cb + 7 at term k: wt + cb·bstep + k·kstep.
    // NB blocks of eight channels from cb by NR rows: each weight vector
    // loaded once and each input broadcast once per tile, one fused chain
    // per channel and row (bias first, terms in k order, whatever the
    // tiling). The bias lanes past Cout load as 0 (masked lanes are never
    // stored); full blocks are stored whole (a masked store costs several
    // plain ones here).
    // S3: row j's terms are three runs of K / 3, at x, x1, x2 + j·xs.
    // pc: the terms k0 .. k1 - 1 only; add: those sums from 0, added to the
    // stored ones. whole: rows j < whole store a part block whole outside
    // an add (their spilled lanes are rows the caller stores later).
    template <int NB, int NR, bool S3>
    static void tile(const float* wt, int64_t kstep, int64_t bstep, int32_t K, int32_t cb, int32_t Cout,
                     const float* bias, const float* x, const float* x1, const float* x2, int64_t xs, float* y,
                     int64_t ys, Piece pc, int32_t whole = 0) {
        __m256 acc[NR][NB];
        const float* wb[NB];
        int32_t m[NB];
#pragma GCC unroll 3
        for (int b = 0; b < NB; ++b) {
            const int32_t c = cb + 8 * b;
            m[b] = Cout - c < 8 ? Cout - c : 8;
            wb[b] = wt + c * bstep;
            const __m256 bv = !bias || pc.add ? _mm256_setzero_ps()
                              : m[b] == 8            ? _mm256_loadu_ps(bias + c)
                                                     : _mm256_maskload_ps(bias + c, cnn_mask(m[b]));
#pragma GCC unroll 8
            for (int j = 0; j < NR; ++j) acc[j][b] = bv;
        }
        auto term = [&](int32_t k, const float* xk) {
            __m256 wv[NB];
#pragma GCC unroll 3
            for (int b = 0; b < NB; ++b) wv[b] = _mm256_loadu_ps(wb[b] + k * kstep);
#pragma GCC unroll 8
            for (int j = 0; j < NR; ++j) {
                const __m256 xv = _mm256_broadcast_ss(xk + j * xs);
#pragma GCC unroll 3
                for (int b = 0; b < NB; ++b) acc[j][b] = _mm256_fmadd_ps(xv, wv[b], acc[j][b]);
            }
        };
        each_term<S3>(K, x, x1, x2, pc, term);
#pragma GCC unroll 8
        for (int j = 0; j < NR; ++j)
#pragma GCC unroll 3
            for (int b = 0; b < NB; ++b) {
                float* d = y + j * ys + cb + 8 * b;
                if (m[b] == 8) {
                    _mm256_storeu_ps(d, pc.add ? _mm256_add_ps(_mm256_loadu_ps(d), acc[j][b]) : acc[j][b]);
                } else if (!pc.add && j < whole) {
                    _mm256_storeu_ps(d, acc[j][b]);
                } else {
                    const __m256i mk = cnn_mask(m[b]);
                    _mm256_maskstore_ps(d, mk, pc.add ? _mm256_add_ps(_mm256_maskload_ps(d, mk), acc[j][b]) : acc[j][b]);
                }
            }
    }
    // Three blocks by NR rows, four rows a tile (twelve chains fill the
    // registers); with H the last block has four channels or fewer and runs
    // in four lanes (tile_h).
    template <int NR, bool S3, bool H>
    static void outer3(const float* wt, int64_t kstep, int64_t bstep, int32_t K, int32_t cb, int32_t Cout,
                       const float* bias, const float* x, const float* x1, const float* x2, int64_t xs, float* y,
                       int64_t ys, Piece pc) {
        constexpr int N0 = NR < 4 ? NR : 4;
        if constexpr (H)
            tile_h<2, N0, S3>(wt, kstep, bstep, K, cb, Cout, bias, x, x1, x2, xs, y, ys, pc);
        else
            tile<3, N0, S3>(wt, kstep, bstep, K, cb, Cout, bias, x, x1, x2, xs, y, ys, pc);
        if constexpr (NR > N0)
            outer3<NR - N0, S3, H>(wt, kstep, bstep, K, cb, Cout, bias, x + N0 * xs, x1 + N0 * xs, x2 + N0 * xs,
                                   xs, y + N0 * ys, ys, pc);
    }
    // NF full blocks from cb and one of 1..4 channels after them, that one in
    // four lanes: the same chains as tile<NF + 1, NR> (bias first, terms in
    // k order), where its upper lanes would be idle multiply-adds.
    template <int NF, int NR, bool S3>
    static void tile_h(const float* wt, int64_t kstep, int64_t bstep, int32_t K, int32_t cb, int32_t Cout,
                       const float* bias, const float* x, const float* x1, const float* x2, int64_t xs, float* y,
                       int64_t ys, Piece pc) {
        __m256 acc[NR][NF];
        __m128 hac[NR];
        const float* wb[NF];
        const int32_t ch = cb + 8 * NF, m1 = Cout - ch;
        const float* wh = wt + ch * bstep;
        const __m128i mk = _mm256_castsi256_si128(cnn_mask(m1));
        const bool b0 = bias && !pc.add;
        const __m128 bh = !b0 ? _mm_setzero_ps() : m1 == 4 ? _mm_loadu_ps(bias + ch) : _mm_maskload_ps(bias + ch, mk);
#pragma GCC unroll 2
        for (int b = 0; b < NF; ++b) {
            wb[b] = wt + (cb + 8 * b) * bstep;
            const __m256 bv = b0 ? _mm256_loadu_ps(bias + cb + 8 * b) : _mm256_setzero_ps();
#pragma GCC unroll 8
            for (int j = 0; j < NR; ++j) acc[j][b] = bv;
        }
#pragma GCC unroll 8
        for (int j = 0; j < NR; ++j) hac[j] = bh;
        auto term = [&](int32_t k, const float* xk) {
            __m256 wv[NF];
#pragma GCC unroll 2
            for (int b = 0; b < NF; ++b) wv[b] = _mm256_loadu_ps(wb[b] + k * kstep);
            const __m128 wq = _mm_loadu_ps(wh + k * kstep);
#pragma GCC unroll 8
            for (int j = 0; j < NR; ++j) {
                const __m256 xv = _mm256_broadcast_ss(xk + j * xs);
#pragma GCC unroll 2
                for (int b = 0; b < NF; ++b) acc[j][b] = _mm256_fmadd_ps(xv, wv[b], acc[j][b]);
                hac[j] = _mm_fmadd_ps(_mm256_castps256_ps128(xv), wq, hac[j]);
            }
        };
        each_term<S3>(K, x, x1, x2, pc, term);
#pragma GCC unroll 8
        for (int j = 0; j < NR; ++j) {
            float* d = y + j * ys + cb;
#pragma GCC unroll 2
            for (int b = 0; b < NF; ++b)
                _mm256_storeu_ps(d + 8 * b, pc.add ? _mm256_add_ps(_mm256_loadu_ps(d + 8 * b), acc[j][b]) : acc[j][b]);
            float* dh = d + 8 * NF;
            if (m1 == 4) {
                _mm_storeu_ps(dh, pc.add ? _mm_add_ps(_mm_loadu_ps(dh), hac[j]) : hac[j]);
            } else {
                _mm_maskstore_ps(dh, mk, pc.add ? _mm_add_ps(_mm_maskload_ps(dh, mk), hac[j]) : hac[j]);
            }
        }
    }
    // Blocks in pairs; an odd count of three or more ends in one tile of
    // three (three weight vectors per broadcast, where a lone block would
    // need a broadcast per vector and half the chains); one block alone.
    // A last block of four channels or fewer (in a pair or a three) runs in
    // four lanes.
    // whole: tile()'s, for a lone block.
    template <int NR, bool S3>
    static void outer(const float* wt, int64_t kstep, int64_t bstep, int32_t K, int32_t Cp, int32_t Cout,
                      const float* bias, const float* x, const float* x1, const float* x2, int64_t xs, float* y,
                      int64_t ys, Piece pc, int32_t whole) {
        const int32_t blocks = Cp / 8;
        const int32_t pairs_end = blocks % 2 == 1 && blocks >= 3 ? blocks - 3 : blocks - blocks % 2;
        for (int32_t b = 0; b < pairs_end; b += 2)
            if (b + 2 == blocks && Cout - 8 * (b + 1) <= 4)
                tile_h<1, NR, S3>(wt, kstep, bstep, K, 8 * b, Cout, bias, x, x1, x2, xs, y, ys, pc);
            else
                tile<2, NR, S3>(wt, kstep, bstep, K, 8 * b, Cout, bias, x, x1, x2, xs, y, ys, pc);
        if (blocks - pairs_end == 3 && Cout - 8 * (blocks - 1) <= 4)
            outer3<NR, S3, true>(wt, kstep, bstep, K, 8 * pairs_end, Cout, bias, x, x1, x2, xs, y, ys, pc);
        else if (blocks - pairs_end == 3)
            outer3<NR, S3, false>(wt, kstep, bstep, K, 8 * pairs_end, Cout, bias, x, x1, x2, xs, y, ys, pc);
        else if (blocks - pairs_end == 1)
            tile<1, NR, S3>(wt, kstep, bstep, K, 8 * pairs_end, Cout, bias, x, x1, x2, xs, y, ys, pc,
                            blocks == 1 ? whole : 0);
    }
    // maxps returns its first operand only when it is the greater: a > b ? a : b.
    static void larger(float* y, const float* a, const float* b, int32_t n) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(y + i, _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        for (; i < n; ++i) y[i] = a[i] > b[i] ? a[i] : b[i];
    }
    // a, b = relu(a + g), relu(b + g): the two fine bins of one coarse sum.
    static void add_relu2(float* a, float* b, const float* g, int32_t n) {
        const __m256 zero = _mm256_setzero_ps();
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 gv = _mm256_loadu_ps(g + i);
            _mm256_storeu_ps(a + i, _mm256_max_ps(_mm256_add_ps(_mm256_loadu_ps(a + i), gv), zero));
            _mm256_storeu_ps(b + i, _mm256_max_ps(_mm256_add_ps(_mm256_loadu_ps(b + i), gv), zero));
        }
        for (; i < n; ++i) {
            const float sa = a[i] + g[i], sb = b[i] + g[i];
            a[i] = sa > 0.0f ? sa : 0.0f;
            b[i] = sb > 0.0f ? sb : 0.0f;
        }
    }
    // y = tanhf(y), four vectors at a time (tf_tanh8n), then eight lanes,
    // the tail as one masked vector.
    static void tanh(float* y, int32_t n) {
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) tf_tanh8_32(y + i, y + i);
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, tf_tanh8(_mm256_loadu_ps(y + i)));
        if (i < n) {
            const __m256i k = cnn_mask(n - i);
            _mm256_maskstore_ps(y + i, k, tf_tanh8(_mm256_maskload_ps(y + i, k)));
        }
    }
    static void relu(float* y, int32_t n) {
        const __m256 zero = _mm256_setzero_ps();
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_max_ps(_mm256_loadu_ps(y + i), zero));
        for (; i < n; ++i) y[i] = y[i] > 0.0f ? y[i] : 0.0f;
    }
    static float fma1(float w, float x, float s) { return std::fma(w, x, s); }
    // Four-row windows on width-1 inputs: w0·x0, then taps 1..3 fused.
    static void conv4(float* out, const float* in, const float* w, int32_t R, int32_t N) {
        const int64_t n = N;
        for (int32_t r = 0; r < R; ++r)
            for (int32_t c = 0; c < N; ++c) {
                const float* wc = w + 4 * c;
                const float* x = in + r * n + c;
                float s = wc[0] * x[0];
                s = std::fma(wc[1], x[n], s);
                s = std::fma(wc[2], x[2 * n], s);
                out[r * n + c] = std::fma(wc[3], x[3 * n], s);
            }
    }
};

}  // namespace

#define CNN_TF_FORM CnnTfAvx2
#define CNN_NAME(base) base##_avx2
#include "speechcodec/kernels/cnn_tf_kernels_inl.h"

void cnn_tconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                          int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t full, int32_t extra, int32_t, float* scratch) {
    tf_tconv_body<CnnTfAvx2>(out, in, W, T, F, Cin, D, Cout, bias, steps, out_off, in_off, full, extra, scratch);
}

void cnn_tconv3_relu_packed_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t full, int32_t extra, float* scratch, const float* P) {
    tf_tconv_body<CnnTfAvx2>(out, in, W, T, F, Cin, D, Cout, bias, steps, out_off, in_off, full, extra, scratch, P);
}

void cnn_unet_up_f_packed_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                               int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, const float* W1,
                               const float* W2, const float* bias, int32_t D, int32_t Cout, float* scratch,
                               const float* P1, const float* P2) {
    tf_unet_body<CnnTfAvx2>(out, skip, coarse, T, F, C1, C2, steps, out_off, in_off, in_off, W1, W2, bias, D, Cout,
                            scratch, false, P1, P2);
}

void cnn_unet_up_tf_packed_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                                int32_t C2, int32_t steps, int32_t out_off, int32_t in_off_skip,
                                int32_t in_off_coarse, const float* W1, const float* W2, const float* bias, int32_t D,
                                int32_t Cout, float* scratch, const float* P1, const float* P2) {
    tf_unet_body<CnnTfAvx2>(out, skip, coarse, T, F, C1, C2, steps, out_off, in_off_skip, in_off_coarse, W1, W2,
                            bias, D, Cout, scratch, true, P1, P2);
}

void cnn_fconv3_relu_packed_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                 int32_t full, int32_t extra, const float* P) {
    tf_fconv_relu_body<CnnTfAvx2>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra, P);
}

void cnn_fconv3_tanh_packed_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                 int32_t full, int32_t extra, const float* P) {
    tf_fconv_body<CnnTfAvx2, true>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra, P);
}

void cnn_mask_head_avx2(float* out, const float* ring, const float* taps) {
    constexpr int32_t L = 8, W = 162;
    const int32_t oldest = tf_mod(cnn_ring_counter(ring, L, W), L);
    const float* fr[L];
    for (int32_t k = 0; k < L; ++k) fr[k] = ring + tf_mod(oldest + k, L) * W;
    // Eight outputs are four bins of both channels: tap p of each bin twice.
    for (int32_t j = 0; j + 8 <= W; j += 8) {
        const __m256 a = _mm256_loadu_ps(taps + 2 * j), b = _mm256_loadu_ps(taps + 2 * j + 8);
        const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
        const __m256 t[4] = {_mm256_shuffle_ps(lo, hi, 0x00), _mm256_shuffle_ps(lo, hi, 0x55),
                             _mm256_shuffle_ps(lo, hi, 0xaa), _mm256_shuffle_ps(lo, hi, 0xff)};
#pragma GCC unroll 5
        for (int32_t r = 0; r < 5; ++r) {
            __m256 s = _mm256_mul_ps(t[0], _mm256_loadu_ps(fr[r] + j));
            s = _mm256_fmadd_ps(t[1], _mm256_loadu_ps(fr[r + 1] + j), s);
            s = _mm256_fmadd_ps(t[2], _mm256_loadu_ps(fr[r + 2] + j), s);
            _mm256_storeu_ps(out + W * r + j, _mm256_fmadd_ps(t[3], _mm256_loadu_ps(fr[r + 3] + j), s));
        }
    }
    for (int32_t j = W / 8 * 8; j < W; ++j) {  // bin 80
        const float* wc = taps + 4 * (j / 2);
        for (int32_t r = 0; r < 5; ++r) {
            float s = wc[0] * fr[r][j];
            s = std::fma(wc[1], fr[r + 1][j], s);
            s = std::fma(wc[2], fr[r + 2][j], s);
            out[W * r + j] = std::fma(wc[3], fr[r + 3][j], s);
        }
    }
}
