// AVX2+FMA twins of the U-Net decoder blocks: im2col rows in `scratch`,
// output channels in groups of four by bins in pairs (eight 8-lane
// accumulators: every weight vector serves two bins, every row vector four
// channels; faster than groups of three at every decoder call), each output
// in the 8-lane fused order. Calls with few outputs over many bins take the
// broadcast form instead (see nn_unet_up_packed_floats).
#include <type_traits>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_unet_up.h"
#include "speechsdk/kernels/nn_unet_walk.h"

namespace {

// Channels of `rows` bins: bins in pairs, channel groups of four, then
// single channels; y gets bias + dot (bias may be null: the plain sum).
static inline void rows_dot(const float* x, int32_t m, int32_t rows, const float* W, int32_t Cout, const float* b,
                            float* y, int64_t ys) {
    if (m >= nn_long_run && rows > 2) {
        // Long rows over many bins: one block of three channels over every
        // bin (the weights stream once per frame, the block's rows stay in
        // the first-level cache), bins four to a weight load; each output
        // keeps the same terms in the same order as in the pairs below.
        auto block = [&](auto tag, int32_t o) {
            constexpr int NO = decltype(tag)::value;
            const float* wo = W + static_cast<int64_t>(o) * m;
            const float* bo = b ? b + o : nullptr;
            int32_t g = 0;
            for (; g + 4 <= rows; g += 4) {
                const float* xs[4] = {x + static_cast<int64_t>(g) * m, x + static_cast<int64_t>(g + 1) * m,
                                      x + static_cast<int64_t>(g + 2) * m, x + static_cast<int64_t>(g + 3) * m};
                nn_dot_block_long<NO, 4>(xs, wo, m, m, y + g * ys + o, ys, bo);
            }
            for (; g + 2 <= rows; g += 2) {
                const float* xs[2] = {x + static_cast<int64_t>(g) * m, x + static_cast<int64_t>(g + 1) * m};
                nn_dot_block_long<NO, 2>(xs, wo, m, m, y + g * ys + o, ys, bo);
            }
            if (g < rows) {
                const float* xs[1] = {x + static_cast<int64_t>(g) * m};
                nn_dot_block_long<NO, 1>(xs, wo, m, m, y + g * ys + o, 0, bo);
            }
        };
        int32_t o = 0;
        for (; o + 3 <= Cout; o += 3) block(std::integral_constant<int, 3>{}, o);
        for (; o < Cout; ++o) block(std::integral_constant<int, 1>{}, o);
        return;
    }
    int32_t g = 0;
    for (; g + 2 <= rows; g += 2) {
        const float* xs[2] = {x + static_cast<int64_t>(g) * m, x + static_cast<int64_t>(g + 1) * m};
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4)
            nn_dot_block<4, 2>(xs, W + static_cast<int64_t>(o) * m, m, m, y + g * ys + o, ys, b ? b + o : nullptr);
        for (; o < Cout; ++o)
            nn_dot_block<1, 2>(xs, W + static_cast<int64_t>(o) * m, m, m, y + g * ys + o, ys, b ? b + o : nullptr);
    }
    if (g < rows) {
        const float* xs[1] = {x + static_cast<int64_t>(g) * m};
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4)
            nn_dot_block<4, 1>(xs, W + static_cast<int64_t>(o) * m, m, m, y + g * ys + o, 0, b ? b + o : nullptr);
        for (; o < Cout; ++o)
            nn_dot_block<1, 1>(xs, W + static_cast<int64_t>(o) * m, m, m, y + g * ys + o, 0, b ? b + o : nullptr);
    }
}

// v = max(y + s, 0) over n channels, the sum first (+0 for NaN).
static inline void add_relu(float* y, const float* s, int32_t n) {
    const __m256 zero = _mm256_setzero_ps();
    int32_t c = 0;
    for (; c + 8 <= n; c += 8)
        _mm256_storeu_ps(y + c, _mm256_max_ps(_mm256_add_ps(_mm256_loadu_ps(y + c), _mm256_loadu_ps(s + c)), zero));
    if (c < n) {
        const __m256i k = nn_mask(n - c);
        nn_store_lanes(y + c, _mm256_max_ps(_mm256_add_ps(_mm256_maskload_ps(y + c, k), _mm256_maskload_ps(s + c, k)), zero),
                       n - c);
    }
}

