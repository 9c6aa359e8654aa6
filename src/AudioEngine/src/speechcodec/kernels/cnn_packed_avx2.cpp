// The register-blocked convolution on packed weights (this file alone is
// built with -mavx2 -mfma). A tile is NB blocks of eight output channels by
// NT output frames: NB·NT accumulators, each weight vector loaded once per
// tile and each input value broadcast once per tile.
#include <immintrin.h>

#include <cstring>

#include "speechcodec/kernels/cnn_avx2_inl.h"
#include "speechcodec/kernels/cnn_body_inl.h"
#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

constexpr int kMaxFrames = 6;
constexpr int kMaxTaps = 16;
// Pointers in a convolution's window table (a longer window runs in pieces).
constexpr int32_t kMaxWindow = 2048;
// Weights above kStreamBytes come back from memory on every call (the rest
// of the network's weights and the quantiser's table pass through the cache
// between calls): while a tile sums its blocks it asks for the next tile's
// blocks into L2, so twice as many weight streams are in flight.
constexpr int64_t kStreamBytes = 96 * 1024;

// Input channels 0 .. Cin - 1 through step in order; with PF two a pass
// (two channels are one 64-byte line of each block), prefetch(i) asking for
// that line of the next part's blocks first.
template <bool PF, class Prefetch, class Step>
inline void channels(int32_t Cin, [[maybe_unused]] Prefetch prefetch, Step step) {
    if constexpr (PF) {
        int32_t i = 0;
        for (; i + 1 < Cin; i += 2) {
            prefetch(i);
            step(i);
            step(i + 1);
        }
        if (i < Cin) step(i);
    } else {
#pragma GCC unroll 2
        for (int32_t i = 0; i < Cin; ++i) step(i);
    }
}

// win[t·S + k·D]: the input frame of tap k of tile frame t (a table of the
// call's window, one pointer per frame); y[t]: its output. Bit t of whole:
// frame t's part block may be stored as a whole vector (its lanes past Cout
// land in the next frame, which is stored later).
// next (PF): the weights of the part that runs after this one, asked for
// into L2 while this one sums.
template <int NB, int NT, bool PF>
void tile(const float* pb, const float* next, int64_t bstride, int32_t K, int32_t Cin, const float* const* win,
          int32_t S, int32_t D, const float* bias, int32_t Cout, int32_t o0, float* const* y, uint32_t whole) {
    __m256 acc[NT][NB];
#pragma GCC unroll 3
    for (int b = 0; b < NB; ++b) {
        const int32_t left = Cout - (o0 + 8 * b);
        const __m256 bv = bias ? (left >= 8 ? _mm256_loadu_ps(bias + o0 + 8 * b)
                                            : _mm256_maskload_ps(bias + o0 + 8 * b, cnn_mask(left)))
                               : _mm256_setzero_ps();
#pragma GCC unroll 6
        for (int t = 0; t < NT; ++t) acc[t][b] = bv;
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[NT];
#pragma GCC unroll 6
        for (int t = 0; t < NT; ++t) xr[t] = win[t * S + k * D];
        const float* wk = pb + static_cast<int64_t>(k) * Cin * 8;
        const float* nk = next + static_cast<int64_t>(k) * Cin * 8;
        auto step = [&](int32_t i) {
            __m256 wv[NB];
#pragma GCC unroll 3
            for (int b = 0; b < NB; ++b) wv[b] = _mm256_loadu_ps(wk + b * bstride + i * 8);
#pragma GCC unroll 6
            for (int t = 0; t < NT; ++t) {
                const __m256 xv = _mm256_broadcast_ss(xr[t] + i);
#pragma GCC unroll 3
                for (int b = 0; b < NB; ++b) acc[t][b] = _mm256_fmadd_ps(wv[b], xv, acc[t][b]);
            }
        };
        channels<PF>(
            Cin,
            [&](int32_t i) {
#pragma GCC unroll 3
                for (int b = 0; b < NB; ++b)
                    _mm_prefetch(reinterpret_cast<const char*>(nk + b * bstride + i * 8), _MM_HINT_T1);
            },
            step);
    }
    // Frames in increasing order: where two land on one ring frame the later
    // one stays, as in the other forms.
#pragma GCC unroll 6
    for (int t = 0; t < NT; ++t)
#pragma GCC unroll 3
        for (int b = 0; b < NB; ++b) {
            const __m256 v = acc[t][b];
            const int32_t left = Cout - (o0 + 8 * b);
            if (left >= 8 || (whole >> t & 1u)) _mm256_storeu_ps(y[t] + o0 + 8 * b, v);
            else _mm256_maskstore_ps(y[t] + o0 + 8 * b, cnn_mask(left), v);
        }
}

// A full block and a last block of exactly four channels by NT frames: the
// four in half vectors fed by the low half of the same broadcast (a
// half-width multiply-add costs half a full one where the multiply-add units
// are 128 bits wide). The sums and their order are tile()'s: the same bits.
// The half store writes its four channels only, so no frame takes spilled
// lanes.
template <int NT, bool PF>
void tile_half(const float* pb, const float* next, int64_t bstride, int32_t K, int32_t Cin, const float* const* win,
               int32_t S, int32_t D, const float* bias, int32_t o0, float* const* y) {
    __m256 a[NT];
    __m128 h[NT];
    const __m256 b0 = bias ? _mm256_loadu_ps(bias + o0) : _mm256_setzero_ps();
    const __m128 b1 = bias ? _mm_loadu_ps(bias + o0 + 8) : _mm_setzero_ps();
#pragma GCC unroll 6
    for (int t = 0; t < NT; ++t) {
        a[t] = b0;
        h[t] = b1;
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[NT];
#pragma GCC unroll 6
        for (int t = 0; t < NT; ++t) xr[t] = win[t * S + k * D];
        const float* wk = pb + static_cast<int64_t>(k) * Cin * 8;
        const float* nk = next + static_cast<int64_t>(k) * Cin * 8;
        auto step = [&](int32_t i) {
            const __m256 w0 = _mm256_loadu_ps(wk + i * 8);
            const __m128 w1 = _mm_loadu_ps(wk + bstride + i * 8);
#pragma GCC unroll 6
            for (int t = 0; t < NT; ++t) {
                const __m256 xv = _mm256_broadcast_ss(xr[t] + i);
                a[t] = _mm256_fmadd_ps(w0, xv, a[t]);
                h[t] = _mm_fmadd_ps(w1, _mm256_castps256_ps128(xv), h[t]);
            }
        };
        channels<PF>(
            Cin,
            [&](int32_t i) {
                _mm_prefetch(reinterpret_cast<const char*>(nk + i * 8), _MM_HINT_T1);
                _mm_prefetch(reinterpret_cast<const char*>(nk + bstride + i * 8), _MM_HINT_T1);
            },
            step);
    }
#pragma GCC unroll 6
    for (int t = 0; t < NT; ++t) {
        _mm256_storeu_ps(y[t] + o0, a[t]);
        _mm_storeu_ps(y[t] + o0 + 8, h[t]);
    }
}

