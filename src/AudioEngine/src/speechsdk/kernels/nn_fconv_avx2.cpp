// AVX2+FMA twins of the filterbank and the frequency convolutions: 8-lane
// fused dot products in the fixed order, several outputs per pass; the
// prepacked 5-tap convolutions in the broadcast form (outputs in the lanes).
#include <type_traits>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_lanes_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

// Room for a short-window frame between two zero rows on each side.
constexpr int32_t kPadFloats = 2048;
// Blocks from this size (64 KB) over more than 12 bins (several bin groups a
// chunk) prefetch the next chunk's weights: 0.92 to 0.94 of the time inside
// the network at 21 bins; smaller blocks stay in the core's caches and only
// paid for the prefetches, and the 11-bin layers (one group) did not gain.
constexpr int64_t kPrefetchFloats = 16384;

// One frame in the broadcast form. Short windows (5·Cin <= 30): the frame
// between zero rows, every bin's window one run of 5·Cin terms (the order
// of the taps, zero products at the edges). Longer ones
// (nn_bcast_split_rows): tap by tap, edge taps the zero row, the taps in
// chains of at most nn_chain_terms terms (one chain up to 38 inputs). The
// same block serves both (nn_split_prepack of the [Cout][5·Cin] rows), and
// both give every output the same chains. Large blocks (kPrefetchFloats)
// take the form that prefetches the next chunk's weights (nn_split_pf).

// Twelve outputs whose taps all fall in one chain, on a block of one
// 16-lane chunk: nn_bcast_rows' pairs of bins (no idle lane; the split block
// leaves 4 of 16 idle) run the same chain per output (the bias, then the
// terms in tap order), so they give the same bits.
template <class XAt, class ActFn>
static inline void fconv5_rows(float* y, int64_t row, int32_t F, int32_t K, int32_t Ck, XAt xat, const float* wt,
                               const float* b, int32_t Cout, ActFn act) {
    if (Cout == 12 && nn_chain_taps(K, Ck) >= K && nn_split_chunk(F, Cout) == 16) {
        nn_bcast_rows(y, row, F, K, Ck, xat, wt, b, Cout, act);
    } else if (F > 12 && static_cast<int64_t>(K) * Ck * nn_packed_ld(Cout) >= kPrefetchFloats) {
        nn_bcast_split_rows<true>(y, row, F, K, Ck, xat, wt, b, Cout, act);
    } else {
        nn_bcast_split_rows(y, row, F, K, Ck, xat, wt, b, Cout, act);
    }
}

template <class ActFn>
static inline void fconv5_bcast_frame(float* y, int64_t row, const float* x, int32_t F, int32_t Cin, int32_t Cout,
                                      const float* wt, const float* b, ActFn act) {
    if (5 * Cin <= 30 && (F + 4) * Cin <= kPadFloats) {
        alignas(32) float pad[kPadFloats];
        nn_copy(pad, nn_zero_row, 2 * Cin);
        nn_copy(pad + 2 * Cin, x, F * Cin);
        nn_copy(pad + static_cast<int64_t>(F + 2) * Cin, nn_zero_row, 2 * Cin);
        fconv5_rows(
            y, row, F, 1, 5 * Cin, [&](int32_t, int32_t f) { return pad + static_cast<int64_t>(f) * Cin; }, wt, b,
            Cout, act);
        return;
    }
    fconv5_rows(
        y, row, F, 5, Cin,
        [&](int32_t k, int32_t f) {
            const int32_t g = f + k - 2;
            return g < 0 || g >= F ? nn_zero_row : x + static_cast<int64_t>(g) * Cin;
        },
        wt, b, Cout, act);
}

// One frame in the bins-in-lanes form (nn_fconv5_lanes shapes): the frame's
// channel planes between two zero bins on each side (bin f at position
// f + 2), tap k of bin f at position f + k; wt is nn_lanes_pack's block.
template <class ActFn>
static inline void fconv5_lanes_frame(float* y, int64_t row, const float* x, int32_t F, int32_t Cin, int32_t Cout,
                                      const float* wt, const float* b, ActFn act) {
    alignas(32) float xt[kNnLanesPlaneFloats];
    const int32_t span = nn_lanes_span(F);
    const int64_t ld = span + 4;
    nn_lanes_planes(xt, ld, 2, x, Cin, F, Cin, span);
    for (int32_t c = 0; c < Cin; ++c) {
        float* p = xt + c * ld;
        p[0] = p[1] = p[span + 2] = p[span + 3] = 0.0f;
    }
    const float* xk[5] = {xt, xt + 1, xt + 2, xt + 3, xt + 4};
    nn_lanes_rows(y, row, F, xk, 5, Cin, ld, wt, b, Cout, act);
}

