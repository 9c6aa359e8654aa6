// AVX2+FMA twins of the 1-D convolutions. Dense: eight-lane fused sums, one
// accumulator per output channel of a block (4, then 2, then 1), the bias in
// lane 0, a run's last Cin·frames mod 8 floats through one masked vector.
// Packed dense: the broadcast form (nn_bcast_block), ReLU as the plain
// form's (+0 for a sum not above 0).
// Depthwise: eight channels per vector; the weights of eight taps by eight
// channels transposed in registers, the last taps' weights gathered at
// stride K, the last C mod 8 channels masked.

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk_b1.h"

namespace {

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

// Two output frames whose windows are each one run of K·Cin floats (no
// dilation, no wrap): every weight vector serves both, and the two frames'
// accumulators are independent chains.
template <int NO>
static inline void Block2(float* y0, float* y1, const float* x0, const float* x1, const float* W, const float* b,
                          int32_t len, int64_t ws) {
    __m256 a0[NO], a1[NO];
#pragma GCC unroll 4
    for (int o = 0; o < NO; ++o) a0[o] = a1[o] = _mm256_setr_ps(b[o], 0, 0, 0, 0, 0, 0, 0);
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256 u = _mm256_loadu_ps(x0 + i), v = _mm256_loadu_ps(x1 + i);
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) {
            const __m256 wv = _mm256_loadu_ps(W + o * ws + i);
            a0[o] = _mm256_fmadd_ps(wv, u, a0[o]);
            a1[o] = _mm256_fmadd_ps(wv, v, a1[o]);
        }
    }
    if (i < len) {
        const __m256i k = nn_mask(len - i);
        const __m256 u = _mm256_maskload_ps(x0 + i, k), v = _mm256_maskload_ps(x1 + i, k);
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) {
            const __m256 wv = _mm256_maskload_ps(W + o * ws + i, k);
            a0[o] = _mm256_fmadd_ps(wv, u, a0[o]);
            a1[o] = _mm256_fmadd_ps(wv, v, a1[o]);
        }
    }
#pragma GCC unroll 4
    for (int o = 0; o < NO; ++o) {
        const float v0 = nn_hsum(a0[o]), v1 = nn_hsum(a1[o]);
        y0[o] = v0 > 0.0f ? v0 : 0.0f;
        y1[o] = v1 > 0.0f ? v1 : 0.0f;
    }
}

static inline void Conv1d(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                          int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    nn_walk g = nn_conv1d_walk(out, Cout, in, Cin, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    const int64_t m = static_cast<int64_t>(K) * Cin;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + static_cast<int64_t>(g.po) * Cout;
        if (D == 1 && s + 1 < steps) {
            const nn_walk h = g;
            nn_walk g1 = g;
            nn_conv1d_next(&g1, S);
            if (g.pi + K <= g.L_in && g1.pi + K <= g.L_in) {
                float* y1 = out + static_cast<int64_t>(g1.po) * Cout;
                const float* x0 = in + static_cast<int64_t>(h.pi) * Cin;
                const float* x1 = in + static_cast<int64_t>(g1.pi) * Cin;
                const int32_t len = K * Cin;
                int32_t o = 0;
                for (; o + 4 <= Cout; o += 4) Block2<4>(y + o, y1 + o, x0, x1, W + o * m, b + o, len, m);
                for (; o + 2 <= Cout; o += 2) Block2<2>(y + o, y1 + o, x0, x1, W + o * m, b + o, len, m);
                for (; o < Cout; ++o) Block2<1>(y + o, y1 + o, x0, x1, W + o * m, b + o, len, m);
                g = g1;
                nn_conv1d_next(&g, S);
                ++s;
                continue;
            }
        }
        int32_t o = 0;
        for (; o + 4 <= Cout; o += 4) Block<4>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        for (; o + 2 <= Cout; o += 2) Block<2>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        for (; o < Cout; ++o) Block<1>(y + o, in, W + o * m, b + o, K, Cin, D, g.pi, g.L_in);
        nn_conv1d_next(&g, S);
    }
}