static void unet_frame(float* y, const float* const sk[3], const float* const co[3], const nn_unet_args* a) {
    const int32_t F = a->F, C1 = a->C1, C2 = a->C2, Cout = a->Cout;
    const float *W = a->W, *W2 = a->W2, *b = a->b;
    float* scratch = a->scratch;
    const int32_t Fo = 2 * F - 1, m1 = 3 * C1, m2 = 3 * C2;
    for (int32_t g = 0; g < Fo; ++g)
        for (int32_t k = 0; k < 3; ++k) nn_copy(scratch + g * m1 + k * C1, sk[k] + g * C1, C1);
    rows_dot(scratch, m1, Fo, W, Cout, b, y, Cout);
    for (int32_t j = 0; j < F; ++j)
        for (int32_t k = 0; k < 3; ++k) nn_copy(scratch + j * m2 + k * C2, co[k] + j * C2, C2);
    // The coarse sums of two coarse bins at a time into a small stack row
    // block, then added to their output bins.
    constexpr int32_t kChunk = 96;
    float s[2 * kChunk];
    for (int32_t j = 0; j < F; j += 2) {
        const int32_t nb = F - j < 2 ? F - j : 2;
        for (int32_t o0 = 0; o0 < Cout; o0 += kChunk) {
            const int32_t n = Cout - o0 < kChunk ? Cout - o0 : kChunk;
            rows_dot(scratch + static_cast<int64_t>(j) * m2, m2, nb, W2 + static_cast<int64_t>(o0) * m2, n, nullptr,
                     s, kChunk);
            for (int32_t i = 0; i < nb; ++i) {
                const int32_t g = 2 * (j + i);
                add_relu(y + g * Cout + o0, s + i * kChunk, n);
                if (g + 1 < Fo) add_relu(y + (g + 1) * Cout + o0, s + i * kChunk, n);
            }
        }
    }
}


// Broadcast form of one output frame (outputs in the lanes, taps read in
// place): a->W and a->W2 are the transposed weights, a->scratch a row block
// for the coarse sums. y = b + skip terms (one chain per output), then
// ReLU(y + coarse sum) as above.
// With a->o0 and a->ys: outputs o0 .. o0 + Cout - 1 of rows ys floats apart
// (the plain twin's chunks; each output keeps its chain, so the same bits).
static void bcast_unet_frame(float* y, const float* const sk[3], const float* const co[3], const nn_unet_args* a) {
    const int32_t F = a->F, C1 = a->C1, C2 = a->C2, Cout = a->Cout, Fo = 2 * F - 1, ld = nn_bcast_ld(Cout);
    const int64_t ys = a->ys > 0 ? a->ys : Cout;
    y += a->o0;
    float* s = a->scratch;
    const auto plain = [](__m256 v) { return v; };
    nn_bcast_rows_stride(
        y, ys, Fo, 3, C1, [&](int32_t k, int32_t g) { return sk[k] + static_cast<int64_t>(g) * C1; }, 0, Fo, C1, a->W,
        a->b, Cout, plain);
    nn_bcast_rows_stride(
        s, ld, F, 3, C2, [&](int32_t k, int32_t j) { return co[k] + static_cast<int64_t>(j) * C2; }, 0, F, C2, a->W2,
        nn_zero_row, Cout, plain);
    for (int32_t j = 0; j < F; ++j) {
        add_relu(y + 2 * j * ys, s + static_cast<int64_t>(j) * ld, Cout);
        if (2 * j + 1 < Fo) add_relu(y + (2 * j + 1) * ys, s + static_cast<int64_t>(j) * ld, Cout);
    }
}

// ReLU(v + u[dst - y]) (the sum first, as add_relu): the skip sums' store
// with the coarse sums u at y's layout (coarse bin j at output bins 2j and
// 2j + 1). The twelve-output pairs start at even bins, so both bins of a
// pair read coarse bin j's one row at u + (y0 - y), which is all they need
// of u.
struct AddRelu {
    static constexpr bool kAt = true;
    const float* u;
    const float* y;
    __m256 operator()(__m256 v, const float* dst) const {
        return _mm256_max_ps(_mm256_add_ps(v, _mm256_loadu_ps(u + (dst - y))), _mm256_setzero_ps());
    }
    void pair(__m256 a0, __m256 a1, __m256 a2, const float* y0, const float*, __m256* v0, __m256* v1,
              __m256* v2) const {
        const float* r = u + (y0 - y);
        const __m256 zero = _mm256_setzero_ps();
        const __m256 mid = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r + 8)), _mm_loadu_ps(r), 1);
        *v0 = _mm256_max_ps(_mm256_add_ps(a0, _mm256_loadu_ps(r)), zero);
        *v1 = _mm256_max_ps(_mm256_add_ps(a1, mid), zero);
        *v2 = _mm256_max_ps(_mm256_add_ps(a2, _mm256_loadu_ps(r + 4)), zero);
    }
};