template <bool kTanh, bool kLong>
static inline void fconv5(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, const float* wt) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    nn_walk w = nn_walk_begin(out, L_out, F * row, in, L_in, F * Cin, in_off, T - steps, steps);
    const int64_t m5 = 5 * static_cast<int64_t>(Cin);
    const __m256 zero = _mm256_setzero_ps();
    const bool lanes = wt != nullptr && nn_fconv5_lanes(F, Cin, Cout) != 0;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * n_out;
        const float* x = in + w.pi * n_in;
        // One block of NO output channels at a time over every bin, so its
        // weight rows stay in the first-level cache for the whole frame;
        // interior bins four (or two) to a weight load. Every output keeps
        // its own order of terms, whatever the pass.
        auto block = [&](auto tag, int32_t o) {
            constexpr int NO = decltype(tag)::value;
            const float* wo = W + o * m5;
            const int32_t m = static_cast<int32_t>(m5);
            for (int32_t f = 0; f < F;) {
                float* yr = y + static_cast<int64_t>(f) * row + o;
                if (f >= 2 && f + 3 + 2 < F) {
                    const float* xs[4];
                    for (int j = 0; j < 4; ++j) xs[j] = x + static_cast<int64_t>(f + j - 2) * Cin;
                    nn_dot_block_sel<kLong, NO, 4>(xs, wo, m5, m, yr, row, b + o);
                    f += 4;
                } else if (f >= 2 && f + 1 + 2 < F) {
                    const float* xs[2] = {x + static_cast<int64_t>(f - 2) * Cin, x + static_cast<int64_t>(f - 1) * Cin};
                    nn_dot_block_sel<kLong, NO, 2>(xs, wo, m5, m, yr, row, b + o);
                    f += 2;
                } else {
                    const int32_t lo = f - 2 < 0 ? 0 : f - 2, hi = f + 2 > F - 1 ? F - 1 : f + 2;
                    const float* xs[1] = {x + static_cast<int64_t>(lo) * Cin};
                    nn_dot_block_sel<kLong, NO, 1>(xs, wo + (lo - f + 2) * Cin, m5, (hi - lo + 1) * Cin, yr, 0, b + o);
                    ++f;
                }
            }
        };
        // Wide channels (a multiple of 8, 64 or more; short taps measured
        // slower): every bin, edges included, four (three,
        // two) to a weight load, taps past the edge read as zero rows; the
        // same lanes and order of terms as the runs above, plus zero
        // products.
        auto taps = [&](auto tag, int32_t o) {
            constexpr int NO = decltype(tag)::value;
            nn_taps_frame<NO>(y + o, row, x, F, Cin, 5, W + o * m5, m5, b + o);
        };
        if (wt != nullptr) {
            // max with zero, the sum first: +0 for NaN and -0.
            const auto relu = [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); };
            const auto none = [](__m256 v) { return v; };
            if (lanes) {
                if (kTanh) {
                    fconv5_lanes_frame(y, row, x, F, Cin, Cout, wt, b, none);
                } else {
                    fconv5_lanes_frame(y, row, x, F, Cin, Cout, wt, b, relu);
                }
            } else if (kTanh) {
                fconv5_bcast_frame(y, row, x, F, Cin, Cout, wt, b, none);
            } else {
                fconv5_bcast_frame(y, row, x, F, Cin, Cout, wt, b, relu);
            }
        }
        int32_t o = wt != nullptr ? Cout : 0;
        if (o == 0 && Cin % 8 == 0 && Cin >= 64 && Cin <= nn_zero_row_len) {
            for (; o + 3 <= Cout; o += 3) taps(std::integral_constant<int, 3>{}, o);
            for (; o < Cout; ++o) taps(std::integral_constant<int, 1>{}, o);
        }
        for (; o + 3 <= Cout; o += 3) block(std::integral_constant<int, 3>{}, o);
        for (; o < Cout; ++o) block(std::integral_constant<int, 1>{}, o);
        if (!kTanh && wt == nullptr) {
            // max with zero: +0 for NaN and -0 (the sum is the second operand).
            for (int32_t f = 0; f < F; ++f) {
                float* yr = y + static_cast<int64_t>(f) * row;
                int32_t c = 0;
                for (; c + 8 <= Cout; c += 8) _mm256_storeu_ps(yr + c, _mm256_max_ps(_mm256_loadu_ps(yr + c), zero));
                if (c < Cout) {
                    const __m256i k = nn_mask(Cout - c);
                    _mm256_maskstore_ps(yr + c, k, _mm256_max_ps(_mm256_maskload_ps(yr + c, k), zero));
                }
            }
        }
        if (kTanh) {
            int64_t i = 0;
            for (; i + 8 <= n_out; i += 8) _mm256_storeu_ps(y + i, nn_tanh8(_mm256_loadu_ps(y + i)));
            if (i < n_out) {
                const __m256i k = nn_mask(static_cast<int32_t>(n_out - i));
                _mm256_maskstore_ps(y + i, k, nn_tanh8(_mm256_maskload_ps(y + i, k)));
            }
        }
        nn_walk_next(&w);
    }
}

