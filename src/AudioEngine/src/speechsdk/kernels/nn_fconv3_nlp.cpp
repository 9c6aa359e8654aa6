// Portable 3-tap frequency convolutions: the window of an output bin is one
// contiguous run of input bins (two at the edges) that meets the weight row
// element for element; four output channels share each run.
#include <cassert>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_walk.h"

// nn_fconv_scalar_bias does not index this table itself; its bias arrives as the argument b0.
const float nn_fconv_scalar_bias_values[4] = {0.000255544612f, 0.105742604f, -0.240006894f, -0.0195341408f};

namespace {

// bias: per channel (b) or one value for all (b == nullptr: b0); slope 1 is
// the linear case.
void Fconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t S, int32_t Cout,
            const float* b, float b0, int32_t steps, int32_t out_off, int32_t in_off, float slope) {
    // S is the divisor of the next line and the distance between window centres, so zero has no
    // meaning here.
    assert(S >= 1);
    // Rounds down: F = 5, S = 2 gives two output bins centred on input bins 0 and 2, and bin 4
    // enters no window.
    const int32_t F_out = F / S;
    const int64_t n_out = static_cast<int64_t>(F_out) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    nn_walk w = nn_walk_begin(out, T - out_off, F_out * Cout, in, T - in_off, F * Cin, in_off, T - steps, steps);
    if (steps < 1 || F_out < 1 || Cout < 1) return;
    const int32_t m = 3 * Cin;
    for (int32_t s = 0; s < steps; ++s) {
        const float* x = in + w.pi * n_in;
        float* y = out + w.po * n_out;
        for (int32_t g = 0; g < F_out; ++g) {
            // Bins outside 0..F - 1 count as zero by being left out of the run. With F = 5, S = 1,
            // bin 0 reads bins 0..1 and bin 4 reads 3..4; F = 1 leaves the centre alone.
            const int32_t c = S * g, lo = c > 0 ? c - 1 : 0, hi = c + 1 < F ? c + 1 : F - 1;
            float* yr = y + static_cast<int64_t>(g) * Cout;
            // The weight start moves with lo: at c = 0 it skips the first tap's Cin weights, so
            // the centre tap still meets bin 0. The row stride stays 3 · Cin even when the run is
            // shorter.
            nn_dot_rows(yr, x + static_cast<int64_t>(lo) * Cin, W + (lo - c + 1) * Cin, m, (hi - lo + 1) * Cin, Cout);
            for (int32_t o = 0; o < Cout; ++o) {
                const float v = yr[o] + (b ? b[o] : b0);
                // NaN and -0 fail the comparison and pass through unscaled.
                yr[o] = v < 0.0f ? v * slope : v;
            }
        }
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_fconv3_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off, float slope) {
    Fconv3(out, in, W, T, F, Cin, 1, Cout, b, 0.0f, steps, out_off, in_off, slope);
}
void nn_fconv3_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Fconv3(out, in, W, T, F, Cin, 1, Cout, b, 0.0f, steps, out_off, in_off, 1.0f);
}
// Output frames hold (F / S) · Cout floats, so the output ring must be laid out for the reduced
// bin count.
void nn_fconv3_strided_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                             int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                             float slope) {
    Fconv3(out, in, W, T, F, Cin, S, Cout, b, 0.0f, steps, out_off, in_off, slope);
}
void nn_fconv_scalar_bias(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                          int32_t steps, int32_t out_off, int32_t in_off, float b0) {
    // The null b is what selects b0 for every channel.
    Fconv3(out, in, W, T, F, Cin, 1, Cout, nullptr, b0, steps, out_off, in_off, 1.0f);
}
