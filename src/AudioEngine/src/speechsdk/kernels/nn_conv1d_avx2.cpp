// AVX2+FMA twins of the 1-D convolutions. Dense: eight-lane fused sums, one
// accumulator per output channel, the bias in lane 0, a run's last
// Cin·frames mod 8 floats through one masked vector. Calls of two frames or
// more take up to five frames a block with 4 (one or two frames) or 2
// outputs, the weight vectors shared by the frames; every output keeps the
// per-run vectors and order, so the sums are those of one frame at a time.
// Undilated calls with Cin a multiple of 8 first copy their windows past the
// ring's end into one run on the stack.
// Packed dense: the broadcast form (nn_bcast_block), ReLU as the plain
// form's (+0 for a sum not above 0).
// Depthwise: eight channels per vector. Plain: the weights of eight taps by
// eight channels transposed in registers, the last taps' weights gathered
// at stride K, the last C mod 8 channels masked. Packed: one weight vector
// per tap and up to four channel vectors by three or four frames a pass.

#include <cstring>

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

// The walk's step (nn_conv1d_next's integer code), inline: it runs per frame.
static inline void Step(nn_walk& g, int32_t S) {
    if (++g.po >= g.L_out) g.po = 0;
    g.pi += S;
    if (g.pi >= g.L_in) g.pi -= g.L_in;
}

// The next n frames' output and input positions, the walk moved past them.
static inline void TakeFrames(nn_walk& g, int32_t S, int32_t n, int32_t* po, int32_t* pi) {
    for (int32_t j = 0; j < n; ++j) {
        po[j] = g.po;
        pi[j] = g.pi;
        Step(g, S);
    }
}

static inline __m128 Relu4(__m128 v) { return _mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps())); }

// y[j][o] = ReLU of a[j][o]'s lane sum in nn_hsum's order; nn_hsum4 reduces
// four accumulators at once in that same order.
template <int NO, int NX>
static inline void StoreRelu(const __m256 (&a)[NX][NO], float* const* y) {
    if constexpr (NO % 4 == 0) {
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) {
#pragma GCC unroll 2
            for (int o = 0; o < NO; o += 4)
                _mm_storeu_ps(y[j] + o, Relu4(nn_hsum4(a[j][o], a[j][o + 1], a[j][o + 2], a[j][o + 3])));
        }
    } else if constexpr (NO == 2) {
        int j = 0;
#pragma GCC unroll 4
        for (; j + 2 <= NX; j += 2) {
            const __m128 r = Relu4(nn_hsum4(a[j][0], a[j][1], a[j + 1][0], a[j + 1][1]));
            _mm_storel_pi(reinterpret_cast<__m64*>(y[j]), r);
            _mm_storeh_pi(reinterpret_cast<__m64*>(y[j + 1]), r);
        }
        if (j < NX) _mm_storel_pi(reinterpret_cast<__m64*>(y[j]), Relu4(nn_hsum4(a[j][0], a[j][1], a[j][0], a[j][1])));
    } else {
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) {
            const float v = nn_hsum(a[j][0]);
            y[j][0] = v > 0.0f ? v : 0.0f;
        }
    }
}

// nn_dot_whole's sums (vectors i = 0, 8, .. < n) with every weight and
// input vector loaded once into a register: the empty asm keeps the
// compiler from folding a load into each of its fused products, which
// makes a block bound by loads.
template <int NO, int NX>
static inline void DotVectors(__m256 (&a)[NX][NO], const float* const* x, const float* w, int64_t ws, int32_t n) {
#pragma GCC unroll 2
    for (int32_t i = 0; i < n; i += 8) {
        __m256 wv[NO];
#pragma GCC unroll 8
        for (int o = 0; o < NO; ++o) {
            wv[o] = _mm256_loadu_ps(w + o * ws + i);
            __asm__("" : "+x"(wv[o]));
        }
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) {
            __m256 xv = _mm256_loadu_ps(x[j] + i);
            __asm__("" : "+x"(xv));
#pragma GCC unroll 8
            for (int o = 0; o < NO; ++o) a[j][o] = _mm256_fmadd_ps(wv[o], xv, a[j][o]);
        }
    }
}

