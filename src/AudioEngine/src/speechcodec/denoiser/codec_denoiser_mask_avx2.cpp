// The tanh read-out's AVX2 form (this file alone is built with -mavx2 -mfma).
// With Cin = Cout = C, output p = f·C + co reads the inputs p + d, d in
// -(2C - 1) .. 2C - 1, so eight consecutive outputs are sums of shifted
// contiguous loads of the zero-padded frame, each times a coefficient vector
// that repeats every lcm(C, 8) outputs.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "speechcodec/denoiser/codec_denoiser_mask.h"
#include "speechcodec/kernels/cnn_kernels.h"

namespace {

constexpr int32_t kMaxC = 8, kMaxFrame = 2048;
constexpr int32_t kMaxTaps = 4 * kMaxC - 1;

int32_t Gcd(int32_t a, int32_t b) { return b ? Gcd(b, a % b) : a; }

// tanh(x) = x + x^3 P(x^2) below 0.625 (a least-squares fit, 1.4 units in
// the last place), else sign(x) (1 - 2 / (e^(2|x|) + 1)), |x| held at 9
// (tanh is 1.0f from there).
inline __m256 Tanh8(__m256 x) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(sign, x);
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 p = _mm256_set1_ps(-0.0058104670606553555f);
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(0.020731529220938683f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-0.053767312318086624f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(0.13331761956214905f));
    p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-0.33333292603492737f));
    const __m256 small = _mm256_fmadd_ps(_mm256_mul_ps(x, z), p, x);
    // e^(2a): 2^n e^r, r = 2a - n ln 2 in two parts, the exponential's
    // polynomial on |r| <= ln 2 / 2.
    const __m256 t = _mm256_mul_ps(_mm256_min_ps(a, _mm256_set1_ps(9.0f)), _mm256_set1_ps(2.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(t, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), t);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 q = _mm256_set1_ps(1.9875691500e-4f);
    q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(1.3981999507e-3f));
    q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(8.3334519073e-3f));
    q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(4.1665795894e-2f));
    q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(1.6666665459e-1f));
    q = _mm256_fmadd_ps(q, r, _mm256_set1_ps(5.0000001201e-1f));
    q = _mm256_fmadd_ps(_mm256_mul_ps(q, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    const __m256 ex = _mm256_mul_ps(q, _mm256_castsi256_ps(e));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 big = _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(ex, one)));
    __m256 y = _mm256_blendv_ps(_mm256_or_ps(big, _mm256_and_ps(x, sign)), small,
                                _mm256_cmp_ps(a, _mm256_set1_ps(0.625f), _CMP_LT_OQ));
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));  // NaN stays NaN
}

}  // namespace

void codec_denoiser_tanh_avx2(float* y, const float* x, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, Tanh8(_mm256_loadu_ps(x + i)));
    if (i < n) {
        float t[8] = {};
        std::memcpy(t, x + i, sizeof(float) * size_t(n - i));
        _mm256_storeu_ps(t, Tanh8(_mm256_loadu_ps(t)));
        std::memcpy(y + i, t, sizeof(float) * size_t(n - i));
    }
}

bool codec_denoiser_fconv3_tanh_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                     int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t C = Cout;
    if (Cin != Cout || C < 1 || C > kMaxC || F < 1 || F * C > kMaxFrame || steps < 1) return false;
    const int32_t n = F * C, taps = 4 * C - 1, pad = 2 * C;
    const int32_t period = C * 8 / Gcd(C, 8) / 8;  // coefficient vectors before the pattern repeats
    // coef[ph][d + 2C - 1]: lane l of vector ph is output co = (8 ph + l) mod C.
    alignas(32) float coef[kMaxC][kMaxTaps][8];
    alignas(32) float b8[kMaxC][8];
    for (int32_t ph = 0; ph < period; ++ph)
        for (int32_t l = 0; l < 8; ++l) {
            const int32_t co = (8 * ph + l) % C;
            b8[ph][l] = bias[co];
            for (int32_t k = 0; k < taps; ++k) {
                const int32_t j = k - (2 * C - 1) + co + C;  // tap·C + ci
                coef[ph][k][l] = j >= 0 && j < 3 * C ? w[co * 3 * C + j] : 0.0f;
            }
        }
    const int32_t L_out = T - out_off, L_in = T - in_off;
    int32_t so = cnn_ring_write_start(out, L_out, n, steps);
    int32_t si = L_in <= steps ? 0 : cnn_ring_read_start(in, L_in, n, steps);
    const int32_t vecs = (n + 7) / 8;
    alignas(32) float xp[kMaxFrame + 4 * kMaxC + 8];
    alignas(32) float yb[kMaxFrame + 8];
    for (int32_t t = 0; t < steps; ++t) {
        float* y = out + int64_t(so) * n;
        const float* x = in + int64_t(si) * n;
        std::memset(xp, 0, sizeof(float) * size_t(pad));
        std::memcpy(xp + pad, x, sizeof(float) * size_t(n));
        std::memset(xp + pad + n, 0, sizeof(float) * size_t(pad + 8));
        for (int32_t v = 0, ph = 0; v < vecs; ++v, ph = ph + 1 == period ? 0 : ph + 1) {
            // outputs 8v .. 8v + 7 read xp[8v + 1 + k .. ] for k = 0 .. taps - 1
            const float* base = xp + 8 * v + 1;
            __m256 a0 = _mm256_load_ps(b8[ph]), a1 = _mm256_setzero_ps();
            int32_t k = 0;
            for (; k + 2 <= taps; k += 2) {
                a0 = _mm256_fmadd_ps(_mm256_load_ps(coef[ph][k]), _mm256_loadu_ps(base + k), a0);
                a1 = _mm256_fmadd_ps(_mm256_load_ps(coef[ph][k + 1]), _mm256_loadu_ps(base + k + 1), a1);
            }
            if (k < taps) a0 = _mm256_fmadd_ps(_mm256_load_ps(coef[ph][k]), _mm256_loadu_ps(base + k), a0);
            _mm256_store_ps(yb + 8 * v, _mm256_add_ps(a0, a1));
        }
        codec_denoiser_tanh_avx2(y, yb, n);
        so = so + 1 >= L_out ? 0 : so + 1;
        si = si + 1 >= L_in ? 0 : si + 1;
    }
    return true;
}
