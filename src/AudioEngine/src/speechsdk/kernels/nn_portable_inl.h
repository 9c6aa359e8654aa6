#pragma once
// Dot products of the portable kernels. Include ONLY from portable kernel
// files (never from *_avx2.cpp): everything is static inline in an anonymous
// namespace. Four partial sums per output, added pairwise at the end, in
// plain loops the compiler runs four lanes wide.
#include <cstdint>

namespace {

// Four outputs sharing one run x of m floats; weight rows at stride ws.
static inline void nn_dot4(const float* x, const float* w, int64_t ws, int32_t m, float* r) {
    float a[4][4] = {};
    int32_t i = 0;
    for (; i + 4 <= m; i += 4)
        for (int32_t o = 0; o < 4; ++o)
            for (int32_t j = 0; j < 4; ++j) a[o][j] += w[o * ws + i + j] * x[i + j];
    for (int32_t j = 0; i + j < m; ++j)
        for (int32_t o = 0; o < 4; ++o) a[o][j] += w[o * ws + i + j] * x[i + j];
    for (int32_t o = 0; o < 4; ++o) r[o] = (a[o][0] + a[o][2]) + (a[o][1] + a[o][3]);
}

static inline float nn_dot1(const float* x, const float* w, int32_t m) {
    float a[4] = {};
    int32_t i = 0;
    for (; i + 4 <= m; i += 4)
        for (int32_t j = 0; j < 4; ++j) a[j] += w[i + j] * x[i + j];
    for (int32_t j = 0; i + j < m; ++j) a[j] += w[i + j] * x[i + j];
    return (a[0] + a[2]) + (a[1] + a[3]);
}

// y[o] = W[o] · x for every o < Cout; weight rows at stride ws.
static inline void nn_dot_rows(float* y, const float* x, const float* W, int64_t ws, int32_t m, int32_t Cout) {
    int32_t o = 0;
    for (; o + 4 <= Cout; o += 4) nn_dot4(x, W + o * ws, ws, m, y + o);
    for (; o < Cout; ++o) y[o] = nn_dot1(x, W + o * ws, m);
}

}  // namespace
