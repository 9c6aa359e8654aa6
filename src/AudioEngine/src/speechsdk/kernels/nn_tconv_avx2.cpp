// AVX2+FMA twins of the causal time convolutions. Every output value is one
// 8-lane fused dot product (lane j takes the terms k = j mod 8, the last
// vector masked) summed in the fixed lane order; several outputs share their
// loads, which changes no single output's order.
#include <cstring>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

// Every output channel of NX rows: row j of the output (at y0 + j·ys) from
// input run x[j].
template <int NX>
static inline void rows_outputs(float* y0, int64_t ys, const float* const* x, const float* W, int32_t m,
                                int32_t Cout) {
    // Weights are laid out as Cout runs of m floats, so channel o reads W + o·m. With Cout = 6,
    // one block covers channels 0 to 3 and the single-channel loop takes 4 and 5.
    int32_t o = 0;
    for (; o + 4 <= Cout; o += 4) nn_dot_block<4, NX>(x, W + static_cast<int64_t>(o) * m, m, m, y0 + o, ys);
    for (; o < Cout; ++o) nn_dot_block<1, NX>(x, W + static_cast<int64_t>(o) * m, m, m, y0 + o, ys);
}

// Turns K scattered ring frames into F contiguous runs of K·Cin floats, one per row f, so that a
// plain dot product can cover the whole window. With F = 2, K = 3, Cin = 4, the entry f = 1, k = 2
// lands at dst + 20 and comes from in + w[2]·8 + 4.
static inline void gather(float* dst, const float* in, const int32_t* w, int32_t K, int32_t F, int32_t Cin) {
    const int64_t n = static_cast<int64_t>(F) * Cin;
    for (int32_t f = 0; f < F; ++f)
        for (int32_t k = 0; k < K; ++k) nn_copy(dst + (static_cast<int64_t>(f) * K + k) * Cin, in + w[k] * n + f * Cin, Cin);
}

// Tap by tap from the ring: per tap, Cin terms in 8-lane vectors (the last
// Cin mod 8 masked) fused into one accumulator; lane 0 starts at bias.
static inline float tap_dot(const float* in, int64_t n_in, int32_t f, int32_t Cin, const float* w, int32_t p,
                            int32_t K, int32_t D, int32_t L, float bias) {
    // The bias is the starting value of lane 0, so it takes part in the fused chain and its
    // rounding; adding it after the sum could change the last bits.
    __m256 a = _mm256_setr_ps(bias, 0, 0, 0, 0, 0, 0, 0);
    const __m256i k8 = nn_mask(Cin);
    for (int32_t k = 0; k < K; ++k) {
        const float* x = in + p * n_in + static_cast<int64_t>(f) * Cin;
        const float* wk = w + static_cast<int64_t>(k) * Cin;
        int32_t c = 0;
        for (; c + 8 <= Cin; c += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(wk + c), _mm256_loadu_ps(x + c), a);
        // The masked loads keep reads inside the Cin floats of this tap and feed zeros to the
        // other lanes. With Cin = 10, one full vector is followed by two live lanes.
        if (c < Cin) a = _mm256_fmadd_ps(_mm256_maskload_ps(wk + c, k8), _mm256_maskload_ps(x + c, k8), a);
        p += D;
        // One subtraction is enough only while p starts below L and D is at most L. With L = 10, D
        // = 3, p = 8 steps to 11 and wraps to 1.
        if (p >= L) p -= L;
    }
    return nn_hsum(a);
}

// With one row and Cin a multiple of 8 the taps are whole vectors, so the
// window is read tap by tap straight from the ring in the very order of the
// gathered run (term k·Cin + c): NO output channels by NX frames, frame j's
// tap k at x[j·K + k].
template <int32_t K, int NO, int NX>
static inline void tap_block(const float* const* x, int32_t Cin, const float* w, int64_t ws, float* y, int64_t ys) {
    // One accumulator per output value. The largest use here, NO = 4 by NX = 2, needs 8 of them
    // plus 4 weight vectors and 1 input vector, 13 of the 16 ymm registers.
    __m256 a[NX][NO];
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) a[j][o] = _mm256_setzero_ps();
    }
    for (int32_t k = 0; k < K; ++k) {
        // There is no masked tail, so a Cin that is not a multiple of 8 would read past the end of
        // the tap.
        for (int32_t c = 0; c < Cin; c += 8) {
            __m256 wv[NO];
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) wv[o] = _mm256_loadu_ps(w + o * ws + k * Cin + c);
#pragma GCC unroll 4
            for (int j = 0; j < NX; ++j) {
                const __m256 xv = _mm256_loadu_ps(x[j * K + k] + c);
#pragma GCC unroll 8
                for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
            }
        }
    }
    nn_store_sums<NO, NX>(a, y, ys);
}