// nn_dot_block<NO, NX> (no bias) that also prefetches the pf floats from
// `next` (the next block's weight rows) spread over its passes: the filters
// outgrow the core's caches and their rows would otherwise reach it one
// demand miss after another. The same terms in the same order.
template <int NO, int NX>
static inline void sigconv_block(const float* const* x, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                 const float* next, int64_t pf) {
    __m256 a[NX][NO];
    nn_dot_start<NO, NX>(a, nullptr);
    const int32_t full = m - (m & 7);
    // Lines of the next rows per pass: all of them by the last full pass.
    const int64_t lines = (pf + 15) / 16, passes = full / 8 > 0 ? full / 8 : 1;
    const int64_t per = (lines + passes - 1) / passes;
    int64_t line = 0;
    for (int32_t i = 0; i < full; i += 8) {
        for (int64_t q = 0; q < per && line < lines; ++q, ++line)
            _mm_prefetch(reinterpret_cast<const char*>(next + 16 * line), _MM_HINT_T0);
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_loadu_ps(w + o * ws + i);
#pragma GCC unroll 4
        for (int j = 0; j < NX; ++j) {
            const __m256 xv = _mm256_loadu_ps(x[j] + i);
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
    nn_dot_rest<NO, NX>(a, x, w, ws, full, m);
    nn_store_sums<NO, NX>(a, y, ys);
}

}  // namespace

void nn_signal_conv_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                         int32_t steps, int32_t out_off) {
    const int32_t L_out = (T - K) / S + 1 - out_off;
    int32_t p = nn_ring_write_pos(out, L_out, Cout, steps);
    int32_t s = 0;
    // Four frames per pass where their slots follow one another, three
    // filters at a time (twelve sums in registers).
    for (; s + 4 <= steps && p + 4 <= L_out; s += 4) {
        const float* x[4];
        for (int j = 0; j < 4; ++j) x[j] = in + static_cast<int64_t>(s + j) * S;
        float* y = out + static_cast<int64_t>(p) * Cout;
        int32_t o = 0;
        for (; o + 3 <= Cout; o += 3) {
            const int32_t rest = Cout - o - 3 < 3 ? Cout - o - 3 : 3;
            sigconv_block<3, 4>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, Cout,
                                W + static_cast<int64_t>(o + 3) * K, static_cast<int64_t>(rest) * K);
        }
        for (; o < Cout; ++o) nn_dot_block<1, 4>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, Cout);
        p += 4;
        if (p >= L_out) p = 0;
    }
    // Two frames per pass over the weights, four filters at a time.
    for (; s + 2 <= steps; s += 2) {
        const int32_t p1 = p + 1 >= L_out ? 0 : p + 1;
        const float* x[2] = {in + static_cast<int64_t>(s) * S, in + static_cast<int64_t>(s + 1) * S};
        const int64_t ys = static_cast<int64_t>(p1 - p) * Cout;
        float* y = out + static_cast<int64_t>(p) * Cout;
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4) {
            const int32_t rest = Cout - o - 4 < 4 ? Cout - o - 4 : 4;
            sigconv_block<4, 2>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, ys, W + static_cast<int64_t>(o + 4) * K,
                                static_cast<int64_t>(rest) * K);
        }
        for (; o < Cout; ++o) nn_dot_block<1, 2>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, ys);
        p = p1 + 1 >= L_out ? 0 : p1 + 1;
    }
    for (; s < steps; ++s) {
        const float* x[1] = {in + static_cast<int64_t>(s) * S};
        float* y = out + static_cast<int64_t>(p) * Cout;
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4) nn_dot_block<4, 1>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, 0);
        for (; o < Cout; ++o) nn_dot_block<1, 1>(x, W + static_cast<int64_t>(o) * K, K, K, y + o, 0);
        if (++p >= L_out) p = 0;
    }
}

void nn_fconv5_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt) {
    if (5 * Cin >= nn_long_run) {
        fconv5<false, true>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt);
    } else {
        fconv5<false, false>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt);
    }
}

void nn_fconv5_tanh_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt) {
    if (5 * Cin >= nn_long_run) {
        fconv5<true, true>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt);
    } else {
        fconv5<true, false>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt);
    }
}

void nn_fconv5_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_fconv5_relu_avx2_packed(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, nullptr);
}

void nn_fconv5_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_fconv5_tanh_avx2_packed(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, nullptr);
}
