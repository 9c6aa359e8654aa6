// AVX2+FMA forms of the 48 kHz kernels: thirty-two (then eight) outputs a
// step with fused multiply-adds, the tail through masked loads and stores.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "dsp/modelrate/se_rs_48k.h"
#include "dsp/modelrate/se_rs_48k_steps.h"

namespace {

// Lanes 0 .. count-1 set (count 0..8).
__m256i TailMask(int32_t count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
}

void Analysis(const float* x0, const float* x1, const float* x2, const float* h, int32_t P, int32_t count,
              float gain, float* out) {
    const __m256 g = _mm256_set1_ps(gain);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t j = 0; j < P; ++j) {
            const float* const x[3] = {x0 + i + j, x1 + i + j, x2 + i + j};
            for (int32_t q = 0; q < 3; ++q) {
                const __m256 c = _mm256_broadcast_ss(h + 3 * j + q);
                a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x[q]), a0);
                a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x[q] + 8), a1);
                a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x[q] + 16), a2);
                a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x[q] + 24), a3);
            }
        }
        _mm256_storeu_ps(out + i, _mm256_mul_ps(g, a0));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(g, a1));
        _mm256_storeu_ps(out + i + 16, _mm256_mul_ps(g, a2));
        _mm256_storeu_ps(out + i + 24, _mm256_mul_ps(g, a3));
    }
    for (; i < count; i += 8) {
        const int32_t left = count - i;
        const __m256i mask = TailMask(left < 8 ? left : 8);
        __m256 acc = _mm256_setzero_ps();
        for (int32_t j = 0; j < P; ++j) {
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h + 3 * j), _mm256_maskload_ps(x0 + i + j, mask), acc);
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h + 3 * j + 1), _mm256_maskload_ps(x1 + i + j, mask), acc);
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(h + 3 * j + 2), _mm256_maskload_ps(x2 + i + j, mask), acc);
        }
        _mm256_maskstore_ps(out + i, mask, _mm256_mul_ps(g, acc));
    }
}

// The weight of a pair of model samples from one step d: the first moves
// by d per device sample, the second by 0.8 d (a fifth of the way is gone),
// so the six weights are w + d (1, 2, 3, 3.8, 4.6, 5.4); equal to the
// three-step rule in exact arithmetic. An odd last model sample takes the
// three-step rule. Each pair is a function of w and the target alone, so once
// a pair leaves w as it was (the weight has settled, on the target or a
// rounding short of it) the later pairs repeat its six weights: a copy in
// place of the division chain.
void Weights(float target, float* smoothed, int32_t n, float* out) {
    float w = *smoothed;
    int32_t m = 0;
    for (; m + 2 <= n; m += 2) {
        const float d = static_cast<float>(static_cast<double>(target - w) / 15.0);
        static const float kSteps[6] = {1.0f, 2.0f, 3.0f, 3.8f, 4.6f, 5.4f};
        for (int32_t k = 0; k < 6; ++k) out[3 * m + k] = std::fma(d, kSteps[k], w);
        const float next = std::fma(d, 5.4f, w);
        if (std::memcmp(&next, &w, sizeof(float)) == 0) {
            for (int32_t j = m + 2; j + 2 <= n; j += 2) std::memcpy(out + 3 * j, out + 3 * m, 6 * sizeof(float));
            m = n - n % 2;
            break;
        }
        w = next;
    }
    *smoothed = w;
    ThreeStepWeights(target, smoothed, m, n, out);
}

// Eight samples of each phase from 24 of the line: each phase's lanes come
// from disjoint lanes of the three loads (blends), then one permute orders them.
void Split3(const float* x, int32_t len, float* x0, float* x1, float* x2) {
    const __m256i i0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i i1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i i2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    int32_t t = 0;
    for (; t + 8 <= len; t += 8) {
        const __m256 a = _mm256_loadu_ps(x + 3 * t);
        const __m256 b = _mm256_loadu_ps(x + 3 * t + 8);
        const __m256 c = _mm256_loadu_ps(x + 3 * t + 16);
        const __m256 v0 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);  // a0 b1 c2 a3 b4 c5 a6 b7
        const __m256 v1 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);  // c0 a1 b2 c3 a4 b5 c6 a7
        const __m256 v2 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);  // b0 c1 a2 b3 c4 a5 b6 c7
        _mm256_storeu_ps(x0 + t, _mm256_permutevar8x32_ps(v0, i0));
        _mm256_storeu_ps(x1 + t, _mm256_permutevar8x32_ps(v1, i1));
        _mm256_storeu_ps(x2 + t, _mm256_permutevar8x32_ps(v2, i2));
    }
    Deinterleave3(x, t, len, x0, x1, x2);
}

