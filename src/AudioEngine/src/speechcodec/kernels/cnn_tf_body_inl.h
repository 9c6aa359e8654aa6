#pragma once
// Ring geometry of the pre-denoiser's kernels, written once for both forms;
// the arithmetic comes from a form (cnn_tf_portable_inl.h or
// cnn_tf_avx2_inl.h):
//
//   static float dot(const float* w, const float* x, int32_t n, float init);  // init + w·x
//   template <int N> static void dot2(const float* w0, const float* w1, const float* x, float& y0, float& y1);
//       // y0 = w0·x, y1 = w1·x over N terms, from 0
//   static void larger(float* y, const float* a, const float* b, int32_t n);  // a > b ? a : b
//   static void relu(float* y, int32_t n);  // y > 0 ? y : 0, in place
//   static void tanh(float* y, int32_t n);  // tanhf(y), in place, to the bit
//   static void add_relu2(float* a, float* b, const float* g, int32_t n);  // a, b = relu(a + g), relu(b + g)
//   // y[r·ys + co] = bias[co] + W[co·K ..] · x[r·xs ..] for r < nr, co < Cout
//   // (rows may overlap; bias null: from 0); no activation. P: W in the
//   // cnn_pack_weights layout made at creation, or null (a form may ignore it).
//   static void rows(const float* W, const float* P, int32_t K, int32_t Cout, const float* bias, const float* x, int64_t xs,
//                    int32_t nr, float* y, int64_t ys);
//   static constexpr bool kPadEdges;  // frequency convolutions: edge bins as rows on zero padding
//   static constexpr bool kRows3;  // whether rows3 exists:
//   static void rows3(const float* W, const float* P, int32_t C, int32_t Cout, const float* bias, const float* x0,
//                     const float* x1, const float* x2, int32_t nr, float* y, int64_t ys);
//       // rows() of K = 3·C where the outer products run (cnn_tf_rows_outer), row j being the runs x0, x1, x2 + j·C
//   static float fma1(float w, float x, float s);  // s + w·x (fused in the twin)
//   static void conv4(float* out, const float* in, const float* w, int32_t R, int32_t N);  // 4-row windows
//
// Include only from the family files: everything here has internal linkage.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "speechcodec/kernels/cnn_kernels.h"