// Output blocks of NX frames across Cout: 4 outputs for one or two frames,
// 2 for more (8 to 10 chains, inputs and weights in registers), then 1.
template <int NX, class Run>
static inline void OutputBlocks(int32_t Cout, Run run) {
    constexpr int kWide = NX <= 2 ? 4 : 2;
    int32_t o = 0;
    for (; o + kWide <= Cout; o += kWide) run(std::integral_constant<int, kWide>{}, o);
    if constexpr (kWide > 2) {
        for (; o + 2 <= Cout; o += 2) run(std::integral_constant<int, 2>{}, o);
    }
    for (; o < Cout; ++o) run(std::integral_constant<int, 1>{}, o);
}

// Rows of tap pointers one frame block may hold.
constexpr int32_t kTapRows = 64;
constexpr int kMaxFrames = 5;

// NX frames (output slots po, window slots pi) of a layer with Cin a
// multiple of 8: tap k of frame j at xp[k·NX + j]. Every tap's Cin floats
// are whole vectors, so lane l takes the terms i = l mod 8 in order whether
// the window is one run, two (cut at the ring's end) or one per tap:
// the dot form's sums, with the weight vectors shared by the frames.
template <int NX>
static inline void TapFrames(float* out, const float* in, const float* W, const float* b, int32_t K, int32_t Cin,
                             int32_t D, int32_t Cout, int32_t L_in, const int32_t* po, const int32_t* pi) {
    const float* xp[kTapRows];
    for (int j = 0; j < NX; ++j) {
        int32_t p = pi[j];
        for (int32_t k = 0; k < K; ++k) {
            xp[k * NX + j] = in + static_cast<int64_t>(p) * Cin;
            p += D;
            if (p >= L_in) p -= L_in;
        }
    }
    const int64_t m = static_cast<int64_t>(K) * Cin;
    OutputBlocks<NX>(Cout, [&](auto noTag, int32_t o0) {
        constexpr int NO = decltype(noTag)::value;
        float* y[NX];
        for (int j = 0; j < NX; ++j) y[j] = out + static_cast<int64_t>(po[j]) * Cout + o0;
        __m256 a[NX][NO];
        nn_dot_start<NO, NX>(a, b + o0);
        const float* w = W + o0 * m;
        for (int32_t k = 0; k < K; ++k) DotVectors<NO, NX>(a, xp + k * NX, w + static_cast<int64_t>(k) * Cin, m, Cin);
        StoreRelu<NO, NX>(a, y);
    });
}

// NX frames of an undilated layer (window starts x0[j]) whose windows are
// one run of m floats or two cut at the ring's end after sp[j] floats, a
// multiple of 8 (sp[j] = m: no cut). The cuts fall on vector bounds, so the
// vectors and the last masked one are those of the one-run sums; the block
// walks the stretches between the frames' cuts.
template <int NX>
static inline void SplitFrames(float* out, const float* in, const float* W, const float* b, int32_t m, int32_t Cout,
                               const int32_t* po, const float* const* x0, const int32_t* sp) {
    const int32_t full = m & ~7;
    OutputBlocks<NX>(Cout, [&](auto noTag, int32_t o0) {
        constexpr int NO = decltype(noTag)::value;
        float* y[NX];
        for (int j = 0; j < NX; ++j) y[j] = out + static_cast<int64_t>(po[j]) * Cout + o0;
        __m256 a[NX][NO];
        nn_dot_start<NO, NX>(a, b + o0);
        const float* w = W + static_cast<int64_t>(o0) * m;
        const float* x[NX];
        for (int32_t lo = 0; lo < full;) {
            int32_t hi = full;
            for (int j = 0; j < NX; ++j) {
                if (sp[j] > lo && sp[j] < hi) hi = sp[j];
                x[j] = lo < sp[j] ? x0[j] + lo : in + (lo - sp[j]);
            }
            DotVectors<NO, NX>(a, x, w + lo, m, hi - lo);
            lo = hi;
        }
        if (full < m) {
            // The masked last vector, from each frame's own side of its cut.
            for (int j = 0; j < NX; ++j) x[j] = full < sp[j] ? x0[j] + full : in + (full - sp[j]);
            nn_dot_rest<NO, NX>(a, x, w + full, m, 0, m - full);
        }
        StoreRelu<NO, NX>(a, y);
    });
}

