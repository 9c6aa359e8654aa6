// AVX2+FMA form of the noise-removal wrapper's frame step: the same steps as
// bnr.cpp with the transforms' twins and 8-lane fused bin loops (bins 1..72
// in vectors, 73..79 singly, 0 and 80 apart), so sums may differ from the
// portable form in the last bits. The decision logic is the shared one.
#include <immintrin.h>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bnr/bnr.h"
#include "speechsdk/models/bnr/bnr_steps.h"

namespace {

// Floats per spectrum: 81 complex bins stored as re, im pairs, so bin k sits at floats 2k and 2k +
// 1. Four spectra lie back to back, 648 floats in all.
constexpr int32_t kSpec = 162;

// Folds eight lanes to four, two and one. Lanes 1..8 become 6, 8, 10, 12, then 16 and 20, then 36.
float HSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// M X for four interleaved complex pairs: (Mr Xr - Mi Xi, Mr Xi + Mi Xr).
__m256 CMul(__m256 m, __m256 x) {
    const __m256 swapped = _mm256_permute_ps(x, 0xB1);
    // The fused step subtracts in the even (real) lanes and adds in the odd (imaginary) ones. For
    // M = 1 + 2i and X = 3 + 4i that gives 3 - 8 = -5 and 4 + 6 = 10.
    return _mm256_fmaddsub_ps(_mm256_moveldup_ps(m), x, _mm256_mul_ps(_mm256_movehdup_ps(m), swapped));
}

float FramePowerAvx2(const float* spectra) {
    float e = 0.0f;
    for (int32_t f = 0; f < 4; ++f) {
        const float* X = spectra + kSpec * f;
        __m256 acc = _mm256_setzero_ps();
        // Starts at float 2 to skip bin 0; 18 unaligned loads cover floats 2..145, and the scalar
        // loop takes 146..159.
        for (int32_t i = 2; i < 146; i += 8) {
            const __m256 v = _mm256_loadu_ps(X + i);
            acc = _mm256_fmadd_ps(v, v, acc);
        }
        float inner = HSum(acc);
        for (int32_t i = 146; i < 160; ++i) inner += X[i] * X[i];
        const float edges = X[0] * X[0] + X[1] * X[1] + X[160] * X[160] + X[161] * X[161];
        // A one-sided spectrum holds each inner bin once for itself and its conjugate, hence the
        // factor 2; bins 0 and 80 have no partner and count once.
        e += edges + 2.0f * inner;
    }
    return e * 1.953125e-5f;
}

void EnergiesAvx2(bnr_model* b) {
    float ex[4], ey[4], en[4];
    for (int32_t f = 0; f < 4; ++f) {
        const float* X = b->lev_spec + kSpec * f;
        // Skips the first 162 floats of mask_buf, the same offset bnr_engage_avx2 passes to
        // ApplyAvx2, so the energies are measured with the gains that get applied.
        const float* M = b->mask_buf + kSpec * (f + 1);
        __m256 ax = _mm256_setzero_ps(), ay = _mm256_setzero_ps(), an = _mm256_setzero_ps();
        for (int32_t i = 2; i < 146; i += 8) {
            const __m256 x = _mm256_loadu_ps(X + i);
            const __m256 y = CMul(_mm256_loadu_ps(M + i), x);
            // What the mask takes away, X - MX, summed separately because its energy is not the
            // difference of the other two.
            const __m256 d = _mm256_sub_ps(x, y);
            ax = _mm256_fmadd_ps(x, x, ax);
            ay = _mm256_fmadd_ps(y, y, ay);
            an = _mm256_fmadd_ps(d, d, an);
        }
        float inner[3] = {HSum(ax), HSum(ay), HSum(an)};
        float edges[3] = {0.0f, 0.0f, 0.0f};
        for (int32_t k = 73; k <= 81; ++k) {
            const int32_t bin = k == 81 ? 0 : k;  // 73..80, then 0
            const float xr = X[2 * bin], xi = X[2 * bin + 1], mr = M[2 * bin], mi = M[2 * bin + 1];
            const float yr = mr * xr - mi * xi;
            const float yi = mr * xi + mi * xr;
            const float dr = xr - yr, di = xi - yi;
            // Bins 0 and 80 go to the sums weighted once, 73..79 to those doubled below.
            float* s = (bin == 0 || bin == 80) ? edges : inner;
            s[0] += xr * xr + xi * xi;
            s[1] += yr * yr + yi * yi;
            s[2] += dr * dr + di * di;
        }
        ex[f] = edges[0] + 2.0f * inner[0];
        ey[f] = edges[1] + 2.0f * inner[1];
        en[f] = edges[2] + 2.0f * inner[2];
    }
    bnr_store_energies(b, ex, ey, en);
}

// Works in place: each bin is read whole before it is written. All bins get the same formula, so
// the edge bins need no separate weight here.
void ApplyAvx2(float* spectrum, const float* gains, float G, float a) {
    const __m256 g = _mm256_set1_ps(G), la = _mm256_set1_ps(a);
    for (int32_t f = 0; f < 4; ++f) {
        float* X = spectrum + kSpec * f;
        const float* M = gains + kSpec * f;
        for (int32_t i = 2; i < 146; i += 8) {
            const __m256 x = _mm256_loadu_ps(X + i);
            const __m256 y = CMul(_mm256_loadu_ps(M + i), x);
            _mm256_storeu_ps(X + i, _mm256_fmadd_ps(g, y, _mm256_mul_ps(la, x)));
        }
        for (int32_t k = 73; k <= 81; ++k) {
            const int32_t bin = k == 81 ? 0 : k;
            const float xr = X[2 * bin], xi = X[2 * bin + 1], mr = M[2 * bin], mi = M[2 * bin + 1];
            const float yr = mr * xr - mi * xi;
            const float yi = mr * xi + mi * xr;
            X[2 * bin] = G * yr + a * xr;
            X[2 * bin + 1] = G * yi + a * xi;
        }
    }
}

const bnr_form kAvx2 = {se_stft_analyze_160_x4_avx2, se_stft_synthesize_160_x4_avx2, FramePowerAvx2, EnergiesAvx2,
                        ApplyAvx2};

}  // namespace

// Does no CPU check itself, so the caller must select it only where AVX2 and FMA exist, and model
// must point to a bnr_model.
void bnr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    bnr_frame_step(reinterpret_cast<bnr_model*>(model), in, out, mode, kAvx2);
}

float bnr_frame_power_avx2(const float* spectra) { return FramePowerAvx2(spectra); }

void bnr_frame_energies_avx2(bnr_model* b) { EnergiesAvx2(b); }

void bnr_engage_avx2(bnr_model* b) {
    float G = 0.0f, a = 0.0f;
    // When bnr_decide returns false, G and a go unused and no gains are applied to lev_spec here.
    if (bnr_decide(b, &G, &a)) ApplyAvx2(b->lev_spec, b->mask_buf + kSpec, G, a);
}
