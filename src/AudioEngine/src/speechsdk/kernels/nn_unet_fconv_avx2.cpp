// AVX2+FMA twins of the 3-tap frequency convolutions: every output is one
// 8-lane fused dot product of its window run and weight row (lane 0 starts
// at the bias), bins in pairs sharing each weight load, output channels in
// blocks of four sharing each window load (one four-way lane sum per block;
// faster than blocks of three at every call shape, and the block size does
// not change any output's order of operations). Calls with few outputs over
// many bins take the broadcast form instead (see bcast_pays).
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_frames.h"
#include "speechsdk/kernels/nn_lanes_inl.h"
#include "speechsdk/kernels/nn_unet_fconv.h"

namespace {

template <int NB, int NX>
static inline void fconv3_blocks(const float* const* xs, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                 const float* b, int32_t Cout) {
    int32_t o = 0;
    if (m >= nn_long_run) {
        for (; o + NB <= Cout; o += NB) nn_dot_block_long<NB, NX>(xs, w + o * ws, ws, m, y + o, ys, b + o);
        for (; o < Cout; ++o) nn_dot_block_long<1, NX>(xs, w + o * ws, ws, m, y + o, ys, b + o);
        return;
    }
    for (; o + NB <= Cout; o += NB) nn_dot_block<NB, NX>(xs, w + o * ws, ws, m, y + o, ys, b + o);
    for (; o < Cout; ++o) nn_dot_block<1, NX>(xs, w + o * ws, ws, m, y + o, ys, b + o);
}

// Bin 0 (taps 1-2), interior pairs, a single interior bin, bin F - 1 (taps
// 0-1); F = 1 takes tap 1 alone.
template <int NB>
static inline void fconv3_frame(float* y, int32_t row, const float* x, const float* W, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b) {
    const int64_t m3 = 3 * static_cast<int64_t>(Cin);
    if (F == 1) {
        const float* xs[1] = {x};
        fconv3_blocks<NB, 1>(xs, W + Cin, m3, Cin, y, 0, b, Cout);
        return;
    }
    const float* x0[1] = {x};
    fconv3_blocks<NB, 1>(x0, W + Cin, m3, 2 * Cin, y, 0, b, Cout);
    int32_t f = 1;
    // Long windows: four interior bins per weight load (three channels per
    // block keep the twelve sums in registers); then pairs.
    for (; m3 >= nn_long_run && f + 3 <= F - 2; f += 4) {
        const float* xs[4] = {x + static_cast<int64_t>(f - 1) * Cin, x + static_cast<int64_t>(f) * Cin,
                              x + static_cast<int64_t>(f + 1) * Cin, x + static_cast<int64_t>(f + 2) * Cin};
        fconv3_blocks<3, 4>(xs, W, m3, 3 * Cin, y + static_cast<int64_t>(f) * row, row, b, Cout);
    }
    for (; f + 1 <= F - 2; f += 2) {
        const float* xs[2] = {x + static_cast<int64_t>(f - 1) * Cin, x + static_cast<int64_t>(f) * Cin};
        fconv3_blocks<NB, 2>(xs, W, m3, 3 * Cin, y + static_cast<int64_t>(f) * row, row, b, Cout);
    }
    if (f <= F - 2) {
        const float* xs[1] = {x + static_cast<int64_t>(f - 1) * Cin};
        fconv3_blocks<NB, 1>(xs, W, m3, 3 * Cin, y + static_cast<int64_t>(f) * row, 0, b, Cout);
    }
    const float* xl[1] = {x + static_cast<int64_t>(F - 2) * Cin};
    fconv3_blocks<NB, 1>(xl, W, m3, 2 * Cin, y + static_cast<int64_t>(F - 1) * row, 0, b, Cout);
}

static void relu_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    fconv3_frame<4>(y, a->row, x, a->W, a->F, a->Cin, a->Cout, a->b);
    // max with zero, the sum first: +0 for NaN and -0.
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t f = 0; f < a->F; ++f) {
        float* yr = y + static_cast<int64_t>(f) * a->row;
        int32_t c = 0;
        for (; c + 8 <= a->Cout; c += 8) _mm256_storeu_ps(yr + c, _mm256_max_ps(_mm256_loadu_ps(yr + c), zero));
        if (c < a->Cout) {
            const __m256i k = nn_mask(a->Cout - c);
            nn_store_lanes(yr + c, _mm256_max_ps(_mm256_maskload_ps(yr + c, k), zero), a->Cout - c);
        }
    }
}

// y[i] = tanh(y[i]) for i < n.
static inline void tanh_rows(float* y, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, nn_tanh8(_mm256_loadu_ps(y + i)));
    if (i < n) {
        const __m256i k = nn_mask(static_cast<int32_t>(n - i));
        _mm256_maskstore_ps(y + i, k, nn_tanh8(_mm256_maskload_ps(y + i, k)));
    }
}