// Frames t0 .. t0 + N - 1 of the group through NB blocks from block b; nb:
// the first block of the part that runs next.
template <int NB, int N, bool PF>
void part(const float* packed, int64_t bstride, int32_t b, int32_t nb, int t0, int32_t K, int32_t Cin, const float* const* win,
          int32_t S, int32_t D, const float* bias, int32_t Cout, float* const* y, uint32_t whole) {
    if constexpr (N > 0)
        tile<NB, N, PF>(packed + b * bstride, packed + nb * bstride, bstride, K, Cin, win + t0 * S, S, D, bias, Cout, 8 * b, y + t0,
                    whole >> t0);
}

// Pairs of blocks by all NT frames; an odd last three blocks as three by
// half the frames (a lone block by NT frames would load more than it adds).
// The part holding the last block runs first, so block 0 of every frame is
// stored after the lanes a whole last-block store spills into it.
// bstride: floats from one block of eight channels to the next.
template <int NT, bool PF>
void frames(const float* packed, int64_t bstride, int32_t K, int32_t Cin, const float* const* win, int32_t S,
            int32_t D, const float* bias, int32_t Cout, float* const* y, uint32_t whole) {
    const int32_t blocks = (Cout + 7) / 8;
    const int32_t pairs_end = blocks % 2 == 1 && blocks >= 3 ? blocks - 3 : blocks - blocks % 2;
    // The pairs from block 0 run after the leading part, each next pair after
    // the one before.
    const int32_t end = blocks == pairs_end ? pairs_end - 2 : pairs_end;
    const int32_t lead_next = end > 0 ? 0 : blocks;
    if (blocks - pairs_end == 3 && NT <= 4) {
        part<3, NT, PF>(packed, bstride, pairs_end, lead_next, 0, K, Cin, win, S, D, bias, Cout, y, whole);
    } else if (blocks - pairs_end == 3) {
        part<3, NT / 2, PF>(packed, bstride, pairs_end, lead_next, 0, K, Cin, win, S, D, bias, Cout, y, whole);
        part<3, NT - NT / 2, PF>(packed, bstride, pairs_end, lead_next, NT / 2, K, Cin, win, S, D, bias, Cout, y,
                                 whole);
    } else if (blocks - pairs_end == 1) {
        part<1, NT, PF>(packed, bstride, pairs_end, lead_next, 0, K, Cin, win, S, D, bias, Cout, y, whole);
    }
    if (blocks == pairs_end && Cout % 8 == 4)
        tile_half<NT, PF>(packed + end * bstride, packed + lead_next * bstride, bstride, K, Cin, win, S, D, bias, 8 * end,
                          y);
    else if (blocks == pairs_end)
        part<2, NT, PF>(packed, bstride, end, lead_next, 0, K, Cin, win, S, D, bias, Cout, y, whole);
    for (int32_t b = 0; b < end; b += 2)
        part<2, NT, PF>(packed, bstride, b, b + 2 < end ? b + 2 : blocks, 0, K, Cin, win, S, D, bias, Cout, y, whole);
}

template <bool PF>
void group(int nt, const float* packed, int64_t bstride, int32_t K, int32_t Cin, const float* const* win, int32_t S,
           int32_t D, const float* bias, int32_t Cout, float* const* y, uint32_t whole) {
    switch (nt) {
        case 1: frames<1, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
        case 2: frames<2, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
        case 3: frames<3, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
        case 4: frames<4, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
        case 5: frames<5, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
        default: frames<6, PF>(packed, bstride, K, Cin, win, S, D, bias, Cout, y, whole); break;
    }
}

// Twelve output channels (two blocks, the second half empty) by NP pairs of
// frames: per pair, block 0 of each frame in a vector of its own and block
// 1's four channels of both frames in one (its weights broadcast to both
// halves, its input the two frames' values side by side), so three fused
// multiply-adds serve 24 sums where the two-block tiles spend four. Every
// sum is still bias first, then k and i upwards: the tile's bits. Each frame
// is stored as 8 + 4 floats, frames in increasing order.
template <int NP>
void pairs12(const float* pb, int64_t bstride, int32_t K, int32_t Cin, const float* const* win, int32_t S,
             int32_t D, const float* bias, float* const* y) {
    __m256 a[NP][2], h[NP];
    const __m256 b0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
    const __m256 b1 = bias ? _mm256_broadcast_ps(reinterpret_cast<const __m128*>(bias + 8)) : _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int q = 0; q < NP; ++q) {
        a[q][0] = a[q][1] = b0;
        h[q] = b1;
    }
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[2 * NP];
#pragma GCC unroll 8
        for (int t = 0; t < 2 * NP; ++t) xr[t] = win[t * S + k * D];
        const float* wk = pb + static_cast<int64_t>(k) * Cin * 8;
        for (int32_t i = 0; i < Cin; ++i) {
            const __m256 w0 = _mm256_loadu_ps(wk + i * 8);
            const __m256 w1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(wk + bstride + i * 8));
#pragma GCC unroll 4
            for (int q = 0; q < NP; ++q) {
                const __m256 x0 = _mm256_broadcast_ss(xr[2 * q] + i), x1 = _mm256_broadcast_ss(xr[2 * q + 1] + i);
                a[q][0] = _mm256_fmadd_ps(w0, x0, a[q][0]);
                a[q][1] = _mm256_fmadd_ps(w0, x1, a[q][1]);
                h[q] = _mm256_fmadd_ps(w1, _mm256_blend_ps(x0, x1, 0xf0), h[q]);
            }
        }
    }
#pragma GCC unroll 4
    for (int q = 0; q < NP; ++q) {
        _mm256_storeu_ps(y[2 * q], a[q][0]);
        _mm_storeu_ps(y[2 * q] + 8, _mm256_castps256_ps128(h[q]));
        _mm256_storeu_ps(y[2 * q + 1], a[q][1]);
        _mm_storeu_ps(y[2 * q + 1] + 8, _mm256_extractf128_ps(h[q], 1));
    }
}

// Twelve output channels by NT frames: per frame, channels 0..7 in one
// vector and 8..11 in a half vector fed by the low half of the same
// broadcast (a half-width multiply-add costs half a full one where the
// multiply-add units are 128 bits wide, and needs no blend). Every sum is
// bias first, then k and i upwards: the tile's bits. Each frame is stored as
// 8 + 4 floats, frames in increasing order: tile_half at channel 0.
template <int NT>
void frames12(const float* pb, int64_t bstride, int32_t K, int32_t Cin, const float* const* win, int32_t S,
              int32_t D, const float* bias, float* const* y) {
    tile_half<NT, false>(pb, pb, bstride, K, Cin, win, S, D, bias, 0, y);
}

// Frames of the next twelve-channel group: pairs, up to kPairs12 of them.
constexpr int kPairs12 = 4;

void group12(int nt, const float* packed, int64_t bstride, int32_t K, int32_t Cin, const float* const* win,
             int32_t S, int32_t D, const float* bias, float* const* y) {
    switch (nt / 2) {
        case 1: pairs12<1>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 2: pairs12<2>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 3: pairs12<3>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        default: pairs12<4>(packed, bstride, K, Cin, win, S, D, bias, y); break;
    }
}

