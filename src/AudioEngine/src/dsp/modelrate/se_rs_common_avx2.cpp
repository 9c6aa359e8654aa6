// AVX2 form of the bypass cross-fade: eight lanes a step, the tail through
// masked loads and stores; the same products and sums as the portable form
// (no fusing), so both give the same samples.
#include <immintrin.h>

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

void se_rs_fir_avx2(const float* x, const float* h, int32_t taps, int32_t count, float* out) {
    for (int32_t j = 0; j < count; j += 8) {
        const int32_t left = count - j;
        __m256 acc = _mm256_setzero_ps();
        if (left >= 8) {
            for (int32_t i = 0; i < taps; ++i) acc = _mm256_fmadd_ps(_mm256_set1_ps(h[i]), _mm256_loadu_ps(x + j + i), acc);
            _mm256_storeu_ps(out + j, acc);
        } else {
            const __m256i mask = TailMask(left);
            for (int32_t i = 0; i < taps; ++i)
                acc = _mm256_fmadd_ps(_mm256_set1_ps(h[i]), _mm256_maskload_ps(x + j + i, mask), acc);
            _mm256_maskstore_ps(out + j, mask, acc);
        }
    }
}

void se_rs_fir2_avx2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps,
                     int32_t count, float* out) {
    for (int32_t j = 0; j < count; j += 8) {
        const int32_t left = count - j;
        __m256 acc = _mm256_setzero_ps();
        if (left >= 8) {
            for (int32_t i = 0; i < taps; ++i) {
                acc = _mm256_fmadd_ps(_mm256_set1_ps(h0[i]), _mm256_loadu_ps(x0 + j + i), acc);
                acc = _mm256_fmadd_ps(_mm256_set1_ps(h1[i]), _mm256_loadu_ps(x1 + j + i), acc);
            }
            _mm256_storeu_ps(out + j, acc);
        } else {
            const __m256i mask = TailMask(left);
            for (int32_t i = 0; i < taps; ++i) {
                acc = _mm256_fmadd_ps(_mm256_set1_ps(h0[i]), _mm256_maskload_ps(x0 + j + i, mask), acc);
                acc = _mm256_fmadd_ps(_mm256_set1_ps(h1[i]), _mm256_maskload_ps(x1 + j + i, mask), acc);
            }
            _mm256_maskstore_ps(out + j, mask, acc);
        }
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
