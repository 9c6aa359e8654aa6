// AVX2+FMA twins of the U-Net decoder blocks: im2col rows in `scratch`,
// output channels in groups of four by bins in pairs (eight 8-lane
// accumulators: every weight vector serves two bins, every row vector four
// channels; faster than groups of three at every decoder call), each output
// in the 8-lane fused order.
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_unet_up.h"
#include "speechsdk/kernels/nn_unet_walk.h"

namespace {

// Channels of `rows` bins: bins in pairs, channel groups of four, then
// single channels; y gets bias + dot (bias may be null: the plain sum).
static inline void rows_dot(const float* x, int32_t m, int32_t rows, const float* W, int32_t Cout, const float* b,
                            float* y, int64_t ys) {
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
        _mm256_maskstore_ps(
            y + c, k, _mm256_max_ps(_mm256_add_ps(_mm256_maskload_ps(y + c, k), _mm256_maskload_ps(s + c, k)), zero));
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


}  // namespace

void nn_unet_up_f_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                       int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off, const float* W,
                       const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    const nn_unet_walk w = nn_unet_f_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, D, Cout);
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}

void nn_unet_up_tf_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                        int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off, int32_t in2_off,
                        const float* W, const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    const nn_unet_walk w = nn_unet_tf_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, in2_off, D, Cout);
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}