namespace {

inline int32_t tf_mod(int64_t a, int32_t L) {
    const int64_t r = a % L;
    return static_cast<int32_t>(r < 0 ? r + L : r);
}
inline float* tf_frame(float* ring, int32_t f, int64_t W) { return ring + f * W; }
inline const float* tf_frame(const float* ring, int32_t f, int64_t W) { return ring + f * W; }
inline int32_t tf_next(int32_t p, int32_t L) { return p + 1 >= L ? 0 : p + 1; }
inline int32_t tf_plus(int32_t p, int32_t d, int32_t L) { return p + d >= L ? p + d - L : p + d; }
inline float tf_relu(float y) { return y > 0.0f ? y : 0.0f; }

// Start of the n newest frames of a ring of L (frame 0 when L <= steps).
inline int32_t tf_read_start(const float* ring, int32_t L, int64_t W, int32_t steps, int32_t n) {
    if (L <= steps) return 0;
    return tf_mod(static_cast<int64_t>(L) - n + cnn_ring_counter(ring, L, static_cast<int32_t>(W)), L);
}

// ---- Pooling -------------------------------------------------------------------
template <class Form>
void tf_maxpool_body(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                     int32_t in_off, int32_t full, int32_t extra, bool time2) {
    (void)full;
    assert(full == 0);
    assert(F >= 1 && C >= 0 && extra >= 0);
    const int32_t L_out = (time2 ? T / 2 : T) - out_off, L_in = T - in_off;
    const int32_t Fo = (F + 1) / 2;
    const int64_t Wo = static_cast<int64_t>(Fo) * C, Cs = C + extra, Wi = F * Cs;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    if (steps < 1 || C < 1) return;
    const int32_t n = time2 ? 2 * steps : steps;
    int32_t si = tf_read_start(in, L_in, Wi, steps, n);
    // The lone bin of an odd count is bin 0; window b >= lo covers bins
    // 2b - lo, 2b - lo + 1.
    const int32_t lo = F & 1;
    for (int32_t t = 0; t < steps; ++t) {
        float* y = tf_frame(out, so, Wo);
        const float* a = tf_frame(in, si, Wi);
        if (!time2) {
            if (lo) std::memcpy(y, a, sizeof(float) * C);
            for (int32_t b = lo; b < Fo; ++b)
                Form::larger(y + b * C, a + (2 * b - lo) * Cs, a + (2 * b - lo + 1) * Cs, C);
            si = tf_next(si, L_in);
        } else {
            const int32_t s2 = tf_next(si, L_in);
            const float* bb = tf_frame(in, s2, Wi);
            if (lo) Form::larger(y, a, bb, C);
            for (int32_t b = lo; b < Fo; ++b) {
                float older[64], newer[64];
                for (int32_t c0 = 0; c0 < C; c0 += 64) {
                    const int32_t m = C - c0 < 64 ? C - c0 : 64;
                    const int64_t k = (2 * b - lo) * Cs + c0;
                    Form::larger(older, a + k, a + k + Cs, m);
                    Form::larger(newer, bb + k, bb + k + Cs, m);
                    Form::larger(y + b * C + c0, older, newer, m);
                }
            }
            si = tf_next(s2, L_in);
        }
        so = tf_next(so, L_out);
    }
}

// ---- Pointwise layer ---------------------------------------------------------------
template <class Form>
void tf_pwconv_body(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                    const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full) {
    (void)full;
    assert(full == 0);
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int64_t Wo = static_cast<int64_t>(F) * Cout, Wi = static_cast<int64_t>(F) * Cin;
    int32_t so = 0;
    if (L_out > steps) {
        so = tf_mod(cnn_ring_counter(out, L_out, static_cast<int32_t>(Wo)), L_out);
        cnn_ring_set_counter(out, L_out, static_cast<int32_t>(Wo), so + steps);
    }
    int32_t si = tf_read_start(in, L_in, Wi, steps, steps);
    for (int32_t t = 0; t < steps; ++t) {
        float* y = tf_frame(out, so, Wo);
        const float* x = tf_frame(in, si, Wi);
        for (int32_t f = 0; f < F; ++f)
            for (int32_t o = 0; o < Cout; ++o)
                y[f * Cout + o] = Form::dot(w + static_cast<int64_t>(o) * Cin, x + f * Cin, Cin, bias[o]);
        so = tf_next(so, L_out);
        si = tf_next(si, L_in);
    }
}

// ---- Read-out and the 2-D correlation ---------------------------------------------
inline void tf_ring_read_body(float* out, const float* in, int32_t L, int32_t F, int32_t C, int32_t steps) {
    const int64_t W = static_cast<int64_t>(F) * C;
    int32_t r = L > steps ? tf_mod(cnn_ring_counter(in, L, static_cast<int32_t>(W)), L) : 0;
    for (int32_t k = 0; k < L; ++k) {
        const float* x = tf_frame(in, r, W);
        for (int32_t b = 0; b < F; ++b)
            std::memcpy(out + (static_cast<int64_t>(b) * L + k) * C, x + b * C, sizeof(float) * C);
        r = tf_next(r, L);
    }
}

template <class Form>
void tf_conv2d_body(float* out, const float* in, const float* w, int32_t H, int32_t Wd, int32_t N, int32_t KH,
                    int32_t KW) {
    const int32_t R = H - KH + 1, Q = Wd - KW + 1;
    if (R < 1 || Q < 1 || N < 1) return;
    const int64_t n = N;
    if (KH < 1 || KW < 1) {
        std::memset(out, 0, sizeof(float) * R * Q * n);
        return;
    }
    if (KH == 4 && KW == 1 && Wd == 1) {
        Form::conv4(out, in, w, R, N);
        return;
    }
    for (int32_t i = 0; i < R; ++i)
        for (int32_t j = 0; j < Q; ++j)
            for (int32_t c = 0; c < N; ++c) {
                float s = 0.0f;
                const float* wc = w + c * static_cast<int64_t>(KH) * KW;
                for (int32_t q = 0; q < KW; ++q)
                    for (int32_t p = 0; p < KH; ++p)
                        s = Form::fma1(wc[p * KW + q], in[((i + p) * static_cast<int64_t>(Wd) + j + q) * n + c], s);
                out[(i * static_cast<int64_t>(Q) + j) * n + c] = s;
            }
}

// ---- Time convolutions ---------------------------------------------------------------
// Rows f of 3·C: the channels of bin f of the frames at p0, p1, p2.
inline void tf_gather3(float* rows, const float* ring, int64_t W, int32_t F, int32_t C, int32_t p0, int32_t p1,
                       int32_t p2) {
    const float* x[3] = {tf_frame(ring, p0, W), tf_frame(ring, p1, W), tf_frame(ring, p2, W)};
    for (int32_t f = 0; f < F; ++f)
        for (int t = 0; t < 3; ++t) std::memcpy(rows + (3 * f + t) * static_cast<int64_t>(C), x[t] + f * C, sizeof(float) * C);
}

// Whether Form reads the three frames of a layer in place (its outer
// products).
template <class Form>
bool tf_in_place(int32_t K, int32_t Cout) {
    (void)Cout;
    return Form::kRows3 && cnn_tf_rows_outer(K);
}

// Form::rows on the rows f of bin f of the frames at p0, p1, p2 (3·C terms):
// in place where the form can, else gathered into scratch.
template <class Form>
void tf_rows_of3(const float* W, const float* P, int32_t C, int32_t Cout, const float* bias, const float* ring,
                 int64_t Wr, int32_t F, int32_t p0, int32_t p1, int32_t p2, float* scratch, float* y, int64_t ys) {
    const int32_t K = 3 * C;
    if constexpr (Form::kRows3) {
        if (tf_in_place<Form>(K, Cout)) {
            Form::rows3(W, P, C, Cout, bias, tf_frame(ring, p0, Wr), tf_frame(ring, p1, Wr), tf_frame(ring, p2, Wr),
                        F, y, ys);
            return;
        }
    }
    tf_gather3(scratch, ring, Wr, F, C, p0, p1, p2);
    Form::rows(W, P, K, Cout, bias, scratch, K, F, y, ys);
}

template <class Form>
void tf_tconv_body(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                   int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full,
                   int32_t extra, float* scratch, const float* P = nullptr) {
    (void)full;
    assert(full == 0);
    const int32_t L_out = T - out_off - 2 * D, L_in = T - in_off;
    const int32_t Cs = Cout + extra;
    const int64_t Wo = static_cast<int64_t>(F) * Cs, Wi = static_cast<int64_t>(F) * Cin;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    if (steps < 1) return;
    assert(L_in >= steps + 2 * D);
    int32_t p = tf_mod(static_cast<int64_t>(cnn_ring_counter(in, L_in, static_cast<int32_t>(Wi))) + L_in - steps - 2 * D,
                       L_in);
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t p1 = tf_plus(p, D, L_in), p2 = tf_plus(p1, D, L_in);
        float* y = tf_frame(out, so, Wo);
        tf_rows_of3<Form>(W, P, Cin, Cout, bias, in, Wi, F, p, p1, p2, scratch, y, Cs);
        if (Cs == Cout) Form::relu(y, F * Cout);
        else
            for (int32_t f = 0; f < F; ++f) Form::relu(y + f * Cs, Cout);
        so = tf_next(so, L_out);
        p = tf_next(p, L_in);
    }
}

