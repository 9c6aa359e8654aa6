// Portable pooling, ring read-out, pointwise output and mask smoothing.
#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_frames.h"
#include "speechsdk/kernels/nn_pool.h"
#include "speechsdk/kernels/nn_portable_inl.h"

namespace {

// The vector max's rule (a > b ? a : b), so both forms agree bit for bit.
inline float Max2(float a, float b) { return a > b ? a : b; }

// One output frame from one (b == nullptr) or two input frames: odd F keeps
// row 0 apart and pools (2j - 1, 2j), even F pools (2j, 2j + 1).
void pool_frame(float* y, const float* a, const float* b, int32_t F, int32_t C, int32_t xs) {
    const int32_t Fo = (F + 1) / 2, first = F & 1;
    if (first) {
        for (int32_t c = 0; c < C; ++c) y[c] = b ? Max2(a[c], b[c]) : a[c];
    }
    for (int32_t j = first; j < Fo; ++j) {
        const int32_t r = first ? 2 * j - 1 : 2 * j;
        const float* a0 = a + static_cast<int64_t>(r) * xs;
        const float* a1 = a0 + xs;
        float* yr = y + static_cast<int64_t>(j) * C;
        if (b) {
            const float* b0 = b + static_cast<int64_t>(r) * xs;
            const float* b1 = b0 + xs;
            for (int32_t c = 0; c < C; ++c) yr[c] = Max2(Max2(a0[c], a1[c]), Max2(b0[c], b1[c]));
        } else {
            for (int32_t c = 0; c < C; ++c) yr[c] = Max2(a0[c], a1[c]);
        }
    }
}

void pw_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t Cin = a->Cin, Cout = a->Cout;
    for (int32_t f = 0; f < a->F; ++f) {
        float* yr = y + static_cast<int64_t>(f) * Cout;
        nn_dot_rows(yr, x + static_cast<int64_t>(f) * Cin, a->W, Cin, Cin, Cout);
        // The bias is the sum's starting value: b + (sum), one rounding.
        for (int32_t o = 0; o < Cout; ++o) yr[o] = a->b[o] + yr[o];
    }
}

// A plain loop: rows are a few floats (C = 2 in every network).
void copy_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    for (int32_t f = 0; f < a->F; ++f)
        for (int32_t c = 0; c < a->Cin; ++c)
            y[static_cast<int64_t>(f) * a->row * a->Cin + c] = x[static_cast<int64_t>(f) * a->Cin + c];
}

// The frame function of both pooling kernels (a->G input frames).
void pool_fn(float* y, const float* x, const float* x2, const nn_frame_args* a) {
    pool_frame(y, x, a->G == 2 ? x2 : nullptr, a->F, a->Cout, a->row);
}

}  // namespace

void nn_maxpool_f2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                   int32_t in_off, int32_t extra) {
    nn_maxpool_run(out, in, T, F, C, steps, out_off, in_off, extra, false, pool_fn);
}

void nn_maxpool_tf2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t extra) {
    assert(T - in_off <= steps || T - in_off >= 2 * steps);
    nn_maxpool_run(out, in, T, F, C, steps, out_off, in_off, extra, true, pool_fn);
}

void nn_pwconv_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout, nullptr};
    nn_run_frames(out, T - out_off, F * Cout, in, T - in_off, F * Cin, in_off, T - steps, steps, 1, pw_frame, &a);
}

void nn_ring_read(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps) {
    nn_ring_read_run(out, in, T, F, C, steps, copy_frame);
}

void nn_conv2d_flat(float* out, const float* in, const float* W, int32_t rows, int32_t cols, int32_t N, int32_t KH,
                    int32_t KW) {
    assert(cols == 1 && KH == 4 && KW == 1);  // the one shape the networks use
    (void)cols;
    (void)KH;
    (void)KW;
    for (int32_t r = 0; r + 4 <= rows; ++r) {
        const float* x = in + static_cast<int64_t>(r) * N;
        float* y = out + static_cast<int64_t>(r) * N;
        for (int32_t n = 0; n < N; ++n) {
            const float* w = W + 4 * static_cast<int64_t>(n);
            y[n] = ((w[0] * x[n] + w[1] * x[N + n]) + w[2] * x[2 * N + n]) + w[3] * x[3 * N + n];
        }
    }
}