// One frame through the per-run form (one-frame calls, windows cut off
// vector bounds, dilated layers with Cin not a multiple of 8).
static inline void OneFrame(float* y, const float* in, const float* W, const float* b, int32_t K, int32_t Cin,
                            int32_t D, int32_t Cout, int32_t p, int32_t L_in) {
    const int64_t m = static_cast<int64_t>(K) * Cin;
    int32_t o = 0;
    for (; o + 4 <= Cout; o += 4) Block<4>(y + o, in, W + o * m, b + o, K, Cin, D, p, L_in);
    for (; o + 2 <= Cout; o += 2) Block<2>(y + o, in, W + o * m, b + o, K, Cin, D, p, L_in);
    for (; o < Cout; ++o) Block<1>(y + o, in, W + o * m, b + o, K, Cin, D, p, L_in);
}

// n (1 .. kMaxFrames) frames through a block template.
template <template <int> class F, class... A>
static inline void Frames(int32_t n, A... args) {
    switch (n) {
        case 5: F<5>::Run(args...); break;
        case 4: F<4>::Run(args...); break;
        case 3: F<3>::Run(args...); break;
        case 2: F<2>::Run(args...); break;
        default: F<1>::Run(args...); break;
    }
}
// NX frames whose windows are whole runs of m floats (m a multiple of 8)
// at x0[j]: SplitFrames' sums without its cuts, each frame's row pointer
// taken once for every output block.
template <int NX>
static inline void WindowFrames(float* out, const float* W, const float* b, int32_t m, int32_t Cout,
                                const int32_t* po, const float* const* x0) {
    float* row[NX];
    for (int j = 0; j < NX; ++j) row[j] = out + static_cast<int64_t>(po[j]) * Cout;
    OutputBlocks<NX>(Cout, [&](auto noTag, int32_t o0) {
        constexpr int NO = decltype(noTag)::value;
        float* y[NX];
        for (int j = 0; j < NX; ++j) y[j] = row[j] + o0;
        __m256 a[NX][NO];
        nn_dot_start<NO, NX>(a, b + o0);
        DotVectors<NO, NX>(a, x0, W + static_cast<int64_t>(o0) * m, m, m);
        StoreRelu<NO, NX>(a, y);
    });
}
template <int NX>
struct WindowRun {
    template <class... A>
    static void Run(A... args) { WindowFrames<NX>(args...); }
};
template <int NX>
struct TapRun {
    template <class... A>
    static void Run(A... args) { TapFrames<NX>(args...); }
};
template <int NX>
struct SplitRun {
    template <class... A>
    static void Run(A... args) { SplitFrames<NX>(args...); }
};

// The call's windows (undilated, Cin a multiple of 8) copied once past the
// ring's end into one run, frame j's window at lin + j·fs: one pointer per
// frame for the whole window instead of a pointer per tap, and no cuts. The
// vectors are the tap tables' (every tap whole vectors), so the same sums.
constexpr int32_t kLinearFloats = 2048;
// lin = the span frames of Cin floats from slot p on, the ring's end undone
// (span <= L_in).
static inline void CopyWindows(float* lin, const float* in, int32_t Cin, int32_t p, int32_t L_in, int32_t span) {
    const int64_t R = static_cast<int64_t>(L_in) * Cin, a0 = static_cast<int64_t>(p) * Cin;
    const int64_t n = static_cast<int64_t>(span) * Cin;
    const int64_t first = R - a0 < n ? R - a0 : n;
    std::memcpy(lin, in + a0, static_cast<size_t>(first) * sizeof(float));
    if (first < n) std::memcpy(lin + first, in, static_cast<size_t>(n - first) * sizeof(float));
}
static inline void LinearFrames(float* out, const float* in, const float* W, const float* b, int32_t K, int32_t Cin,
                                int32_t S, int32_t Cout, int32_t steps, nn_walk& g) {
    const int32_t m = K * Cin, fs = S * Cin;
    alignas(32) float lin[kLinearFloats];
    int32_t po[kMaxFrames];
    const float* x0[kMaxFrames];
    CopyWindows(lin, in, Cin, g.pi, g.L_in, (steps - 1) * S + K);
    for (int32_t f = 0; f < steps;) {
        const int32_t nx = steps - f < kMaxFrames ? steps - f : kMaxFrames;
        for (int32_t j = 0; j < nx; ++j) {
            po[j] = g.po;
            x0[j] = lin + static_cast<int64_t>(f + j) * fs;
            Step(g, S);
        }
        Frames<WindowRun>(nx, out, W, b, m, Cout, po, x0);
        f += nx;
    }
}