static inline __m256 Relu8(__m256 v) { return _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ)); }

// Frames whose slots are po / pi, NX to a block, outputs [o0, o0 + 8·NV):
// the taps' runs of Cin floats as the broadcast block's inputs.
template <int NV, int NX>
static inline void BcastFrames(float* out, const float* in, const int32_t* po, const int32_t* pi, int32_t frames,
                               int32_t K, int32_t Cin, int32_t D, int32_t L_in, const float* wt, int32_t ld,
                               const float* b, int32_t Cout, int32_t o0) {
    for (int32_t f = 0; f < frames; f += NX) {
        const int32_t n = frames - f < NX ? frames - f : NX;
        const float* xp[kNnConv1dPackedMaxTaps * NX];
        float* yj[NX];
        for (int32_t j = 0; j < n; ++j) {
            yj[j] = out + static_cast<int64_t>(po[f + j]) * Cout;
            int32_t p = pi[f + j];
            for (int32_t k = 0; k < K; ++k) {
                xp[k * n + j] = in + static_cast<int64_t>(p) * Cin;
                p += D;
                if (p >= L_in) p -= L_in;
            }
        }
        nn_bcast_bins<NV, NX>(n, yj, xp, K, Cin, wt, ld, b, Cout, o0, Relu8);
    }
}

// Chunks of 24 outputs by four frames, then 16 by six or 8 by twelve (as
// nn_bcast_rows: twelve chains keep both pipes busy); the frames' slots are
// taken from the walk in batches.
static inline void Conv1dPacked(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                int32_t S, int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                int32_t in_off, const float* wt) {
    if (wt == nullptr || nn_conv1d_packed_floats(K, Cin, Cout) == 0) {
        Conv1d(out, in, W, T, K, Cin, S, D, Cout, b, steps, out_off, in_off);
        return;
    }
    nn_walk g = nn_conv1d_walk(out, Cout, in, Cin, T, K, S, D, steps, out_off, in_off);
    if (steps < 1) return;
    const int32_t ld = nn_bcast_ld(Cout);
    constexpr int32_t kBatch = 48;
    int32_t po[kBatch], pi[kBatch];
    for (int32_t s0 = 0; s0 < steps; s0 += kBatch) {
        const int32_t n = steps - s0 < kBatch ? steps - s0 : kBatch;
        for (int32_t j = 0; j < n; ++j) {
            po[j] = g.po;
            pi[j] = g.pi;
            nn_conv1d_next(&g, S);
        }
        int32_t o0 = 0;
        for (; Cout - o0 > 16; o0 += 24) BcastFrames<3, 4>(out, in, po, pi, n, K, Cin, D, g.L_in, wt, ld, b, Cout, o0);
        if (Cout - o0 > 8) {
            BcastFrames<2, 6>(out, in, po, pi, n, K, Cin, D, g.L_in, wt, ld, b, Cout, o0);
        } else if (Cout - o0 > 0) {
            BcastFrames<1, 12>(out, in, po, pi, n, K, Cin, D, g.L_in, wt, ld, b, Cout, o0);
        }
    }
}

// t[j] = (w[0·ws + j], w[1·ws + j], .., w[7·ws + j]).
static inline void Transposed8(__m256* t, const float* w, int64_t ws) {
    __m256 r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(w + i * ws);
    const __m256 u0 = _mm256_unpacklo_ps(r[0], r[1]), u1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 u2 = _mm256_unpacklo_ps(r[2], r[3]), u3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 u4 = _mm256_unpacklo_ps(r[4], r[5]), u5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 u6 = _mm256_unpacklo_ps(r[6], r[7]), u7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 v0 = _mm256_shuffle_ps(u0, u2, 0x44), v1 = _mm256_shuffle_ps(u0, u2, 0xEE);
    const __m256 v2 = _mm256_shuffle_ps(u1, u3, 0x44), v3 = _mm256_shuffle_ps(u1, u3, 0xEE);
    const __m256 v4 = _mm256_shuffle_ps(u4, u6, 0x44), v5 = _mm256_shuffle_ps(u4, u6, 0xEE);
    const __m256 v6 = _mm256_shuffle_ps(u5, u7, 0x44), v7 = _mm256_shuffle_ps(u5, u7, 0xEE);
    t[0] = _mm256_permute2f128_ps(v0, v4, 0x20);
    t[1] = _mm256_permute2f128_ps(v1, v5, 0x20);
    t[2] = _mm256_permute2f128_ps(v2, v6, 0x20);
    t[3] = _mm256_permute2f128_ps(v3, v7, 0x20);
    t[4] = _mm256_permute2f128_ps(v0, v4, 0x31);
    t[5] = _mm256_permute2f128_ps(v1, v5, 0x31);
    t[6] = _mm256_permute2f128_ps(v2, v6, 0x31);
    t[7] = _mm256_permute2f128_ps(v3, v7, 0x31);
}

