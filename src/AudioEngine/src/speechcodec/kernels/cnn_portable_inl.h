#pragma once
// Arithmetic of the portable forms (see cnn_body_inl.h for the contract).
// Include ONLY from portable files: they are built with -ffp-contract=off, so
// every multiply and add rounds on its own. Dot products keep four
// interleaved partial sums (product j in sum j mod 4, the bias starting sum
// 0), add them as (s0 + s1) + (s2 + s3), then the last n mod 4 products in
// order; the compiler runs the four sums as one SSE vector.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The codec's ELU, every step rounded separately.
inline float cnn_elu1(float x, float alpha) {
    if (!(x < 0.0f)) return x;
    if (x < -88.0f) return -alpha;
    // floor of v in [-126.5, 0.5] without the library call: the truncation,
    // one lower when it rounded up (the same value as floorf; a -0 would
    // come out +0, which changes no later step).
    const float v = x * 1.442695f + 0.5f;
    float t = static_cast<float>(static_cast<int32_t>(v));
    if (t > v) t = t - 1.0f;
    const int32_t n = static_cast<int32_t>(t);
    const float r = t * -0.6931472f + x;
    float p = 0.00019875691f * r + 0.0013981999f;
    p = p * r + 0.008333452f;
    p = p * r + 0.041665796f;
    p = p * r + 0.16666666f;
    p = p * r + 0.5f;
    const float q = (r * r) * p + r;
    const float y = q * 0.5f + 0.5f;
    uint32_t yb;
    std::memcpy(&yb, &y, sizeof yb);
    const uint32_t eb = (yb & 0x807fffffu) | ((static_cast<uint32_t>(n) * 0x00800000u + yb + 0x00800000u) & 0x7f800000u);
    float e;
    std::memcpy(&e, &eb, sizeof e);
    return e * alpha - alpha;
}

struct CnnPortable {
    static void elu(float* y, const float* x, int32_t n, float alpha) {
        for (int32_t i = 0; i < n; ++i) y[i] = cnn_elu1(x[i], alpha);
    }
    static void add_elu(float* y, const float* a, const float* b, int32_t n, float alpha) {
        for (int32_t i = 0; i < n; ++i) y[i] = cnn_elu1(b[i] + a[i], alpha);
    }
    static void scale(float* y, const float* x, int32_t n, float r) {
        for (int32_t i = 0; i < n; ++i) y[i] = x[i] * r;
    }
    static void tanh(float* y, const float* x, int32_t n) {
        for (int32_t i = 0; i < n; ++i) y[i] = tanhf(x[i]);
    }

    // NO weight rows against NX windows.
    template <int NO, int NX>
    static void block(const float* w, int64_t ws, int32_t n, const float* bias, const float* const* x, float* const* y,
                      int32_t o) {
        float a[NX][NO][4];
        for (int j = 0; j < NX; ++j)
            for (int c = 0; c < NO; ++c) {
                a[j][c][0] = bias ? bias[o + c] : 0.0f;
                a[j][c][1] = a[j][c][2] = a[j][c][3] = 0.0f;
            }
        const int32_t n4 = n & ~3;
        for (int32_t i = 0; i < n4; i += 4)
            for (int c = 0; c < NO; ++c) {
                const float* wr = w + (o + c) * ws + i;
                for (int j = 0; j < NX; ++j)
                    for (int r = 0; r < 4; ++r) a[j][c][r] += wr[r] * x[j][i + r];
            }
        for (int j = 0; j < NX; ++j)
            for (int c = 0; c < NO; ++c) {
                float v = (a[j][c][0] + a[j][c][1]) + (a[j][c][2] + a[j][c][3]);
                const float* wr = w + (o + c) * ws;
                for (int32_t i = n4; i < n; ++i) v += wr[i] * x[j][i];
                y[j][o + c] = v;
            }
    }

    static void rows_in_place(const float* w, int32_t K, int32_t Cin, int32_t Cout, const float* ring, int32_t L,
                              int32_t p, float* y) {
        const int32_t n4 = Cin & ~3;
        for (int32_t o = 0; o < Cout; ++o) {
            float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            float tail = 0.0f;
            int32_t f = p;
            for (int32_t k = 0; k < K; ++k) {
                const float* wr = w + (static_cast<int64_t>(o) * K + k) * Cin;
                const float* xr = ring + static_cast<int64_t>(f) * Cin;
                for (int32_t i = 0; i < n4; i += 4)
                    for (int r = 0; r < 4; ++r) a[r] += wr[i + r] * xr[i + r];
                for (int32_t i = n4; i < Cin; ++i) tail += wr[i] * xr[i];
                f = f + 1 == L ? 0 : f + 1;
            }
            y[o] = ((a[0] + a[1]) + (a[2] + a[3])) + tail;
        }
    }

    static void group_rows(const float* w, int32_t K, int32_t Cin, int32_t Cg, int32_t Cog, int32_t Cout,
                           const float* bias, const float* x, float* y) {
        const int32_t n4 = Cg & ~3;
        for (int32_t o = 0; o < Cout; ++o) {
            const int32_t g = o / Cog;
            float acc = bias[o];
            for (int32_t k = 0; k < K; ++k) {
                const float* wr = w + (static_cast<int64_t>(o) * K + k) * Cg;
                const float* xr = x + static_cast<int64_t>(k) * Cin + static_cast<int64_t>(g) * Cg;
                float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int32_t i = 0; i < n4; i += 4)
                    for (int r = 0; r < 4; ++r) a[r] += wr[i + r] * xr[i + r];
                float v = (a[0] + a[1]) + (a[2] + a[3]);
                for (int32_t i = n4; i < Cg; ++i) v += wr[i] * xr[i];
                acc += v;
            }
            y[o] = acc;
        }
    }
};

}  // namespace