// Frames taken from the walk in batches: windows with Cin a multiple of 8
// through tap tables, other undilated ones as runs (those cut off vector
// bounds alone), the rest one frame at a time.
static inline void Conv1d(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                          int32_t D, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    nn_walk g = nn_conv1d_walk(out, Cout, in, Cin, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || Cout < 1) return;
    // Undilated windows of whole vectors, one run each once copied (one
    // frame: the per-run form below takes fewer instructions).
    const int64_t span = static_cast<int64_t>(steps - 1) * S + K;
    if (steps > 1 && Cin > 0 && Cin % 8 == 0 && K > 0 && D == 1 && span <= g.L_in && span * Cin <= kLinearFloats) {
        LinearFrames(out, in, W, b, K, Cin, S, Cout, steps, g);
        return;
    }
    // Blocks pay where weight vectors serve several frames: one frame runs
    // through the per-run form.
    const bool taps = steps > 1 && Cin > 0 && Cin % 8 == 0 && K > 0 && K <= kTapRows;
    const bool split = steps > 1 && !taps && Cin > 0 && K > 0 && D == 1;
    if (!taps && !split) {
        for (int32_t s = 0; s < steps; ++s) {
            OneFrame(out + static_cast<int64_t>(g.po) * Cout, in, W, b, K, Cin, D, Cout, g.pi, g.L_in);
            Step(g, S);
        }
        return;
    }
    const int32_t m = K * Cin;
    const int32_t most = taps ? (kTapRows / K < kMaxFrames ? kTapRows / K : kMaxFrames) : kMaxFrames;
    constexpr int32_t kBatch = 40;
    int32_t po[kBatch], pi[kBatch], sp[kBatch];
    const float* x0[kBatch];
    for (int32_t s0 = 0; s0 < steps; s0 += kBatch) {
        const int32_t n = steps - s0 < kBatch ? steps - s0 : kBatch;
        if (taps) {
            TakeFrames(g, S, n, po, pi);
            for (int32_t f = 0; f < n;) {
                const int32_t nx = n - f < most ? n - f : most;
                Frames<TapRun>(nx, out, in, W, b, K, Cin, D, Cout, g.L_in, po + f, pi + f);
                f += nx;
            }
            continue;
        }
        // Frames cut off vector bounds (listed from the batch's end) run
        // alone; the rest in blocks.
        int32_t e = 0, lone = n;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t cut = g.pi + K > g.L_in ? (g.L_in - g.pi) * Cin : m;
            const int32_t at = cut == m || cut % 8 == 0 ? e++ : --lone;
            po[at] = g.po;
            pi[at] = g.pi;
            x0[at] = in + static_cast<int64_t>(g.pi) * Cin;
            sp[at] = cut;
            Step(g, S);
        }
        for (int32_t f = 0; f < e;) {
            const int32_t nx = e - f < kMaxFrames ? e - f : kMaxFrames;
            Frames<SplitRun>(nx, out, in, W, b, m, Cout, po + f, x0 + f, sp + f);
            f += nx;
        }
        for (int32_t j = lone; j < n; ++j)
            OneFrame(out + static_cast<int64_t>(po[j]) * Cout, in, W, b, K, Cin, 1, Cout, pi[j], g.L_in);
    }
}

static inline __m256 Relu8(__m256 v) { return _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ)); }

