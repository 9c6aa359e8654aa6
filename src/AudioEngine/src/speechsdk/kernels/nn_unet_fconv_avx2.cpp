// AVX2+FMA twins of the 3-tap frequency convolutions: every output is one
// 8-lane fused dot product of its window run and weight row (lane 0 starts
// at the bias), bins in pairs sharing each weight load, output channels in
// blocks of three (ReLU) or four (tanh) sharing each window load.
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_unet_fconv.h"

namespace {

template <int NB, int NX>
static inline void fconv3_blocks(const float* const* xs, const float* w, int64_t ws, int32_t m, float* y, int64_t ys,
                                 const float* b, int32_t Cout) {
    int32_t o = 0;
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

template <bool kTanh>
static inline void fconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    int32_t po = nn_ring_write_pos(out, L_out, F * row, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * Cin, in_off, T - steps, steps);
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * n_out;
        const float* x = in + pi * n_in;
        fconv3_frame<kTanh ? 4 : 3>(y, row, x, W, F, Cin, Cout, b);
        if (kTanh) {
            int64_t i = 0;
            for (; i + 8 <= n_out; i += 8) _mm256_storeu_ps(y + i, nn_tanh8(_mm256_loadu_ps(y + i)));
            if (i < n_out) {
                const __m256i k = nn_mask(static_cast<int32_t>(n_out - i));
                _mm256_maskstore_ps(y + i, k, nn_tanh8(_mm256_maskload_ps(y + i, k)));
            }
        } else {
            // max with zero, the sum first: +0 for NaN and -0.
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
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}

}  // namespace

void nn_fconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv3<false>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}

void nn_fconv3_tanh_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv3<true>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}
