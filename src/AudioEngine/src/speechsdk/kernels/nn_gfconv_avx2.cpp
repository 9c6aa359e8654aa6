// AVX2+FMA twin of the grouped frequency convolution. Narrow path (Gi = 3,
// 4, 8, 12, 24): the portable sweep at 128-bit width with fused
// multiply-add, each input slice loaded once per output pair, lanes summed
// ((l0 + l2) + (l1 + l3)) and the bias added after; no scratch. Wide path
// (every other Gi): the in-range window copied into `scratch`, one 8-lane
// fused dot product per output (four outputs per window load). Where all
// outputs fit one vector, every output takes its own lane instead (one
// chain per output, all groups in one pass; see lanes_frame), or two vectors
// where 2 to 4 groups of at most 7 inputs give 9 to 16 outputs
// (lanes2_frame). Groups of 8 to 64 inputs and four or more outputs take the
// broadcast form (bcast_frame).
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_frames.h"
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
static void narrow(float* y, const float* x, const nn_frame_args* a, int32_t g) {
    const int32_t Go = a->Cout / a->G;
    float* yg = y + g * Go;
    const float* xg = x + g * GI;
    const float* w = a->W + static_cast<int64_t>(g) * Go * 3 * GI;
    const float* b = a->b + g * Go;
    int32_t j = 0;
    for (; j + 2 <= Go; j += 2) sweep<GI, 2>(yg + j, a->row, xg, a->Cin, w + j * 3 * GI, b + j, a->F);
    if (j < Go) sweep<GI, 1>(yg + j, a->row, xg, a->Cin, w + j * 3 * GI, b + j, a->F);
}

static void general(float* y, const float* x, const nn_frame_args* a, int32_t g) {
    const int32_t F = a->F, Cin = a->Cin, Gi = Cin / a->G, Go = a->Cout / a->G;
    const int64_t m3 = 3 * static_cast<int64_t>(Gi);
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t f = 0; f < F; ++f) {
        const int32_t lo = f > 0 ? f - 1 : 0, hi = f + 1 < F ? f + 1 : F - 1;
        for (int32_t i = lo; i <= hi; ++i)
            nn_copy(a->scratch + (i - lo) * Gi, x + static_cast<int64_t>(i) * Cin + g * Gi, Gi);
        const float* xs[1] = {a->scratch};
        const float* w = a->W + g * Go * m3 + (lo - f + 1) * Gi;
        const float* b = a->b + g * Go;
        const int32_t m = (hi - lo + 1) * Gi;
        float* yr = y + static_cast<int64_t>(f) * a->row + g * Go;
        int32_t j = 0;
        for (; j + 4 <= Go; j += 4) nn_dot_block<4, 1>(xs, w + j * m3, m3, m, yr + j, 0, b + j);
        for (; j < Go; ++j) nn_dot_block<1, 1>(xs, w + j * m3, m3, m, yr + j, 0, b + j);
        int32_t c = 0;
        for (; c + 8 <= Go; c += 8) _mm256_storeu_ps(yr + c, _mm256_max_ps(_mm256_loadu_ps(yr + c), zero));
        if (c < Go) {
            const __m256i k = nn_mask(Go - c);
            nn_store_lanes(yr + c, _mm256_max_ps(_mm256_maskload_ps(yr + c, k), zero), Go - c);
        }
    }
}

// All groups in one vector (2 to 4 groups, at most 8 outputs, at most 8
// inputs a group): lane o = g·Go + j sums b[o], then the in-range taps'
// terms in order (tap, then channel), its group's input from the groups'
// broadcasts blended; one pass for all groups. a->scratch: the weights as
// 3·Gi rows of 8 lanes (made per call on the stack; `scratch` untouched).
// NX bins from bin f, taps k0 .. k1 - 1 (all three for interior bins).
template <int G, int Go, int NX>
static inline void lanes_block(float* y, int64_t ys, const float* x, int32_t f, int32_t Cin, int32_t k0, int32_t k1,
                               const float* wl, __m256 bias) {
    const int32_t Gi = Cin / G;
    __m256 acc[NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) acc[j] = bias;
    for (int32_t k = k0; k < k1; ++k) {
        const float* xk = x + static_cast<int64_t>(f + k - 1) * Cin;
        for (int32_t c = 0; c < Gi; ++c) {
            const __m256 w = _mm256_loadu_ps(wl + (k * Gi + c) * 8);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j)
                acc[j] = _mm256_fmadd_ps(w, nn_lanes_input<G, Go>(xk + static_cast<int64_t>(j) * Cin + c, Gi), acc[j]);
        }
    }
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j)
        nn_store_lanes(y + static_cast<int64_t>(f + j) * ys, _mm256_max_ps(acc[j], _mm256_setzero_ps()), G * Go);
}