// Fourteen output channels by NP pairs of frames: per frame, channels 0..7
// in a vector and 8..11 in a half vector fed by the low half of the same
// broadcast; channels 12 and 13 of both frames of a pair share one half
// vector (their weights twice, the two frames' values blended). Seven
// 128-bit multiply-adds serve a pair where two-block tiles spend eight. Every
// sum is bias first, then k and i upwards: the tile's bits. Each frame is
// stored as 8 + 4 + 2 floats, frames in increasing order.
template <int NP>
void pairs14(const float* pb, int64_t bstride, int32_t K, int32_t Cin, const float* const* win, int32_t S,
             int32_t D, const float* bias, float* const* y) {
    __m256 a[2 * NP];
    __m128 h[2 * NP], q[NP];
    const __m256 b0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
    const __m128 b1 = bias ? _mm_loadu_ps(bias + 8) : _mm_setzero_ps();
    const __m128 b2v = bias ? _mm_castsi128_ps(_mm_loadu_si64(bias + 12)) : _mm_setzero_ps();
    const __m128 b2 = _mm_movelh_ps(b2v, b2v);
#pragma GCC unroll 4
    for (int t = 0; t < 2 * NP; ++t) {
        a[t] = b0;
        h[t] = b1;
    }
#pragma GCC unroll 2
    for (int p = 0; p < NP; ++p) q[p] = b2;
    for (int32_t k = 0; k < K; ++k) {
        const float* xr[2 * NP];
#pragma GCC unroll 4
        for (int t = 0; t < 2 * NP; ++t) xr[t] = win[t * S + k * D];
        const float* wk = pb + static_cast<int64_t>(k) * Cin * 8;
        for (int32_t i = 0; i < Cin; ++i) {
            const __m256 w0 = _mm256_loadu_ps(wk + i * 8);
            const __m128 w1 = _mm_loadu_ps(wk + bstride + i * 8);
            const __m128 w2 = _mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(wk + bstride + i * 8 + 4)));
#pragma GCC unroll 2
            for (int p = 0; p < NP; ++p) {
                const __m256 x0 = _mm256_broadcast_ss(xr[2 * p] + i), x1 = _mm256_broadcast_ss(xr[2 * p + 1] + i);
                a[2 * p] = _mm256_fmadd_ps(w0, x0, a[2 * p]);
                h[2 * p] = _mm_fmadd_ps(w1, _mm256_castps256_ps128(x0), h[2 * p]);
                a[2 * p + 1] = _mm256_fmadd_ps(w0, x1, a[2 * p + 1]);
                h[2 * p + 1] = _mm_fmadd_ps(w1, _mm256_castps256_ps128(x1), h[2 * p + 1]);
                q[p] = _mm_fmadd_ps(w2, _mm_blend_ps(_mm256_castps256_ps128(x0), _mm256_castps256_ps128(x1), 0xc), q[p]);
            }
        }
    }
#pragma GCC unroll 2
    for (int p = 0; p < NP; ++p) {
        _mm256_storeu_ps(y[2 * p], a[2 * p]);
        _mm_storeu_ps(y[2 * p] + 8, h[2 * p]);
        _mm_storel_pi(reinterpret_cast<__m64*>(y[2 * p] + 12), q[p]);
        _mm256_storeu_ps(y[2 * p + 1], a[2 * p + 1]);
        _mm_storeu_ps(y[2 * p + 1] + 8, h[2 * p + 1]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(y[2 * p + 1] + 12), q[p]);
    }
}

// Frames of the next fourteen-channel group: pairs, up to kPairs14 of them
// (the accumulators and the three weight vectors fill the registers).
constexpr int kPairs14 = 2;
// Windows of this many values or more keep the two-block tiles: their six
// frames a tile beat the pairs' fewer multiply-adds there (the decoder's K 3
// layers, measured).
constexpr int32_t kPairs14Window = 32;

// Frames of the next twelve-channel group on the half-vector form.
constexpr int kFrames12 = 6;
void frames12_group(int nt, const float* packed, int64_t bstride, int32_t K, int32_t Cin, const float* const* win,
                    int32_t S, int32_t D, const float* bias, float* const* y) {
    switch (nt) {
        case 1: frames12<1>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 2: frames12<2>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 3: frames12<3>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 4: frames12<4>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        case 5: frames12<5>(packed, bstride, K, Cin, win, S, D, bias, y); break;
        default: frames12<6>(packed, bstride, K, Cin, win, S, D, bias, y); break;
    }
}
// Where a frame's window has this many values or more the half-vector
// frames beat the pairs; below it the pairs' fewer, longer tiles win.
constexpr int32_t kFrames12Window = 32;

// Frames in the next group of a call with left frames to go: up to six
// (four where the blocks are three, one 3 x 4 tile), a short last group
// taken as two of at least three frames.
int group_frames(int32_t left, int32_t Cout) {
    const int32_t most = (Cout + 7) / 8 == 3 ? 4 : kMaxFrames;
    if (left <= most) return left;
    return left - most < 3 && left - most < most ? (left + 1) / 2 : most;
}

// One input frame through NR consecutive rows of the packed weights. With
// K = S the block stride is K·Cin·8, so row r = b·K + k (block b, tap k) is
// the Cin·8 floats at r·Cin·8: the rows of a call are one contiguous
// stream. Each x[i] is broadcast once for NR outputs of eight and each
// weight vector loaded once; every sum runs bias first, then i upwards, as
// in tile(), so the bits are those of the frame-blocked path.
template <int NR>
void rows_one_frame(const float* packed, int32_t r0, int32_t K, int32_t Cin, const float* x, const float* bias,
                    int32_t Cout, float* const* y) {
    __m256 acc[NR];
    const int64_t rs = static_cast<int64_t>(Cin) * 8;
#pragma GCC unroll 12
    for (int r = 0; r < NR; ++r) {
        const int32_t o = 8 * ((r0 + r) / K), left = Cout - o;
        acc[r] = bias ? (left >= 8 ? _mm256_loadu_ps(bias + o) : _mm256_maskload_ps(bias + o, cnn_mask(left)))
                      : _mm256_setzero_ps();
    }
    const float* w = packed + r0 * rs;
    for (int32_t i = 0; i < Cin; ++i) {
        const __m256 xv = _mm256_broadcast_ss(x + i);
#pragma GCC unroll 12
        for (int r = 0; r < NR; ++r) acc[r] = _mm256_fmadd_ps(_mm256_loadu_ps(w + r * rs + i * 8), xv, acc[r]);
    }
#pragma GCC unroll 12
    for (int r = 0; r < NR; ++r) {
        const int32_t o = 8 * ((r0 + r) / K), left = Cout - o;
        float* d = y[(r0 + r) % K] + o;
        if (left >= 8) _mm256_storeu_ps(d, acc[r]);
        else _mm256_maskstore_ps(d, cnn_mask(left), acc[r]);
    }
}

// y[k]: the output frame of tap k.
void one_frame(const float* packed, int32_t K, int32_t Cin, const float* x, const float* bias, int32_t Cout,
               float* const* y) {
    const int32_t rows = (Cout + 7) / 8 * K;
    int32_t r = 0;
    for (; r + 12 <= rows; r += 12) rows_one_frame<12>(packed, r, K, Cin, x, bias, Cout, y);
    if (rows - r >= 8) {
        rows_one_frame<8>(packed, r, K, Cin, x, bias, Cout, y);
        r += 8;
    }
    if (rows - r >= 4) {
        rows_one_frame<4>(packed, r, K, Cin, x, bias, Cout, y);
        r += 4;
    }
    for (; r < rows; ++r) rows_one_frame<1>(packed, r, K, Cin, x, bias, Cout, y);
}

