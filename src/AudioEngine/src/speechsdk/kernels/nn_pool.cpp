// Portable pooling, ring read-out, pointwise output and mask smoothing.
#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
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

}  // namespace

void nn_maxpool_f2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                   int32_t in_off, int32_t extra) {
    const int32_t L_out = T - out_off, L_in = T - in_off, Fo = (F + 1) / 2, xs = C + extra;
    int32_t po = nn_ring_write_pos(out, L_out, Fo * C, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * xs, in_off, T - steps, steps);
    if (F <= 0 || C <= 0) return;
    for (int32_t s = 0; s < steps; ++s) {
        pool_frame(out + static_cast<int64_t>(po) * Fo * C, in + static_cast<int64_t>(pi) * F * xs, nullptr, F, C, xs);
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}

void nn_maxpool_tf2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t extra) {
    const int32_t L_out = T / 2 - out_off, L_in = T - in_off, Fo = (F + 1) / 2, xs = C + extra;
    assert(L_in <= steps || L_in >= 2 * steps);
    int32_t po = nn_ring_write_pos(out, L_out, Fo * C, steps);
    // The newest 2·steps frames (read position compared with steps).
    int32_t pi = nn_ring_read_pos(in, L_in, F * xs, in_off, T - 2 * steps, steps);
    if (F <= 0 || C <= 0) return;
    const int64_t n_in = static_cast<int64_t>(F) * xs;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t p1 = pi + 1 >= L_in ? 0 : pi + 1;
        pool_frame(out + static_cast<int64_t>(po) * Fo * C, in + pi * n_in, in + p1 * n_in, F, C, xs);
        pi = p1 + 1 >= L_in ? 0 : p1 + 1;
        if (++po >= L_out) po = 0;
    }
}

void nn_pwconv_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    int32_t po = nn_ring_write_pos(out, L_out, F * Cout, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * Cin, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(po) * F * Cout;
        const float* x = in + static_cast<int64_t>(pi) * F * Cin;
        for (int32_t f = 0; f < F; ++f) {
            float* yr = y + static_cast<int64_t>(f) * Cout;
            nn_dot_rows(yr, x + static_cast<int64_t>(f) * Cin, W, Cin, Cin, Cout);
            // The bias is the sum's starting value: b + (sum), one rounding.
            for (int32_t o = 0; o < Cout; ++o) yr[o] = b[o] + yr[o];
        }
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}

void nn_ring_read(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps) {
    if (T <= 0 || F <= 0 || C <= 0) return;
    const int32_t n = F * C;
    int32_t p = T > steps ? nn_ring_counter(in, T, n) % T : 0;
    for (int32_t t = 0; t < T; ++t) {
        const float* x = in + static_cast<int64_t>(p) * n;
        // A plain loop: rows are a few floats (C = 2 in every network).
        for (int32_t f = 0; f < F; ++f) {
            float* y = out + (static_cast<int64_t>(f) * T + t) * C;
            const float* xr = x + static_cast<int64_t>(f) * C;
            for (int32_t c = 0; c < C; ++c) y[c] = xr[c];
        }
        if (++p >= T) p = 0;
    }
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
