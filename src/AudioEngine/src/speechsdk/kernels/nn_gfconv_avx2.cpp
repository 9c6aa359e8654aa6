// AVX2+FMA twin of the grouped frequency convolution. Narrow path (Gi = 3,
// 4, 8, 12, 24): the portable sweep at 128-bit width with fused
// multiply-add, each input slice loaded once per output pair, lanes summed
// ((l0 + l2) + (l1 + l3)) and the bias added after; no scratch. Wide path
// (every other Gi): the in-range window copied into `scratch`, one 8-lane
// fused dot product per output (four outputs per window load).
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_gfconv.h"

namespace {

template <int GI>
struct Slice {
    static constexpr int kV = (GI + 3) / 4;
    __m128 v[kV];
};

template <int GI>
static inline Slice<GI> load_slice(const float* x) {
    Slice<GI> s;
    for (int i = 0; i < GI / 4; ++i) s.v[i] = _mm_loadu_ps(x + 4 * i);
    if (GI % 4) {
        // Gi = 3: the fourth lane stays 0 (the next channel is not read).
        const __m128i k = _mm_setr_epi32(-1, -1, (GI % 4) > 2 ? -1 : 0, 0);
        s.v[GI / 4] = _mm_maskload_ps(x + 4 * (GI / 4), k);
    }
    return s;
}

template <int GI>
static inline __m128 madd(__m128 acc, const Slice<GI>& w, const Slice<GI>& x) {
    for (int i = 0; i < Slice<GI>::kV; ++i) acc = _mm_fmadd_ps(w.v[i], x.v[i], acc);
    return acc;
}

static inline float reduce_relu(__m128 a, float b) {
    const float v = ((_mm_cvtss_f32(a) + _mm_cvtss_f32(_mm_movehl_ps(a, a))) +
                     (_mm_cvtss_f32(_mm_shuffle_ps(a, a, 1)) + _mm_cvtss_f32(_mm_shuffle_ps(a, a, 3)))) +
                    b;
    return v > 0.0f ? v : 0.0f;
}

template <int GI, int NP>
static inline void sweep(float* y, int64_t ys, const float* x, int64_t xs, const float* w, const float* b, int32_t F) {
    Slice<GI> wt[NP][3];
    for (int p = 0; p < NP; ++p)
        for (int k = 0; k < 3; ++k) wt[p][k] = load_slice<GI>(w + p * 3 * GI + k * GI);
    __m128 cur[NP], nxt[NP];
    {
        const Slice<GI> x0 = load_slice<GI>(x);
        for (int p = 0; p < NP; ++p) {
            cur[p] = madd<GI>(_mm_setzero_ps(), wt[p][1], x0);
            nxt[p] = madd<GI>(_mm_setzero_ps(), wt[p][0], x0);
        }
    }
    for (int32_t f = 1; f < F; ++f) {
        const Slice<GI> xf = load_slice<GI>(x + f * xs);
        for (int p = 0; p < NP; ++p) {
            y[(f - 1) * ys + p] = reduce_relu(madd<GI>(cur[p], wt[p][2], xf), b[p]);
            cur[p] = madd<GI>(nxt[p], wt[p][1], xf);
            nxt[p] = madd<GI>(_mm_setzero_ps(), wt[p][0], xf);
        }
    }
    for (int p = 0; p < NP; ++p) y[(F - 1) * ys + p] = reduce_relu(cur[p], b[p]);
}

template <int GI>
static inline void sweep_group(float* y, int64_t ys, const float* x, int64_t xs, const float* w, const float* b,
                               int32_t F, int32_t nOut) {
    int32_t j = 0;
    for (; j + 2 <= nOut; j += 2) sweep<GI, 2>(y + j, ys, x, xs, w + j * 3 * GI, b + j, F);
    if (j < nOut) sweep<GI, 1>(y + j, ys, x, xs, w + j * 3 * GI, b + j, F);
}

static inline void general(float* y, int32_t row, const float* x, const float* W, int32_t F, int32_t Cin, int32_t Gi,
                           int32_t Go, int32_t g, const float* b, float* scratch) {
    const int64_t m3 = 3 * static_cast<int64_t>(Gi);
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t f = 0; f < F; ++f) {
        const int32_t lo = f > 0 ? f - 1 : 0, hi = f + 1 < F ? f + 1 : F - 1;
        for (int32_t i = lo; i <= hi; ++i) nn_copy(scratch + (i - lo) * Gi, x + static_cast<int64_t>(i) * Cin + g * Gi, Gi);
        const float* xs[1] = {scratch};
        const float* w = W + g * Go * m3 + (lo - f + 1) * Gi;
        const int32_t m = (hi - lo + 1) * Gi;
        float* yr = y + static_cast<int64_t>(f) * row + g * Go;
        int32_t j = 0;
        for (; j + 4 <= Go; j += 4) nn_dot_block<4, 1>(xs, w + j * m3, m3, m, yr + j, 0, b + g * Go + j);
        for (; j < Go; ++j) nn_dot_block<1, 1>(xs, w + j * m3, m3, m, yr + j, 0, b + g * Go + j);
        int32_t c = 0;
        for (; c + 8 <= Go; c += 8) _mm256_storeu_ps(yr + c, _mm256_max_ps(_mm256_loadu_ps(yr + c), zero));
        if (c < Go) {
            const __m256i k = nn_mask(Go - c);
            _mm256_maskstore_ps(yr + c, k, _mm256_max_ps(_mm256_maskload_ps(yr + c, k), zero));
        }
    }
}

}  // namespace

void nn_gfconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, float* scratch) {
    const int32_t L_out = T - out_off, L_in = T - in_off, row = Cout + extra;
    const int32_t Gi = Cin / G, Go = Cout / G;
    const int64_t n_out = static_cast<int64_t>(F) * row, n_in = static_cast<int64_t>(F) * Cin;
    int32_t po = nn_ring_write_pos(out, L_out, F * row, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, F * Cin, in_off, T - steps, steps);
    if (F <= 0) return;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + po * n_out;
        const float* x = in + pi * n_in;
        for (int32_t g = 0; g < G; ++g) {
            float* yg = y + g * Go;
            const float* xg = x + g * Gi;
            const float* wg = W + static_cast<int64_t>(g) * Go * 3 * Gi;
            const float* bg = b + g * Go;
            switch (Gi) {
                case 3: sweep_group<3>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 4: sweep_group<4>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 8: sweep_group<8>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 12: sweep_group<12>(yg, row, xg, Cin, wg, bg, F, Go); break;
                case 24: sweep_group<24>(yg, row, xg, Cin, wg, bg, F, Go); break;
                default: general(y, row, x, W, F, Cin, Gi, Go, g, b, scratch); break;
            }
        }
        if (++po >= L_out) po = 0;
        if (++pi >= L_in) pi = 0;
    }
}
