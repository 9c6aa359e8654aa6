// Portable grouped 3-tap frequency convolution.
#include <cstring>

#include "speechsdk/kernels/nn_gfconv.h"
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_sweep3_inl.h"

nn_gfconv3_path nn_gfconv3_relu_path(int32_t Gi) {
    return Gi == 3 || Gi == 4 || Gi == 8 || Gi == 12 || Gi == 24 ? nn_gfconv3_path::narrow : nn_gfconv3_path::general;
}

namespace {

// Any group width: each bin's in-range window copied into `scratch`, then
// one dot product per output against its row from the first tap in use.
void gfconv_general(float* y, int32_t row, const float* x, const float* W, int32_t F, int32_t Cin, int32_t Gi,
                    int32_t Go, int32_t g, const float* b, float* scratch) {
    const int64_t m3 = 3 * static_cast<int64_t>(Gi);
    for (int32_t f = 0; f < F; ++f) {
        const int32_t lo = f > 0 ? f - 1 : 0, hi = f + 1 < F ? f + 1 : F - 1;
        for (int32_t i = lo; i <= hi; ++i)
            std::memcpy(scratch + (i - lo) * Gi, x + static_cast<int64_t>(i) * Cin + g * Gi,
                        sizeof(float) * static_cast<size_t>(Gi));
        float* yr = y + static_cast<int64_t>(f) * row + g * Go;
        nn_dot_rows(yr, scratch, W + g * Go * m3 + (lo - f + 1) * Gi, m3, (hi - lo + 1) * Gi, Go);
        for (int32_t j = 0; j < Go; ++j) {
            const float v = yr[j] + b[g * Go + j];
            yr[j] = v > 0.0f ? v : 0.0f;
        }
    }
}

}  // namespace

void nn_gfconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                     float* scratch) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int32_t Gi = Cin / G, Go = Cout / G;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    int32_t po = nn_ring_write_pos(out, L_out, F * row, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * Cin, in_off, T - steps, steps);
    if (F <= 0) return;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * n_out;
        const float* x = in + pi * n_in;
        for (int32_t g = 0; g < G; ++g) {
            float* yg = y + g * Go;
            const float* xg = x + g * Gi;
            const float* wg = W + static_cast<int64_t>(g) * Go * 3 * Gi;
            const float* bg = b + g * Go;
            switch (Gi) {
                case 3: nn_sweep3_group<3>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 4: nn_sweep3_group<4>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 8: nn_sweep3_group<8>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 12: nn_sweep3_group<12>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 24: nn_sweep3_group<24>(yg, row, xg, Cin, wg, bg, F, Go); break;
                default: gfconv_general(y, row, x, W, F, Cin, Gi, Go, g, b, scratch); break;
            }
        }
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}
