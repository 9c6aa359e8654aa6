#pragma once
// The ring geometry of every codec kernel, written once for both forms: the
// frame loops, ring positions and window gathers, with the arithmetic left to
// a form (`Form`, from cnn_portable_inl.h or cnn_avx2_inl.h):
//
//   static void elu(float* y, const float* x, int32_t n, float alpha);  // y may be x
//   static void add_elu(float* y, const float* a, const float* b, int32_t n, float alpha);  // ELU(b + a)
//   static void scale(float* y, const float* x, int32_t n, float r);
//   static void tanh(float* y, const float* x, int32_t n);
//   // y0[o] = bias[o] + w[o·ws ..] · x0 (n terms), and y1 from x1 when x1 is
//   // not null; bias may be null (0).
//   static void rows(const float* w, int64_t ws, int32_t n, int32_t Cout, const float* bias,
//                    const float* x0, const float* x1, float* y0, float* y1);
//   // y[o] = sum over taps k of w[(o·K + k)·Cin ..] · ring frame (p + k) mod L.
//   static void rows_in_place(const float* w, int32_t K, int32_t Cin, int32_t Cout, const float* ring,
//                             int32_t L, int32_t p, float* y);
//   // Grouped: y[o] = bias[o] + sum over k of w[(o·K + k)·Cg ..] · x[k·Cin + g·Cg ..].
//   static void group_rows(const float* w, int32_t K, int32_t Cin, int32_t Cg, int32_t Cog, int32_t Cout,
//                          const float* bias, const float* x, float* y);
//
// Include only from the family files; everything here has internal linkage
// (anonymous namespace), so each object instantiates its own copy and no
// AVX2 instance can be linked into a portable path.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "speechcodec/kernels/cnn_kernels.h"

