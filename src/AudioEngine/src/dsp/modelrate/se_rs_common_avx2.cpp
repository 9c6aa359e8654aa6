// AVX2+FMA forms of the kernels' shared pieces: the filter sums (fused, eight
// lanes), de- and re-interleaving, scaling and the bypass blend (unfused, so
// it gives the portable form's samples).
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "dsp/modelrate/se_rs_common.h"

namespace {

// Lanes 0 .. count-1 set (count 0..8).
__m256i TailMask(int32_t count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
}

// (e - x) w + x, rounded after the product as in the portable form: the
// empty asm keeps the compiler from fusing the two into one FMA.
__m256 Blend(__m256 x, __m256 e, __m256 w) {
    __m256 prod = _mm256_mul_ps(_mm256_sub_ps(e, x), w);
    __asm__("" : "+x"(prod));
    return _mm256_add_ps(x, prod);
}

// gain x the sum over phases q < P and taps i of h[q][i] x[q][j + i], each
// sum taking the taps in rising order, the phases interleaved per tap.
// Thirty-two outputs a step in four independent sums, then eight, then the
// masked tail.
template <int P>
void FirPhases(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
               float gain, float* out) {
    const float* const x[2] = {x0, x1};
    const float* const h[2] = {h0, h1};
    const __m256 g = _mm256_set1_ps(gain);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
#pragma GCC unroll 2
            for (int q = 0; q < P; ++q) {
                const __m256 c = _mm256_broadcast_ss(h[q] + i);
                const float* xi = x[q] + j + i;
                a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xi), a0);
                a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xi + 8), a1);
                a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xi + 16), a2);
                a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xi + 24), a3);
            }
        }
        _mm256_storeu_ps(out + j, _mm256_mul_ps(g, a0));
        _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(g, a1));
        _mm256_storeu_ps(out + j + 16, _mm256_mul_ps(g, a2));
        _mm256_storeu_ps(out + j + 24, _mm256_mul_ps(g, a3));
    }
    for (; j < count; j += 8) {
        const int32_t left = count - j;
        const __m256i mask = TailMask(left < 8 ? left : 8);
        __m256 acc = _mm256_setzero_ps();
        for (int32_t i = 0; i < taps; ++i) {
#pragma GCC unroll 2
            for (int q = 0; q < P; ++q) {
                const __m256 v = left >= 8 ? _mm256_loadu_ps(x[q] + j + i) : _mm256_maskload_ps(x[q] + j + i, mask);
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h[q] + i), v, acc);
            }
        }
        if (left >= 8) {
            _mm256_storeu_ps(out + j, _mm256_mul_ps(g, acc));
        } else {
            _mm256_maskstore_ps(out + j, mask, _mm256_mul_ps(g, acc));
        }
    }
}

}  // namespace

void se_rs_fir_avx2(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out) {
    FirPhases<1>(x, h, nullptr, nullptr, taps, count, gain, out);
}

void se_rs_fir2_avx2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps,
                     int32_t count, float gain, float* out) {
    FirPhases<2>(x0, h0, x1, h1, taps, count, gain, out);
}

void se_rs_deinterleave_avx2(const float* x, int32_t count, float* e, float* o) {
    int32_t t = 0;
    for (; t + 8 <= count; t += 8) {
        const __m256 a = _mm256_loadu_ps(x + 2 * t), b = _mm256_loadu_ps(x + 2 * t + 8);
        // Within each 128-bit half: evens and odds of a and b; then the
        // 64-bit pieces back in order.
        const __m256 ev = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 od = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(e + t, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ev), 0xD8)));
        _mm256_storeu_ps(o + t, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(od), 0xD8)));
    }
    for (; t < count; ++t) {
        e[t] = x[2 * t];
        o[t] = x[2 * t + 1];
    }
}

void se_rs_interleave_avx2(const float* lowE, const float* lowO, const float* hiE, const float* hiO,
                           const float* wE, const float* wO, float g, int32_t count, float* out) {
    const __m256 vg = _mm256_set1_ps(g);
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m256 ev = _mm256_loadu_ps(lowE + j), od = _mm256_loadu_ps(lowO + j);
        if (hiE != nullptr) {
            ev = _mm256_fmadd_ps(_mm256_loadu_ps(wE + j), _mm256_loadu_ps(hiE + j), ev);
            od = _mm256_fmadd_ps(_mm256_loadu_ps(wO + j), _mm256_loadu_ps(hiO + j), od);
        }
        ev = _mm256_mul_ps(vg, ev);
        od = _mm256_mul_ps(vg, od);
        // unpack works per 128-bit half: lo = e0 o0 e1 o1 | e4 o4 e5 o5, hi = e2 o2 e3 o3 | e6 o6 e7 o7.
        const __m256 lo = _mm256_unpacklo_ps(ev, od), hi = _mm256_unpackhi_ps(ev, od);
        _mm256_storeu_ps(out + 2 * j, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(out + 2 * j + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; j < count; ++j) {
        out[2 * j] = g * (hiE != nullptr ? std::fma(wE[j], hiE[j], lowE[j]) : lowE[j]);
        out[2 * j + 1] = g * (hiE != nullptr ? std::fma(wO[j], hiO[j], lowO[j]) : lowO[j]);
    }
}

void se_rs_scale_avx2(const float* in, float g, int32_t count, float* out) {
    const __m256 vg = _mm256_set1_ps(g);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(vg, _mm256_loadu_ps(in + i)));
    if (i < count) {
        const __m256i mask = TailMask(count - i);
        _mm256_maskstore_ps(out + i, mask, _mm256_mul_ps(vg, _mm256_maskload_ps(in + i, mask)));
    }
}

// Eight lanes a step, the tail through masked loads and stores; the same
// weights, products and sums as the portable fade (no fusing).
void se_rs_fade_avx2(float* io, const float* d, int32_t count, int32_t F, bool on) {
    const __m256 f = _mm256_set1_ps(static_cast<float>(F));
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t k = 0; k < count; k += 8) {
        const __m256 kk = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(k)), lanes);
        const __m256 w = _mm256_div_ps(on ? kk : _mm256_sub_ps(f, kk), f);
        const int32_t left = count - k;
        if (left >= 8) {
            _mm256_storeu_ps(io + k, Blend(_mm256_loadu_ps(io + k), _mm256_loadu_ps(d + k), w));
        } else {
            const __m256i mask = TailMask(left);
            const __m256 x = _mm256_maskload_ps(io + k, mask), e = _mm256_maskload_ps(d + k, mask);
            _mm256_maskstore_ps(io + k, mask, Blend(x, e, w));
        }
    }
}

void se_rs_bypass_finish_avx2(se_pipeline* p, int32_t m, int32_t F) {
    se_rs_bypass_finish_using(p, m, F, se_rs_fade_avx2);
}