template <int32_t K, int NX>
static inline void tap_rows(float* y, int64_t ys, const float* const* x, const float* W, int32_t Cin, int32_t Cout) {
    const int64_t m = static_cast<int64_t>(K) * Cin;
    int32_t o = 0;
    for (; o + 4 <= Cout; o += 4) tap_block<K, 4, NX>(x, Cin, W + o * m, m, y + o, ys);
    for (; o < Cout; ++o) tap_block<K, 1, NX>(x, Cin, W + o * m, m, y + o, ys);
}

// Picks one of several paths by shape, with K known at compile time. The paths for F = 1 with Cin
// a multiple of 8 leave scratch alone; the others gather windows there and need F·K·Cin floats, or
// twice that for K = 3 when frames go in pairs.
template <int32_t K>
static inline void tconv_fixed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                               int32_t D, int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off,
                               float* scratch) {
    const nn_walk r = nn_tconv_walk(out, in, T, F, Cin, K, D, Cout, steps, out_off, in_off);
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int64_t n_out = static_cast<int64_t>(F) * Cout;
    // Without input channels every sum is empty, so the frames are zero and W is never read.
    if (Cin < 1) return nn_zero_frames(out, r.po, r.L_out, n_out, steps);
    const int32_t m = K * Cin;
    int32_t po = r.po, pi = r.pi;
    int32_t w[K];
    // This shape also meets the F = 1, multiple-of-8 test below, so it has to be tested first.
    if (K == 7 && Cin == 8 && F == 1 && D == 1 && Cout == 1) {
        // Output layer: seven 8-channel frames straight from the ring.
        for (int32_t s = 0; s < steps; ++s) {
            nn_tap_slots(w, pi, K, D, r.L_in);
            __m256 a = _mm256_setzero_ps();
            for (int32_t k = 0; k < K; ++k)
                a = _mm256_fmadd_ps(_mm256_loadu_ps(W + k * 8), _mm256_loadu_ps(in + w[k] * 8), a);
            out[po] = nn_hsum(a);
            // The two rings can differ in length, so each position wraps on its own.
            if (++po >= r.L_out) po = 0;
            if (++pi >= r.L_in) pi = 0;
        }
        return;
    }
    if (F == 1 && (Cin & 7) == 0) {
        // Taps from the ring, two frames per pass; scratch untouched.
        int32_t s = 0, w1[K];
        const float* x[2 * K];
        for (; s + 2 <= steps; s += 2) {
            // Either ring may wrap between the two frames of a pass, so the second frame gets its
            // own slots rather than pi + 1 and po + 1 taken blindly.
            const int32_t pi1 = pi + 1 >= r.L_in ? 0 : pi + 1, po1 = po + 1 >= r.L_out ? 0 : po + 1;
            nn_tap_slots(w, pi, K, D, r.L_in);
            nn_tap_slots(w1, pi1, K, D, r.L_in);
            // The first frame's taps fill x[0..K-1] and the second's x[K..2K-1], the j·K + k order
            // tap_block indexes by.
            for (int32_t k = 0; k < K; ++k) {
                x[k] = in + static_cast<int64_t>(w[k]) * Cin;
                x[K + k] = in + static_cast<int64_t>(w1[k]) * Cin;
            }
            // The row stride is a signed distance: with L_out = 5 and po = 4, po1 is 0 and the
            // stride is -4·n_out, which puts the second row at the ring's start.
            tap_rows<K, 2>(out + po * n_out, (po1 - po) * n_out, x, W, Cin, Cout);
            po = po1 + 1 >= r.L_out ? 0 : po1 + 1;
            pi = pi1 + 1 >= r.L_in ? 0 : pi1 + 1;
        }
        // An odd step count leaves one frame; with a single row the stride is unused, hence 0.
        if (s < steps) {
            nn_tap_slots(w, pi, K, D, r.L_in);
            for (int32_t k = 0; k < K; ++k) x[k] = in + static_cast<int64_t>(w[k]) * Cin;
            tap_rows<K, 1>(out + po * n_out, 0, x, W, Cin, Cout);
        }
        return;
    }
    const int64_t win = static_cast<int64_t>(F) * m;
    int32_t s = 0;
    if (K == 3) {
        // Two output frames per pass share the weight loads.
        for (; s + 2 <= steps; s += 2) {
            int32_t pi1 = pi + 1 >= r.L_in ? 0 : pi + 1, po1 = po + 1 >= r.L_out ? 0 : po + 1;
            nn_tap_slots(w, pi, K, D, r.L_in);
            gather(scratch, in, w, K, F, Cin);
            nn_tap_slots(w, pi1, K, D, r.L_in);
            // The second window sits directly behind the first, which is why this path needs 2·win
            // floats of scratch.
            gather(scratch + win, in, w, K, F, Cin);
            for (int32_t f = 0; f < F; ++f) {
                const float* x[2] = {scratch + f * m, scratch + win + f * m};
                float* y0 = out + po * n_out + f * Cout;
                rows_outputs<2>(y0, (po1 - po) * n_out, x, W, m, Cout);
            }
            po = po1 + 1 >= r.L_out ? 0 : po1 + 1;
            pi = pi1 + 1 >= r.L_in ? 0 : pi1 + 1;
        }
    }
    // Takes the odd last frame for K = 3 and every frame for the other kernel sizes.
    for (; s < steps; ++s) {
        nn_tap_slots(w, pi, K, D, r.L_in);
        gather(scratch, in, w, K, F, Cin);
        for (int32_t f = 0; f < F; ++f) {
            const float* x[1] = {scratch + f * m};
            rows_outputs<1>(out + po * n_out + f * Cout, 0, x, W, m, Cout);
        }
        if (++po >= r.L_out) po = 0;
        if (++pi >= r.L_in) pi = 0;
    }
}

}  // namespace