static void tanh_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    fconv3_frame<4>(y, a->row, x, a->W, a->F, a->Cin, a->Cout, a->b);
    tanh_rows(y, static_cast<int64_t>(a->F) * a->row);
}

// Broadcast form (outputs in the lanes, windows past the edge read as zero
// rows): y = act(b + the sum of each output as one chain), a->scratch the
// transposed weights.
// An interior bin's three taps are one run of 3·Cin inputs (rows f - 1 to
// f + 1), read as one tap of 3·Cin terms in the same order; the two edge
// bins take three taps with the zero row.
// Room for a frame between two zero rows.
constexpr int32_t kPadFloats = 2048;

// The frame between two zero rows, every bin one run of 3·Cin terms (the
// edge bins' zero taps in the same places, so the same chains), all bins in
// one pass instead of two one-bin blocks at the edges (each waits on the
// multiply-add latency for every term) and a short interior block. Out of
// line: its stack room stays off the other frames.
template <class ActFn>
[[gnu::noinline]] static void bcast_narrow(float* y, const float* x, const nn_frame_args* a, ActFn act) {
    const int32_t F = a->F, Cin = a->Cin;
    alignas(32) float pad[kPadFloats];
    nn_copy(pad, nn_zero_row, Cin);
    nn_copy(pad + Cin, x, F * Cin);
    nn_copy(pad + static_cast<int64_t>(F + 1) * Cin, nn_zero_row, Cin);
    nn_bcast_rows(
        y, a->row, F, 1, 3 * Cin, [&](int32_t, int32_t f) { return pad + static_cast<int64_t>(f) * Cin; }, a->scratch,
        a->b, a->Cout, act);
}

template <class ActFn>
static inline void bcast_frame(float* y, const float* x, const nn_frame_args* a, ActFn act) {
    const int32_t F = a->F, Cin = a->Cin;
    const int64_t row = a->row;
    auto edge = [&](int32_t f) {
        nn_bcast_rows(
            y + f * row, row, 1, 3, Cin,
            [&](int32_t k, int32_t) {
                const int32_t g = f + k - 1;
                return g < 0 || g >= F ? nn_zero_row : x + static_cast<int64_t>(g) * Cin;
            },
            a->scratch, a->b, a->Cout, act);
    };
    if ((F + 2) * Cin <= kPadFloats) {
        bcast_narrow(y, x, a, act);
        return;
    }
    if (F < 3) {
        for (int32_t f = 0; f < F; ++f) edge(f);
        return;
    }
    edge(0);
    nn_bcast_rows(
        y + row, row, F - 2, 1, 3 * Cin, [&](int32_t, int32_t f) { return x + static_cast<int64_t>(f) * Cin; },
        a->scratch, a->b, a->Cout, act);
    edge(F - 1);
}

static void bcast_relu_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    bcast_frame(y, x, a, [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); });  // +0 for NaN and -0
}

// The tanh form maps the whole frame after the sums (the rows' extra
// channels too, as the dot form does): full vectors over the frame instead
// of one per bin and output chunk, the same values.
static void bcast_tanh_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    bcast_frame(y, x, a, [](__m256 v) { return v; });
    tanh_rows(y, static_cast<int64_t>(a->F) * a->row);
}

// The broadcast form's transposed weights: the prepacked block, else made
// on the stack for the call. nn_fconv3_packed_floats says where the form is
// taken; its room and zero row are these.
constexpr int32_t kBcastFloats = 4096;

// A block too large for the stack, not prepacked: per frame, eight outputs
// at a time transposed on the stack (each output's chain as with the whole
// block); the tanh form maps the frame once after all chunks.
template <bool kTanh>
static void bcast_chunks_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    alignas(32) float wt[kBcastFloats];
    const int64_t m = 3 * static_cast<int64_t>(a->Cin);
    for (int32_t o0 = 0; o0 < a->Cout; o0 += 8) {
        const int32_t nc = a->Cout - o0 < 8 ? a->Cout - o0 : 8;
        nn_bcast_pack(wt, a->W + o0 * m, m, static_cast<int32_t>(m), nc);
        const nn_frame_args c = {a->W, a->b + o0, wt, a->F, a->Cin, nc, 1, a->row, nullptr};
        if (kTanh) {
            bcast_frame(y + o0, x, &c, [](__m256 v) { return v; });
        } else {
            bcast_frame(y + o0, x, &c, [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); });
        }
    }
    if (kTanh) tanh_rows(y, static_cast<int64_t>(a->F) * a->row);
}
static_assert(nn_zero_row_len == 512, "nn_fconv3_packed_floats assumes this zero row");

