// AVX2 twins of pooling, ring read-out, pointwise output and mask
// smoothing: channels (bins for the smoothing) eight lanes at a time, the
// remainder under the lane mask; maxima and copies bit-identical to the
// portable forms.
#include <cassert>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_frames.h"
#include "speechsdk/kernels/nn_pool.h"

namespace {

// y = max over the rows at r[0..NR) of C channels.
template <int NR>
static inline void max_rows(float* y, const float* const* r, int32_t C) {
    int32_t c = 0;
    for (; c + 16 <= C; c += 16) {
        __m256 m0 = _mm256_loadu_ps(r[0] + c), m1 = _mm256_loadu_ps(r[0] + c + 8);
        for (int i = 1; i < NR; ++i) {
            // The vector max returns its second operand when the two are equal or one is NaN, so
            // keeping the running maximum first and the newer row second is what matches Max2 on
            // signed zeros and NaNs.
            m0 = _mm256_max_ps(m0, _mm256_loadu_ps(r[i] + c));
            m1 = _mm256_max_ps(m1, _mm256_loadu_ps(r[i] + c + 8));
        }
        _mm256_storeu_ps(y + c, m0);
        _mm256_storeu_ps(y + c + 8, m1);
    }
    for (; c + 8 <= C; c += 8) {
        __m256 m = _mm256_loadu_ps(r[0] + c);
        for (int i = 1; i < NR; ++i) m = _mm256_max_ps(m, _mm256_loadu_ps(r[i] + c));
        _mm256_storeu_ps(y + c, m);
    }
    // Four left (C = 12, 36 in the networks): one plain half vector.
    if (c + 4 <= C) {
        // At most seven channels are left here: C = 12 arrives with c = 8, C = 36 with c = 32
        // after two passes of 16, and both end with this step.
        __m128 m = _mm_loadu_ps(r[0] + c);
        for (int i = 1; i < NR; ++i) m = _mm_max_ps(m, _mm_loadu_ps(r[i] + c));
        _mm_storeu_ps(y + c, m);
        c += 4;
    }
    if (c < C) {
        // One to three channels remain. The masked loads touch only those, so the last row is not
        // read past its end, and the idle lanes are zeros that take no part in the result.
        const __m256i k = nn_mask(C - c);
        __m256 m = _mm256_maskload_ps(r[0] + c, k);
        for (int i = 1; i < NR; ++i) m = _mm256_max_ps(m, _mm256_maskload_ps(r[i] + c, k));
        nn_store_lanes(y + c, m, C - c);
    }
}

// The portable order: max(a0, a1), max(b0, b1), then max of the two.
static inline void max_quad(float* y, const float* a0, const float* a1, const float* b0, const float* b1, int32_t C) {
    int32_t c = 0;
    for (; c + 8 <= C; c += 8) {
        // The grouping shows in the bits: of +0 in a0 and -0 in a1 the second operand, -0,
        // survives, so folding the four rows in another order could return a different zero or
        // NaN.
        const __m256 a = _mm256_max_ps(_mm256_loadu_ps(a0 + c), _mm256_loadu_ps(a1 + c));
        const __m256 b = _mm256_max_ps(_mm256_loadu_ps(b0 + c), _mm256_loadu_ps(b1 + c));
        _mm256_storeu_ps(y + c, _mm256_max_ps(a, b));
    }
    if (c + 4 <= C) {
        const __m128 a = _mm_max_ps(_mm_loadu_ps(a0 + c), _mm_loadu_ps(a1 + c));
        const __m128 b = _mm_max_ps(_mm_loadu_ps(b0 + c), _mm_loadu_ps(b1 + c));
        _mm_storeu_ps(y + c, _mm_max_ps(a, b));
        c += 4;
    }
    if (c < C) {
        const __m256i k = nn_mask(C - c);
        const __m256 a = _mm256_max_ps(_mm256_maskload_ps(a0 + c, k), _mm256_maskload_ps(a1 + c, k));
        const __m256 b = _mm256_max_ps(_mm256_maskload_ps(b0 + c, k), _mm256_maskload_ps(b1 + c, k));
        nn_store_lanes(y + c, _mm256_max_ps(a, b), C - c);
    }
}

static inline void pool_frame(float* y, const float* a, const float* b, int32_t F, int32_t C, int32_t xs) {
    // F = 5 gives Fo = 3: row 0 alone, then rows 1 and 2, then 3 and 4. F = 4 gives Fo = 2: rows 0
    // and 1, then 2 and 3. Either way the last row read is F - 1.
    const int32_t Fo = (F + 1) / 2, first = F & 1;
    if (first) {
        if (b) {
            const float* r[2] = {a, b};
            max_rows<2>(y, r, C);
        } else {
            nn_copy(y, a, C);
        }
    }
    for (int32_t j = first; j < Fo; ++j) {
        // Input rows lie xs floats apart but output rows C apart, so channels between C and xs are
        // stepped over and the output is packed.
        const int64_t r0 = static_cast<int64_t>(first ? 2 * j - 1 : 2 * j) * xs;
        float* yr = y + static_cast<int64_t>(j) * C;
        if (b) {
            max_quad(yr, a + r0, a + r0 + xs, b + r0, b + r0 + xs, C);
        } else {
            const float* r[2] = {a + r0, a + r0 + xs};
            max_rows<2>(yr, r, C);
        }
    }
}

// Two outputs at four bins: nn_dot_block<2, 4>'s sums, the eight lane sums
// reduced together in nn_hsum's order and stored as bin pairs of outputs.
static inline void pw_block_2x4(float* y, const float* const* xs, const float* w, int32_t Cin, int32_t Cout,
                                const float* bias) {
    // Indexed by bin, then output; the reduction below depends on that order.
    __m256 a[4][2];
    nn_dot_start<2, 4>(a, bias);
    // Cin = 20 gives full = 16, leaving terms 16 to 19 to nn_dot_rest; with Cin below 8 full is 0
    // and the rest step takes every term.
    const int32_t full = Cin - (Cin & 7);
    nn_dot_whole<2, 4>(a, xs, w, Cin, full);
    nn_dot_rest<2, 4>(a, xs, w, Cin, full, Cin);
    // (l0 + l4) .. (l3 + l7) of two sums at once, then the two pair levels.
    auto half = [](__m256 p, __m256 q) {
        // The low half of the result is p's two halves added, the high half q's, so one add folds
        // two sums from eight lanes to four.
        return _mm256_add_ps(_mm256_permute2f128_ps(p, q, 0x20), _mm256_permute2f128_ps(p, q, 0x31));
    };
    // Bins 0 and 2 share a vector, as do 1 and 3, because the horizontal add stays within each
    // half: the final add then leaves bins 0 and 1 low and 2 and 3 high, already in row order.
    const __m256 u = _mm256_hadd_ps(half(a[0][0], a[2][0]), half(a[0][1], a[2][1]));
    const __m256 v = _mm256_hadd_ps(half(a[1][0], a[3][0]), half(a[1][1], a[3][1]));
    const __m256 r = _mm256_hadd_ps(u, v);  // bins 0, 1 | 2, 3; outputs 0, 1 of each
    // With two outputs the four rows are contiguous, so the eight sums are exactly one vector.
    if (Cout == 2) {
        _mm256_storeu_ps(y, r);
        return;
    }
    const __m128 lo = _mm256_castps256_ps128(r), hi = _mm256_extractf128_ps(r, 1);
    // Each 64-bit store writes one bin's two outputs and leaves the other outputs of that row,
    // which other calls fill, untouched.
    _mm_storel_pi(reinterpret_cast<__m64*>(y), lo);
    _mm_storeh_pi(reinterpret_cast<__m64*>(y + Cout), lo);
    _mm_storel_pi(reinterpret_cast<__m64*>(y + 2 * Cout), hi);
    _mm_storeh_pi(reinterpret_cast<__m64*>(y + 3 * Cout), hi);
}

// Output channels in pairs by bins in fours (then pairs): each output's sum
// is nn_dot_block's whatever the grouping.
void pw_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F, Cin = a->Cin, Cout = a->Cout;
    const float *W = a->W, *b = a->b;
    int32_t f = 0;
    // F = 7 runs as four bins, then two, then one. Within each group the outputs go in pairs, and
    // an odd Cout leaves its last output to a single-output block.
    for (; f + 4 <= F; f += 4) {
        const float* xs[4];
        for (int j = 0; j < 4; ++j) xs[j] = x + static_cast<int64_t>(f + j) * Cin;
        int32_t o = 0;
        for (; o + 2 <= Cout; o += 2)
            pw_block_2x4(y + f * Cout + o, xs, W + static_cast<int64_t>(o) * Cin, Cin, Cout, b + o);
        if (o < Cout) nn_dot_block<1, 4>(xs, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + f * Cout + o, Cout, b + o);
    }
    for (; f + 2 <= F; f += 2) {
        const float* xs[2] = {x + static_cast<int64_t>(f) * Cin, x + static_cast<int64_t>(f + 1) * Cin};
        int32_t o = 0;
        for (; o + 2 <= Cout; o += 2)
            nn_dot_block<2, 2>(xs, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + f * Cout + o, Cout, b + o);
        if (o < Cout) nn_dot_block<1, 2>(xs, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + f * Cout + o, Cout, b + o);
    }
    // At most one bin is left, so the place that holds the row step Cout in the calls above is 0:
    // there is no second row to step to.
    if (f < F) {
        const float* xs[1] = {x + static_cast<int64_t>(f) * Cin};
        int32_t o = 0;
        for (; o + 2 <= Cout; o += 2)
            nn_dot_block<2, 1>(xs, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + f * Cout + o, 0, b + o);
        if (o < Cout) nn_dot_block<1, 1>(xs, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + f * Cout + o, 0, b + o);
    }
}