// One step of a convolution through NR blocks from block b0: the K input
// frames xk, each value broadcast once for the NR blocks and each weight
// vector loaded once, NR streams of weights in flight. Every sum runs bias
// first, then k and i upwards, as in tile().
template <int NR>
void blocks_one_step(const float* packed, int64_t bstride, int32_t b0, int32_t K, int32_t Cin,
                     const float* const* xk, const float* bias, int32_t Cout, float* y) {
    __m256 acc[NR];
#pragma GCC unroll 12
    for (int r = 0; r < NR; ++r) {
        const int32_t o = 8 * (b0 + r), left = Cout - o;
        acc[r] = bias ? (left >= 8 ? _mm256_loadu_ps(bias + o) : _mm256_maskload_ps(bias + o, cnn_mask(left)))
                      : _mm256_setzero_ps();
    }
    const float* pb = packed + b0 * bstride;
    for (int32_t k = 0; k < K; ++k) {
        const float* x = xk[k];
        const float* wk = pb + static_cast<int64_t>(k) * Cin * 8;
        for (int32_t i = 0; i < Cin; ++i) {
            const __m256 xv = _mm256_broadcast_ss(x + i);
#pragma GCC unroll 12
            for (int r = 0; r < NR; ++r) acc[r] = _mm256_fmadd_ps(_mm256_loadu_ps(wk + r * bstride + i * 8), xv, acc[r]);
        }
    }
#pragma GCC unroll 12
    for (int r = 0; r < NR; ++r) {
        const int32_t o = 8 * (b0 + r), left = Cout - o;
        if (left >= 8) _mm256_storeu_ps(y + o, acc[r]);
        else _mm256_maskstore_ps(y + o, cnn_mask(left), acc[r]);
    }
}

// One step, every block: a tile of one frame would keep only NB sums in
// flight, each waiting on its last multiply-add.
void one_step(const float* packed, int64_t bstride, int32_t K, int32_t Cin, const float* const* xk,
              const float* bias, int32_t Cout, float* y) {
    const int32_t blocks = (Cout + 7) / 8;
    int32_t b = 0;
    for (; b + 12 <= blocks; b += 12) blocks_one_step<12>(packed, bstride, b, K, Cin, xk, bias, Cout, y);
    if (blocks - b >= 8) {
        blocks_one_step<8>(packed, bstride, b, K, Cin, xk, bias, Cout, y);
        b += 8;
    }
    if (blocks - b >= 4) {
        blocks_one_step<4>(packed, bstride, b, K, Cin, xk, bias, Cout, y);
        b += 4;
    }
    for (; b < blocks; ++b) blocks_one_step<1>(packed, bstride, b, K, Cin, xk, bias, Cout, y);
}

// The one-output convolution's window, channel-major, in floats.
constexpr int32_t kOneWindowFloats = 8192;

}  // namespace

void cnn_conv1d_packed_avx2(float* out, const float* in, const float* packed, int32_t T, int32_t K, int32_t Cin,
                            int32_t S, int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                            int32_t in_off, bool elu, float alpha) {
    assert(K >= 1 && K <= kMaxTaps && S >= 1 && D >= 1 && Cin >= 0 && steps >= 0 && (K - 1) * D < kMaxWindow);
    const int32_t L_out = (T - (K - 1) * D - 1) / S + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    const int32_t R = (steps - 1) * S + (K - 1) * D + 1;
    const int32_t p0 = cnn_ring_read_start(in, L_in, Cin, R);
    if (steps == 1) {
        const float* xk[kMaxTaps];
        for (int32_t k = 0; k < K; ++k) xk[k] = cnn_frame(in, cnn_wrap(p0 + k * D, L_in), Cin);
        one_step(packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, xk, bias, Cout, cnn_frame(out, start, Cout));
        if (elu) {
            float* y0 = cnn_frame(out, start, Cout);
            CnnAvx2::elu(y0, y0, Cout, alpha);
        }
        return;
    }
    // One pointer per window frame, built once per call (the window lies in
    // the ring, R <= L_in, so it wraps once at most); a long window goes in
    // pieces of whole steps.
    const float* win[kMaxWindow];
    const int32_t span = (K - 1) * D + 1;
    const int32_t piece = R <= kMaxWindow ? steps : (kMaxWindow - span) / S + 1;
    float* y[2 * kPairs12 > kMaxFrames ? 2 * kPairs12 : kMaxFrames];
    const bool stream = static_cast<int64_t>((Cout + 7) / 8) * K * Cin * 32 > kStreamBytes;
    // f: the ring frame of step s (start is 0 where L_out <= steps).
    int32_t f = start;
    for (int32_t s0 = 0; s0 < steps; s0 += piece) {
        const int32_t n = steps - s0 < piece ? steps - s0 : piece;
        const int32_t frames_read = (n - 1) * S + span;
        int32_t p = cnn_wrap(p0 + s0 * S, L_in);
        for (int32_t x = 0; x < frames_read; ++x) {
            win[x] = cnn_frame(in, p, Cin);
            p = cnn_wrap(p + 1, L_in);
        }
        for (int32_t s = s0, nt = 0; s < s0 + n; s += nt) {
            nt = group_frames(s0 + n - s, Cout);
            if (Cout == 12 && K * Cin >= kFrames12Window) {
                const int32_t left = s0 + n - s;
                nt = left < kFrames12 ? left : kFrames12;
                for (int t = 0; t < nt; ++t) {
                    y[t] = cnn_frame(out, f, Cout);
                    f = cnn_wrap(f + 1, L_out);
                }
                frames12_group(nt, packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias,
                               y);
                continue;
            }
            if (Cout == 14 && K * Cin < kPairs14Window && s0 + n - s >= 2) {
                const int32_t left = s0 + n - s;
                nt = left < 2 * kPairs14 ? left & ~1 : 2 * kPairs14;
                for (int t = 0; t < nt; ++t) {
                    y[t] = cnn_frame(out, f, Cout);
                    f = cnn_wrap(f + 1, L_out);
                }
                if (nt == 2) pairs14<1>(packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias, y);
                else pairs14<2>(packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias, y);
                continue;
            }
            if (Cout == 12 && s0 + n - s >= 2) {
                const int32_t left = s0 + n - s;
                nt = left < 2 * kPairs12 ? left & ~1 : 2 * kPairs12;
                for (int t = 0; t < nt; ++t) {
                    y[t] = cnn_frame(out, f, Cout);
                    f = cnn_wrap(f + 1, L_out);
                }
                group12(nt, packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias, y);
                continue;
            }
            uint32_t whole = 0;
            for (int t = 0; t < nt; ++t) {
                y[t] = cnn_frame(out, f, Cout);
                // The next step writes the frame after this one in full (its
                // block 0 covers the at most seven spilled lanes).
                if (Cout >= 8 && s + t + 1 < steps && f + 1 < L_out) whole |= 1u << t;
                f = cnn_wrap(f + 1, L_out);
            }
            if (stream)
                group<true>(nt, packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias,
                            Cout, y, whole);
            else
                group<false>(nt, packed, static_cast<int64_t>(K) * Cin * 8, K, Cin, win + (s - s0) * S, S, D, bias,
                             Cout, y, whole);
        }
    }
    // The ELU once per written frame, over whole runs of frames: a tile's
    // twelve sums would spill around it, and the runs use every lane (the
    // same bits either way; where steps wrap the ring each frame keeps its
    // last step's value, as in the other forms).
    if (elu) {
        const int32_t n = steps < L_out ? steps : L_out, first = n < L_out - start ? n : L_out - start;
        float* y0 = cnn_frame(out, start, Cout);
        CnnAvx2::elu(y0, y0, first * Cout, alpha);
        if (n > first) CnnAvx2::elu(out, out, (n - first) * Cout, alpha);
    }
}