template <int G, int Go>
static void lanes_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F, Cin = a->Cin;
    const int64_t ys = a->row;
    const float* wl = a->scratch;
    const __m256 bias = _mm256_maskload_ps(a->b, nn_mask(G * Go));
    if (F == 1) {
        lanes_block<G, Go, 1>(y, ys, x, 0, Cin, 1, 2, wl, bias);
        return;
    }
    lanes_block<G, Go, 1>(y, ys, x, 0, Cin, 1, 3, wl, bias);
    int32_t f = 1;
    for (; f + 12 <= F - 1; f += 12) lanes_block<G, Go, 12>(y, ys, x, f, Cin, 0, 3, wl, bias);
    for (; f + 4 <= F - 1; f += 4) lanes_block<G, Go, 4>(y, ys, x, f, Cin, 0, 3, wl, bias);
    for (; f < F - 1; ++f) lanes_block<G, Go, 1>(y, ys, x, f, Cin, 0, 3, wl, bias);
    lanes_block<G, Go, 1>(y, ys, x, F - 1, Cin, 0, 2, wl, bias);
}

// The lane form's sums with each group of Go (2 to 4) outputs in its own
// 128-bit half-vector (group g from lane g·Go of the WS-lane weight rows):
// each input a 128-bit broadcast from memory (a plain load) and no blend,
// where the 256-bit form pays a broadcast and a blend per group and
// multiply-add (costly where 256-bit operations run as two halves). Taken
// for two groups only: three groups of four ran 5 % slower than the
// two-vector blend form. The same chain per output. A group's lanes past Go are idle: stored, then
// overwritten by the next group's (groups in order); the last group stores
// only its Go.
template <int G, int Go, int WS, int NX>
static inline void halves_block(float* y, int64_t ys, const float* x, int32_t f, int32_t Cin, int32_t k0, int32_t k1,
                                const float* wl, const __m128 (&bias)[G]) {
    const int32_t Gi = Cin / G;
    __m128 acc[G][NX];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
#pragma GCC unroll 6
        for (int j = 0; j < NX; ++j) acc[g][j] = bias[g];
    for (int32_t k = k0; k < k1; ++k) {
        const float* xk = x + static_cast<int64_t>(f + k - 1) * Cin;
        for (int32_t c = 0; c < Gi; ++c) {
            const float* w = wl + (k * Gi + c) * WS;
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                const __m128 wg = _mm_loadu_ps(w + g * Go);
#pragma GCC unroll 6
                for (int j = 0; j < NX; ++j)
                    acc[g][j] = _mm_fmadd_ps(wg, _mm_broadcast_ss(xk + static_cast<int64_t>(j) * Cin + g * Gi + c),
                                             acc[g][j]);
            }
        }
    }
    const __m128 zero = _mm_setzero_ps();
#pragma GCC unroll 6
    for (int j = 0; j < NX; ++j) {
        float* yr = y + static_cast<int64_t>(f + j) * ys;
#pragma GCC unroll 4
        for (int g = 0; g + 1 < G; ++g) _mm_storeu_ps(yr + g * Go, _mm_max_ps(acc[g][j], zero));
        const __m128 v = _mm_max_ps(acc[G - 1][j], zero);
        float* d = yr + (G - 1) * Go;
        if constexpr (Go == 4) {
            _mm_storeu_ps(d, v);
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(d), v);
            if constexpr (Go == 3) _mm_store_ss(d + 2, _mm_movehl_ps(v, v));
        }
    }
}

template <int G, int Go, int WS>
static void halves_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    static_assert((G - 1) * Go + 4 <= WS && Go >= 2 && Go <= 4, "each group's half-vector within its weight row");
    constexpr int NX = 12 / G;
    const int32_t F = a->F, Cin = a->Cin;
    const int64_t ys = a->row;
    const float* wl = a->scratch;
    // The last group's bias through the mask where it has fewer than four.
    __m128 bias[G];