// Frames whose slots are po / pi, NX to a block, outputs [o0, o0 + 8·NV):
// the taps' runs of Cin floats as the broadcast block's inputs.
template <int NV, int NX>
static inline void BcastFrames(float* out, const float* in, const int32_t* po, const int32_t* pi, int32_t frames,
                               int32_t K, int32_t Cin, int32_t D, int32_t L_in, const float* wt, int32_t ld,
                               const float* b, int32_t Cout, int32_t o0) {
    // Blocks of even size (40 frames by 12: four of 10, not three of 12
    // and one of 4), so no block is left with too few chains.
    const int32_t blocks = (frames + NX - 1) / NX;
    const int32_t even = blocks > 0 ? (frames + blocks - 1) / blocks : NX;
    for (int32_t f = 0; f < frames; f += even) {
        const int32_t n = frames - f < even ? frames - f : even;
        const float* xp[kNnConv1dPackedMaxTaps * NX];
        float* yj[NX];
        // Undilated windows short of the ring's end are one run of K·Cin
        // floats, in the packed rows' order: one tap of K·Cin channels gives
        // the same chains without a pass per tap.
        bool runs = D == 1;
        for (int32_t j = 0; j < n; ++j) {
            yj[j] = out + static_cast<int64_t>(po[f + j]) * Cout;
            runs = runs && pi[f + j] + K <= L_in;
        }
        if (runs) {
            for (int32_t j = 0; j < n; ++j) xp[j] = in + static_cast<int64_t>(pi[f + j]) * Cin;
            nn_bcast_bins<NV, NX>(n, yj, xp, 1, K * Cin, wt, ld, b, Cout, o0, Relu8);
            continue;
        }
        for (int32_t j = 0; j < n; ++j) {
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
    // Undilated windows copied once into one run: every block's windows are
    // then single runs (the same chains as tap by tap across the ring's end).
    alignas(32) float lin[kLinearFloats];
    const int64_t span = static_cast<int64_t>(steps - 1) * S + K;
    const bool linear = D == 1 && span <= g.L_in && span * Cin <= kLinearFloats;
    int32_t L_in = g.L_in;
    if (linear) {
        CopyWindows(lin, in, Cin, g.pi, g.L_in, static_cast<int32_t>(span));
        in = lin;
        L_in = static_cast<int32_t>(span);
    }
    for (int32_t s0 = 0; s0 < steps; s0 += kBatch) {
        const int32_t n = steps - s0 < kBatch ? steps - s0 : kBatch;
        TakeFrames(g, S, n, po, pi);
        if (linear)
            for (int32_t j = 0; j < n; ++j) pi[j] = (s0 + j) * S;
        int32_t o0 = 0;
        for (; Cout - o0 > 16; o0 += 24) BcastFrames<3, 4>(out, in, po, pi, n, K, Cin, D, L_in, wt, ld, b, Cout, o0);
        if (Cout - o0 > 8) {
            BcastFrames<2, 6>(out, in, po, pi, n, K, Cin, D, L_in, wt, ld, b, Cout, o0);
        } else if (Cout - o0 > 0) {
            BcastFrames<1, 12>(out, in, po, pi, n, K, Cin, D, L_in, wt, ld, b, Cout, o0);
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

// Plain: the weights transposed or gathered in every call.
static inline void Depthwise(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                             int32_t D, int32_t steps, int32_t out_off, int32_t in_off) {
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
        Step(g, S);
    }
}

// Packed, NV vectors of channels from c by NX frames (window slots pi):
// one chain per channel and frame from 0, the taps in order, each weight
// vector (wt: nn_conv1d_dw_pack's layout) serving the NX frames. kMask: one
// vector, its lanes from C - c on neither read nor written.
template <int NV, int NX, bool kMask>
static inline void DwPackedBlock(float* out, const float* in, const float* wt, int64_t ld, int32_t K, int32_t C,
                                 int32_t D, int32_t L_in, const int32_t* po, const int32_t* pi, int32_t c) {
    __m256 a[NX][NV];
    int32_t p[NX];
    const __m256i mk = nn_mask(C - c);
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
        p[j] = pi[j];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) a[j][v] = _mm256_setzero_ps();
    }
    const float* wk = wt + c;
    for (int32_t k = 0; k < K; ++k, wk += ld) {
        const float* x[NX];
#pragma GCC unroll 8
        for (int j = 0; j < NX; ++j) {
            x[j] = in + static_cast<int64_t>(p[j]) * C + c;
            p[j] += D;
            if (p[j] >= L_in) p[j] -= L_in;
        }
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            const __m256 wv = _mm256_loadu_ps(wk + 8 * v);
#pragma GCC unroll 8
            for (int j = 0; j < NX; ++j) {
                const __m256 xv = kMask ? _mm256_maskload_ps(x[j], mk) : _mm256_loadu_ps(x[j] + 8 * v);
                a[j][v] = _mm256_fmadd_ps(wv, xv, a[j][v]);
            }
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < NX; ++j) {
        float* y = out + static_cast<int64_t>(po[j]) * C + c;
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            if (kMask) {
                _mm256_maskstore_ps(y, mk, a[j][v]);
            } else {
                _mm256_storeu_ps(y + 8 * v, a[j][v]);
            }
        }
    }
}

// All channels of NX frames: passes of up to four whole vectors, then the
// masked one.
template <int NX>
static inline void DwPackedFrames(float* out, const float* in, const float* wt, int32_t K, int32_t C, int32_t D,
                                  int32_t L_in, const int32_t* po, const int32_t* pi) {
    const int64_t ld = nn_bcast_ld(C);
    const int32_t whole = C & ~7;
    int32_t c = 0;
    for (; c + 32 <= whole; c += 32) DwPackedBlock<4, NX, false>(out, in, wt, ld, K, C, D, L_in, po, pi, c);
    switch ((whole - c) / 8) {
        case 3: DwPackedBlock<3, NX, false>(out, in, wt, ld, K, C, D, L_in, po, pi, c); break;
        case 2: DwPackedBlock<2, NX, false>(out, in, wt, ld, K, C, D, L_in, po, pi, c); break;
        case 1: DwPackedBlock<1, NX, false>(out, in, wt, ld, K, C, D, L_in, po, pi, c); break;
        default: break;
    }
    if (whole < C) DwPackedBlock<1, NX, true>(out, in, wt, ld, K, C, D, L_in, po, pi, whole);
}

// The packed twins: frames from the walk in batches, three to a block for
// four or more vectors of channels (twelve chains: a residual block's five
// frames go as three and two, not two, two and a latency-bound one), four
// for fewer.
static inline void DepthwisePacked(float* out, const float* in, int32_t T, int32_t K, int32_t C, int32_t S,
                                   int32_t D, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    nn_walk g = nn_conv1d_walk(out, C, in, C, T, K, S, D, steps, out_off, in_off);
    if (steps < 1 || C < 1) return;
    const int32_t most = C > 24 ? 3 : 4;
    constexpr int32_t kBatch = 40;
    int32_t po[kBatch], pi[kBatch];
    for (int32_t s0 = 0; s0 < steps; s0 += kBatch) {
        const int32_t n = steps - s0 < kBatch ? steps - s0 : kBatch;
        TakeFrames(g, S, n, po, pi);
        for (int32_t f = 0; f < n;) {
            const int32_t nx = n - f < most ? n - f : most;
            switch (nx) {
                case 4: DwPackedFrames<4>(out, in, wt, K, C, D, g.L_in, po + f, pi + f); break;
                case 3: DwPackedFrames<3>(out, in, wt, K, C, D, g.L_in, po + f, pi + f); break;
                case 2: DwPackedFrames<2>(out, in, wt, K, C, D, g.L_in, po + f, pi + f); break;
                default: DwPackedFrames<1>(out, in, wt, K, C, D, g.L_in, po + f, pi + f); break;
            }
            f += nx;
        }
    }
}

// Lane form: NV vectors of eight frames from frame j0 by NO outputs, every
// sum one chain from the bias, the terms in order; runs[s][t] holds input
// frame t·S + ph (channel c, s = ph·Cin + c) of the first window on.
template <int NO, int NV>
static inline void LaneBlock(float* out, const float* runs, const int32_t* offs, const float* W, const float* b,
                             int64_t m, int32_t steps, int32_t j0, int32_t po, int32_t L_out) {
    __m256 a[NV][NO];
#pragma GCC unroll 4
    for (int o = 0; o < NO; ++o) {
        const __m256 bv = _mm256_set1_ps(b[o]);
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) a[v][o] = bv;
    }
    // Term i = k·Cin + c of the window: weight W[o·m + i], input run at
    // offs[i] (tap k's stride phase and channel, k / S frames on).
    const float* r0 = runs + j0;
    for (int64_t i = 0; i < m; ++i) {
        __m256 wv[NO];
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) wv[o] = _mm256_broadcast_ss(W + o * m + i);
        const float* r = r0 + offs[i];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            __m256 xv = _mm256_loadu_ps(r + 8 * v);
            __asm__("" : "+x"(xv));
#pragma GCC unroll 4
            for (int o = 0; o < NO; ++o) a[v][o] = _mm256_fmadd_ps(wv[o], xv, a[v][o]);
        }
    }
    // Frames to rows: the ReLU'd lanes turned frame-major in registers (one
    // or two outputs per frame, four by 4 x 4 transposes), then copied in
    // runs up to the output ring's end.
    alignas(32) float t[NV][8 * NO];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
        __m256 r[NO];