void cnn_tconv_packed_avx2(float* out, const float* in, const float* packed, int32_t T, int32_t Cin, int32_t Cout,
                           int32_t S, int32_t K, const float* bias, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = S * T - out_off;
    assert(K == S && S >= 1 && steps % S == 0 && L_out == steps && T - in_off == steps / S);
    (void)in_off;
    (void)L_out;
    cnn_ring_write_start(out, S * T - out_off, Cout, steps);
    if (steps < 1 || Cout < 1) return;
    const int32_t n_in = steps / S;
    const int64_t bstride = static_cast<int64_t>(K) * Cin * 8;
    const float* rows[kMaxFrames];
    float* y[kMaxFrames];
    // Tap k of the packed Cout x K x Cin weights is the matrix at k·Cin·8
    // with the same block stride.
    for (int32_t j = 0, nt = 0; j < n_in; j += nt) {
        nt = group_frames(n_in - j, Cout);
        if (nt == 1 && K <= kMaxTaps) {
            // A lone frame uses each weight once: all taps in one pass.
            float* yk[kMaxTaps];
            for (int32_t k = 0; k < K; ++k) yk[k] = cnn_frame(out, j * S + k, Cout);
            one_frame(packed, K, Cin, cnn_frame(in, j, Cin), bias, Cout, yk);
            continue;
        }
        for (int t = 0; t < nt; ++t) rows[t] = cnn_frame(in, j + t, Cin);
        for (int32_t k = 0; k < K; ++k) {
            for (int t = 0; t < nt; ++t) y[t] = cnn_frame(out, (j + t) * S + k, Cout);
            // Frame (j + t)·S + k + 1 is the next tap's (stored later), or
            // after the last tap the next group's first frame.
            const uint32_t whole =
                Cout < 8 ? 0u : k + 1 < K ? (1u << nt) - 1 : (j + nt < n_in ? 1u << (nt - 1) : 0u);
            group<false>(nt, packed + static_cast<int64_t>(k) * Cin * 8, bstride, 1, Cin, rows, 1, 0, bias, Cout, y, whole);
        }
    }
}

void cnn_conv1d_one_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                         int32_t steps, int32_t out_off, int32_t in_off) {
    assert(K >= 1 && Cin >= 0 && steps >= 0);
    // Steps in passes of 32 (four vectors), the window padded so every pass
    // reads inside it.
    const int32_t span = (steps + 31) / 32 * 32 + K - 1;
    if (Cin < 1 || static_cast<int64_t>(Cin) * span > kOneWindowFloats)
        return cnn_conv1d_avx2(out, in, weights, T, K, Cin, 1, steps, out_off, in_off);
    const int32_t L_out = T - K + 1 - out_off, L_in = T - in_off;
    const int32_t start = cnn_ring_write_start(out, L_out, 1, steps);
    if (steps < 1) return;
    const int32_t R = steps + K - 1;
    int32_t p = cnn_ring_read_start(in, L_in, Cin, R);
    alignas(32) float xt[kOneWindowFloats];
    for (int32_t f = 0; f < R; ++f) {
        const float* x = cnn_frame(in, p, Cin);
        for (int32_t i = 0; i < Cin; ++i) xt[static_cast<int64_t>(i) * span + f] = x[i];
        p = cnn_wrap(p + 1, L_in);
    }
    for (int32_t i = 0; i < Cin; ++i)
        for (int32_t f = R; f < span; ++f) xt[static_cast<int64_t>(i) * span + f] = 0.0f;
    int32_t f = start;
    for (int32_t s0 = 0; s0 < steps; s0 += 32) {
        // Even and odd taps in two sums per vector of eight steps.
        __m256 a[4][2];
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) a[b][0] = a[b][1] = _mm256_setzero_ps();
        // Taps in pairs, so each sum is a register (a sum picked by k & 1 at
        // run time lives on the stack, one store-to-load chain per term).
        for (int32_t i = 0; i < Cin; ++i) {
            const float* xr = xt + static_cast<int64_t>(i) * span + s0;
            int32_t k = 0;
            for (; k + 1 < K; k += 2) {
                const __m256 w0 = _mm256_broadcast_ss(weights + static_cast<int64_t>(k) * Cin + i);
                const __m256 w1 = _mm256_broadcast_ss(weights + static_cast<int64_t>(k + 1) * Cin + i);
#pragma GCC unroll 4
                for (int b = 0; b < 4; ++b) a[b][0] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr + k + 8 * b), a[b][0]);
#pragma GCC unroll 4
                for (int b = 0; b < 4; ++b)
                    a[b][1] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(xr + k + 1 + 8 * b), a[b][1]);
            }
            if (k < K) {  // the last, even tap
                const __m256 w0 = _mm256_broadcast_ss(weights + static_cast<int64_t>(k) * Cin + i);
#pragma GCC unroll 4
                for (int b = 0; b < 4; ++b) a[b][0] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr + k + 8 * b), a[b][0]);
            }
        }
        alignas(32) float y[32];
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) _mm256_store_ps(y + 8 * b, _mm256_add_ps(a[b][0], a[b][1]));
        const int32_t n = steps - s0 < 32 ? steps - s0 : 32;
        for (int32_t t = 0; t < n; ++t) {
            out[f] = y[t];
            f = cnn_wrap(f + 1, L_out);
        }
    }
}

namespace {

// Marks in bad the lanes of n floats from x that are not finite.
inline void mark_nonfinite(const float* x, int64_t n, __m256i& bad) {
    const __m256i ex = _mm256_set1_epi32(0x7f800000);
    int64_t i = 0;
    // Four vectors a pass: an exponent field all ones in any lane of them.
    for (; i + 32 <= n; i += 32) {
        __m256i v[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            v[j] = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8 * j)), ex);
        const __m256i e = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(v[0], ex), _mm256_cmpeq_epi32(v[1], ex)),
                                          _mm256_or_si256(_mm256_cmpeq_epi32(v[2], ex), _mm256_cmpeq_epi32(v[3], ex)));
        bad = _mm256_or_si256(bad, e);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), ex);
        bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(v, ex));
    }
    if (i < n) {
        const __m256 t = _mm256_maskload_ps(x + i, cnn_mask(static_cast<int32_t>(n - i)));
        bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(t), ex), ex));
    }
}

// Whether the R frames of a ring of L frames from frame p0 (wrapping once at
// most) are all finite.
bool finite_window(const float* ring, int32_t p0, int32_t R, int32_t L, int32_t W) {
    __m256i bad = _mm256_setzero_si256();
    const int32_t first = R < L - p0 ? R : L - p0;
    mark_nonfinite(ring + static_cast<int64_t>(p0) * W, static_cast<int64_t>(first) * W, bad);
    if (R > first) mark_nonfinite(ring, static_cast<int64_t>(R - first) * W, bad);
    return _mm256_testz_si256(bad, bad) != 0;
}