// nn_bcast_rows_stride for twelve outputs over an odd F >= 3 of strided
// taps (xat(k, f) = xat(k, 0) + f·xs): the same pairs of three, the last
// block the one or two pairs left with the odd bin.
template <class XAt, class ActFn>
static inline void rows12_odd(float* y, int64_t ys, int32_t F, int32_t Ck, XAt xat, int64_t xs, const float* wt,
                              const float* b, ActFn act) {
    nn_pairs12_odd_blocks(F, [&](int32_t f, auto np, auto odd) {
        nn_taps_stride t;
        t.xs = xs;
        for (int32_t k = 0; k < 3; ++k) t.x[k] = xat(k, f);
        nn_bcast_pairs12<decltype(np)::value, decltype(odd)::value>(
            nn_rows_stride{y + static_cast<int64_t>(f) * ys, ys}, t, nn_taps3{}, Ck, wt, b, ys, act);
    });
}

// Room bcast_unet_frame_fused needs in a->scratch.
static inline int64_t fused_floats(int32_t F, int32_t Cout) { return 2 * static_cast<int64_t>(F) * Cout + 8; }

// bcast_unet_frame with the whole block (o0 = 0, rows Cout floats apart) and
// fused_floats of room: the coarse sums first (coarse bin j at u + 2j·Cout,
// copied to the odd bin's row but for twelve outputs, whose pairs read the
// even row alone), then the skip sums stored through AddRelu. Each output's
// chains and the final add are bcast_unet_frame's, so the same bits,
// without its second pass over y.
static void bcast_unet_frame_fused(float* y, const float* const sk[3], const float* const co[3],
                                   const nn_unet_args* a) {
    const int32_t F = a->F, C1 = a->C1, C2 = a->C2, Cout = a->Cout, Fo = 2 * F - 1;
    float* u = a->scratch;
    const auto plain = [](__m256 v) { return v; };
    const auto coarse = [&](int32_t k, int32_t j) { return co[k] + static_cast<int64_t>(j) * C2; };
    const auto skip = [&](int32_t k, int32_t g) { return sk[k] + static_cast<int64_t>(g) * C1; };
    if (Cout == 12 && (F & 1) && F >= 3) {
        // Fo = 2F - 1 is odd too.
        rows12_odd(u, 24, F, C2, coarse, C2, a->W2, nn_zero_row, plain);
        rows12_odd(y, 12, Fo, C1, skip, C1, a->W, a->b, AddRelu{u, y});
        return;
    }
    nn_bcast_rows_stride(u, 2 * static_cast<int64_t>(Cout), F, nn_taps3{}, C2, coarse, 0, F, C2, a->W2, nn_zero_row,
                         Cout, plain);
    if (Cout != 12)
        for (int32_t j = 0; 2 * j + 1 < Fo; ++j) nn_copy(u + (2 * j + 1) * Cout, u + 2 * j * Cout, Cout);
    nn_bcast_rows_stride(y, Cout, Fo, nn_taps3{}, C1, skip, 0, Fo, C1, a->W, a->b, Cout, AddRelu{u, y});
}

// The split-chain broadcast form of one output frame (the wide shapes,
// prepacked): as bcast_unet_frame, every chain split by tap.
static void split_unet_frame(float* y, const float* const sk[3], const float* const co[3], const nn_unet_args* a) {
    const int32_t F = a->F, C1 = a->C1, C2 = a->C2, Cout = a->Cout, Fo = 2 * F - 1, ld = nn_bcast_ld(Cout);
    float* s = a->scratch;
    const auto plain = [](__m256 v) { return v; };
    nn_bcast_split_rows(
        y, Cout, Fo, 3, C1, [&](int32_t k, int32_t g) { return sk[k] + static_cast<int64_t>(g) * C1; }, a->W, a->b,
        Cout, plain);
    nn_bcast_split_rows(
        s, ld, F, 3, C2, [&](int32_t k, int32_t j) { return co[k] + static_cast<int64_t>(j) * C2; }, a->W2,
        nn_zero_row, Cout, plain);
    for (int32_t j = 0; j < F; ++j) {
        add_relu(y + 2 * j * Cout, s + static_cast<int64_t>(j) * ld, Cout);
        if (2 * j + 1 < Fo) add_relu(y + (2 * j + 1) * Cout, s + static_cast<int64_t>(j) * ld, Cout);
    }
}