// Skip part of a U-Net block: out[b][co] = bias + W1 · rows (no activation).
// Coarse part: fine bins 2j, 2j + 1 take coarse j (summed from 0); the last
// fine bin accumulates its coarse products onto its skip sum.
template <class Form>
void tf_unet_step(float* y, const float* skip, int64_t Ws, int32_t ps0, int32_t ps1, int32_t ps2, const float* coarse,
                  int64_t Wc, int32_t pc0, int32_t pc1, int32_t pc2, int32_t F, int32_t C1, int32_t C2,
                  const float* W1, const float* W2, const float* bias, int32_t Cout, float* scratch,
                  const float* P1, const float* P2) {
    const int32_t Ff = 2 * F - 1, K2 = 3 * C2;
    tf_rows_of3<Form>(W1, P1, C1, Cout, bias, skip, Ws, Ff, ps0, ps1, ps2, scratch, y, Cout);
    // The coarse sums of bins 0 .. F - 2 from 0, in blocks that fit a stack
    // buffer. In place, only the last bin's rows are gathered (for its dot
    // below).
    constexpr int32_t kG = 1024;
    const bool c3 = Cout <= kG && tf_in_place<Form>(K2, Cout);
    if (c3)
        tf_gather3(scratch + (F - 1) * static_cast<int64_t>(K2), coarse + (F - 1) * static_cast<int64_t>(C2), Wc, 1,
                   C2, pc0, pc1, pc2);
    else
        tf_gather3(scratch, coarse, Wc, F, C2, pc0, pc1, pc2);
    float g[kG];
    const int32_t per = Cout > 0 && Cout <= kG ? kG / Cout : 1;
    for (int32_t j0 = 0; j0 < F - 1; j0 += per) {
        const int32_t nj = F - 1 - j0 < per ? F - 1 - j0 : per;
        if (c3) {
            const int64_t o = j0 * static_cast<int64_t>(C2);
            tf_rows_of3<Form>(W2, P2, C2, Cout, nullptr, coarse + o, Wc, nj, pc0, pc1, pc2, scratch, g, Cout);
        } else if (Cout <= kG) {
            Form::rows(W2, P2, K2, Cout, nullptr, scratch + j0 * static_cast<int64_t>(K2), K2, nj, g, Cout);
        }
        for (int32_t j = j0; j < j0 + nj; ++j) {
            if (Cout <= kG) {
                Form::add_relu2(y + 2 * j * Cout, y + (2 * j + 1) * Cout, g + (j - j0) * Cout, Cout);
                continue;
            }
            for (int32_t co = 0; co < Cout; ++co) {
                const float gv = Form::dot(W2 + static_cast<int64_t>(co) * K2, scratch + j * static_cast<int64_t>(K2),
                                           K2, 0.0f);
                y[2 * j * Cout + co] = tf_relu(y[2 * j * Cout + co] + gv);
                y[(2 * j + 1) * Cout + co] = tf_relu(y[(2 * j + 1) * Cout + co] + gv);
            }
        }
    }
    const int32_t last = (Ff - 1) * Cout;
    for (int32_t co = 0; co < Cout; ++co)
        y[last + co] = tf_relu(Form::dot(W2 + static_cast<int64_t>(co) * K2, scratch + (F - 1) * static_cast<int64_t>(K2),
                                         K2, y[last + co]));
}

