// AVX2+FMA twins of the 1-D convolutions. Dense: eight-lane fused sums, one
// accumulator per output channel of a block (4, then 2, then 1), the bias in
// lane 0, a run's last Cin·frames mod 8 floats through one masked vector.
// Depthwise: eight channels per vector, the weights of a tap gathered at
// stride K, the last C mod 8 channels masked.

#include "speechsdk/kernels/nn_avx2_inl.h"

namespace {

struct Geometry {
    int32_t po, pi, L_out, L_in;
};

static inline Geometry Begin(float* out, int32_t n_out, const float* in, int32_t n_in, int32_t T, int32_t K,
                             int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t N_out = (T - (K - 1) * D - 1) / S + 1;
    Geometry g;
    g.L_out = N_out - out_off;
    g.L_in = T - in_off;
    g.po = nn_ring_write_pos(out, g.L_out, n_out, steps);
    g.pi = nn_ring_read_pos(in, g.L_in, n_in, in_off, (N_out - steps) * S, steps);
    return g;
}

// a[o] += W[o] (at stride ws) · x over len floats.
template <int NO>
static inline void AddRun(__m256* a, const float* x, const float* w, int64_t ws, int32_t len) {
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256 xv = _mm256_loadu_ps(x + i);
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) a[o] = _mm256_fmadd_ps(_mm256_loadu_ps(w + o * ws + i), xv, a[o]);
    }
    if (i < len) {
        const __m256i k = nn_mask(len - i);
        const __m256 xv = _mm256_maskload_ps(x + i, k);
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) a[o] = _mm256_fmadd_ps(_mm256_maskload_ps(w + o * ws + i, k), xv, a[o]);
    }
}

template <int NO>
static inline void Block(float* y, const float* in, const float* W, const float* b, int32_t K, int32_t Cin, int32_t D,
                         int32_t p, int32_t L_in) {
    const int64_t m = static_cast<int64_t>(K) * Cin;
    __m256 a[NO];
#pragma GCC unroll 4
    for (int o = 0; o < NO; ++o) a[o] = _mm256_setr_ps(b[o], 0, 0, 0, 0, 0, 0, 0);
    if (D == 1) {
        const int32_t first = L_in - p < K ? L_in - p : K;
        AddRun<NO>(a, in + static_cast<int64_t>(p) * Cin, W, m, first * Cin);
        if (first < K) AddRun<NO>(a, in, W + static_cast<int64_t>(first) * Cin, m, (K - first) * Cin);
    } else {
        for (int32_t k = 0; k < K; ++k) {
            AddRun<NO>(a, in + static_cast<int64_t>(p) * Cin, W + static_cast<int64_t>(k) * Cin, m, Cin);
            p += D;
            if (p >= L_in) p -= L_in;
        }
    }
#pragma GCC unroll 4
    for (int o = 0; o < NO; ++o) {
        const float v = nn_hsum(a[o]);
        y[o] = v > 0.0f ? v : 0.0f;
    }
}

static inline void Conv1d(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                          int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Geometry g = Begin(out, Cout, in, Cin, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    const int64_t m = static_cast<int64_t>(K) * Cin;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(g.po) * Cout;
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4) Block<4>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        for (; o + 2 <= Cout; o += 2) Block<2>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        for (; o < Cout; ++o) Block<1>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        if (++g.po >= g.L_out) g.po = 0;
        g.pi += S;
        if (g.pi >= g.L_in) g.pi -= g.L_in;
    }
}

static inline void Depthwise(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                             int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Geometry g = Begin(out, C, in, C, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || C < 1) return;
    const __m256i stride = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(K));
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(g.po) * C;
        for (int32_t c = 0; c < C; c += 8) {
            const bool tail = C - c < 8;
            const __m256i mk = nn_mask(C - c);
            const __m256 mf = _mm256_castsi256_ps(mk);
            __m256 a = _mm256_setzero_ps();
            int32_t p = g.pi;
            const float* wc = W + static_cast<int64_t>(c) * K;
            for (int32_t k = 0; k < K; ++k) {
                const float* x = in + static_cast<int64_t>(p) * C + c;
                const __m256 xv = tail ? _mm256_maskload_ps(x, mk) : _mm256_loadu_ps(x);
                const __m256 wv = tail ? _mm256_mask_i32gather_ps(_mm256_setzero_ps(), wc + k, stride, mf, 4)
                                       : _mm256_i32gather_ps(wc + k, stride, 4);
                a = _mm256_fmadd_ps(wv, xv, a);
                p += D;
                if (p >= g.L_in) p -= g.L_in;
            }
            if (tail) {
                _mm256_maskstore_ps(y + c, mk, a);
            } else {
                _mm256_storeu_ps(y + c, a);
            }
        }
        if (++g.po >= g.L_out) g.po = 0;
        g.pi += S;
        if (g.pi >= g.L_in) g.pi -= g.L_in;
    }
}

}  // namespace

void nn_conv1d_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                         const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, 1, 1, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_strided_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                 int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, S, 1, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_dilated_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                 int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, 1, D, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_strided_dilated_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                         int32_t Cin, int32_t S, int32_t D, int32_t Cout, const float* b,
                                         int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1d(out, in, W, T, K, Cin, S, D, Cout, b, steps, out_off, in_off);
}

void nn_conv1d_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                       int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_strided_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t S, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, D, steps, out_off, in_off);
}
void nn_conv1d_dw_strided_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                       int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, D, steps, out_off, in_off);
}
