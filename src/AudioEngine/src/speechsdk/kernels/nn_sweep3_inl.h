#pragma once
// The bin sweep of the portable 3-tap frequency convolutions (dense with
// Cin = 4, 32, 48; grouped with Gi = 3, 4, 8, 12, 24). Include ONLY from
// portable kernel files: static inline in an anonymous namespace.
#include <cstdint>

namespace {

// acc[c mod 4] += w[c] · x[c] for c < GI: four partial sums (the compiler
// runs each group of four as one vector).
template <int GI>
static inline void nn_sweep_madd(float* acc, const float* w, const float* x) {
    int c = 0;
    for (; c + 4 <= GI; c += 4)
        for (int l = 0; l < 4; ++l) acc[l] += w[c + l] * x[c + l];
    for (int l = 0; c + l < GI; ++l) acc[l] += w[c + l] * x[c + l];
}

// NP (1 or 2) outputs of one group over all F bins, each input slice loaded
// once: input bin f adds tap 2 to output bin f - 1 (then complete, stored
// with bias and ReLU), tap 1 to bin f and starts bin f + 1 with tap 0.
// x: slice of bin 0 (bins xs apart); w: weight row of the first output
// (rows 3·GI apart); y: channel slot of the first output in bin 0 (bins ys
// apart, the NP outputs side by side).
template <int GI, int NP>
static inline void nn_sweep3(float* y, int64_t ys, const float* x, int64_t xs, const float* w, const float* b,
                             int32_t F) {
    float cur[NP][4] = {}, nxt[NP][4] = {};
    for (int p = 0; p < NP; ++p) {
        nn_sweep_madd<GI>(cur[p], w + p * 3 * GI + GI, x);
        nn_sweep_madd<GI>(nxt[p], w + p * 3 * GI, x);
    }
    auto store = [&](float* yb, const float* a, int p) {
        const float v = ((a[0] + a[2]) + (a[1] + a[3])) + b[p];
        yb[p] = v > 0.0f ? v : 0.0f;
    };
    for (int32_t f = 1; f < F; ++f) {
        const float* xf = x + f * xs;
        for (int p = 0; p < NP; ++p) {
            const float* wp = w + p * 3 * GI;
            nn_sweep_madd<GI>(cur[p], wp + 2 * GI, xf);
            store(y + (f - 1) * ys, cur[p], p);
            nn_sweep_madd<GI>(nxt[p], wp + GI, xf);
            for (int l = 0; l < 4; ++l) {
                cur[p][l] = nxt[p][l];
                nxt[p][l] = 0.0f;
            }
            nn_sweep_madd<GI>(nxt[p], wp, xf);
        }
    }
    for (int p = 0; p < NP; ++p) store(y + (F - 1) * ys, cur[p], p);
}

// All nOut outputs of one group: pairs, then an odd last output alone.
template <int GI>
static inline void nn_sweep3_group(float* y, int64_t ys, const float* x, int64_t xs, const float* w, const float* b,
                                   int32_t F, int32_t nOut) {
    int32_t j = 0;
    for (; j + 2 <= nOut; j += 2) nn_sweep3<GI, 2>(y + j, ys, x, xs, w + j * 3 * GI, b + j, F);
    if (j < nOut) nn_sweep3<GI, 1>(y + j, ys, x, xs, w + j * 3 * GI, b + j, F);
}

}  // namespace
