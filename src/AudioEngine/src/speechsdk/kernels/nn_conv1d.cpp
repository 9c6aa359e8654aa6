// Portable 1-D convolutions: a window without dilation is at most two
// contiguous runs of frames (before and after the ring's end), a dilated
// one a run of Cin floats per tap; four output channels share each run.
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_walk_b1.h"

namespace {

// y[o] += W[o] · window, o < Cout, for the window starting at slot p.
void AddWindow(float* y, const float* in, const float* W, int32_t K, int32_t Cin, int32_t D, int32_t Cout, int32_t p,
               int32_t L_in) {
    // Weights per output: output o's row starts at W + o · m, and nn_dot4 gets m as the distance
    // between its four rows.
    const int64_t m = static_cast<int64_t>(K) * Cin;
    // x and the weights from woff on must name the same terms. A window cut in two calls this
    // twice, and each call adds to y, so the bias and earlier runs stay in the sum.
    auto run = [&](const float* x, int64_t woff, int32_t len) {
        int32_t o = 0;
        float r[4];
        // Cout = 6 takes outputs 0 to 3 together, then 4 and 5 singly below.
        for (; o + 4 <= Cout; o += 4) {
            nn_dot4(x, W + o * m + woff, m, len, r);
            for (int32_t i = 0; i < 4; ++i) y[o + i] += r[i];
        }
        for (; o < Cout; ++o) y[o] += nn_dot1(x, W + o * m + woff, len);
    };
    if (D == 1) {
        // Frames left before the ring's end: with L_in = 10, p = 8 and K = 5, first is 2, and the
        // second run reads slots 0 to 2 against the weights from tap 2 on.
        const int32_t first = L_in - p < K ? L_in - p : K;
        run(in + static_cast<int64_t>(p) * Cin, 0, first * Cin);
        if (first < K) run(in, static_cast<int64_t>(first) * Cin, (K - first) * Cin);
        return;
    }
    for (int32_t k = 0; k < K; ++k) {
        run(in + static_cast<int64_t>(p) * Cin, static_cast<int64_t>(k) * Cin, Cin);
        p += D;
        // One subtraction is enough while D <= L_in, since p was below L_in before the step: L_in
        // = 10, p = 8 and D = 3 give slot 1.
        if (p >= L_in) p -= L_in;
    }
}

void Conv1d(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S, int32_t D,
            int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    nn_walk g = nn_conv1d_walk(out, Cout, in, Cin, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(g.po) * Cout;
        for (int32_t o = 0; o < Cout; ++o) y[o] = b[o];
        // With no taps or no input channels the frame is just the bias through the ReLU.
        if (Cin > 0 && K > 0) AddWindow(y, in, W, K, Cin, D, Cout, g.pi, g.L_in);
        // Clipping waits until every run is added: partial sums of -3 and then +5 must give 2, not
        // 5.
        for (int32_t o = 0; o < Cout; ++o) y[o] = y[o] > 0.0f ? y[o] : 0.0f;
        nn_conv1d_next(&g, S);
    }
}

// Sums each channel with its own K weights. Taps form the outer loop so that a frame's C inputs
// are read in a row, while the weights are read K apart; K < 1 leaves a frame of zeros.
void Depthwise(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S, int32_t D,
               int32_t steps, int32_t out_off, int32_t in_off) {
    nn_walk g = nn_conv1d_walk(out, C, in, C, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || C < 1) return;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(g.po) * C;
        for (int32_t c = 0; c < C; ++c) y[c] = 0.0f;
        int32_t p = g.pi;
        for (int32_t k = 0; k < K; ++k) {
            const float* x = in + static_cast<int64_t>(p) * C;
            for (int32_t c = 0; c < C; ++c) y[c] += W[static_cast<int64_t>(c) * K + k] * x[c];
            p += D;
            if (p >= g.L_in) p -= g.L_in;
        }
        nn_conv1d_next(&g, S);
    }
}

}  // namespace

void nn_conv1d_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                    const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, 1, 1, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_strided_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                            int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, S, 1, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_dilated_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t D,
                            int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, 1, D, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_strided_dilated_relu(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                    int32_t S, int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                    int32_t in_off) {
    // D is tested at run time, so D = 1 here still takes AddWindow's two-run path.
    Conv1d(out, in, W, T, K, Cin, S, D, Cout, b, steps, out_off, in_off);
}

void nn_conv1d_dw(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                  int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_strided(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                          int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_dilated(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t D,
                          int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, D, steps, out_off, in_off);
}
void nn_conv1d_dw_strided_dilated(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                  int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, D, steps, out_off, in_off);
}

int32_t nn_conv1d_dw_packed_floats(int32_t K, int32_t C) { return C >= 1 && K >= 1 ? K * nn_packed_ld(C) : 0; }

void nn_conv1d_pack(float* wt, const float* W, int32_t K, int32_t Cin, int32_t Cout) {
    // Where the packed size is 0 (Cout < 8 or K > 16, for example) wt is left untouched, so it may
    // then be a block of no floats.
    if (nn_conv1d_packed_floats(K, Cin, Cout) == 0) return;
    const int32_t ld = nn_packed_ld(Cout);
    const int64_t m = static_cast<int64_t>(K) * Cin;
    // Row i holds term i = k · Cin + c of every output side by side: for Cin = 3, tap 1 of channel
    // 2 is row 5. The zeros from Cout up to ld let whole vectors be loaded from a row.
    for (int64_t i = 0; i < m; ++i)
        for (int32_t o = 0; o < ld; ++o) wt[i * ld + o] = o < Cout ? W[o * m + i] : 0.0f;
}

void nn_conv1d_dw_pack(float* wt, const float* W, int32_t K, int32_t C) {
    const int32_t ld = nn_packed_ld(C);
    // With K = 3, C = 10 and ld = 16, channel 2's weight for tap 1 moves from W[7] to wt[18].
    for (int32_t k = 0; k < K; ++k)
        for (int32_t c = 0; c < ld; ++c) wt[k * ld + c] = c < C ? W[c * K + k] : 0.0f;
}