#pragma GCC unroll 4
    for (int g = 0; g + 1 < G; ++g) bias[g] = _mm_loadu_ps(a->b + g * Go);
    bias[G - 1] = Go == 4 ? _mm_loadu_ps(a->b + (G - 1) * Go)
                          : _mm_maskload_ps(a->b + (G - 1) * Go, _mm256_castsi256_si128(nn_mask(Go)));
    if (F == 1) {
        halves_block<G, Go, WS, 1>(y, ys, x, 0, Cin, 1, 2, wl, bias);
        return;
    }
    halves_block<G, Go, WS, 1>(y, ys, x, 0, Cin, 1, 3, wl, bias);
    int32_t f = 1;
    for (; f + NX <= F - 1; f += NX) halves_block<G, Go, WS, NX>(y, ys, x, f, Cin, 0, 3, wl, bias);
    for (; f + 2 <= F - 1; f += 2) halves_block<G, Go, WS, 2>(y, ys, x, f, Cin, 0, 3, wl, bias);
    for (; f < F - 1; ++f) halves_block<G, Go, WS, 1>(y, ys, x, f, Cin, 0, 3, wl, bias);
    halves_block<G, Go, WS, 1>(y, ys, x, F - 1, Cin, 0, 2, wl, bias);
}

// Three groups of four inputs and two outputs (lanes_frame<3, 2>): groups
// 0 and 1 in the halves of one vector (outputs in lanes 0-1 and 4-5), each
// term's inputs one in-lane broadcast of lane c of both halves of the row's
// first eight channels (loaded once a tap), group 2 in a 128-bit vector
// from its broadcast; three broadcast loads and two blends a term before.
// The weight rows are moved to those lanes once a term for all the bins.
// The same chain per output.
template <int NX>
static inline void tri4_block(float* y, int64_t ys, const float* x, int32_t f, int32_t k0, int32_t k1,
                              const float* wl, __m256 bias01, __m128 bias2) {
    constexpr int32_t Cin = 12, Gi = 4;
    const __m256i wi = _mm256_setr_epi32(0, 1, 6, 6, 2, 3, 6, 6);
    __m256 acc[NX];
    __m128 acc2[NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) {
        acc[j] = bias01;
        acc2[j] = bias2;
    }
    for (int32_t k = k0; k < k1; ++k) {
        const float* xk = x + static_cast<int64_t>(f + k - 1) * Cin;
        __m256 v[NX];
#pragma GCC unroll 12
        for (int j = 0; j < NX; ++j) v[j] = _mm256_loadu_ps(xk + j * Cin);
        auto term = [&](auto cTag) {
            constexpr int c = decltype(cTag)::value;
            const __m256 wr = _mm256_loadu_ps(wl + (k * Gi + c) * 8);
            const __m256 w01 = _mm256_permutevar8x32_ps(wr, wi);
            const __m128 w2 = _mm256_extractf128_ps(wr, 1);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) {
                acc[j] = _mm256_fmadd_ps(w01, _mm256_permute_ps(v[j], c * 0x55), acc[j]);
                acc2[j] = _mm_fmadd_ps(w2, _mm_broadcast_ss(xk + j * Cin + 2 * Gi + c), acc2[j]);
            }
        };
        term(std::integral_constant<int, 0>{});
        term(std::integral_constant<int, 1>{});
        term(std::integral_constant<int, 2>{});
        term(std::integral_constant<int, 3>{});
    }
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) {
        float* yr = y + static_cast<int64_t>(f + j) * ys;
        const __m256 r = _mm256_max_ps(acc[j], zero);
        _mm_storel_pi(reinterpret_cast<__m64*>(yr), _mm256_castps256_ps128(r));
        _mm_storel_pi(reinterpret_cast<__m64*>(yr + 2), _mm256_extractf128_ps(r, 1));
        _mm_storel_pi(reinterpret_cast<__m64*>(yr + 4), _mm_max_ps(acc2[j], _mm256_castps256_ps128(zero)));
    }
}

