// Portable causal time convolutions: plain loops that the compiler runs four
// lanes wide; every dot product keeps four partial sums.
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

// Copies the window of tap slots w[0..K) for every row into dst as [F][K][Cin].
void gather(float* dst, const float* in, const int32_t* w, int32_t K, int32_t F, int32_t Cin) {
    const int64_t n = static_cast<int64_t>(F) * Cin;
    // Rows go outermost so that the K taps of one row end up adjacent, in the [K][Cin] order of a
    // weight row; that lets a single dot product cover the window.
    for (int32_t f = 0; f < F; ++f)
        for (int32_t k = 0; k < K; ++k)
            std::memcpy(dst + (static_cast<int64_t>(f) * K + k) * Cin, in + w[k] * n + f * Cin, sizeof(float) * Cin);
}

// Fixed-tap kernels: each window gathered into scratch as [F][K][Cin], then
// one dot product of K·Cin terms per output value.
template <int32_t K>
void tconv_fixed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                 int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    // Runs ahead of the size checks because it also updates the output counter, which has to
    // happen even when no frame is computed.
    const nn_walk r = nn_tconv_walk(out, in, T, F, Cin, K, D, Cout, steps, out_off, in_off);
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int64_t n_out = static_cast<int64_t>(F) * Cout;
    // The counter has already claimed these frames, so they are cleared rather than left with
    // values from an earlier pass round the ring.
    if (Cin < 1) return nn_zero_frames(out, r.po, r.L_out, n_out, steps);
    const int32_t m = K * Cin;
    int32_t po = r.po, pi = r.pi;
    int32_t w[K];
    for (int32_t s = 0; s < steps; ++s) {
        nn_tap_slots(w, pi, K, D, r.L_in);
        float* y = out + po * n_out;
        // With one row of eight channels, slot w[k] starts at float w[k]·8, so no gather is needed
        // and scratch stays untouched.
        if (K == 7 && Cin == 8 && F == 1 && D == 1 && Cout == 1) {
            // Output layer: the 56 terms straight from the ring.
            float a[4] = {};
            // Eight terms per tap are a multiple of four, so j & 3 puts each product in the same
            // partial sum, in the same order, as nn_dot1 would over the gathered 56 terms.
            for (int32_t k = 0; k < K; ++k)
                for (int32_t j = 0; j < 8; ++j) a[j & 3] += W[k * 8 + j] * in[w[k] * 8 + j];
            y[0] = (a[0] + a[2]) + (a[1] + a[3]);
        } else {
            gather(scratch, in, w, K, F, Cin);
            for (int32_t f = 0; f < F; ++f) nn_dot_rows(y + f * Cout, scratch + static_cast<int64_t>(f) * m, W, m, m, Cout);
        }
        // po and pi wrap separately because the two rings can differ in length.
        if (++po >= r.L_out) po = 0;
        if (++pi >= r.L_in) pi = 0;
    }
}

}  // namespace

// The only fixed-tap entry that can reach the ungathered output-layer branch; the 5- and 3-tap
// ones send every non-empty window through scratch.
void nn_tconv7(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<7>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

void nn_tconv5(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<5>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

void nn_tconv3(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
               int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<3>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

void nn_tconv(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t K, int32_t D,
              int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    const nn_walk r = nn_tconv_walk(out, in, T, F, Cin, K, D, Cout, steps, out_off, in_off);
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int64_t n_out = static_cast<int64_t>(F) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    // K < 1 has to leave here too, as a window without taps has no terms to sum.
    if (Cin < 1 || K < 1) return nn_zero_frames(out, r.po, r.L_out, n_out, steps);
    const int64_t m = static_cast<int64_t>(K) * Cin;
    int32_t po = r.po, pi = r.pi;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * n_out;
        // The last condition rules out a wrap inside the window: with L_in = 8 and K = 3, pi = 5
        // reads slots 5 to 7 directly, while pi = 6 needs slots 6, 7 and 0 and takes the loop
        // below. F and D must be 1 for successive taps to be adjacent in memory.
        if (F == 1 && D == 1 && pi + K <= r.L_in) {
            // The window is one contiguous run of K·Cin floats.
            nn_dot_rows(y, in + pi * n_in, W, m, static_cast<int32_t>(m), Cout);
        } else {
            for (int32_t f = 0; f < F; ++f)
                for (int32_t o = 0; o < Cout; ++o) {
                    float a[4] = {};
                    // Each output walks the same window again, so the slot restarts at pi.
                    int32_t p = pi;
                    for (int32_t k = 0; k < K; ++k) {
                        const float* x = in + p * n_in + f * Cin;
                        const float* wk = W + o * m + k * Cin;
                        // The lane index restarts with each tap. When Cin is not a multiple of
                        // four, products are therefore grouped differently from the contiguous
                        // branch, and the two sums agree only up to rounding.
                        for (int32_t c = 0; c < Cin; ++c) a[c & 3] += wk[c] * x[c];
                        p += D;
                        // A single subtraction is enough only while D <= L_in.
                        if (p >= r.L_in) p -= r.L_in;
                    }
                    y[f * Cout + o] = (a[0] + a[2]) + (a[1] + a[3]);
                }
        }
        if (++po >= r.L_out) po = 0;
        if (++pi >= r.L_in) pi = 0;
    }
}

void nn_tconv_linear(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    // The fixed 1s are F and D: a frame is just Cin floats in and Cout floats out, and
    // neighbouring taps are neighbouring slots.
    const nn_walk r = nn_tconv_walk(out, in, T, 1, Cin, K, 1, Cout, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    const int64_t m = static_cast<int64_t>(K) * Cin;
    int32_t po = r.po, pi = r.pi;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * static_cast<int64_t>(Cout);
        // Empty windows (K or Cin below 1) are sent to the loop, where the sums stay zero and the
        // output becomes the bias alone. That is why there is no early zero fill as in nn_tconv.
        if (K >= 1 && Cin >= 1 && pi + K <= r.L_in) {
            nn_dot_rows(y, in + pi * static_cast<int64_t>(Cin), W, m, static_cast<int32_t>(m), Cout);
        } else {
            for (int32_t o = 0; o < Cout; ++o) {
                float a[4] = {};
                int32_t p = pi;
                for (int32_t k = 0; k < K; ++k) {
                    for (int32_t c = 0; c < Cin; ++c) a[c & 3] += W[o * m + k * Cin + c] * in[p * Cin + c];
                    if (++p >= r.L_in) p = 0;
                }
                y[o] = (a[0] + a[2]) + (a[1] + a[3]);
            }
        }
        // Both branches store plain sums, so the bias is added once here, after either of them.
        for (int32_t o = 0; o < Cout; ++o) y[o] += b[o];
        if (++po >= r.L_out) po = 0;
        if (++pi >= r.L_in) pi = 0;
    }
}