// C = 2 (every network): each bin's two channels as one 64-bit unit.
void copy_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    // Successive bins land a->row groups of channels apart, which leaves room for the same bin of
    // the other frames: with a->row = 3 and two channels, bin 1 starts at y + 6.
    const int64_t ys = static_cast<int64_t>(a->row) * a->Cin;
    if (a->Cin == 2) {
        // Load and store move exactly eight bytes, so the last bin is not read past its end and
        // the bits stay unchanged.
        for (int32_t f = 0; f < a->F; ++f)
            _mm_storel_pi(reinterpret_cast<__m64*>(y + f * ys),
                          _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x + 2 * f)));
    } else {
        for (int32_t f = 0; f < a->F; ++f) nn_copy(y + f * ys, x + static_cast<int64_t>(f) * a->Cin, a->Cin);
    }
}

// The frame function of both pooling kernels (a->G input frames).
void pool_fn(float* y, const float* x, const float* x2, const nn_frame_args* a) {
    // The null pointer is what selects the single-frame path in pool_frame, so x2 is passed on
    // only when a->G is 2.
    pool_frame(y, x, a->G == 2 ? x2 : nullptr, a->F, a->Cout, a->row);
}

}  // namespace

void nn_maxpool_f2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off, int32_t extra) {
    nn_maxpool_run(out, in, T, F, C, steps, out_off, in_off, extra, false, pool_fn);
}

