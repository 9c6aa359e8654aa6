// Portable 3-tap frequency convolutions.
#include <cmath>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_sweep3_inl.h"
#include "speechsdk/kernels/nn_unet_fconv.h"

namespace {

// One frame by windows: bin f's in-range neighbours are one contiguous run
// against the matching taps of every weight row.
void fconv3_frame(float* y, int32_t row, const float* x, const float* W, int32_t F, int32_t Cin, int32_t Cout,
                  const float* b, bool relu) {
    const int64_t m3 = 3 * static_cast<int64_t>(Cin);
    for (int32_t f = 0; f < F; ++f) {
        const int32_t lo = f > 0 ? f - 1 : 0, hi = f + 1 < F ? f + 1 : F - 1;
        float* yr = y + static_cast<int64_t>(f) * row;
        nn_dot_rows(yr, x + static_cast<int64_t>(lo) * Cin, W + (lo - f + 1) * Cin, m3, (hi - lo + 1) * Cin, Cout);
        for (int32_t o = 0; o < Cout; ++o) {
            const float v = yr[o] + b[o];
            yr[o] = !relu || v > 0.0f ? v : 0.0f;
        }
    }
}

template <bool kTanh>
void fconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
            const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    int32_t po = nn_ring_write_pos(out, L_out, F * row, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * Cin, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * n_out;
        const float* x = in + pi * n_in;
        if (kTanh) {
            fconv3_frame(y, row, x, W, F, Cin, Cout, b, false);
            for (int64_t i = 0; i < n_out; ++i) y[i] = tanhf(y[i]);
        } else if (Cin == 4) {
            nn_sweep3_group<4>(y, row, x, Cin, W, b, F, Cout);
        } else if (Cin == 32) {
            nn_sweep3_group<32>(y, row, x, Cin, W, b, F, Cout);
        } else if (Cin == 48) {
            nn_sweep3_group<48>(y, row, x, Cin, W, b, F, Cout);
        } else {
            fconv3_frame(y, row, x, W, F, Cin, Cout, b, true);
        }
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}

}  // namespace

nn_fconv3_path nn_fconv3_relu_path(int32_t Cin) {
    return Cin == 4 || Cin == 32 || Cin == 48 ? nn_fconv3_path::sweep : nn_fconv3_path::general;
}

void nn_fconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv3<false>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}

void nn_fconv3_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv3<true>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}