template <class Frame>
static inline void run(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                       const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                       const float* packed, nn_frame_fn dot, Frame bcast, nn_frame_fn chunks) {
    const int32_t floats = nn_fconv3_packed_floats(F, Cin, Cout, steps);
    if (floats > kBcastFloats && packed == nullptr) {
        const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout + extra, nullptr};
        nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                      chunks, &a);
        return;
    }
    if (floats > 0) {
        alignas(32) float stack[kBcastFloats];
        const float* wt = packed;
        if (wt == nullptr) {
            nn_bcast_pack(stack, W, 3 * Cin, 3 * Cin, Cout);
            wt = stack;
        }
        const nn_frame_args a = {W, b, const_cast<float*>(wt), F, Cin, Cout, 1, Cout + extra, nullptr};
        nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                      bcast, &a);
        return;
    }
    const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout + extra, nullptr};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1, dot,
                  &a);
}

// Bins-in-lanes form: the frame's channel planes between zero bins (plane
// position f + 1 holds bin f, positions 0 and F + 1 on zero), tap k of bin f
// at position f + k; a->scratch is the nn_lanes_pack block.
template <class ActFn>
static inline void lanes_frame(float* y, const float* x, const nn_frame_args* a, ActFn act) {
    alignas(32) float xt[kNnLanesPlaneFloats];
    const int32_t F = a->F, Cin = a->Cin, span = nn_lanes_span(F);
    const int64_t ld = span + 2;
    nn_lanes_planes(xt, ld, 1, x, Cin, F, Cin, span);
    for (int32_t c = 0; c < Cin; ++c) {
        xt[c * ld] = 0.0f;
        xt[c * ld + span + 1] = 0.0f;
    }
    const float* xk[3] = {xt, xt + 1, xt + 2};
    // F = 8n + 1 (41, 81 bins): the rows up to the last pass, then that pass
    // with the odd bin (one pass of a vector and the bin for twelve outputs;
    // two vectors and the bin for up to six, whose passes take two).
    const int32_t Cout = a->Cout, P = (F - 1) % 16 == 8 ? 1 : 2, f0 = F - 1 - 8 * P;
    if (F % 8 == 1 && f0 >= 0 && (Cout == 12 ? P == 1 : Cout == 4 || Cout == 6)) {
        nn_lanes_rows(y, a->row, f0, xk, 3, Cin, ld, a->scratch, a->b, Cout, act);
        const float* wb = a->scratch;
        const int64_t ys = a->row;
        if (Cout == 12) {
            nn_lanes_pass<12, 1, true>(y, ys, xk, 3, Cin, ld, f0, F - 1, wb, 12, a->b, act);
        } else if (Cout == 6) {
            if (P == 1) {
                nn_lanes_pass<6, 1, true>(y, ys, xk, 3, Cin, ld, f0, F - 1, wb, 6, a->b, act);
            } else {
                nn_lanes_pass<6, 2, true>(y, ys, xk, 3, Cin, ld, f0, F - 1, wb, 6, a->b, act);
            }
        } else if (P == 1) {
            nn_lanes_pass<4, 1, true>(y, ys, xk, 3, Cin, ld, f0, F - 1, wb, 4, a->b, act);
        } else {
            nn_lanes_pass<4, 2, true>(y, ys, xk, 3, Cin, ld, f0, F - 1, wb, 4, a->b, act);
        }
        return;
    }
    nn_lanes_rows(y, a->row, F, xk, 3, Cin, ld, a->scratch, a->b, Cout, act);
}

static void lanes_relu_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    lanes_frame(y, x, a, [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); });  // +0 for NaN and -0
}

static void lanes_tanh_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    lanes_frame(y, x, a, [](__m256 v) { return v; });
    tanh_rows(y, static_cast<int64_t>(a->F) * a->row);
}

static inline void run_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                             int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                             int32_t extra, const float* wb, nn_frame_fn fn) {
    const nn_frame_args a = {W, b, const_cast<float*>(wb), F, Cin, Cout, 1, Cout + extra, nullptr};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1, fn, &a);
}

}  // namespace

void nn_fconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt) {
    run(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt, relu_frame, bcast_relu_frame,
        bcast_chunks_frame<false>);
}

void nn_fconv3_tanh_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                int32_t extra, const float* wt) {
    run(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wt, tanh_frame, bcast_tanh_frame,
        bcast_chunks_frame<true>);
}

void nn_fconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_fconv3_relu_avx2_packed(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, nullptr);
}

void nn_fconv3_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_fconv3_tanh_avx2_packed(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, nullptr);
}

void nn_fconv3_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t extra, const float* wb) {
    run_lanes(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wb, lanes_relu_frame);
}

void nn_fconv3_tanh_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t extra, const float* wb) {
    run_lanes(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra, wb, lanes_tanh_frame);
}