namespace {

inline float* cnn_frame(float* ring, int32_t f, int32_t W) { return ring + static_cast<int64_t>(f) * W; }
inline const float* cnn_frame(const float* ring, int32_t f, int32_t W) {
    return ring + static_cast<int64_t>(f) * W;
}
inline int32_t cnn_wrap(int32_t p, int32_t L) { return p >= L ? p - L : p; }
inline int32_t cnn_run(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

template <class Form>
void cnn_elu_body(float* out, const float* in, int32_t T, int32_t W, int32_t steps, int32_t out_off, int32_t in_off,
                  float alpha) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    int32_t pi = cnn_ring_read_start(in, L_in, W, steps);
    // Runs of frames that wrap in neither ring are one flat array.
    for (int32_t s = 0; s < steps;) {
        const int32_t run = cnn_run(steps - s, L_out - po, L_in - pi);
        Form::elu(cnn_frame(out, po, W), cnn_frame(in, pi, W), run * W, alpha);
        s += run;
        po = cnn_wrap(po + run, L_out);
        pi = cnn_wrap(pi + run, L_in);
    }
}

template <class Form>
void cnn_add_elu_body(float* out, const float* in, const float* in2, int32_t W, int32_t steps, int32_t L_out,
                      int32_t L_in, int32_t L_in2, int32_t lag, float alpha) {
    int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    int32_t pi = cnn_ring_read_start(in, L_in, W, steps);
    assert(lag >= 0 && steps <= L_in2);
    int32_t p2 = (cnn_ring_counter(in2, L_in2, W) + lag) % L_in2;
    for (int32_t s = 0; s < steps;) {
        const int32_t run = cnn_run(cnn_run(steps - s, L_out - po, L_in - pi), L_in2 - p2, steps);
        Form::add_elu(cnn_frame(out, po, W), cnn_frame(in, pi, W), cnn_frame(in2, p2, W), run * W, alpha);
        s += run;
        po = cnn_wrap(po + run, L_out);
        pi = cnn_wrap(pi + run, L_in);
        p2 = cnn_wrap(p2 + run, L_in2);
    }
}

template <class Form>
void cnn_div_const_body(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps,
                        int32_t out_off, int32_t in_off, float divisor) {
    const int32_t W = A * B, L_out = T - out_off, L_in = T - in_off;
    int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    int32_t pi = L_in > steps ? cnn_ring_read_start(in, L_in, W, steps) : 0;
    const float rcp = 1.0f / divisor;
    for (int32_t s = 0; s < steps;) {
        const int32_t run = cnn_run(steps - s, L_out - po, L_in - pi);
        Form::scale(cnn_frame(out, po, W), cnn_frame(in, pi, W), run * W, rcp);
        s += run;
        po = cnn_wrap(po + run, L_out);
        pi = cnn_wrap(pi + run, L_in);
    }
}

// Copies the K frames of one window (tap k at p + k·D, wrapping) into x.
inline void cnn_gather(float* x, const float* in, int32_t L_in, int32_t Cin, int32_t p, int32_t K, int32_t D) {
    for (int32_t k = 0; k < K; ++k) {
        std::memcpy(x + static_cast<int64_t>(k) * Cin, cnn_frame(in, p, Cin), sizeof(float) * static_cast<size_t>(Cin));
        p = (p + D) % L_in;
    }
}

// Stride S, dilation D (one of them 1 at every call): L_out = (T - (K - 1)·D
// - 1) / S + 1 - out_off, tap k of step s at p0 + s·S + k·D. Two steps per
// pass over the weights; the ELU once per finished frame (once in all when
// both steps of a pair land on one frame).
template <class Form>
void cnn_conv_body(float* out, const float* in, const float* w, int32_t T, int32_t K, int32_t Cin, int32_t S,
                   int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                   float* scratch, bool elu, float alpha) {
    assert(K >= 1 && S >= 1 && D >= 1 && Cin >= 0 && steps >= 0);
    const int32_t L_out = (T - (K - 1) * D - 1) / S + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    const int32_t R = (steps - 1) * S + (K - 1) * D + 1;
    const int32_t p0 = cnn_ring_read_start(in, L_in, Cin, R);
    const int32_t n = K * Cin;
    float* x0 = scratch;
    float* x1 = scratch + n;
    int32_t s = 0;
    for (; s + 1 < steps; s += 2) {
        cnn_gather(x0, in, L_in, Cin, (p0 + s * S) % L_in, K, D);
        cnn_gather(x1, in, L_in, Cin, (p0 + (s + 1) * S) % L_in, K, D);
        const int32_t f0 = (start + s) % L_out, f1 = (start + s + 1) % L_out;
        float* y0 = cnn_frame(out, f0, Cout);
        float* y1 = cnn_frame(out, f1, Cout);
        Form::rows(w, n, n, Cout, bias, x0, x1, y0, y1);
        if (elu) {
            if (f0 != f1) Form::elu(y0, y0, Cout, alpha);
            Form::elu(y1, y1, Cout, alpha);
        }
    }
    if (s < steps) {
        cnn_gather(x0, in, L_in, Cin, (p0 + s * S) % L_in, K, D);
        float* y0 = cnn_frame(out, (start + s) % L_out, Cout);
        Form::rows(w, n, n, Cout, bias, x0, nullptr, y0, nullptr);
        if (elu) Form::elu(y0, y0, Cout, alpha);
    }
}

// The bias-free convolution: the ring read in place, one step at a time.
template <class Form>
void cnn_conv_in_place_body(float* out, const float* in, const float* w, int32_t T, int32_t K, int32_t Cin,
                            int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    assert(K >= 1 && Cin >= 0 && steps >= 0);
    const int32_t L_out = T - K + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    int32_t p = cnn_ring_read_start(in, L_in, Cin, K - 1 + steps);
    int32_t f = start;
    for (int32_t s = 0; s < steps; ++s) {
        Form::rows_in_place(w, K, Cin, Cout, in, L_in, p, cnn_frame(out, f, Cout));
        p = cnn_wrap(p + 1, L_in);
        f = cnn_wrap(f + 1, L_out);
    }
}

template <class Form>
void cnn_gconv_body(float* out, const float* in, const float* w, int32_t T, int32_t K, int32_t Cin, int32_t G,
                    int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                    float alpha) {
    assert(K >= 1 && G >= 1 && Cin % G == 0 && Cout % G == 0 && steps >= 0);
    const int32_t L_out = T - K + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    int32_t p = cnn_ring_read_start(in, L_in, Cin, K - 1 + steps);
    int32_t f = start;
    for (int32_t s = 0; s < steps; ++s) {
        cnn_gather(scratch, in, L_in, Cin, p, K, 1);
        float* y = cnn_frame(out, f, Cout);
        Form::group_rows(w, K, Cin, Cin / G, Cout / G, Cout, bias, scratch, y);
        Form::elu(y, y, Cout, alpha);
        p = cnn_wrap(p + 1, L_in);
        f = cnn_wrap(f + 1, L_out);
    }
}

// Whole rings only: the output from frame 0, the input from frame 0 (the
// ring holds exactly the call's steps / S frames).
template <class Form>
void cnn_tconv_body(float* out, const float* in, const float* w, int32_t T, int32_t Cin, int32_t Cout, int32_t S,
                    int32_t K, const float* bias, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = S * T - out_off;
    assert(K == S && S >= 1 && steps % S == 0 && L_out == steps && T - in_off == steps / S);
    (void)in_off;
    cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    const int32_t n_in = steps / S;
    const int64_t ws = static_cast<int64_t>(K) * Cin;
    int32_t j = 0;
    for (; j + 1 < n_in; j += 2) {
        const float* x0 = cnn_frame(in, j, Cin);
        const float* x1 = cnn_frame(in, j + 1, Cin);
        for (int32_t k = 0; k < K; ++k)
            Form::rows(w + static_cast<int64_t>(k) * Cin, ws, Cin, Cout, bias, x0, x1,
                       cnn_frame(out, j * S + k, Cout), cnn_frame(out, (j + 1) * S + k, Cout));
    }
    if (j < n_in) {
        const float* x0 = cnn_frame(in, j, Cin);
        for (int32_t k = 0; k < K; ++k)
            Form::rows(w + static_cast<int64_t>(k) * Cin, ws, Cin, Cout, bias, x0, nullptr,
                       cnn_frame(out, j * S + k, Cout), nullptr);
    }
}

}  // namespace