inline void mark_negzero(__m256 v, __m256i& negz) {
    negz = _mm256_or_si256(negz, _mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_set1_epi32(INT32_MIN)));
}

// v at d: whole, or its first left lanes (left < 8) alone.
inline void store_block(float* d, __m256 v, int32_t left, bool whole) {
    if (left >= 8 || whole) _mm256_storeu_ps(d, v);
    else _mm256_maskstore_ps(d, cnn_mask(left), v);
}

inline __m256 bias_block(const float* bias, int32_t o, int32_t left) {
    return bias ? (left >= 8 ? _mm256_loadu_ps(bias + o) : _mm256_maskload_ps(bias + o, cnn_mask(left)))
                : _mm256_setzero_ps();
}

// The window of a skipping call: frame x of the R frames from p0 of a ring
// of L frames (wrapping once at most).
struct SkipWin {
    const float* ring;
    int32_t p0, L, W;
    const float* at(int32_t x) const {
        const int32_t p = p0 + x;
        return ring + static_cast<int64_t>(p < L ? p : p - L) * W;
    }
};

// Its output: step s to frame start + s (wrapping). A part block may be
// stored whole where its spare lanes land in the next frame and the same
// call writes that frame after it (blocks run from the last one down, so
// its block 0 comes later); a frame's sums never leave -0 in the spare lanes
// (bias and weights there are +0). The call's last frame and a ring's last
// one keep the masked store.
struct SkipOut {
    float* ring;
    int32_t start, L, W, steps;
    float* at(int32_t s) const {
        const int32_t f = start + s;
        return ring + static_cast<int64_t>(f < L ? f : f - L) * W;
    }
    bool whole(int32_t s) const {
        const int32_t f = start + s;
        return W >= 8 && s + 1 < steps && (f < L ? f : f - L) + 1 < L;
    }
};

// Block b (channels from o, bias bv) of NT frames through rows r0 + k for
// k < nk: frame t reads window frame x0 + t·xs + k·D and writes step
// s0 + t·ys. Each kept vector is loaded once for the NT frames; every sum
// runs bias first, then k and i upwards (the packed tiles' chains without
// their all-zero steps).
template <int NT>
void skip_tile(const cnn_skip_plan& p, int32_t r0, int32_t nk, const SkipWin& win, int32_t x0, int32_t xs,
               int32_t D, __m256 bv, int32_t o, int32_t left, const SkipOut& y, int32_t s0, int32_t ys,
               __m256i& negz) {
    __m256 acc[NT];
#pragma GCC unroll 6
    for (int t = 0; t < NT; ++t) acc[t] = bv;
    for (int32_t k = 0; k < nk; ++k) {
        const int32_t r = r0 + k, e1 = p.start[r + 1];
        int32_t e = p.start[r];
        if (e == e1) continue;
        const float* xr[NT];
#pragma GCC unroll 6
        for (int t = 0; t < NT; ++t) xr[t] = win.at(x0 + t * xs + k * D);
        const float* w = p.w + static_cast<int64_t>(e) * 8;
        for (; e < e1; ++e, w += 8) {
            const __m256 wv = _mm256_load_ps(w);
            const int32_t i = p.index[e];
#pragma GCC unroll 6
            for (int t = 0; t < NT; ++t) acc[t] = _mm256_fmadd_ps(wv, _mm256_broadcast_ss(xr[t] + i), acc[t]);
        }
    }
    // Marks in a register, stored once (a reference's would be stored with
    // every frame).
    __m256i nz = negz;
#pragma GCC unroll 6
    for (int t = 0; t < NT; ++t) {
        mark_negzero(acc[t], nz);
        const int32_t s = s0 + t * ys;
        store_block(y.at(s) + o, acc[t], left, y.whole(s));
    }
    negz = nz;
}

void skip_tile_n(int nt, const cnn_skip_plan& p, int32_t r0, int32_t nk, const SkipWin& win, int32_t x0,
                 int32_t xs, int32_t D, __m256 bv, int32_t o, int32_t left, const SkipOut& y, int32_t s0,
                 int32_t ys, __m256i& negz) {
    switch (nt) {
        case 1: skip_tile<1>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
        case 2: skip_tile<2>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
        case 3: skip_tile<3>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
        case 4: skip_tile<4>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
        case 5: skip_tile<5>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
        default: skip_tile<6>(p, r0, nk, win, x0, xs, D, bv, o, left, y, s0, ys, negz); break;
    }
}

// Blocks bs[0 .. G-1] of a one-step call (its one frame at window frame
// x0 + k·D for tap k): each block's chain is the same as skip_tile<1>'s, the
// G chains advanced side by side over the length their rows share (one
// chain alone waits on each multiply-add), the rest of each row after.
template <int G>
void skip_blocks_one(const cnn_skip_plan& p, const int32_t* bs, const SkipWin& win, int32_t x0, int32_t D,
                     const float* bias, int32_t Cout, float* y, __m256i& negz) {
    const int32_t K = p.K;
    __m256 acc[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) acc[g] = bias_block(bias, 8 * bs[g], Cout - 8 * bs[g]);
    for (int32_t k = 0; k < K; ++k) {
        const float* x = win.at(x0 + k * D);
        int32_t e[G], n[G], m = INT32_MAX;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            const int32_t r = bs[g] * K + k;
            e[g] = p.start[r];
            n[g] = p.start[r + 1] - e[g];
            m = n[g] < m ? n[g] : m;
        }
        for (int32_t j = 0; j < m; ++j) {
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) {
                const int32_t at = e[g] + j;
                acc[g] = _mm256_fmadd_ps(_mm256_load_ps(p.w + static_cast<int64_t>(at) * 8),
                                         _mm256_broadcast_ss(x + p.index[at]), acc[g]);
            }
        }
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            for (int32_t at = e[g] + m; at < e[g] + n[g]; ++at)
                acc[g] = _mm256_fmadd_ps(_mm256_load_ps(p.w + static_cast<int64_t>(at) * 8),
                                         _mm256_broadcast_ss(x + p.index[at]), acc[g]);
    }
    __m256i nz = negz;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        const int32_t o = 8 * bs[g];
        mark_negzero(acc[g], nz);
        store_block(y + o, acc[g], Cout - o, false);
    }
    negz = nz;
}

// A block whose rows keep nothing: every frame is its bias.
void skip_bias_only(__m256 bv, int32_t o, int32_t left, const SkipOut& y, __m256i& negz) {
    mark_negzero(bv, negz);
    // Frames in runs up to the ring's end (twice at most).
    const int64_t W = y.W;
    for (int32_t s = 0, f = y.start < y.L ? y.start : y.start - y.L; s < y.steps; f = 0) {
        const int32_t run = y.steps - s < y.L - f ? y.steps - s : y.L - f;
        float* d = y.ring + f * W + o;
        if (left >= 8 || (y.W >= 8 && run > 1)) {
            // Every part block but the run's last spills into a frame stored
            // after it.
            for (int32_t t = 0; t + 1 < run; ++t, d += W) _mm256_storeu_ps(d, bv);
            store_block(d, bv, left, y.whole(s + run - 1));
        } else {
            for (int32_t t = 0; t < run; ++t, d += W) store_block(d, bv, left, false);
        }
        s += run;
    }
}