template <class Form>
void tf_unet_body(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1, int32_t C2,
                  int32_t steps, int32_t out_off, int32_t in_off_skip, int32_t in_off_coarse, const float* W1,
                  const float* W2, const float* bias, int32_t D, int32_t Cout, float* scratch, bool half_rate,
                  const float* P1 = nullptr, const float* P2 = nullptr) {
    const int32_t Tf = half_rate ? 2 * T : T;
    const int32_t L_out = Tf - out_off - 2 * D, L_s = Tf - in_off_skip, L_c = T - in_off_coarse;
    const int32_t Ff = 2 * F - 1;
    const int64_t Wo = static_cast<int64_t>(Ff) * Cout, Ws = static_cast<int64_t>(Ff) * C1,
                  Wc = static_cast<int64_t>(F) * C2;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    if (steps < 1) return;
    int32_t ps = L_s > steps ? tf_mod(static_cast<int64_t>(cnn_ring_counter(skip, L_s, static_cast<int32_t>(Ws))) + L_s -
                                          steps - 2 * D,
                                      L_s)
                             : 0;
    // Coarse positions: frames, or half-positions (frame h/2) at half rate.
    const int32_t Lh = half_rate ? 2 * L_c : L_c;
    int32_t pc = 0;
    if (L_c > steps) {
        const int64_t c = cnn_ring_counter(coarse, L_c, static_cast<int32_t>(Wc));
        pc = tf_mod((half_rate ? 2 * c : c) + Lh - steps - 2 * D, Lh);
    }
    const int32_t sh = half_rate ? 1 : 0;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t ps1 = tf_plus(ps, D, L_s), ps2 = tf_plus(ps1, D, L_s);
        const int32_t pc1 = tf_plus(pc, D, Lh), pc2 = tf_plus(pc1, D, Lh);
        tf_unet_step<Form>(tf_frame(out, so, Wo), skip, Ws, ps, ps1, ps2, coarse, Wc, pc >> sh, pc1 >> sh, pc2 >> sh, F,
                           C1, C2, W1, W2, bias, Cout, scratch, P1, P2);
        so = tf_next(so, L_out);
        ps = tf_next(ps, L_s);
        pc = tf_next(pc, Lh);
    }
}