// Packed: one vector per tap from wt (nn_conv1d_dw_pack's layout, padding
// lanes zero), the same products in the same order.
static inline void Depthwise(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                             int32_t D, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    nn_walk g = nn_conv1d_walk(out, C, in, C, T, K, S, D, steps, out_off, in_off);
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
            int32_t k = 0;
            if (wt != nullptr) {
                const int64_t ld = nn_bcast_ld(C);
                for (; k < K; ++k) {
                    const float* x = in + static_cast<int64_t>(p) * C + c;
                    const __m256 xv = tail ? _mm256_maskload_ps(x, mk) : _mm256_loadu_ps(x);
                    a = _mm256_fmadd_ps(_mm256_loadu_ps(wt + k * ld + c), xv, a);
                    p += D;
                    if (p >= g.L_in) p -= g.L_in;
                }
            }
            if (!tail) {
                // Eight taps at a time: the 8 x 8 block of weights (channel
                // rows, tap columns) turned into one vector per tap.
                for (; k + 8 <= K; k += 8) {
                    __m256 t[8];
                    Transposed8(t, wc + k, K);
#pragma GCC unroll 8
                    for (int j = 0; j < 8; ++j) {
                        a = _mm256_fmadd_ps(t[j], _mm256_loadu_ps(in + static_cast<int64_t>(p) * C + c), a);
                        p += D;
                        if (p >= g.L_in) p -= g.L_in;
                    }
                }
            }
            for (; k < K; ++k) {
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
        nn_conv1d_next(&g, S);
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

void nn_conv1d_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                                const float* wt) {
    Conv1dPacked(out, in, W, T, K, Cin, 1, 1, Cout, b, steps, out_off, in_off, wt);
}
void nn_conv1d_strided_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                        int32_t Cin, int32_t S, int32_t Cout, const float* b, int32_t steps,
                                        int32_t out_off, int32_t in_off, const float* wt) {
    Conv1dPacked(out, in, W, T, K, Cin, S, 1, Cout, b, steps, out_off, in_off, wt);
}

void nn_conv1d_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                       int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, 1, steps, out_off, in_off, nullptr);
}
void nn_conv1d_dw_strided_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t S, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, 1, steps, out_off, in_off, nullptr);
}
void nn_conv1d_dw_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                               int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, 1, D, steps, out_off, in_off, nullptr);
}
void nn_conv1d_dw_strided_dilated_avx2(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                       int32_t S, int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
    Depthwise(out, in, W, T, K, C, S, D, steps, out_off, in_off, nullptr);
}

void nn_conv1d_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                              int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    Depthwise(out, in, W, T, K, C, 1, 1, steps, out_off, in_off, wt);
}
void nn_conv1d_dw_strided_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t S, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    Depthwise(out, in, W, T, K, C, S, 1, steps, out_off, in_off, wt);
}
void nn_conv1d_dw_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t D, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    Depthwise(out, in, W, T, K, C, 1, D, steps, out_off, in_off, wt);
}
void nn_conv1d_dw_strided_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                              int32_t C, int32_t S, int32_t D, int32_t steps, int32_t out_off,
                                              int32_t in_off, const float* wt) {
    Depthwise(out, in, W, T, K, C, S, D, steps, out_off, in_off, wt);
}