// G consecutive rows r0 .. r0 + G - 1 (row b·K + k: block b of tap k's
// output frame yk[k]) of a one-frame plan's group u over the group's
// channels: each x value broadcast once for the G rows; every sum bias
// first, then i upwards (rows_one_frame's chains without all-zero steps).
template <int G>
void skip_rows(const cnn_skip_plan& p, int32_t u, int32_t r0, const float* x, const float* bias, int32_t Cout,
               float* const* yk, __m256i& negz) {
    const int32_t K = p.K;
    __m256 acc[G];
#pragma GCC unroll 8
    for (int r = 0; r < G; ++r) {
        const int32_t o = 8 * ((r0 + r) / K);
        acc[r] = bias_block(bias, o, Cout - o);
    }
    const float* w = p.w + static_cast<int64_t>(p.start[u]) * kSkipGroup * 8;
    for (int32_t e = p.start[u]; e < p.start[u + 1]; ++e, w += G * 8) {
        const __m256 xv = _mm256_broadcast_ss(x + p.index[e]);
#pragma GCC unroll 8
        for (int r = 0; r < G; ++r) acc[r] = _mm256_fmadd_ps(_mm256_load_ps(w + r * 8), xv, acc[r]);
    }
    __m256i nz = negz;
#pragma GCC unroll 8
    for (int r = 0; r < G; ++r) {
        const int32_t o = 8 * ((r0 + r) / K);
        mark_negzero(acc[r], nz);
        store_block(yk[(r0 + r) % K] + o, acc[r], Cout - o, false);
    }
    negz = nz;
}

void skip_one_frame(const cnn_skip_plan& p, const float* x, const float* bias, int32_t Cout, float* const* yk,
                    __m256i& negz) {
    const int32_t rows = (Cout + 7) / 8 * p.K;
    for (int32_t u = 0; u < p.units; ++u) {
        const int32_t r0 = u * kSkipGroup, g = rows - r0 < kSkipGroup ? rows - r0 : kSkipGroup;
        switch (g) {
            case 1: skip_rows<1>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 2: skip_rows<2>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 3: skip_rows<3>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 4: skip_rows<4>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 5: skip_rows<5>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 6: skip_rows<6>(p, u, r0, x, bias, Cout, yk, negz); break;
            case 7: skip_rows<7>(p, u, r0, x, bias, Cout, yk, negz); break;
            default: skip_rows<8>(p, u, r0, x, bias, Cout, yk, negz); break;
        }
    }
}

}  // namespace

// Widths up to which a layer keeping no weight builds its one frame on the
// stack.
constexpr int32_t kOneFrameMax = 256;
// Blocks a one-step call's chains advance side by side.
constexpr int32_t kSkipBlocks = 8;
static_assert(kSkipBlocks == 8, "the one-step groups' switch");

void cnn_conv1d_skip_avx2(float* out, const float* in, const float* packed, const cnn_skip_plan* plan, int32_t T,
                          int32_t K, int32_t Cin, int32_t S, int32_t D, int32_t Cout, const float* bias, int32_t steps,
                          int32_t out_off, int32_t in_off, bool elu, float alpha) {
    assert(plan && plan->group == 0 && plan->K == K && plan->Cin == Cin && plan->Cout == Cout);
    const int32_t L_out = (T - (K - 1) * D - 1) / S + 1 - out_off, L_in = T - in_off;
    const int32_t R = (steps - 1) * S + (K - 1) * D + 1;
    if (steps < 1 || Cout < 1 || Cin < 1 || R > kMaxWindow)
        return cnn_conv1d_packed_avx2(out, in, packed, T, K, Cin, S, D, Cout, bias, steps, out_off, in_off, elu,
                                      alpha);
    const int32_t c0 = cnn_ring_counter(out, L_out, Cout);
    const int32_t start = cnn_ring_write_start(out, L_out, Cout, steps);
    const int32_t p0 = cnn_ring_read_start(in, L_in, Cin, R);
    __m256i negz = _mm256_setzero_si256();
    const bool finite = finite_window(in, p0, R, L_in, Cin);
    if (finite) {
        // Steps whose frames later steps of the call overwrite (an output
        // ring shorter than the call) are left out: the rest wrap once at
        // most.
        const int32_t lead = steps > L_out ? steps - L_out : 0, n = steps - lead;
        const SkipWin win = {in, cnn_wrap(p0 + lead * S, L_in), L_in, Cin};
        const SkipOut y = {out, (start + lead) % L_out, L_out, Cout, n};
        const int32_t blocks = (Cout + 7) / 8;
        if (plan->start[0] == plan->start[blocks * K] && Cout <= kOneFrameMax) {
            // No weight kept: every frame is the bias, and with the ELU every
            // frame is the ELU of the bias (the ELU is elementwise: one frame
            // of it gives every frame's bits).
            alignas(32) float v[kOneFrameMax];
            for (int32_t b = 0; b < blocks; ++b) {
                const __m256 bv = bias_block(bias, 8 * b, Cout - 8 * b);
                mark_negzero(bv, negz);
                _mm256_store_ps(v + 8 * b, bv);
            }
            if (elu) CnnAvx2::elu(v, v, Cout, alpha);
            __m256i unused = _mm256_setzero_si256();
            for (int32_t b = blocks - 1; b >= 0; --b)
                skip_bias_only(_mm256_load_ps(v + 8 * b), 8 * b, Cout - 8 * b, y, unused);
            if (!_mm256_testz_si256(negz, negz)) {
                cnn_ring_set_counter(out, L_out, Cout, c0);
                return cnn_conv1d_packed_avx2(out, in, packed, T, K, Cin, S, D, Cout, bias, steps, out_off, in_off,
                                              elu, alpha);
            }
            return;
        }
        if (n == 1) {
            // Blocks keeping vectors in groups of up to kSkipBlocks (an
            // empty block in a group would leave the others' chains alone).
            float* y0 = y.at(0);
            int32_t ids[kSkipBlocks], g = 0;
            for (int32_t b = blocks - 1; b >= 0; --b) {
                if (plan->start[b * K] == plan->start[b * K + K]) {
                    skip_bias_only(bias_block(bias, 8 * b, Cout - 8 * b), 8 * b, Cout - 8 * b, y, negz);
                    continue;
                }
                ids[g++] = b;
                if (g == kSkipBlocks) {
                    skip_blocks_one<kSkipBlocks>(*plan, ids, win, 0, D, bias, Cout, y0, negz);
                    g = 0;
                }
            }
            switch (g) {
                case 0: break;
                case 1: skip_blocks_one<1>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                case 2: skip_blocks_one<2>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                case 3: skip_blocks_one<3>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                case 4: skip_blocks_one<4>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                case 5: skip_blocks_one<5>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                case 6: skip_blocks_one<6>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
                default: skip_blocks_one<7>(*plan, ids, win, 0, D, bias, Cout, y0, negz); break;
            }
        }
        for (int32_t b = n == 1 ? -1 : blocks - 1; b >= 0; --b) {
            const int32_t o = 8 * b, left = Cout - o;
            const __m256 bv = bias_block(bias, o, left);
            if (plan->start[b * K] == plan->start[b * K + K]) {
                skip_bias_only(bv, o, left, y, negz);
                continue;
            }
            for (int32_t s = 0, nt = 0; s < n; s += nt) {
                nt = n - s < kMaxFrames ? n - s : kMaxFrames;
                skip_tile_n(nt, *plan, b * K, K, win, s * S, S, D, bv, o, left, y, s, 1, negz);
            }
        }
    }
    if (!finite || !_mm256_testz_si256(negz, negz)) {
        cnn_ring_set_counter(out, L_out, Cout, c0);
        return cnn_conv1d_packed_avx2(out, in, packed, T, K, Cin, S, D, Cout, bias, steps, out_off, in_off, elu,
                                      alpha);
    }
    if (elu) {
        const int32_t n = steps < L_out ? steps : L_out, first = n < L_out - start ? n : L_out - start;
        float* y0 = cnn_frame(out, start, Cout);
        CnnAvx2::elu(y0, y0, first * Cout, alpha);
        if (n > first) CnnAvx2::elu(out, out, (n - first) * Cout, alpha);
    }
}

