/*
 * Turns the nominal frame numbers of a 1-D or 3-tap time convolution into ring slots through
 * nn_walk_begin, then advances those slots and derives tap pointers with a compare and a
 * subtraction instead of a modulo.
 */
#include "speechsdk/kernels/nn_walk_b1.h"

#include <cassert>

nn_walk nn_conv1d_walk(float* out, int32_t n_out, const float* in, int32_t n_in, int32_t T, int32_t K, int32_t S,
                       int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t span = T - (K - 1) * D - 1;
    // With T = 10, K = 3, D = 1 and S = 2, span is 7 and N_out is (7 >> 1) + 1 = 4.
    const int32_t N_out = (S == 1 ? span : S == 2 && span >= 0 ? span >> 1 : span / S) + 1;
    assert(T - in_off <= steps || (N_out - steps) * S >= in_off);
    return nn_walk_begin(out, N_out - out_off, n_out, in, T - in_off, n_in, in_off, (N_out - steps) * S, steps);
}

void nn_conv1d_next(nn_walk* w, int32_t S) {
    if (++w->po >= w->L_out) w->po = 0;
    w->pi += S;
    // A single subtraction brings pi back into range only while S <= L_in.
    if (w->pi >= w->L_in) w->pi -= w->L_in;
}

nn_walk nn_tconv3_walk(float* out, const float* in, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
                       int32_t extra, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t N_out = T - 2 * D;
    assert(T - in_off <= steps || T - in_off >= steps + 2 * D);
    return nn_walk_begin(out, N_out - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, N_out - steps,
                         steps);
}

void nn_tap_frames3(const float* x[3], const float* in, const nn_walk& w, int64_t n_in, int32_t D) {
    int32_t r = w.pi;
    for (int32_t k = 0; k < 3; ++k) {
        x[k] = in + r * n_in;
        r += D;
        if (r >= w.L_in) r -= w.L_in;
    }
}