static void tri4_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F;
    const int64_t ys = a->row;
    const float* wl = a->scratch;
    const float* b = a->b;
    const __m256 bias01 = _mm256_setr_ps(b[0], b[1], 0.0f, 0.0f, b[2], b[3], 0.0f, 0.0f);
    const __m128 bias2 = _mm_setr_ps(b[4], b[5], 0.0f, 0.0f);
    if (F == 1) {
        tri4_block<1>(y, ys, x, 0, 1, 2, wl, bias01, bias2);
        return;
    }
    tri4_block<1>(y, ys, x, 0, 1, 3, wl, bias01, bias2);
    int32_t f = 1;
    for (; f + 4 <= F - 1; f += 4) tri4_block<4>(y, ys, x, f, 0, 3, wl, bias01, bias2);
    for (; f < F - 1; ++f) tri4_block<1>(y, ys, x, f, 0, 3, wl, bias01, bias2);
    tri4_block<1>(y, ys, x, F - 1, 0, 2, wl, bias01, bias2);
}

// Two groups of three inputs (Cin 6): both groups' outputs in one vector,
// group 0 from lane 0, group 1 after it. A row's four floats from channel c
// hold group 0's input c in lane 0 and group 1's in lane 3 (no read past the
// row: c + 3 <= 5), so one load and one in-lane shuffle give every lane its
// input: one multiply-add a term where halves_frame takes two, and two
// broadcast loads. The same chain per output (bias, then tap and channel in
// order).
template <class B, int NX>
static inline void three_in_block(float* y, int64_t ys, const float* x, int32_t f, int32_t k0, int32_t k1,
                                  const float* wl, typename B::V bias) {
    constexpr int32_t Cin = 6, Gi = 3;
    typename B::V acc[NX];
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) acc[j] = bias;
    for (int32_t k = k0; k < k1; ++k) {
        const float* xk = x + static_cast<int64_t>(f + k - 1) * Cin;
#pragma GCC unroll 3
        for (int32_t c = 0; c < Gi; ++c) {
            const typename B::V w = B::weights(wl + (k * Gi + c) * 8);
#pragma GCC unroll 12
            for (int j = 0; j < NX; ++j) acc[j] = B::fmadd(w, B::inputs(xk + j * Cin + c), acc[j]);
        }
    }
#pragma GCC unroll 12
    for (int j = 0; j < NX; ++j) B::store(y + static_cast<int64_t>(f + j) * ys, acc[j]);
}

// Two outputs a group: four outputs in one 128-bit vector.
struct Pair3 {
    using V = __m128;
    static V bias(const float* b) { return _mm_loadu_ps(b); }
    static V weights(const float* w) { return _mm_loadu_ps(w); }
    static V inputs(const float* x) {
        const __m128 v = _mm_loadu_ps(x);
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 0, 0));
    }
    static V fmadd(V a, V b, V c) { return _mm_fmadd_ps(a, b, c); }
    static void store(float* y, V v) { _mm_storeu_ps(y, _mm_max_ps(v, _mm_setzero_ps())); }
};
// Three outputs a group: lanes 0-2 and 3-5 of a 256-bit vector, the lane
// rows as they are; the four floats go to both halves and one in-lane
// permute places them.
struct Six3 {
    using V = __m256;
    static V bias(const float* b) { return _mm256_maskload_ps(b, nn_mask(6)); }
    static V weights(const float* w) { return _mm256_loadu_ps(w); }
    static V inputs(const float* x) {
        const __m256 v = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(x));
        return _mm256_permutevar_ps(v, _mm256_setr_epi32(0, 0, 0, 3, 3, 3, 3, 3));
    }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void store(float* y, V v) {
        const __m256 r = _mm256_max_ps(v, _mm256_setzero_ps());
        _mm_storeu_ps(y, _mm256_castps256_ps128(r));
        _mm_storel_pi(reinterpret_cast<__m64*>(y + 4), _mm256_extractf128_ps(r, 1));
    }
};