// CombineBands eight model samples a step: the weights split into their
// phases (Split3), each phase's eight outputs in one vector with the scalar
// form's fused multiply-add, then the three phase vectors interleaved into 24
// device samples (each lands in the lanes it takes, blends fill them in).
void Combine(const float* s, const float* w, int32_t n, float g, int32_t weighted, float* io) {
    float wp[3][kSeRs48MaxN];
    Split3(w, n, wp[0], wp[1], wp[2]);
    const __m256i i0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i i1 = _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2);
    const __m256i i2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256 gv = _mm256_set1_ps(g);
    int32_t m = 0;
    for (; m + 8 <= n; m += 8) {
        __m256 q[3];
        for (int32_t r = 0; r < 3; ++r) {
            const float* const s0 = s + r * kSeRs48MaxN + m;
            const __m256 a = _mm256_loadu_ps(s0);
            const __m256 b = _mm256_loadu_ps(s0 + 3 * kSeRs48MaxN);
            const __m256 c = _mm256_loadu_ps(s0 + 6 * kSeRs48MaxN);
            const __m256 wv = _mm256_loadu_ps(wp[r] + m);
            const __m256 v = weighted == 1 ? _mm256_fmadd_ps(wv, c, _mm256_add_ps(a, b))
                                           : _mm256_fmadd_ps(wv, _mm256_add_ps(b, c), a);
            q[r] = _mm256_mul_ps(gv, v);
        }
        q[0] = _mm256_permutevar8x32_ps(q[0], i0);
        q[1] = _mm256_permutevar8x32_ps(q[1], i1);
        q[2] = _mm256_permutevar8x32_ps(q[2], i2);
        float* const o = io + 3 * m;
        _mm256_storeu_ps(o, _mm256_blend_ps(_mm256_blend_ps(q[0], q[1], 0x92), q[2], 0x24));
        _mm256_storeu_ps(o + 8, _mm256_blend_ps(_mm256_blend_ps(q[0], q[1], 0x24), q[2], 0x49));
        _mm256_storeu_ps(o + 16, _mm256_blend_ps(_mm256_blend_ps(q[0], q[1], 0x49), q[2], 0x92));
    }
    // The last samples with the same fused multiply-adds written out, so they
    // do not depend on whether the optimiser contracts the plain form.
    for (int32_t r = 0; r < 3; ++r) {
        const float* const s0 = s + r * kSeRs48MaxN;
        const float* const s1 = s0 + 3 * kSeRs48MaxN;
        const float* const s2 = s0 + 6 * kSeRs48MaxN;
        for (int32_t t = m; t < n; ++t) {
            const int32_t k = 3 * t + r;
            io[k] = g * (weighted == 1 ? std::fma(w[k], s2[t], s0[t] + s1[t]) : std::fma(w[k], s1[t] + s2[t], s0[t]));
        }
    }
}

const SeRs48Form kForm = {Analysis, se_rs_fir_avx2, Weights, se_rs_bypass_finish_avx2, Split3, Combine};

}  // namespace

void se_rs_in_48k_avx2(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Short(), p, out, n, false); }
void se_rs_in_48k_split_avx2(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Short(), p, out, n, true); }
void se_rs_out_48k_avx2(se_pipeline* p, const float* in, int32_t n) { Out48k(kForm, Short(), p, in, n, true); }
void se_rs_in_48k_long_avx2(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Long(), p, out, n, false); }
void se_rs_in_48k_long_split_avx2(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Long(), p, out, n, true); }
void se_rs_out_48k_long_avx2(se_pipeline* p, const float* in, int32_t n) { Out48k(kForm, Long(), p, in, n, false); }
void se_rs_out_48k_long_split_avx2(se_pipeline* p, const float* in, int32_t n) {
    Out48k(kForm, Long(), p, in, n, true);
}
void se_rs_scale_history_48k_avx2(se_pipeline* p, const float* gains, int32_t, int32_t n) {
    ScaleHistory48k(p, gains, n);
}
