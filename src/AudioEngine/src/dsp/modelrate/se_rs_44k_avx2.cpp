// AVX2+FMA forms of the 44.1 kHz stages: each 33-tap sum is four eight-lane
// fused multiply-adds and one more for tap 32.
#include <immintrin.h>

#include <cmath>

#include "dsp/modelrate/se_rs_44k.h"
#include "dsp/modelrate/se_rs_44k_steps.h"
#include "dsp/modelrate/se_rs_48k.h"

namespace {

// Two independent accumulators share the first 32 taps: a0 takes 0-7 and 16-23, a1 takes 8-15 and
// 24-31. The loads are unaligned because the window x starts at any sample.
float Dot33(const float* h, const float* x) {
    __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(h), _mm256_loadu_ps(x));
    __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(h + 8), _mm256_loadu_ps(x + 8));
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 16), _mm256_loadu_ps(x + 16), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 24), _mm256_loadu_ps(x + 24), a1);
    const __m256 acc = _mm256_add_ps(a0, a1);
    // Folds eight lanes to four, then two, then one; 0x55 brings lane 1 down to lane 0.
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    // Tap 32 stays scalar, since an eight-lane load here would read past the 33-tap row.
    return std::fma(h[32], x[32], _mm_cvtss_f32(s));
}

}  // namespace

void se_rs_44k_to_48k_avx2(se_pipeline* p, float* dst, int32_t n) { To48k(Dot33, p, dst, n); }
void se_rs_in_44k_avx2(se_pipeline* p, float* out, int32_t n) { In44k(Dot33, se_rs_in_48k_avx2, p, out, n); }
void se_rs_in_44k_split_avx2(se_pipeline* p, float* out, int32_t n) {
    In44k(Dot33, se_rs_in_48k_split_avx2, p, out, n);
}
void se_rs_out_44k_avx2(se_pipeline* p, const float* in, int32_t n) { Out44k(Dot33, se_rs_out_48k_avx2, p, in, n); }
