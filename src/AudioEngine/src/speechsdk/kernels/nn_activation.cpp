// Portable activations. The sigmoid's exponential is a fixed polynomial with
// the exponent assembled by hand; only floorf comes from the maths library.
#include <cmath>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

float sigmoid1(float x) {
    // The negated test keeps NaN from reaching the integer conversion of t, which would be
    // undefined.
    if (!(x <= 88.0f)) return 1.0f;  // also NaN
    if (x < -88.0f) return 0.0f;
    // Splits exp(-x) into 2^n times exp(-r), with |r| at most about 0.35: x = 2 gives n = -3, r
    // about -0.079.
    const float t = floorf(x * -1.44269502f + 0.5f);
    const int32_t n = static_cast<int32_t>(t);
    const float r = t * 0.693147182f + x;
    float p = -1.98756912e-4f * r + 1.39819994e-3f;
    p = p * r - 8.33345205e-3f;
    p = p * r + 4.16657962e-2f;
    p = p * r - 1.66666657e-1f;
    p = p * r + 0.5f;
    const float h = (r * r * p - r) * 0.5f + 0.5f;
    uint32_t hb;
    std::memcpy(&hb, &h, sizeof hb);
    // h is exp(-r) / 2, so its exponent field gains n + 1; unsigned arithmetic lets a negative n
    // wrap with a defined result.
    const uint32_t eb = (hb & 0x807FFFFFu) | ((static_cast<uint32_t>(n) * 0x00800000u + hb + 0x00800000u) & 0x7F800000u);
    float e;
    std::memcpy(&e, &eb, sizeof e);
    return 1.0f / (e + 1.0f);
}

}  // namespace

void nn_sigmoid(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, L_out, n, in, L_in, n, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        // Widened before multiplying, so the element offset cannot overflow 32 bits.
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        for (int32_t i = 0; i < n; ++i) y[i] = sigmoid1(x[i]);
        nn_walk_next(&w);
    }
}

void nn_tanh_vec(float* out, const float* in, int32_t n) {
    // Each input is read before its own slot is written, so out may equal in.
    for (int32_t i = 0; i < n; ++i) out[i] = tanhf(in[i]);
}