void nn_maxpool_tf2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                         int32_t out_off, int32_t in_off, int32_t extra) {
    // As in the portable twin, T - in_off must be at most steps or at least 2·steps: with steps =
    // 2 an input ring of 2 or 4 frames fits, one of 3 does not.
    nn_maxpool_run(out, in, T, F, C, steps, out_off, in_off, extra, true, pool_fn);
}

void nn_pwconv_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    // Filled by position, so the values must stay in the order of nn_frame_args's fields.
    const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout, nullptr};
    nn_run_frames(out, T - out_off, F * Cout, in, T - in_off, F * Cin, in_off, T - steps, steps, 1, pw_frame, &a);
}

void nn_ring_read_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps) {
    nn_ring_read_run(out, in, T, F, C, steps, copy_frame);
}

void nn_conv2d_flat_avx2(float* out, const float* in, const float* W, int32_t rows, int32_t cols, int32_t N,
                         int32_t KH, int32_t KW) {
    assert(cols == 1 && KH == 4 && KW == 1);  // the one shape the networks use
    (void)cols;
    (void)KH;
    (void)KW;
    const __m256i idx = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    for (int32_t n = 0; n < N; n += 8) {
        // A full block passes 0, and the code relies on nn_mask(0) selecting all eight lanes; N =
        // 10 gives one full block, then one with two lanes live.
        const __m256i k = nn_mask(N - n < 8 ? N - n : 0);
        const __m256 kf = _mm256_castsi256_ps(k);
        // Each tap's eight weights, 4 floats apart (masked past the end).
        __m256 w[4];
        // Gathered once per block and reused for every row. Masked lanes are not read: with N = 10
        // the block at n = 8 takes W[35] and W[39] for tap 3, the last being the final float of
        // the table.
        for (int32_t t = 0; t < 4; ++t)
            w[t] = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), W + 4 * static_cast<int64_t>(n) + t, idx, kf, 4);
        for (int32_t r = 0; r + 4 <= rows; ++r) {
            const float* x = in + static_cast<int64_t>(r) * N + n;
            // The first product is rounded, then each fused step rounds once, so the last bits can
            // differ from a form that rounds every product and sum separately.
            __m256 a = _mm256_mul_ps(w[0], _mm256_maskload_ps(x, k));
            a = _mm256_fmadd_ps(w[1], _mm256_maskload_ps(x + N, k), a);
            a = _mm256_fmadd_ps(w[2], _mm256_maskload_ps(x + 2 * N, k), a);
            a = _mm256_fmadd_ps(w[3], _mm256_maskload_ps(x + 3 * N, k), a);
            // The mask matters beyond the array's end too: lanes past N fall on the first bins of
            // row r + 1, which the block at n = 0 has already finished.
            _mm256_maskstore_ps(out + static_cast<int64_t>(r) * N + n, k, a);
        }
    }
}
