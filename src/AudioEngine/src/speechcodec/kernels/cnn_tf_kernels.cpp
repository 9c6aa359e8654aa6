// The portable pre-denoiser kernels (built with contraction off: every
// multiply and add rounds on its own), and the grouped generic time
// convolution the portable time convolution hands narrow layers to.
#include <cassert>
#include <cmath>
#include <cstdint>

#include "speechcodec/kernels/cnn_kernels.h"

namespace {

struct CnnTfPortable {
    // Four partial sums (term i in sum i mod 4, the first seeded with init),
    // (s0 + s1) + (s2 + s3), then the last n mod 4 terms in order.
    static float dot(const float* w, const float* x, int32_t n, float init) {
        float a0 = init, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            a0 += w[i] * x[i];
            a1 += w[i + 1] * x[i + 1];
            a2 += w[i + 2] * x[i + 2];
            a3 += w[i + 3] * x[i + 3];
        }
        float s = (a0 + a1) + (a2 + a3);
        for (; i < n; ++i) s += w[i] * x[i];
        return s;
    }
    // Two rows against one input run, four-lane partial sums from 0, lanes
    // added pairwise.
    template <int N>
    static void dot2(const float* w0, const float* w1, const float* x, float& y0, float& y1) {
        static_assert(N % 4 == 0, "unrolled forms take whole lanes");
        float a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
        for (int i = 0; i < N; i += 4)
            for (int l = 0; l < 4; ++l) {
                a[l] += w0[i + l] * x[i + l];
                b[l] += w1[i + l] * x[i + l];
            }
        y0 = (a[0] + a[1]) + (a[2] + a[3]);
        y1 = (b[0] + b[1]) + (b[2] + b[3]);
    }
    static void rows(const float* W, const float*, int32_t K, int32_t Cout, const float* bias, const float* x, int64_t xs,
                     int32_t nr, float* y, int64_t ys) {
        for (int32_t r = 0; r < nr; ++r)
            for (int32_t co = 0; co < Cout; ++co) y[r * ys + co] = dot(W + static_cast<int64_t>(co) * K, x + r * xs, K, bias ? bias[co] : 0.0f);
    }
    static constexpr bool kRows3 = false;  // time convolutions gather their rows
    static constexpr bool kPadEdges = false;  // edge bins: one dot over the taps they have
    static void larger(float* y, const float* a, const float* b, int32_t n) {
        for (int32_t i = 0; i < n; ++i) y[i] = a[i] > b[i] ? a[i] : b[i];
    }
    static void add_relu2(float* a, float* b, const float* g, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const float sa = a[i] + g[i], sb = b[i] + g[i];
            a[i] = sa > 0.0f ? sa : 0.0f;
            b[i] = sb > 0.0f ? sb : 0.0f;
        }
    }
    static void tanh(float* y, int32_t n) {
        for (int32_t i = 0; i < n; ++i) y[i] = tanhf(y[i]);
    }
    static void relu(float* y, int32_t n) {
        for (int32_t i = 0; i < n; ++i) y[i] = y[i] > 0.0f ? y[i] : 0.0f;
    }
    static float fma1(float w, float x, float s) { return s + w * x; }
    // Four-row windows on width-1 inputs, two output rows per pass as
    // (w0·x0 + w1·x1) + (w2·x2 + w3·x3); an odd last row as
    // (w0·x0 + w2·x2) + (w1·x1 + w3·x3).
    static void conv4(float* out, const float* in, const float* w, int32_t R, int32_t N) {
        const int64_t n = N;
        int32_t i = 0;
        for (; i + 2 <= R; i += 2)
            for (int32_t r = i; r < i + 2; ++r)
                for (int32_t c = 0; c < N; ++c) {
                    const float* wc = w + 4 * c;
                    const float* x = in + r * n + c;
                    out[r * n + c] = (wc[0] * x[0] + wc[1] * x[n]) + (wc[2] * x[2 * n] + wc[3] * x[3 * n]);
                }
        if (i < R)
            for (int32_t c = 0; c < N; ++c) {
                const float* wc = w + 4 * c;
                const float* x = in + i * n + c;
                out[i * n + c] = (wc[0] * x[0] + wc[2] * x[2 * n]) + (wc[1] * x[n] + wc[3] * x[3 * n]);
            }
    }
};

}  // namespace

#define CNN_TF_FORM CnnTfPortable
#define CNN_NAME(base) base
#include "speechcodec/kernels/cnn_tf_kernels_inl.h"

void cnn_gtconv3_relu_generic(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                              int32_t D, int32_t Cout, int32_t G, const float* bias, int32_t steps, int32_t out_off,
                              int32_t in_off, int32_t full, int32_t extra) {
    (void)full;
    assert(full == 0);
    assert(G >= 1 && (Cin / G) % 4 == 0);
    const int32_t L_out = T - out_off - 2 * D, L_in = T - in_off;
    const int32_t Cs = Cout + extra, Cg = Cin / G, Cog = Cout / G;
    const int64_t Wo = static_cast<int64_t>(F) * Cs, Wi = static_cast<int64_t>(F) * Cin;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    if (steps < 1) return;
    int32_t p = L_in > steps ? tf_mod(static_cast<int64_t>(cnn_ring_counter(in, L_in, static_cast<int32_t>(Wi))) +
                                          L_in - steps - 2 * D,
                                      L_in)
                             : 0;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t p1 = tf_plus(p, D, L_in), p2 = tf_plus(p1, D, L_in);
        const float* x[3] = {tf_frame(in, p, Wi), tf_frame(in, p1, Wi), tf_frame(in, p2, Wi)};
        float* y = tf_frame(out, so, Wo);
        for (int32_t f = 0; f < F; ++f)
            for (int32_t g = 0; g < G; ++g)
                for (int32_t co = 0; co < Cog; ++co) {
                    const int32_t o = g * Cog + co;
                    const float* w = W + (static_cast<int64_t>(g) * Cog + co) * 3 * Cg;
                    // Products over tap 0, 1, 2 in four sums by channel mod 4;
                    // the bias after they are combined.
                    float a[4] = {0, 0, 0, 0};
                    for (int t = 0; t < 3; ++t) {
                        const float* xt = x[t] + static_cast<int64_t>(f) * Cin + g * Cg;
                        const float* wt = w + t * Cg;
                        for (int32_t ci = 0; ci < Cg; ci += 4)
                            for (int l = 0; l < 4; ++l) a[l] += wt[ci + l] * xt[ci + l];
                    }
                    y[f * Cs + o] = tf_relu(((a[0] + a[1]) + (a[2] + a[3])) + bias[o]);
                }
        so = tf_next(so, L_out);
        p = tf_next(p, L_in);
    }
}

void cnn_tconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                     int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full,
                     int32_t extra, int32_t, float* scratch) {
    if ((Cin & 3) == 0 && static_cast<int64_t>(Cin) * Cout <= 2047) {
        cnn_gtconv3_relu_generic(out, in, W, T, F, Cin, D, Cout, 1, bias, steps, out_off, in_off, full, extra);
        return;
    }
    tf_tconv_body<CnnTfPortable>(out, in, W, T, F, Cin, D, Cout, bias, steps, out_off, in_off, full, extra, scratch);
}