// Their block schedule: the edge bins with their two taps, then blocks of
// twelve, four and one bin.
template <class B>
static void three_in_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F;
    const int64_t ys = a->row;
    const float* wl = a->scratch;
    const typename B::V bias = B::bias(a->b);
    if (F == 1) {
        three_in_block<B, 1>(y, ys, x, 0, 1, 2, wl, bias);
        return;
    }
    three_in_block<B, 1>(y, ys, x, 0, 1, 3, wl, bias);
    int32_t f = 1;
    for (; f + 12 <= F - 1; f += 12) three_in_block<B, 12>(y, ys, x, f, 0, 3, wl, bias);
    for (; f + 4 <= F - 1; f += 4) three_in_block<B, 4>(y, ys, x, f, 0, 3, wl, bias);
    for (; f < F - 1; ++f) three_in_block<B, 1>(y, ys, x, f, 0, 3, wl, bias);
    three_in_block<B, 1>(y, ys, x, F - 1, 0, 2, wl, bias);
}

static nn_frame_fn pick_lanes(int32_t Cin, int32_t Cout, int32_t G) {
    if (G < 2 || G > 4 || Cout > 8 || Cin % G != 0 || Cout % G != 0 || Cin / G > 8) return nullptr;
    switch (G * 8 + Cout / G) {
        case 2 * 8 + 1: return lanes_frame<2, 1>;
        case 2 * 8 + 2: return Cin == 6 ? three_in_frame<Pair3> : halves_frame<2, 2, 8>;
        case 2 * 8 + 3: return Cin == 6 ? three_in_frame<Six3> : halves_frame<2, 3, 8>;
        case 2 * 8 + 4: return halves_frame<2, 4, 8>;
        case 3 * 8 + 1: return lanes_frame<3, 1>;
        case 3 * 8 + 2: return Cin == 12 ? tri4_frame : lanes_frame<3, 2>;
        case 4 * 8 + 1: return lanes_frame<4, 1>;
        case 4 * 8 + 2: return lanes_frame<4, 2>;
        default: return nullptr;
    }
}

// All groups over two vectors (2 to 4 groups of at most 7 inputs, 9 to 16
// outputs): lane l of vector V is output o = 8V + l (lanes past Cout take
// the last group's input, weight 0), fed its group's input by blending the
// groups' broadcasts; each output the same chain as in lanes_frame (bias,
// then the in-range taps' terms in tap, channel order). a->scratch: rows
// (k·Gi + i) of 16 lanes.
constexpr int lanes2_group(int G, int Go, int o) { return o / Go < G ? o / Go : G - 1; }
constexpr int lanes2_mask(int G, int Go, int V, int g) {
    int m = 0;
    for (int l = 0; l < 8; ++l) m |= lanes2_group(G, Go, 8 * V + l) == g ? 1 << l : 0;
    return m;
}
template <int G, int Go, int V, int g = lanes2_group(G, Go, 8 * V) + 1>
static inline __m256 lanes2_input(__m256 v, const __m256 (&xb)[G]) {
    if constexpr (g >= G) {
        return v;
    } else {
        if constexpr (lanes2_mask(G, Go, V, g) != 0) v = _mm256_blend_ps(v, xb[g], lanes2_mask(G, Go, V, g));
        return lanes2_input<G, Go, V, g + 1>(v, xb);
    }
}

template <int G, int Go, int NX>
static inline void lanes2_block(float* y, int64_t ys, const float* x, int32_t f, int32_t Cin, int32_t k0, int32_t k1,
                                const float* wl, __m256 b0, __m256 b1) {
    constexpr int n1 = G * Go - 8;
    const int32_t Gi = Cin / G;
    __m256 acc[NX][2];
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
        acc[j][0] = b0;
        acc[j][1] = b1;
    }
    for (int32_t k = k0; k < k1; ++k) {
        const float* xk = x + static_cast<int64_t>(f + k - 1) * Cin;
        for (int32_t c = 0; c < Gi; ++c) {
            const __m256 w0 = _mm256_loadu_ps(wl + (k * Gi + c) * 16), w1 = _mm256_loadu_ps(wl + (k * Gi + c) * 16 + 8);
#pragma GCC unroll 4
            for (int j = 0; j < NX; ++j) {
                __m256 xb[G];
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) xb[g] = _mm256_broadcast_ss(xk + static_cast<int64_t>(j) * Cin + g * Gi + c);
                acc[j][0] = _mm256_fmadd_ps(w0, lanes2_input<G, Go, 0>(xb[lanes2_group(G, Go, 0)], xb), acc[j][0]);
                acc[j][1] = _mm256_fmadd_ps(w1, lanes2_input<G, Go, 1>(xb[lanes2_group(G, Go, 8)], xb), acc[j][1]);
            }
        }
    }
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int j = 0; j < NX; ++j) {
        float* yr = y + static_cast<int64_t>(f + j) * ys;
        _mm256_storeu_ps(yr, _mm256_max_ps(acc[j][0], zero));
        nn_store_lanes(yr + 8, _mm256_max_ps(acc[j][1], zero), n1);
    }
}

