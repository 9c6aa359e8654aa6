// Portable grouped 3-tap frequency convolution.
#include <cstring>

#include "speechsdk/kernels/nn_frames.h"
#include "speechsdk/kernels/nn_gfconv.h"
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_sweep3_inl.h"

int32_t nn_gfconv3_narrow_index(int32_t Gi) {
    switch (Gi) {
        case 3: return 0;
        case 4: return 1;
        case 8: return 2;
        case 12: return 3;
        case 24: return 4;
        default: return -1;
    }
}

nn_gfconv3_path nn_gfconv3_relu_path(int32_t Gi) {
    return nn_gfconv3_narrow_index(Gi) >= 0 ? nn_gfconv3_path::narrow : nn_gfconv3_path::general;
}

// The twin's broadcast form: groups of at least eight inputs and four
// outputs (narrower groups keep the lane-sum sweep, which their short runs
// of broadcasts do not beat; the one-vector form takes the small shapes
// where all groups fit eight lanes), chains of at most 192 terms (within
// the twin tolerance, as the dense forms), blocks within the twin's stack
// room and at least eight bins a call.
int32_t nn_gfconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t G, int32_t steps) {
    if (G < 1 || Cin < G || Cin % G != 0 || Cout % G != 0 || F < 1 || steps < 1) return 0;
    const int32_t Gi = Cin / G, Go = Cout / G;
    if (Go < 4 || Gi < 8 || Gi > 64) return 0;
    if (G >= 2 && G <= 4 && Cout <= 8 && Gi <= 8) return 0;  // the one-vector form
    const int64_t floats = static_cast<int64_t>(G) * 3 * Gi * nn_packed_ld(Go);
    return floats <= 4096 && static_cast<int64_t>(F) * steps >= 8 ? static_cast<int32_t>(floats) : 0;
}

void nn_gfconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout, int32_t G) {
    const int32_t Gi = Cin / G, Go = Cout / G;
    const int64_t blk = static_cast<int64_t>(3) * Gi * nn_packed_ld(Go);
    for (int32_t g = 0; g < G; ++g)
        nn_bcast_prepack(wt + g * blk, W + static_cast<int64_t>(g) * Go * 3 * Gi, 3 * Gi, 3 * Gi, Go);
}

namespace {

// Any group width: each bin's in-range window copied into `scratch`, then
// one dot product per output against its row from the first tap in use.
void general(float* y, const float* x, const nn_frame_args* a, int32_t g) {
    const int32_t F = a->F, Cin = a->Cin, Gi = Cin / a->G, Go = a->Cout / a->G;
    const int64_t m3 = 3 * static_cast<int64_t>(Gi);
    for (int32_t f = 0; f < F; ++f) {
        const int32_t lo = f > 0 ? f - 1 : 0, hi = f + 1 < F ? f + 1 : F - 1;
        for (int32_t i = lo; i <= hi; ++i)
            std::memcpy(a->scratch + (i - lo) * Gi, x + static_cast<int64_t>(i) * Cin + g * Gi,
                        sizeof(float) * static_cast<size_t>(Gi));
        float* yr = y + static_cast<int64_t>(f) * a->row + g * Go;
        nn_dot_rows(yr, a->scratch, a->W + g * Go * m3 + (lo - f + 1) * Gi, m3, (hi - lo + 1) * Gi, Go);
        for (int32_t j = 0; j < Go; ++j) {
            const float v = yr[j] + a->b[g * Go + j];
            yr[j] = v > 0.0f ? v : 0.0f;
        }
    }
}

template <int GI>
void narrow(float* y, const float* x, const nn_frame_args* a, int32_t g) {
    const int32_t Go = a->Cout / a->G;
    nn_sweep3_group<GI>(y + g * Go, a->row, x + g * GI, a->Cin, a->W + static_cast<int64_t>(g) * Go * 3 * GI,
                        a->b + g * Go, a->F, Go);
}

nn_group_fn pick(int32_t Gi) {
    static const nn_group_fn kNarrow[] = {narrow<3>, narrow<4>, narrow<8>, narrow<12>, narrow<24>};
    const int32_t i = nn_gfconv3_narrow_index(Gi);
    return i >= 0 ? kNarrow[i] : general;
}

}  // namespace

void nn_gfconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                     float* scratch) {
    const nn_frame_args a = {W, b, scratch, F, Cin, Cout, G, Cout + extra, pick(Cin / G)};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                  nn_grouped_frame, &a);
}