#pragma GCC unroll 4
        for (int o = 0; o < NO; ++o) r[o] = Relu8(a[v][o]);
        if constexpr (NO == 1) {
            _mm256_store_ps(t[v], r[0]);
        } else if constexpr (NO == 2) {
            const __m256 lo = _mm256_unpacklo_ps(r[0], r[1]), hi = _mm256_unpackhi_ps(r[0], r[1]);
            _mm256_store_ps(t[v], _mm256_permute2f128_ps(lo, hi, 0x20));
            _mm256_store_ps(t[v] + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
        } else if constexpr (NO == 4) {
            const __m256 u0 = _mm256_unpacklo_ps(r[0], r[1]), u1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 u2 = _mm256_unpacklo_ps(r[2], r[3]), u3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 f0 = _mm256_shuffle_ps(u0, u2, 0x44), f1 = _mm256_shuffle_ps(u0, u2, 0xEE);
            const __m256 f2 = _mm256_shuffle_ps(u1, u3, 0x44), f3 = _mm256_shuffle_ps(u1, u3, 0xEE);
            // f0 holds frames 0 and 4, f1 1 and 5, f2 2 and 6, f3 3 and 7.
            _mm256_store_ps(t[v], _mm256_permute2f128_ps(f0, f1, 0x20));
            _mm256_store_ps(t[v] + 8, _mm256_permute2f128_ps(f2, f3, 0x20));
            _mm256_store_ps(t[v] + 16, _mm256_permute2f128_ps(f0, f1, 0x31));
            _mm256_store_ps(t[v] + 24, _mm256_permute2f128_ps(f2, f3, 0x31));
        } else {
            alignas(32) float l[NO][8];
#pragma GCC unroll 4
            for (int o = 0; o < NO; ++o) _mm256_store_ps(l[o], r[o]);
            for (int j = 0; j < 8; ++j)
#pragma GCC unroll 4
                for (int o = 0; o < NO; ++o) t[v][j * NO + o] = l[o][j];
        }
    }
    const int32_t n = steps - j0 < 8 * NV ? steps - j0 : 8 * NV;
    const float* src = &t[0][0];
    for (int32_t j = 0; j < n;) {
        const int32_t run = n - j < L_out - po ? n - j : L_out - po;
        std::memcpy(out + static_cast<int64_t>(po) * NO, src + static_cast<int64_t>(j) * NO,
                    static_cast<size_t>(run) * NO * sizeof(float));
        j += run;
        po += run;
        if (po == L_out) po = 0;
    }
}

