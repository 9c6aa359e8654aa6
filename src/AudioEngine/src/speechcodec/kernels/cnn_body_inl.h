#pragma once
// The ring geometry of every codec kernel, written once for both forms: the
// frame loops, ring positions and window gathers, with the arithmetic left to
// a form (`Form`, from cnn_portable_inl.h or cnn_avx2_inl.h):
//
//   static void elu(float* y, const float* x, int32_t n, float alpha);  // y may be x
//   static void add_elu(float* y, const float* a, const float* b, int32_t n, float alpha);  // ELU(b + a)
//   static void scale(float* y, const float* x, int32_t n, float r);
//   static void tanh(float* y, const float* x, int32_t n);
//   // For output channels o .. o + NO - 1: y[j][o + c] = bias[o + c] (0 when
//   // bias is null) + w[(o + c)·ws ..] · x[j] (n terms), j < NX.
//   template <int NO, int NX>
//   static void block(const float* w, int64_t ws, int32_t n, const float* bias,
//                     const float* const* x, float* const* y, int32_t o);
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

// Element-wise walk over N rings at frame positions pos (lengths L): f(run)
// is called for each run of frames that wraps in none of them, then every
// position advances by the run.
template <int N, class F>
void cnn_for_runs(int32_t steps, int32_t (&pos)[N], const int32_t (&L)[N], F f) {
    for (int32_t s = 0; s < steps;) {
        int32_t run = steps - s;
        for (int i = 0; i < N; ++i) run = L[i] - pos[i] < run ? L[i] - pos[i] : run;
        f(run);
        s += run;
        for (int i = 0; i < N; ++i) pos[i] = cnn_wrap(pos[i] + run, L[i]);
    }
}

template <class Form>
void cnn_elu_body(float* out, const float* in, int32_t T, int32_t W, int32_t steps, int32_t out_off, int32_t in_off,
                  float alpha) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    int32_t pos[2] = {po, cnn_ring_read_start(in, L_in, W, steps)};
    cnn_for_runs<2>(steps, pos, {L_out, L_in}, [&](int32_t run) {
        Form::elu(cnn_frame(out, pos[0], W), cnn_frame(in, pos[1], W), run * W, alpha);
    });
}

template <class Form>
void cnn_add_elu_body(float* out, const float* in, const float* in2, int32_t W, int32_t steps, int32_t L_out,
                      int32_t L_in, int32_t L_in2, int32_t lag, float alpha) {
    const int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    assert(lag >= 0 && steps <= L_in2);
    int32_t pos[3] = {po, cnn_ring_read_start(in, L_in, W, steps), (cnn_ring_counter(in2, L_in2, W) + lag) % L_in2};
    cnn_for_runs<3>(steps, pos, {L_out, L_in, L_in2}, [&](int32_t run) {
        Form::add_elu(cnn_frame(out, pos[0], W), cnn_frame(in, pos[1], W), cnn_frame(in2, pos[2], W), run * W, alpha);
    });
}

template <class Form>
void cnn_div_const_body(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps,
                        int32_t out_off, int32_t in_off, float divisor) {
    const int32_t W = A * B, L_out = T - out_off, L_in = T - in_off;
    const int32_t po = cnn_ring_write_start(out, L_out, W, steps);
    if (steps < 1 || W < 1) return;
    const float rcp = 1.0f / divisor;
    int32_t pos[2] = {po, L_in > steps ? cnn_ring_read_start(in, L_in, W, steps) : 0};
    cnn_for_runs<2>(steps, pos, {L_out, L_in}, [&](int32_t run) {
        Form::scale(cnn_frame(out, pos[0], W), cnn_frame(in, pos[1], W), run * W, rcp);
    });
}

