// AVX2+FMA twins of the residual-echo network's frequency convolutions.
// Every output is one 8-lane fused dot product of its window run with its
// weight row (bias in lane 0, the run's last len mod 8 floats masked, the
// fixed lane sum); two inner bins share every weight load and a block of
// output channels (4, or 3 for the scalar-bias member) every window load.
#include <type_traits>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

template <int NB>
static inline void Frame(float* y, const float* x, const float* W, int32_t F, int32_t Cin, int32_t S, int32_t F_out,
                         int32_t Cout, const float* b, float b0, float slope) {
    const int32_t m = 3 * Cin;
    float bb[NB];
    for (int o = 0; o < NB; ++o) bb[o] = b0;
    auto act = [&](float* yr, int32_t n) {
        // In place on the raw sums just written; a slope of 1 leaves them unchanged, which is how
        // the linear callers switch the activation off.
        for (int32_t o = 0; o < n; ++o) yr[o] = yr[o] < 0.0f ? yr[o] * slope : yr[o];
    };
    // One block of NO channels from channel o over every bin.
    auto block = [&](auto tag, int32_t o) {
        constexpr int NO = decltype(tag)::value;
        const float* w = W + static_cast<int64_t>(o) * m;
        const float* bias = b ? b + o : bb;
        int32_t g = 0;
        while (g < F_out) {
            const int32_t c = S * g;
            const bool inner = c >= 1 && c + 1 < F;
            // Both bins need all three taps in range, since the pair shares one weight row start
            // and one length m. With F = 5 and S = 1, bin 0 runs alone, bins 1 and 2 pair, then 3
            // and 4 run alone because bin 4 would read input bin 5.
            const bool pair = inner && g + 1 < F_out && S * (g + 1) + 1 < F;
            float* yr = y + static_cast<int64_t>(g) * Cout + o;
            if (pair) {
                const float* xs[2] = {x + static_cast<int64_t>(c - 1) * Cin, x + static_cast<int64_t>(c + S - 1) * Cin};
                nn_dot_block<NO, 2>(xs, w, m, m, yr, static_cast<int64_t>(Cout), bias);
                act(yr, NO);
                act(yr + Cout, NO);
                g += 2;
                continue;
            }
            // Clips the window to the input instead of padding it. A last inner bin left without a
            // partner also lands here and keeps its full window.
            const int32_t lo = c > 0 ? c - 1 : 0, hi = c + 1 < F ? c + 1 : F - 1;
            const float* xs[1] = {x + static_cast<int64_t>(lo) * Cin};
            // The weight start skips the taps clipped on the left: at c = 0, lo = 0 moves it by
            // Cin and the run is 2·Cin long, or Cin when F = 1. The row stride stays m however
            // short the run is.
            nn_dot_block<NO, 1>(xs, w + (lo - c + 1) * Cin, m, (hi - lo + 1) * Cin, yr, 0, bias);
            act(yr, NO);
            ++g;
        }
    };
    int32_t o = 0;
    // Cout = 10 with NB = 4 gives blocks at channels 0 and 4, then channels 8 and 9 singly.
    for (; o + NB <= Cout; o += NB) block(std::integral_constant<int, NB>{}, o);
    for (; o < Cout; ++o) block(std::integral_constant<int, 1>{}, o);
}

template <int NB>
static inline void Fconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t S,
                          int32_t Cout, const float* b, float b0, int32_t steps, int32_t out_off, int32_t in_off,
                          float slope) {
    // Integer division drops a partial last step: F = 9 with S = 2 gives 4 output bins.
    const int32_t F_out = F / S;
    const int64_t n_out = static_cast<int64_t>(F_out) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    // Must come before the early return, so that a call that writes no frame still updates the
    // output ring's counter.
    nn_walk w = nn_walk_begin(out, T - out_off, F_out * Cout, in, T - in_off, F * Cin, in_off, T - steps, steps);
    if (steps < 1 || F_out < 1 || Cout < 1) return;
    for (int32_t s = 0; s < steps; ++s) {
        Frame<NB>(out + w.po * n_out, in + w.pi * n_in, W, F, Cin, S, F_out, Cout, b, b0, slope);
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_fconv3_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, float slope) {
    Fconv3<4>(out, in, W, T, F, Cin, 1, Cout, b, 0.0f, steps, out_off, in_off, slope);
}
void nn_fconv3_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                           int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    // Slope 1 makes the activation the identity; b0 is unused because b is given.
    Fconv3<4>(out, in, W, T, F, Cin, 1, Cout, b, 0.0f, steps, out_off, in_off, 1.0f);
}
void nn_fconv3_strided_leaky_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                  int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                  int32_t in_off, float slope) {
    Fconv3<4>(out, in, W, T, F, Cin, S, Cout, b, 0.0f, steps, out_off, in_off, slope);
}
void nn_fconv_scalar_bias_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float b0) {
    // A null b selects the b0 copies as bias for every channel, and slope 1 keeps the result
    // linear.
    Fconv3<3>(out, in, W, T, F, Cin, 1, Cout, nullptr, b0, steps, out_off, in_off, 1.0f);
}