// The broadcast form's room on the stack: the coarse rows, and the
// transposed weights where no prepacked block is given
// (nn_unet_up_packed_floats says where the form is taken).
constexpr int32_t kBcastFloats = 6144;
static_assert(nn_zero_row_len == 512, "nn_unet_up_packed_floats assumes this zero row");

// Runs the call in the broadcast form when it pays; false otherwise.
static inline bool bcast_run(const nn_unet_walk& w, float* out, const float* in, const float* in2, int32_t F,
                             int32_t C1, int32_t C2, int32_t steps, const float* b, int32_t Cout, const float* W,
                             const float* W2, const float* packed) {
    const int32_t floats = nn_unet_up_packed_floats(F, C1, C2, Cout, steps);
    if (floats == 0) return false;
    alignas(32) float buf[kBcastFloats];
    if (nn_unet_up_split_bcast(F, C1, C2, Cout, steps)) {
        if (packed == nullptr) return false;
        const nn_unet_args a = {packed, packed + static_cast<int64_t>(3) * C1 * nn_bcast_ld(Cout), b, buf, F, C1, C2,
                                Cout};
        nn_unet_run(w, out, in, in2, steps, split_unet_frame, &a);
        return true;
    }
    const float* wt = packed;
    float* rows = buf;
    if (wt == nullptr && floats + F * nn_bcast_ld(Cout) > kBcastFloats) {
        // A block too large for the stack: eight outputs at a time, each
        // chunk's weights transposed on the stack (the call's every step
        // per chunk; the chains as with the whole block).
        const int64_t m1 = 3 * static_cast<int64_t>(C1), m2 = 3 * static_cast<int64_t>(C2);
        for (int32_t o0 = 0; o0 < Cout; o0 += 8) {
            const int32_t nc = Cout - o0 < 8 ? Cout - o0 : 8;
            nn_bcast_pack(buf, W + o0 * m1, m1, static_cast<int32_t>(m1), nc);
            nn_bcast_pack(buf + m1 * 8, W2 + o0 * m2, m2, static_cast<int32_t>(m2), nc);
            nn_unet_args a = {buf, buf + m1 * 8, b + o0, buf + (m1 + m2) * 8, F, C1, C2, nc};
            a.o0 = o0;
            a.ys = Cout;
            nn_unet_run(w, out, in, in2, steps, bcast_unet_frame, &a);
        }
        return true;
    }
    if (wt == nullptr) {
        nn_bcast_pack(buf, W, 3 * C1, 3 * C1, Cout);
        nn_bcast_pack(buf + 3 * C1 * nn_bcast_ld(Cout), W2, 3 * C2, 3 * C2, Cout);
        wt = buf;
        rows = buf + floats;
    }
    const nn_unet_args a = {wt, wt + static_cast<int64_t>(3) * C1 * nn_bcast_ld(Cout), b, rows, F, C1, C2, Cout};
    const bool fused = (buf + kBcastFloats) - rows >= fused_floats(F, Cout);
    nn_unet_run(w, out, in, in2, steps, fused ? bcast_unet_frame_fused : bcast_unet_frame, &a);
    return true;
}

}  // namespace

void nn_unet_up_f_avx2_packed(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                              int32_t C2, int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off,
                              const float* W, const float* W2, const float* b, int32_t D, int32_t Cout,
                              float* scratch, const float* wt) {
    const nn_unet_walk w = nn_unet_f_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, D, Cout);
    if (bcast_run(w, out, in, in2, F, C1, C2, steps, b, Cout, W, W2, wt)) return;
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}

void nn_unet_up_tf_avx2_packed(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                               int32_t C2, int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off,
                               int32_t in2_off, const float* W, const float* W2, const float* b, int32_t D,
                               int32_t Cout, float* scratch, const float* wt) {
    const nn_unet_walk w = nn_unet_tf_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, in2_off, D, Cout);
    if (bcast_run(w, out, in, in2, F, C1, C2, steps, b, Cout, W, W2, wt)) return;
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}

void nn_unet_up_f_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                       int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, const float* W,
                       const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    nn_unet_up_f_avx2_packed(out, in, in2, T, F, C1, C2, steps, reserved, out_off, in_off, W, W2, b, D, Cout, scratch,
                             nullptr);
}

void nn_unet_up_tf_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                        int32_t steps, int32_t reserved, int32_t out_off, int32_t in_off, int32_t in2_off,
                        const float* W, const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    nn_unet_up_tf_avx2_packed(out, in, in2, T, F, C1, C2, steps, reserved, out_off, in_off, in2_off, W, W2, b, D,
                              Cout, scratch, nullptr);
}