template <int G, int Go>
static void lanes2_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F, Cin = a->Cin;
    const int64_t ys = a->row;
    const float* wl = a->scratch;
    const __m256 b0 = _mm256_loadu_ps(a->b), b1 = _mm256_maskload_ps(a->b + 8, nn_mask(G * Go - 8));
    if (F == 1) {
        lanes2_block<G, Go, 1>(y, ys, x, 0, Cin, 1, 2, wl, b0, b1);
        return;
    }
    lanes2_block<G, Go, 1>(y, ys, x, 0, Cin, 1, 3, wl, b0, b1);
    int32_t f = 1;
    for (; f + 4 <= F - 1; f += 4) lanes2_block<G, Go, 4>(y, ys, x, f, Cin, 0, 3, wl, b0, b1);
    for (; f < F - 1; ++f) lanes2_block<G, Go, 1>(y, ys, x, f, Cin, 0, 3, wl, b0, b1);
    lanes2_block<G, Go, 1>(y, ys, x, F - 1, Cin, 0, 2, wl, b0, b1);
}

static nn_frame_fn pick_lanes2(int32_t Cin, int32_t Cout, int32_t G) {
    if (G < 2 || G > 4 || Cout <= 8 || Cout > 16 || Cin % G != 0 || Cout % G != 0 || Cin / G > 7) return nullptr;
    switch (G * 16 + Cout / G) {
        case 2 * 16 + 5: return lanes2_frame<2, 5>;
        case 2 * 16 + 6: return lanes2_frame<2, 6>;
        case 2 * 16 + 7: return lanes2_frame<2, 7>;
        case 2 * 16 + 8: return lanes2_frame<2, 8>;
        case 3 * 16 + 3: return lanes2_frame<3, 3>;
        case 3 * 16 + 4: return lanes2_frame<3, 4>;
        case 3 * 16 + 5: return lanes2_frame<3, 5>;
        case 4 * 16 + 3: return lanes2_frame<4, 3>;
        case 4 * 16 + 4: return lanes2_frame<4, 4>;
        default: return nullptr;
    }
}

static nn_group_fn pick(int32_t Gi) {
    static const nn_group_fn kNarrow[] = {narrow<3>, narrow<4>, narrow<8>, narrow<12>, narrow<24>};
    const int32_t i = nn_gfconv3_narrow_index(Gi);
    return i >= 0 ? kNarrow[i] : general;
}

// nn_bcast_rows for twelve outputs over an odd F >= 3 in the pairs' blocks
// (nn_pairs12_odd_blocks); every output's chain as there.
template <class XAt, class ActFn>
static inline void rows12_odd(float* y, int64_t ys, int32_t F, int32_t Ck, XAt xat, const float* wt, const float* b,
                              ActFn act) {
    nn_pairs12_odd_blocks(F, [&](int32_t f, auto np, auto odd) {
        constexpr int NP = decltype(np)::value, n = 2 * NP + (decltype(odd)::value ? 1 : 0);
        const float* xp[3 * n];
        float* yj[n];
        for (int32_t j = 0; j < n; ++j) {
            yj[j] = y + static_cast<int64_t>(f + j) * ys;
            for (int32_t k = 0; k < 3; ++k) xp[k * n + j] = xat(k, f + j);
        }
        nn_bcast_pairs12<NP, decltype(odd)::value>(nn_rows_list{yj}, nn_taps_list{xp}, nn_taps3{}, Ck, wt, b, ys,
                                                   act);
    });
}