// Four output channels per block (then one at a time), by one or two
// windows: the forms' dot-product blocks.
template <class Form>
void cnn_rows(const float* w, int64_t ws, int32_t n, int32_t Cout, const float* bias, const float* x0, const float* x1,
              float* y0, float* y1) {
    const float* x[2] = {x0, x1};
    float* y[2] = {y0, y1};
    int32_t o = 0;
    if (x1) {
        for (; o + 4 <= Cout; o += 4) Form::template block<4, 2>(w, ws, n, bias, x, y, o);
        for (; o < Cout; ++o) Form::template block<1, 2>(w, ws, n, bias, x, y, o);
    } else {
        for (; o + 4 <= Cout; o += 4) Form::template block<4, 1>(w, ws, n, bias, x, y, o);
        for (; o < Cout; ++o) Form::template block<1, 1>(w, ws, n, bias, x, y, o);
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
        cnn_rows<Form>(w, n, n, Cout, bias, x0, x1, y0, y1);
        if (elu) {
            if (f0 != f1) Form::elu(y0, y0, Cout, alpha);
            Form::elu(y1, y1, Cout, alpha);
        }
    }
    if (s < steps) {
        cnn_gather(x0, in, L_in, Cin, (p0 + s * S) % L_in, K, D);
        float* y0 = cnn_frame(out, (start + s) % L_out, Cout);
        cnn_rows<Form>(w, n, n, Cout, bias, x0, nullptr, y0, nullptr);
        if (elu) Form::elu(y0, y0, Cout, alpha);
    }
}

// Stride 1, one step at a time: step(p, y) fills output frame y from the
// window that starts at input frame p.
template <class Step>
void cnn_conv_steps(float* out, const float* in, int32_t T, int32_t K, int32_t Cin, int32_t Cout, int32_t steps,
                    int32_t out_off, int32_t in_off, Step step) {
    assert(K >= 1 && Cin >= 0 && steps >= 0);
    const int32_t L_out = T - K + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    int32_t p = cnn_ring_read_start(in, L_in, Cin, K - 1 + steps);
    int32_t f = start;
    for (int32_t s = 0; s < steps; ++s) {
        step(p, cnn_frame(out, f, Cout));
        p = cnn_wrap(p + 1, L_in);
        f = cnn_wrap(f + 1, L_out);
    }
}

// The bias-free convolution: the ring read in place.
template <class Form>
void cnn_conv_in_place_body(float* out, const float* in, const float* w, int32_t T, int32_t K, int32_t Cin,
                            int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_in = T - in_off;
    cnn_conv_steps(out, in, T, K, Cin, Cout, steps, out_off, in_off,
                   [&](int32_t p, float* y) { Form::rows_in_place(w, K, Cin, Cout, in, L_in, p, y); });
}

template <class Form>
void cnn_gconv_body(float* out, const float* in, const float* w, int32_t T, int32_t K, int32_t Cin, int32_t G,
                    int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                    float alpha) {
    assert(G >= 1 && Cin % G == 0 && Cout % G == 0);
    const int32_t L_in = T - in_off;
    cnn_conv_steps(out, in, T, K, Cin, Cout, steps, out_off, in_off, [&](int32_t p, float* y) {
        cnn_gather(scratch, in, L_in, Cin, p, K, 1);
        Form::group_rows(w, K, Cin, Cin / G, Cout / G, Cout, bias, scratch, y);
        Form::elu(y, y, Cout, alpha);
    });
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
            cnn_rows<Form>(w + static_cast<int64_t>(k) * Cin, ws, Cin, Cout, bias, x0, x1,
                       cnn_frame(out, j * S + k, Cout), cnn_frame(out, (j + 1) * S + k, Cout));
    }
    if (j < n_in) {
        const float* x0 = cnn_frame(in, j, Cin);
        for (int32_t k = 0; k < K; ++k)
            cnn_rows<Form>(w + static_cast<int64_t>(k) * Cin, ws, Cin, Cout, bias, x0, nullptr,
                       cnn_frame(out, j * S + k, Cout), nullptr);
    }
}

}  // namespace
