// AVX2+FMA twins of the per-frame model services. Everything here stays
// internal except the two twins.
#include <immintrin.h>

#include <math.h>

#include "speechsdk/runtime/se_model.h"

namespace {
float HorizontalSum(__m256 v) {
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
}  // namespace

int32_t se_model_fade_in_avx2(nn_model* model, const float* in, float* out) {
    const int32_t count = model->fade_count;
    // The weights follow the portable form's running subtraction exactly.
    alignas(32) float w[kNnModelFrame];
    float wi = static_cast<float>(count) * 6.25e-5f;
    for (int i = 0; i < kNnModelFrame; ++i) {
        w[i] = wi;
        wi -= 6.25e-5f;
    }
    for (int i = 0; i < kNnModelFrame; i += 8) {
        const __m256 wv = _mm256_load_ps(w + i);
        const __m256 w3 = _mm256_mul_ps(_mm256_mul_ps(wv, wv), wv);
        const __m256 y = _mm256_loadu_ps(out + i);
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(in + i), y);
        // The empty asm keeps the compiler from fusing the product into the
        // sum, so the twin matches the portable blend bit for bit.
        __m256 p = _mm256_mul_ps(d, w3);
        asm("" : "+x"(p));
        _mm256_storeu_ps(out + i, _mm256_add_ps(y, p));
    }
    model->fade_count = count - kNnModelFrame;
    return model->fade_count;
}

void se_frame_energies_avx2(nn_model* model, const float* in, const float* out) {
    __m256 removed = _mm256_setzero_ps();
    __m256 outs = _mm256_setzero_ps();
    __m256 removed_sq = _mm256_setzero_ps();
    __m256 out_sq = _mm256_setzero_ps();
    __m256 in_sq = _mm256_setzero_ps();
    for (int i = 0; i < kNnModelFrame; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 y = _mm256_loadu_ps(out + i);
        const __m256 d = _mm256_sub_ps(x, y);
        removed = _mm256_add_ps(removed, d);
        outs = _mm256_add_ps(outs, y);
        removed_sq = _mm256_fmadd_ps(d, d, removed_sq);
        out_sq = _mm256_fmadd_ps(y, y, out_sq);
        in_sq = _mm256_fmadd_ps(x, x, in_sq);
    }
    model->removed_sum = HorizontalSum(removed);
    model->out_sum = HorizontalSum(outs);
    model->removed_energy = HorizontalSum(removed_sq);
    model->out_energy = HorizontalSum(out_sq);
    model->in_energy = HorizontalSum(in_sq);
    const double ratio = static_cast<double>(model->out_energy) / (static_cast<double>(model->removed_energy) + 2.2204e-16);
    model->snr = static_cast<float>(ratio);
    model->snr_db = 10.0f * log10f(model->snr + 1e-7f);  // the C function: nothing inline shared with portable objects
}