// Blocks of NV frame vectors (the last one shorter) across the call.
template <int NO, int NV>
static inline void LaneBlocks(float* out, const float* runs, const int32_t* offs, const float* W, const float* b,
                              int64_t m, int32_t steps, const nn_walk& g) {
    const int32_t vectors = (steps + 7) / 8;
    int32_t po = g.po;
    for (int32_t v0 = 0; v0 < vectors; v0 += NV) {
        const int32_t j0 = 8 * v0;
        switch (vectors - v0 < NV ? vectors - v0 : NV) {
#define QIX_LANE_CASE(n)                                                                       \
    case n:                                                                                    \
        if constexpr (n <= NV) LaneBlock<NO, n>(out, runs, offs, W, b, m, steps, j0, po, g.L_out); \
        break;
            QIX_LANE_CASE(1)
            QIX_LANE_CASE(2)
            QIX_LANE_CASE(3)
            QIX_LANE_CASE(4)
            QIX_LANE_CASE(5)
            QIX_LANE_CASE(6)
            QIX_LANE_CASE(7)
            QIX_LANE_CASE(8)
#undef QIX_LANE_CASE
            default: break;
        }
        po = (po + 8 * NV) % g.L_out;
    }
}

// The window floats as a G-column table (G = Cin·S: row t holds input
// frames t·S .. t·S + S - 1 from slot p on), stored column by column at
// stride ls: runs[(ph·Cin + c)·ls + t] = frame t·S + ph, channel c. Rows
// wholly on one side of the ring's end are copied straight; the row the end
// cuts, and the floats past the span (zeros), one by one.
template <int G>
static inline void SplitRuns(float* runs, int32_t ls, const float* in, int32_t Cin, int32_t p, int32_t L_in,
                             int32_t span) {
    const int64_t R = static_cast<int64_t>(L_in) * Cin, a0 = static_cast<int64_t>(p) * Cin;
    const int64_t floats = static_cast<int64_t>(span) * Cin;
    const int32_t whole = static_cast<int32_t>(floats / G);
    // Rows t0 .. t1 of floats at `in + off + t·G`.
    auto rows = [&](int32_t t0, int32_t t1, int64_t off) {
        for (int32_t t = t0; t < t1; ++t) {
            const float* x = in + (off + static_cast<int64_t>(t) * G);
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) runs[g * ls + t] = x[g];
        }
    };
    // Rows before the end, the cut row, rows after it.
    const int64_t before = R - a0;
    const int32_t t1 = static_cast<int32_t>(before / G < whole ? before / G : whole);
    rows(0, t1, a0);
    int32_t t = t1;
    if (t < whole && before % G != 0) {
        for (int g = 0; g < G; ++g) {
            const int64_t i = a0 + static_cast<int64_t>(t) * G + g;
            runs[g * ls + t] = in[i < R ? i : i - R];
        }
        ++t;
    }
    rows(t, whole, a0 - R);
    for (int32_t r = whole; r < ls; ++r) {
        for (int g = 0; g < G; ++g) {
            const int64_t f = static_cast<int64_t>(r) * G + g;
            const int64_t i = a0 + f;
            runs[g * ls + r] = f < floats ? in[i < R ? i : i - R] : 0.0f;
        }
    }
}

