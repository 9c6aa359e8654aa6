// Portable depthwise and transposed time convolutions: plain loops over
// contiguous channels that the compiler runs four lanes wide.
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

// Each depthwise output is a K-tap dot product per channel over input frames D apart, and the
// transposed form spreads every input frame over K output frames. The public depthwise entries fix
// K at compile time and share one template, which reorders the taps into scratch and then steps
// through both rings with an nn_walk. The transposed form tracks its ring positions itself.
template <int32_t K>
void tconv_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D, int32_t steps,
              int32_t out_off, int32_t in_off, float* scratch) {
    // A window reaches (K - 1)·D frames past its first one, so T = 10, K = 3, D = 2 leaves 6
    // output frames.
    const int32_t N_out = T - (K - 1) * D;
    const int32_t L_out = N_out - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, L_out, F * C, in, L_in, F * C, in_off, N_out - steps, steps);
    // Tap-major order puts one tap of all channels side by side, so the channel loop below reads
    // scratch and the frames contiguously.
    for (int32_t c = 0; c < C; ++c)
        for (int32_t k = 0; k < K; ++k) scratch[k * C + c] = W[c * K + k];
    if (steps < 1 || F < 1 || C < 1) return;
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[K];
        int32_t p = w.pi;
        for (int32_t k = 0; k < K; ++k) {
            x[k] = in + p * n;
            p += D;
            // One subtraction is enough while D does not exceed L_in.
            if (p >= L_in) p -= L_in;
        }
        float* y = out + w.po * n;
        for (int32_t f = 0; f < F; ++f) {
            const int64_t r = static_cast<int64_t>(f) * C;
            for (int32_t c = 0; c < C; ++c) {
                float a = scratch[c] * x[0][r + c];
                for (int32_t k = 1; k < K; ++k) a += scratch[k * C + c] * x[k][r + c];
                y[r + c] = a;
            }
        }
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_tconv3_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<3>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch);
}

void nn_tconv5_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<5>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch);
}

void nn_tconv7_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                  int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<7>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch);
}

void nn_tconv_transpose(float* out, const float* in, const float* W, int32_t T, int32_t Cin, int32_t Cout, int32_t S,
                        int32_t K, int32_t steps, int32_t out_off, int32_t in_off) {
    // The S test avoids a division by zero; with M = 0 no frame is written.
    const int32_t M = S > 0 ? steps / S : 0;
    const int32_t L_out = S * T - out_off, L_in = T - in_off;
    const int32_t po = nn_ring_write_pos(out, L_out, Cout, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, Cin, in_off, T - M, steps);
    if (Cout < 1) return;
    const int64_t wk = Cin > 0 ? Cin : 0, wo = static_cast<int64_t>(K) * wk;
    for (int32_t i = 0; i < M; ++i) {
        const float* x = in + pi * wk;
        // The second test keeps a K larger than S from running past `steps`.
        for (int32_t k = 0; k < K && i * S + k < steps; ++k) {
            int32_t q = po + i * S + k;
            if (q >= L_out) q %= L_out;
            float* y = out + static_cast<int64_t>(q) * Cout;
            for (int32_t co = 0; co < Cout; ++co) {
                const float* w = W + co * wo + k * wk;
                // Four fixed partial sums set the order of additions, so the loop can run in lanes
                // without reordering floats.
                float a[4] = {};
                for (int32_t c = 0; c < Cin; ++c) a[c & 3] += w[c] * x[c];
                y[co] = (a[0] + a[2]) + (a[1] + a[3]);
            }
        }
        // The input advances one frame per S output frames.
        if (++pi >= L_in) pi = 0;
    }
}

int32_t nn_tconv_dw_packed_floats(int32_t C, int32_t K) { return C >= 1 && K >= 1 ? C * K : 0; }

// Same layout as the scratch loop in tconv_dw, with no padding between taps.
void nn_tconv_dw_pack(float* wt, const float* W, int32_t C, int32_t K) {
    for (int32_t c = 0; c < C; ++c)
        for (int32_t k = 0; k < K; ++k) wt[k * C + c] = W[c * K + k];
}