void nn_tconv7_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<7>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

void nn_tconv5_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<5>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

// Unlike the 5 and 7 tap entry points, this one can fill two gathered windows at once, so scratch
// must hold 2·F·3·Cin floats when the gathering path runs with two or more steps.
void nn_tconv3_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_fixed<3>(out, in, W, T, F, Cin, D, Cout, steps, out_off, in_off, scratch);
}

// Takes K at run time and needs no scratch. Each pass chooses again between four frames at once,
// one unwrapped window, and a tap-by-tap walk, since the choice depends on how close pi and po are
// to the ends of their rings.
void nn_tconv_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t K,
                   int32_t D, int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    const nn_walk r = nn_tconv_walk(out, in, T, F, Cin, K, D, Cout, steps, out_off, in_off);
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int64_t n_out = static_cast<int64_t>(F) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    if (Cin < 1 || K < 1) return nn_zero_frames(out, r.po, r.L_out, n_out, steps);
    const int32_t m = K * Cin;
    int32_t po = r.po, pi = r.pi;
    for (int32_t s = 0; s < steps;) {
        // The fourth window ends at slot pi + K + 2, so pi + K + 3 must not exceed L_in; with K =
        // 5 and L_in = 16 this holds up to pi = 8. The four outputs must also fit before the
        // output ring wraps.
        if (F == 1 && D == 1 && Cout == 1 && s + 4 <= steps && pi + K + 3 <= r.L_in && po + 4 <= r.L_out) {
            // Output layer: four frames over one contiguous run of K + 3 frames.
            const float* x[4] = {in + pi * n_in, in + (pi + 1) * n_in, in + (pi + 2) * n_in, in + (pi + 3) * n_in};
            nn_dot_block<1, 4>(x, W, m, m, out + po, 1);
            s += 4;
            po += 4;
            pi += 4;
        } else {
            float* y = out + po * n_out;
            // With F = 1 and D = 1 the K frames lie side by side, so an unwrapped window is
            // already one run of m floats.
            if (F == 1 && D == 1 && pi + K <= r.L_in) {
                const float* x[1] = {in + pi * n_in};
                rows_outputs<1>(y, 0, x, W, m, Cout);
            } else {
                // Rows, dilation or a wrap break the window into pieces, so each tap is located
                // separately.
                for (int32_t f = 0; f < F; ++f)
                    for (int32_t o = 0; o < Cout; ++o)
                        y[f * Cout + o] = tap_dot(in, n_in, f, Cin, W + static_cast<int64_t>(o) * m, pi, K, D, r.L_in, 0.0f);
            }
            ++s;
            ++po;
            ++pi;
        }
        // The four-frame test keeps po and pi from passing their ring lengths, so a reset to 0 is
        // an exact wrap for steps of one or four.
        if (po >= r.L_out) po = 0;
        if (pi >= r.L_in) pi = 0;
    }
}

// Runs the convolution for a single row with dilation 1 and adds one bias per output channel,
// always through tap_dot, which handles wrapped and unwrapped windows alike.
void nn_tconv_linear_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const nn_walk r = nn_tconv_walk(out, in, T, 1, Cin, K, 1, Cout, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    // Clamping keeps the weight offset at 0 for non-positive K or Cin. With K below 1, tap_dot
    // runs no taps and the output is just b[o].
    const int64_t m = static_cast<int64_t>(K > 0 ? K : 0) * (Cin > 0 ? Cin : 0);
    int32_t po = r.po, pi = r.pi;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * static_cast<int64_t>(Cout);
        for (int32_t o = 0; o < Cout; ++o)
            y[o] = Cin < 1 ? b[o] : tap_dot(in, Cin, 0, Cin, W + o * m, pi, K, 1, r.L_in, b[o]);
        if (++po >= r.L_out) po = 0;
        if (++pi >= r.L_in) pi = 0;
    }
}
