// AVX2+FMA twins of the activations; everything inline, no library call.
#include <cmath>
#include <cstring>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

// The scalar iterations that finish a frame: the vector steps, fused, with
// an exact division.
static inline float sigmoid1(float x) {
    // The negated test also catches NaN, which must not reach the integer cast below.
    if (!(x <= 88.0f)) return 1.0f;
    if (x < -88.0f) return 0.0f;
    // With t the integer nearest -x/ln 2, e^-x = 2^t · e^-z; x = 1 gives t = -1, z = 0.307.
    const float t = std::floor(std::fma(x, -1.44269502f, 0.5f));
    const int32_t n = static_cast<int32_t>(t);
    const float z = std::fma(t, 0.693147182f, x);
    float p = std::fma(-1.98756912e-4f, z, 1.39819994e-3f);
    p = std::fma(p, z, -8.33345205e-3f);
    p = std::fma(p, z, 4.16657962e-2f);
    p = std::fma(p, z, -1.66666657e-1f);
    p = std::fma(p, z, 0.5f);
    const float q = std::fma(-p, z * z, z);
    // q approximates 1 - e^-z, so h is e^-z / 2.
    const float h = std::fma(-0.5f, q, 0.5f);
    uint32_t hb;
    std::memcpy(&hb, &h, sizeof hb);
    // Adds n + 1 to h's exponent field, the extra 1 undoing the halving; unsigned wraparound
    // handles negative n.
    const uint32_t eb = (hb & 0x807FFFFFu) | ((static_cast<uint32_t>(n) * 0x00800000u + hb + 0x00800000u) & 0x7F800000u);
    float d;
    std::memcpy(&d, &eb, sizeof d);
    return 1.0f / (1.0f + d);
}

}  // namespace

void nn_sigmoid_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                     int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, L_out, n, in, L_in, n, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        // po and pi count frames of n floats; widening first keeps the product from overflowing 32
        // bits.
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, nn_sigmoid8(_mm256_loadu_ps(x + i)));
        // For n = 20, two vectors cover 16 values and this loop the last 4.
        for (; i < n; ++i) y[i] = sigmoid1(x[i]);
        nn_walk_next(&w);
    }
}

void nn_tanh_vec_avx2(float* out, const float* in, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, nn_tanh8(_mm256_loadu_ps(in + i)));
    // Without this guard a remainder of 0 would select the all-lanes mask and write past the end.
    if (i < n) {
        const __m256i k = nn_mask(n - i);
        _mm256_maskstore_ps(out + i, k, nn_tanh8(_mm256_maskload_ps(in + i, k)));
    }
}