// Broadcast form, per group: outputs in the lanes, each input broadcast,
// every output one chain (the bias, then the terms in tap, channel order);
// the edge bins' outer taps read the zero row. a->scratch: the groups'
// transposed blocks.
static void bcast_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    const int32_t F = a->F, Cin = a->Cin, G = a->G, Gi = Cin / G, Go = a->Cout / G;
    const int64_t blk = static_cast<int64_t>(3) * Gi * nn_bcast_ld(Go);
    for (int32_t g = 0; g < G; ++g) {
        const float* xg = x + static_cast<int64_t>(g) * Gi;
        auto xat = [&](int32_t k, int32_t f) {
            const int32_t i = f + k - 1;
            return i < 0 || i >= F ? nn_zero_row : xg + static_cast<int64_t>(i) * Cin;
        };
        auto relu = [](__m256 v) { return _mm256_max_ps(v, _mm256_setzero_ps()); };
        if (Go == 12 && F >= 3 && (F & 1) != 0) {
            rows12_odd(y + g * Go, a->row, F, Gi, xat, a->scratch + g * blk, a->b + g * Go, relu);
        } else {
            nn_bcast_rows(y + g * Go, a->row, F, 3, Gi, xat, a->scratch + g * blk, a->b + g * Go, Go, relu);
        }
    }
}

constexpr int32_t kBcastFloats = 4096;
static_assert(nn_zero_row_len >= 64, "nn_gfconv3_packed_floats keeps a group's inputs within the zero row");

}  // namespace

void nn_gfconv3_relu_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t extra, float* scratch, const float* wt) {
    const int32_t floats = nn_gfconv3_packed_floats(F, Cin, Cout, G, steps);
    if (floats > 0 && floats <= kBcastFloats) {
        alignas(32) float stack[kBcastFloats];
        if (wt == nullptr) {
            const int32_t Gi = Cin / G, Go = Cout / G;
            const int64_t blk = static_cast<int64_t>(3) * Gi * nn_bcast_ld(Go);
            for (int32_t g = 0; g < G; ++g)
                nn_bcast_pack(stack + g * blk, W + static_cast<int64_t>(g) * Go * 3 * Gi, 3 * Gi, 3 * Gi, Go);
            wt = stack;
        }
        const nn_frame_args a = {W, b, const_cast<float*>(wt), F, Cin, Cout, G, Cout + extra, nullptr};
        nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                      bcast_frame, &a);
        return;
    }
    nn_gfconv3_relu_avx2(out, in, W, T, F, Cin, Cout, G, b, steps, out_off, in_off, extra, scratch);
}

void nn_gfconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t extra, float* scratch) {
    // The per-call transpose repays from 16 bins a call.
    if (static_cast<int64_t>(F) * steps >= 16 && nn_gfconv3_packed_floats(F, Cin, Cout, G, steps) > 0) {
        nn_gfconv3_relu_avx2_packed(out, in, W, T, F, Cin, Cout, G, b, steps, out_off, in_off, extra, scratch, nullptr);
        return;
    }
    if (const nn_frame_fn lanes = F >= 1 ? pick_lanes(Cin, Cout, G) : nullptr) {
        // Row (k·Gi + i): lane o holds W[o][k][i] of o's own group.
        alignas(32) float wl[3 * 8 * 8];
        const int32_t m = 3 * (Cin / G);
        for (int32_t r = 0; r < m; ++r)
            for (int32_t o = 0; o < 8; ++o) wl[r * 8 + o] = o < Cout ? W[static_cast<int64_t>(o) * m + r] : 0.0f;
        const nn_frame_args a = {W, b, wl, F, Cin, Cout, G, Cout + extra, nullptr};
        nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                      lanes, &a);
        return;
    }
    if (const nn_frame_fn lanes2 = F >= 1 ? pick_lanes2(Cin, Cout, G) : nullptr) {
        // Row (k·Gi + i): lane o holds W[o][k][i] of o's own group.
        alignas(32) float wl[3 * 7 * 16];
        const int32_t m = 3 * (Cin / G);
        for (int32_t r = 0; r < m; ++r)
            for (int32_t o = 0; o < 16; ++o) wl[r * 16 + o] = o < Cout ? W[static_cast<int64_t>(o) * m + r] : 0.0f;
        const nn_frame_args a = {W, b, wl, F, Cin, Cout, G, Cout + extra, nullptr};
        nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                      lanes2, &a);
        return;
    }
    const nn_frame_args a = {W, b, scratch, F, Cin, Cout, G, Cout + extra, pick(Cin / G)};
    nn_run_frames(out, T - out_off, F * (Cout + extra), in, T - in_off, F * Cin, in_off, T - steps, steps, 1,
                  nn_grouped_frame, &a);
}
