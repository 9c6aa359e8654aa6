// Portable 3-tap frequency convolutions.
#include <cmath>

#include "speechsdk/kernels/nn_frames.h"
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_sweep3_inl.h"
#include "speechsdk/kernels/nn_unet_fconv.h"
#include "speechsdk/kernels/nn_lanes.h"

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

void relu_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    switch (a->Cin) {
        case 4: nn_sweep3_group<4>(y, a->row, x, 4, a->W, a->b, a->F, a->Cout); break;
        case 32: nn_sweep3_group<32>(y, a->row, x, 32, a->W, a->b, a->F, a->Cout); break;
        case 48: nn_sweep3_group<48>(y, a->row, x, 48, a->W, a->b, a->F, a->Cout); break;
        default: fconv3_frame(y, a->row, x, a->W, a->F, a->Cin, a->Cout, a->b, true); break;
    }
}

void tanh_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    fconv3_frame(y, a->row, x, a->W, a->F, a->Cin, a->Cout, a->b, false);
    const int64_t n = static_cast<int64_t>(a->F) * a->row;
    for (int64_t i = 0; i < n; ++i) y[i] = tanhf(y[i]);
}

}  // namespace

nn_fconv3_path nn_fconv3_relu_path(int32_t Cin) {
    return Cin == 4 || Cin == 32 || Cin == 48 ? nn_fconv3_path::sweep : nn_fconv3_path::general;
}

void nn_fconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout + extra, nullptr};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                  relu_frame, &a);
}

void nn_fconv3_tanh(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    const nn_frame_args a = {W, b, nullptr, F, Cin, Cout, 1, Cout + extra, nullptr};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                  tanh_frame, &a);
}

// Where the broadcast form pays: its block fits the twins' stack room (4096
// floats), the outputs fill at least half a vector (four or more: at four
// the idle lanes still cost less than a lane sum per output), the inputs fit the zero row of the edge windows (512
// floats) and the call's bins (F·steps) repay a per-call transpose.
// The narrow bands (nn_narrow_band_bcast) take it prepacked (the plain twins
// transpose eight outputs at a time per frame).
int32_t nn_fconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    if (Cin < 1 || Cin > 512 || Cout < 4 || F < 1 || steps < 1) return 0;
    const int64_t floats = 3 * static_cast<int64_t>(Cin) * nn_packed_ld(Cout);
    const bool stacked = floats <= 4096 && static_cast<int64_t>(F) * steps >= 16;
    return stacked || nn_narrow_band_bcast(F, Cin, Cout) ? static_cast<int32_t>(floats) : 0;
}

void nn_fconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout) {
    nn_bcast_prepack(wt, W, 3 * Cin, 3 * Cin, Cout);
}

// Where the broadcast form runs with many bins (four vectors or more: at 21
// bins the idle lanes and transposes cost more than the broadcasts), at
// most two chunks of outputs, the block within the first-level cache and
// the planes within the stack room. With fewer than four inputs the
// transposes pay only where the broadcast form leaves half its lanes idle
// (four outputs or fewer).
int32_t nn_fconv3_lanes_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    if (nn_fconv3_packed_floats(F, Cin, Cout, steps) == 0 || F < 32 || Cout > 2 * kNnLanesChunk) return 0;
    if (Cin < 4 && Cout > 4) return 0;
    const int64_t floats = nn_lanes_floats(3 * Cin, Cout);
    if (floats > kNnLanesMaxFloats || static_cast<int64_t>(Cin) * (nn_lanes_span(F) + 2) > kNnLanesPlaneFloats) return 0;
    return static_cast<int32_t>(floats);
}

void nn_fconv3_lanes_pack(float* wb, const float* W, int32_t Cin, int32_t Cout) { nn_lanes_pack(wb, W, 3 * Cin, Cout); }