static inline void Conv1dLanes(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                               int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                               int32_t in_off) {
    if (!nn_conv1d_lanes_fit(K, Cin, S, Cout, steps)) {
        Conv1d(out, in, W, T, K, Cin, S, 1, Cout, b, steps, out_off, in_off);
        return;
    }
    nn_walk g = nn_conv1d_walk(out, Cout, in, Cin, T, K, S, 1, steps, out_off, in_off);
    // One run per channel and stride phase over the call's windows (the
    // ring's end undone), zeros past the last window's frame.
    alignas(32) float runs[kNnConv1dLanesMaxFloats];
    const int32_t ls = ((steps + 7) & ~7) + (K - 1) / S;
    switch (Cin * S) {
        case 1: SplitRuns<1>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 2: SplitRuns<2>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 3: SplitRuns<3>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 4: SplitRuns<4>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 5: SplitRuns<5>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 6: SplitRuns<6>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        case 7: SplitRuns<7>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
        default: SplitRuns<8>(runs, ls, in, Cin, g.pi, g.L_in, (steps - 1) * S + K); break;
    }
    int32_t offs[kNnConv1dLanesMaxFloats];
    const int64_t m = static_cast<int64_t>(K) * Cin;
    for (int32_t k = 0, i = 0; k < K; ++k)
        for (int32_t c = 0; c < Cin; ++c) offs[i++] = ((k % S) * Cin + c) * ls + k / S;
    // 8 to 12 chains a block, weights and one input vector in registers.
    switch (Cout) {
        case 1: LaneBlocks<1, 8>(out, runs, offs, W, b, m, steps, g); break;
        case 2: LaneBlocks<2, 6>(out, runs, offs, W, b, m, steps, g); break;
        case 3: LaneBlocks<3, 4>(out, runs, offs, W, b, m, steps, g); break;
        default: LaneBlocks<4, 2>(out, runs, offs, W, b, m, steps, g); break;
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

void nn_conv1d_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                              int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    if (wt != nullptr)
        DepthwisePacked(out, in, T, K, C, 1, 1, steps, out_off, in_off, wt);
    else
        Depthwise(out, in, W, T, K, C, 1, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_strided_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t S, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    if (wt != nullptr)
        DepthwisePacked(out, in, T, K, C, S, 1, steps, out_off, in_off, wt);
    else
        Depthwise(out, in, W, T, K, C, S, 1, steps, out_off, in_off);
}
void nn_conv1d_dw_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                                      int32_t D, int32_t steps, int32_t out_off, int32_t in_off, const float* wt) {
    if (wt != nullptr)
        DepthwisePacked(out, in, T, K, C, 1, D, steps, out_off, in_off, wt);
    else
        Depthwise(out, in, W, T, K, C, 1, D, steps, out_off, in_off);
}
void nn_conv1d_dw_strided_dilated_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                              int32_t C, int32_t S, int32_t D, int32_t steps, int32_t out_off,
                                              int32_t in_off, const float* wt) {
    if (wt != nullptr)
        DepthwisePacked(out, in, T, K, C, S, D, steps, out_off, in_off, wt);
    else
        Depthwise(out, in, W, T, K, C, S, D, steps, out_off, in_off);
}

void nn_conv1d_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                               int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    Conv1dLanes(out, in, W, T, K, Cin, 1, Cout, b, steps, out_off, in_off);
}
void nn_conv1d_strided_relu_avx2_lanes(float* out, const float* in, const float* W, int32_t T, int32_t K,
                                       int32_t Cin, int32_t S, int32_t Cout, const float* b, int32_t steps,
                                       int32_t out_off, int32_t in_off) {
    Conv1dLanes(out, in, W, T, K, Cin, S, Cout, b, steps, out_off, in_off);
}
