// The transmit model's AVX2+FMA form: the twins of the transforms and
// networks, fused multiply-adds in the level, envelope and magnitude sums,
// and the ratio target / magnitude for four bins at a time from a
// reciprocal estimate refined by one Newton step (relative error about
// 3e-7 where the portable division rounds once). The frame step is the
// portable file's, over this form's functions.
#include <immintrin.h>
#include <math.h>  // exp10f

#include <cmath>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/txbwe/txbwe.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/txbwe/txbwe_steps.h"

namespace {

constexpr int32_t kSpectrum = 162;

float Dot64(const float* a, const float* b) {
    __m256 acc = _mm256_setzero_ps();
    for (int32_t k = 0; k < kTxbweClasses; k += 8)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc);
    const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
    return _mm_cvtss_f32(_mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1)));
}

void ShapeAvx2(txbwe_model* m, int32_t f) {
    const float* p1 = m->scores;
    const float level = Dot64(m->scores + kTxbweClasses, txbwe_levels());
    const float* c = txbwe_codebook();
    for (int32_t j = 0; j < kTxbweBands; ++j)
        m->targets[j] = exp10f((Dot64(c + j * kTxbweClasses, p1) + level) * 0.05f);
    float* x = m->signal + f * kSpectrum;
    const float* y = m->excitation + f * kSpectrum;
    for (int32_t j0 = 0; j0 < kTxbweBands; j0 += 4) {
        alignas(16) float mag[4];
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t b = 41 + j0 + i;
            const double re = y[2 * b];
            const double im = b < 80 ? y[2 * b + 1] : 0.0;
            mag[i] = static_cast<float>(std::sqrt(std::fma(re, re, im * im)));
        }
        const __m128 mv = _mm_load_ps(mag);
        __m128 r = _mm_rcp_ps(mv);
        r = _mm_fmadd_ps(r, _mm_fnmadd_ps(mv, r, _mm_set1_ps(1.0f)), r);  // r + r (1 - m r)
        alignas(16) float ratio[4];
        _mm_store_ps(ratio, _mm_mul_ps(_mm_loadu_ps(m->targets + j0), r));
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t b = 41 + j0 + i;
            const float a = m->targets[j0 + i];
            float g = mag[i];
            if (mag[i] > 1e-16f) g = a < 0.5011872f * mag[i] ? 1.0f : static_cast<float>(ratio[i] * 2.718281828459045);
            x[2 * b] = g * y[2 * b];
            x[2 * b + 1] = b < 80 ? g * y[2 * b + 1] : 0.0f;
        }
    }
}

const txbwe_forms kAvx2 = {se_stft_analyze_160_x4_avx2, se_stft_synthesize_160_x4_avx2, txbwe_net1_forward_avx2,
                           txbwe_net2_forward_avx2, ShapeAvx2};

}  // namespace

void txbwe_process_avx2(txbwe_model* m, const float* in, float* out, int32_t phase, int32_t enable) {
    txbwe_run(m, in, out, phase, enable, kAvx2);
}