void cnn_tconv_skip_avx2(float* out, const float* in, const float* packed, const cnn_skip_plan* plan, int32_t T,
                         int32_t Cin, int32_t Cout, int32_t S, int32_t K, const float* bias, int32_t steps,
                         int32_t out_off, int32_t in_off) {
    const int32_t L_out = S * T - out_off;
    assert(plan && plan->K == K && plan->Cin == Cin && plan->Cout == Cout);
    assert(K == S && S >= 1 && steps % S == 0 && L_out == steps && T - in_off == steps / S);
    (void)in_off;
    const int32_t n_in = steps / S;
    if (steps < 1 || Cout < 1 || Cin < 1 || K > kMaxTaps || (plan->group != 0 && n_in != 1))
        return cnn_tconv_packed_avx2(out, in, packed, T, Cin, Cout, S, K, bias, steps, out_off, in_off);
    const int32_t c0 = cnn_ring_counter(out, L_out, Cout);
    cnn_ring_write_start(out, L_out, Cout, steps);
    __m256i negz = _mm256_setzero_si256();
    const bool finite = finite_window(in, 0, n_in, n_in, Cin);
    if (finite && plan->group != 0) {
        float* yk[kMaxTaps];
        for (int32_t k = 0; k < K; ++k) yk[k] = cnn_frame(out, k, Cout);
        skip_one_frame(*plan, in, bias, Cout, yk, negz);
    } else if (finite) {
        // Input frame j's tap k is output frame j·S + k: the frames of tap k
        // are S apart.
        const SkipWin win = {in, 0, n_in, Cin};
        const SkipOut y = {out, 0, L_out, Cout, steps};
        for (int32_t b = (Cout + 7) / 8 - 1; b >= 0; --b) {
            const int32_t o = 8 * b, left = Cout - o;
            const __m256 bv = bias_block(bias, o, left);
            if (plan->start[b * K] == plan->start[b * K + K]) {
                skip_bias_only(bv, o, left, y, negz);
                continue;
            }
            for (int32_t j = 0, nt = 0; j < n_in; j += nt) {
                nt = n_in - j < kMaxFrames ? n_in - j : kMaxFrames;
                for (int32_t k = 0; k < K; ++k)
                    skip_tile_n(nt, *plan, b * K + k, 1, win, j, 1, 0, bv, o, left, y, j * S + k, S, negz);
            }
        }
    }
    if (!finite || !_mm256_testz_si256(negz, negz)) {
        cnn_ring_set_counter(out, L_out, Cout, c0);
        return cnn_tconv_packed_avx2(out, in, packed, T, Cin, Cout, S, K, bias, steps, out_off, in_off);
    }
}

void cnn_conv1d_one_skip_avx2(float* out, const float* in, const float* weights, const cnn_skip_plan* plan,
                              int32_t T, int32_t K, int32_t Cin, int32_t steps, int32_t out_off, int32_t in_off) {
    assert(plan && plan->group == -1 && plan->K == K && plan->Cin == Cin);
    const int32_t span = (steps + 31) / 32 * 32 + K - 1;
    // cnn_conv1d_one_avx2's own fallback sums differently: keep it whole.
    if (Cin < 1 || steps < 1 || static_cast<int64_t>(Cin) * span > kOneWindowFloats)
        return cnn_conv1d_one_avx2(out, in, weights, T, K, Cin, steps, out_off, in_off);
    const int32_t L_out = T - K + 1 - out_off, L_in = T - in_off;
    const int32_t R = steps + K - 1;
    const int32_t p0 = cnn_ring_read_start(in, L_in, Cin, R);
    if (!finite_window(in, p0, R, L_in, Cin))
        return cnn_conv1d_one_avx2(out, in, weights, T, K, Cin, steps, out_off, in_off);
    const int32_t c0 = cnn_ring_counter(out, L_out, 1);
    const int32_t start = cnn_ring_write_start(out, L_out, 1, steps);
    alignas(32) float xt[kOneWindowFloats];
    for (int32_t f = 0, p = p0; f < R; ++f) {
        const float* x = cnn_frame(in, p, Cin);
        for (int32_t c = 0; c < plan->nused; ++c) xt[static_cast<int64_t>(c) * span + f] = x[plan->used[c]];
        p = cnn_wrap(p + 1, L_in);
    }
    for (int32_t c = 0; c < plan->nused; ++c)
        for (int32_t f = R; f < span; ++f) xt[static_cast<int64_t>(c) * span + f] = 0.0f;
    bool negz = false;
    int32_t f = start;
    for (int32_t s0 = 0; s0 < steps; s0 += 32) {
        // The even taps' sums, then the odd taps', each in the order of the
        // full kernel's chains (i, then k, upwards) without the zero weights.
        __m256 a[2][4];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
#pragma GCC unroll 4
            for (int b = 0; b < 4; ++b) a[h][b] = _mm256_setzero_ps();
            const float* w = plan->w + static_cast<int64_t>(plan->start[h]) * 8;
            for (int32_t e = plan->start[h]; e < plan->start[h + 1]; ++e, w += 8) {
                const __m256 wv = _mm256_load_ps(w);
                const float* xr = xt + static_cast<int64_t>(plan->index[e]) * span + s0 + plan->tap[e];
#pragma GCC unroll 4
                for (int b = 0; b < 4; ++b) a[h][b] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(xr + 8 * b), a[h][b]);
            }
        }
        alignas(32) float y[32];
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) _mm256_store_ps(y + 8 * b, _mm256_add_ps(a[0][b], a[1][b]));
        const int32_t n = steps - s0 < 32 ? steps - s0 : 32;
        for (int32_t t = 0; t < n; ++t) {
            uint32_t u;
            std::memcpy(&u, &y[t], sizeof u);
            negz = negz || u == 0x80000000u;
            out[f] = y[t];
            f = cnn_wrap(f + 1, L_out);
        }
    }
    if (negz) {
        cnn_ring_set_counter(out, L_out, 1, c0);
        cnn_conv1d_one_avx2(out, in, weights, T, K, Cin, steps, out_off, in_off);
    }
}
