// AVX2 form of the bypass cross-fade: eight lanes a step, the tail through
// masked loads and stores; the same products and sums as the portable form
// (no fusing), so both give the same samples.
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

// io[k] += (d[k] - io[k]) x w(k) for k < fade, w(k) = k / F switching on,
// (F - k) / F switching off.
void Fade(float* io, const float* d, int32_t fade, float F, bool on) {
    const __m256 f = _mm256_set1_ps(F);
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t k = 0; k < fade; k += 8) {
        const __m256 kk = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(k)), lanes);
        const __m256 w = _mm256_div_ps(on ? kk : _mm256_sub_ps(f, kk), f);
        const int32_t left = fade - k;
        if (left >= 8) {
            const __m256 x = _mm256_loadu_ps(io + k);
            const __m256 e = _mm256_loadu_ps(d + k);
            _mm256_storeu_ps(io + k, Blend(x, e, w));
        } else {
            const __m256i mask = TailMask(left);
            const __m256 x = _mm256_maskload_ps(io + k, mask);
            const __m256 e = _mm256_maskload_ps(d + k, mask);
            _mm256_maskstore_ps(io + k, mask, Blend(x, e, w));
        }
    }
}

}  // namespace

// Thirty-two outputs a step in four independent sums, then eight, then the
// masked tail; each sum takes the taps in rising order.
void se_rs_fir_avx2(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out) {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
            const __m256 hi = _mm256_broadcast_ss(h + i);
            const float* xi = x + j + i;
            a0 = _mm256_fmadd_ps(hi, _mm256_loadu_ps(xi), a0);
            a1 = _mm256_fmadd_ps(hi, _mm256_loadu_ps(xi + 8), a1);
            a2 = _mm256_fmadd_ps(hi, _mm256_loadu_ps(xi + 16), a2);
            a3 = _mm256_fmadd_ps(hi, _mm256_loadu_ps(xi + 24), a3);
        }
        _mm256_storeu_ps(out + j, _mm256_mul_ps(g, a0));
        _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(g, a1));
        _mm256_storeu_ps(out + j + 16, _mm256_mul_ps(g, a2));
        _mm256_storeu_ps(out + j + 24, _mm256_mul_ps(g, a3));
    }
    for (; j < count; j += 8) {
        const int32_t left = count - j;
        __m256 acc = _mm256_setzero_ps();
        if (left >= 8) {
            for (int32_t i = 0; i < taps; ++i) acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h + i), _mm256_loadu_ps(x + j + i), acc);
            _mm256_storeu_ps(out + j, _mm256_mul_ps(g, acc));
        } else {
            const __m256i mask = TailMask(left);
            for (int32_t i = 0; i < taps; ++i)
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h + i), _mm256_maskload_ps(x + j + i, mask), acc);
            _mm256_maskstore_ps(out + j, mask, _mm256_mul_ps(g, acc));
        }
    }
}

void se_rs_fir2_avx2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps,
                     int32_t count, float gain, float* out) {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t j = 0;
    for (; j + 32 <= count; j += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
            const __m256 g0 = _mm256_broadcast_ss(h0 + i), g1 = _mm256_broadcast_ss(h1 + i);
            const float* p0 = x0 + j + i;
            const float* p1 = x1 + j + i;
            a0 = _mm256_fmadd_ps(g0, _mm256_loadu_ps(p0), a0);
            a1 = _mm256_fmadd_ps(g0, _mm256_loadu_ps(p0 + 8), a1);
            a2 = _mm256_fmadd_ps(g0, _mm256_loadu_ps(p0 + 16), a2);
            a3 = _mm256_fmadd_ps(g0, _mm256_loadu_ps(p0 + 24), a3);
            a0 = _mm256_fmadd_ps(g1, _mm256_loadu_ps(p1), a0);
            a1 = _mm256_fmadd_ps(g1, _mm256_loadu_ps(p1 + 8), a1);
            a2 = _mm256_fmadd_ps(g1, _mm256_loadu_ps(p1 + 16), a2);
            a3 = _mm256_fmadd_ps(g1, _mm256_loadu_ps(p1 + 24), a3);
        }
        _mm256_storeu_ps(out + j, _mm256_mul_ps(g, a0));
        _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(g, a1));
        _mm256_storeu_ps(out + j + 16, _mm256_mul_ps(g, a2));
        _mm256_storeu_ps(out + j + 24, _mm256_mul_ps(g, a3));
    }
    for (; j < count; j += 8) {
        const int32_t left = count - j;
        __m256 acc = _mm256_setzero_ps();
        if (left >= 8) {
            for (int32_t i = 0; i < taps; ++i) {
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h0 + i), _mm256_loadu_ps(x0 + j + i), acc);
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h1 + i), _mm256_loadu_ps(x1 + j + i), acc);
            }
            _mm256_storeu_ps(out + j, _mm256_mul_ps(g, acc));
        } else {
            const __m256i mask = TailMask(left);
            for (int32_t i = 0; i < taps; ++i) {
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h0 + i), _mm256_maskload_ps(x0 + j + i, mask), acc);
                acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h1 + i), _mm256_maskload_ps(x1 + j + i, mask), acc);
            }
            _mm256_maskstore_ps(out + j, mask, _mm256_mul_ps(g, acc));
        }
    }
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

void se_rs_bypass_finish_avx2(se_pipeline* p, int32_t m, int32_t F) {
    float* const d = p->delay;
    if (d == nullptr) return;
    float* const io = p->io;
    const bool on = p->bypass != 0;
    const bool was = p->bypass_seen != 0;
    const int32_t fade = m < F ? m : F;
    if (on == was) {
        if (on) std::memcpy(io, d, sizeof(float) * static_cast<size_t>(m));
    } else {
        p->bypass_seen = p->bypass;
        Fade(io, d, fade, static_cast<float>(F), on);
        if (on) {
            if (m > fade) std::memcpy(io + fade, d + fade, sizeof(float) * static_cast<size_t>(m - fade));
        } else if (m > 0) {
            io[0] = d[0];
        }
    }
    if (p->delay_len > m) std::memmove(d, d + m, sizeof(float) * static_cast<size_t>(p->delay_len - m));
}
