// Portable filterbank and frequency convolutions.
#include <cmath>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_lanes.h"
#include "speechsdk/kernels/nn_walk.h"
#include "speechsdk/kernels/nn_portable_inl.h"

namespace {

// One frame: the window of bin f is the contiguous run of bins
// max(0, f - 2) .. min(F - 1, f + 2) against the matching taps.
template <bool kTanh>
void fconv5(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
            const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    nn_walk w = nn_walk_begin(out, L_out, F * row, in, L_in, F * Cin, in_off, T - steps, steps);
    const int64_t m5 = 5 * static_cast<int64_t>(Cin);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * n_out;
        const float* x = in + w.pi * n_in;
        for (int32_t f = 0; f < F; ++f) {
            const int32_t lo = f - 2 < 0 ? 0 : f - 2, hi = f + 2 > F - 1 ? F - 1 : f + 2;
            const int32_t m = (hi - lo + 1) * Cin;
            float* yr = y + static_cast<int64_t>(f) * row;
            nn_dot_rows(yr, x + static_cast<int64_t>(lo) * Cin, W + (lo - f + 2) * Cin, m5, m, Cout);
            for (int32_t o = 0; o < Cout; ++o) {
                const float v = yr[o] + b[o];
                yr[o] = kTanh ? v : (v > 0.0f ? v : 0.0f);
            }
        }
        if (kTanh)
            for (int64_t i = 0; i < n_out; ++i) y[i] = tanhf(y[i]);
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_signal_conv(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t S, int32_t Cout,
                    int32_t steps, int32_t out_off) {
    const int32_t L_out = (T - K) / S + 1 - out_off;
    int32_t p = nn_ring_write_pos(out, L_out, Cout, steps);
    for (int32_t s = 0; s < steps; ++s) {
        nn_dot_rows(out + static_cast<int64_t>(p) * Cout, in + static_cast<int64_t>(s) * S, W, K, K, Cout);
        if (++p >= L_out) p = 0;
    }
}

void nn_fconv5_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv5<false>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}

void nn_fconv5_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    fconv5<true>(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}

// Where the broadcast form pays (measured at the 1300-size's shapes): six
// outputs or more, inputs that fit the zero row of the edge taps (512
// floats); under 16 outputs only with short windows (Cin under 24), where
// the dot form's lane sums cost more than the idle lanes.
int32_t nn_fconv5_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    if (steps >= 1 && nn_fconv5_lanes(F, Cin, Cout) != 0)
        return static_cast<int32_t>(nn_lanes_floats(5 * Cin, Cout));
    if (Cin < 1 || Cin > 512 || Cout < 6 || (Cout < 16 && Cin >= 24) || F < 1 || steps < 1) return 0;
    return static_cast<int32_t>(5 * static_cast<int64_t>(Cin) * nn_packed_ld(Cout));
}

// Six to eight outputs over 32 bins or more, all taps in one broadcast chain
// (38 inputs or fewer), block and planes within the form's room: the
// broadcast form leaves a quarter of its lanes idle there and takes one
// broadcast per multiply-add. Twelve outputs too where the broadcast form
// takes them tap by tap (Cin 7 to 23): its bin pairs spend a blend and two
// broadcasts per three multiply-adds (0.83 of its time at 81 bins, Cin 12);
// short windows (one run of 5·Cin terms) stay in the pairs, which beat the
// planes' transposes there (1.29 at 161 bins, Cin 2). Their block holds one
// float per term and output (up to 1,380 floats), so it stays in the
// first-level cache.
int32_t nn_fconv5_lanes(int32_t F, int32_t Cin, int32_t Cout) {
    const bool twelve = Cout == 12 && 5 * Cin > 30 && Cin < 24;
    if (((Cout < 6 || Cout > 8) && !twelve) || F < 32 || Cin < 1 || Cin > 38) return 0;
    if (!twelve && nn_lanes_floats(5 * Cin, Cout) > kNnLanesMaxFloats) return 0;
    return static_cast<int64_t>(Cin) * (nn_lanes_span(F) + 4) <= kNnLanesPlaneFloats ? 1 : 0;
}

void nn_fconv5_pack(float* wt, const float* W, int32_t F, int32_t Cin, int32_t Cout) {
    if (nn_fconv5_lanes(F, Cin, Cout) != 0) {
        nn_lanes_pack(wt, W, 5 * Cin, Cout);
        return;
    }
    nn_split_prepack(wt, W, 5 * Cin, 5 * Cin, Cout, F);
}