// ---- Frequency convolutions --------------------------------------------------------
// Bin f uses taps lo(f) .. hi(f), whose inputs are the contiguous bins
// f + lo - 1 .. f + hi - 1: one dot product of (hi - lo + 1)·Cin terms.
template <class Form, bool Tanh>
void tf_fconv_body(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                   const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full, int32_t extra,
                   const float* P = nullptr) {
    (void)full;
    assert(full == 0);
    const int32_t L_out = T - out_off, L_in = T - in_off, Cs = Cout + extra;
    const int64_t Wo = static_cast<int64_t>(F) * Cs, Wi = static_cast<int64_t>(F) * Cin;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    int32_t si = tf_read_start(in, L_in, Wi, steps, steps);
    const int64_t K = 3 * static_cast<int64_t>(Cin);
    // A form that pads takes the frame with a zero bin either side, so the
    // edge bins run as rows too (their missing taps on zeros).
    constexpr int32_t kPadded = 1024;
    alignas(32) float xp[Form::kPadEdges ? kPadded : 1];
    const bool pad = Form::kPadEdges && (F + 2) * static_cast<int64_t>(Cin) <= kPadded &&
                     cnn_tf_rows_outer(static_cast<int32_t>(K));
    if (pad) {
        std::memset(xp, 0, sizeof(float) * Cin);
        std::memset(xp + static_cast<int64_t>(F + 1) * Cin, 0, sizeof(float) * Cin);
    }
    for (int32_t t = 0; t < steps; ++t) {
        float* y = tf_frame(out, so, Wo);
        const float* x = tf_frame(in, si, Wi);
        if (pad) {
            std::memcpy(xp + Cin, x, sizeof(float) * F * Cin);
            Form::rows(w, P, static_cast<int32_t>(K), Cout, bias, xp, Cin, F, y, Cs);
        }
        // Interior bins: one run of 3·Cin inputs from bin f - 1.
        if (!pad && F > 2) Form::rows(w, P, static_cast<int32_t>(K), Cout, bias, x, Cin, F - 2, y + Cs, Cs);
        for (int32_t f = 0; !pad && f < F; f += (f == 0 && F > 2) ? F - 1 : 1) {  // bins 0 and F - 1
            const int32_t lo = f == 0 ? 1 : 0, hi = f == F - 1 ? 1 : 2;
            const int32_t n = (hi - lo + 1) * Cin;
            const float* xf = x + static_cast<int64_t>(f + lo - 1) * Cin;
            for (int32_t co = 0; co < Cout; ++co) y[f * Cs + co] = Form::dot(w + co * K + lo * Cin, xf, n, bias[co]);
        }
        if (Tanh) {
            if (Cs == Cout) Form::tanh(y, F * Cout);
            else
                for (int32_t f = 0; f < F; ++f) Form::tanh(y + f * Cs, Cout);
        } else if (Cs == Cout) {
            Form::relu(y, F * Cout);
        } else {
            for (int32_t f = 0; f < F; ++f) Form::relu(y + f * Cs, Cout);
        }
        so = tf_next(so, L_out);
        si = tf_next(si, L_in);
    }
}

// The unrolled ReLU form for a fixed input channel count: output channels two
// at a time (the last one alone when Cout is odd), sums from 0 with the bias
// added last.
template <class Form, int CIN>
void tf_fconv_fixed_body(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cout,
                         const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    const int32_t L_out = T - out_off, L_in = T - in_off, Cs = Cout + extra;
    const int64_t Wo = static_cast<int64_t>(F) * Cs, Wi = static_cast<int64_t>(F) * CIN;
    int32_t so = cnn_ring_write_start(out, L_out, static_cast<int32_t>(Wo), steps);
    int32_t si = tf_read_start(in, L_in, Wi, steps, steps);
    constexpr int K = 3 * CIN;
    for (int32_t t = 0; t < steps; ++t) {
        float* y = tf_frame(out, so, Wo);
        const float* x = tf_frame(in, si, Wi);
        for (int32_t co = 0; co < Cout; co += 2) {
            const int32_t c1 = co + 1 < Cout ? co + 1 : co;
            const float* w0 = w + static_cast<int64_t>(co) * K;
            const float* w1 = w + static_cast<int64_t>(c1) * K;
            for (int32_t f = 0; f < F; ++f) {
                float a0, a1;
                if (F == 1) {
                    Form::template dot2<CIN>(w0 + CIN, w1 + CIN, x, a0, a1);
                } else if (f == 0) {
                    Form::template dot2<2 * CIN>(w0 + CIN, w1 + CIN, x, a0, a1);
                } else if (f == F - 1) {
                    Form::template dot2<2 * CIN>(w0, w1, x + (f - 1) * CIN, a0, a1);
                } else {
                    Form::template dot2<K>(w0, w1, x + (f - 1) * CIN, a0, a1);
                }
                y[f * Cs + co] = tf_relu(a0 + bias[co]);
                if (c1 != co) y[f * Cs + c1] = tf_relu(a1 + bias[c1]);
            }
        }
        so = tf_next(so, L_out);
        si = tf_next(si, L_in);
    }
}

template <class Form>
void tf_fconv_relu_body(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                        const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full,
                        int32_t extra, const float* P = nullptr) {
    assert(full == 0);
    switch (Cin) {
        case 4:
            return tf_fconv_fixed_body<Form, 4>(out, in, w, T, F, Cout, bias, steps, out_off, in_off, extra);
        case 32:
            return tf_fconv_fixed_body<Form, 32>(out, in, w, T, F, Cout, bias, steps, out_off, in_off, extra);
        case 48:
            return tf_fconv_fixed_body<Form, 48>(out, in, w, T, F, Cout, bias, steps, out_off, in_off, extra);
        default:
            return tf_fconv_body<Form, false>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra,
                                              P);
    }
}

}  // namespace
