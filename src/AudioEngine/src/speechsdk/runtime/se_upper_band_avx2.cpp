// AVX2+FMA twin of the upper-band suppressor's frame: bins 0..79 in ten
// eight-lane vectors, bin 80 alone. Everything but the twin stays internal.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/runtime/se_upper_band.h"

namespace {

constexpr float kEps = 2.220446e-16f;

// e^x for x in about -87..88: 2^n e^r with |r| <= ln2 / 2 and a degree-6
// polynomial for e^r (relative error about 2e-7).
__m256 Exp(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // 2^n through the exponent field; n + 127 stays within 1..254 here.
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

// Bins k0..k0+7 of the interleaved spectrum: their powers, in bin order.
__m256 Powers(const float* spectrum) {
    const __m256 a = _mm256_loadu_ps(spectrum);
    const __m256 b = _mm256_loadu_ps(spectrum + 8);
    const __m256 h = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));  // 0 1 4 5 2 3 6 7
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h), 0xd8));
}

// Multiplies the eight interleaved bins at spectrum by g (one gain per bin).
void ApplyGains(float* spectrum, __m256 g) {
    const __m256 lo = _mm256_unpacklo_ps(g, g);  // g0 g0 g1 g1 g4 g4 g5 g5
    const __m256 hi = _mm256_unpackhi_ps(g, g);  // g2 g2 g3 g3 g6 g6 g7 g7
    const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20);
    const __m256 second = _mm256_permute2f128_ps(lo, hi, 0x31);
    _mm256_storeu_ps(spectrum, _mm256_mul_ps(_mm256_loadu_ps(spectrum), first));
    _mm256_storeu_ps(spectrum + 8, _mm256_mul_ps(_mm256_loadu_ps(spectrum + 8), second));
}

__m256 Gains8(se_upper_band_state* st, int k, __m256 power) {
    const __m256 eps = _mm256_set1_ps(kEps);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 noise = _mm256_loadu_ps(st->noise + k);
    const __m256 ratio = _mm256_div_ps(power, _mm256_add_ps(noise, eps));
    const __m256 llr = _mm256_fmsub_ps(_mm256_set1_ps(0.9968477f), ratio, _mm256_set1_ps(5.75962f));
    const __m256 e = Exp(llr);
    const __m256 sure = _mm256_cmp_ps(llr, _mm256_set1_ps(50.0f), _CMP_GT_OQ);
    const __m256 p = _mm256_blendv_ps(_mm256_div_ps(e, _mm256_add_ps(e, one)), one, sure);
    __m256 q = _mm256_loadu_ps(st->presence + k);
    q = _mm256_fmadd_ps(_mm256_set1_ps(0.1f), _mm256_sub_ps(p, q), q);
    _mm256_storeu_ps(st->presence + k, q);
    const __m256 thr = _mm256_set1_ps(0.99f);
    const __m256 steady = _mm256_and_ps(_mm256_cmp_ps(p, thr, _CMP_GT_OQ), _mm256_cmp_ps(q, thr, _CMP_GT_OQ));
    const __m256 a = _mm256_blendv_ps(_mm256_fnmadd_ps(_mm256_set1_ps(0.2f), p, _mm256_set1_ps(0.2f)),
                                      _mm256_set1_ps(0.0019999982f), steady);
    noise = _mm256_max_ps(_mm256_fmadd_ps(a, _mm256_sub_ps(power, noise), noise), eps);
    _mm256_storeu_ps(st->noise + k, noise);
    const __m256 gamma = _mm256_div_ps(power, noise);
    const __m256 g_prev = _mm256_loadu_ps(st->gain + k);
    const __m256 carried = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.985f), _mm256_mul_ps(g_prev, g_prev)),
                                         _mm256_loadu_ps(st->gamma + k));
    const __m256 xi = _mm256_fmadd_ps(_mm256_max_ps(_mm256_sub_ps(gamma, one), _mm256_setzero_ps()),
                                      _mm256_set1_ps(0.014999986f), carried);
    _mm256_storeu_ps(st->gamma + k, gamma);
    const __m256 g = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(xi, _mm256_add_ps(xi, one)), _mm256_set1_ps(0.1f)), one);
    _mm256_storeu_ps(st->gain + k, g);
    return g;
}

// Bin 80 (the Nyquist bin) alone, with the same formulas.
float Gain80(se_upper_band_state* st, float power) {
    const int k = 80;
    const float llr = fmaf(0.9968477f, power / (st->noise[k] + kEps), -5.75962f);
    float p = 1.0f;
    if (!(llr > 50.0f)) {
        const float e = expf(llr);
        p = e / (e + 1.0f);
    }
    st->presence[k] = fmaf(0.1f, p - st->presence[k], st->presence[k]);
    const float a = (p > 0.99f && st->presence[k] > 0.99f) ? 0.0019999982f : fmaf(-0.2f, p, 0.2f);
    const float n = fmaf(a, power - st->noise[k], st->noise[k]);
    st->noise[k] = n > kEps ? n : kEps;
    const float gamma = power / st->noise[k];
    const float g_prev = st->gain[k];
    const float excess = gamma - 1.0f > 0.0f ? gamma - 1.0f : 0.0f;
    const float xi = fmaf(excess, 0.014999986f, 0.985f * (g_prev * g_prev) * st->gamma[k]);
    st->gamma[k] = gamma;
    float g = xi / (xi + 1.0f);
    g = g < 0.1f ? 0.1f : (g > 1.0f ? 1.0f : g);
    st->gain[k] = g;
    return g;
}

// One hop's powers (to p->pow) and gains on its spectrum.
void ApplyHop(se_upper_band* p, se_upper_band_state* st, float* spectrum) {
    for (int k = 0; k < 80; k += 8) {
        const __m256 power = Powers(spectrum + 2 * k);
        _mm256_storeu_ps(p->pow + k, power);
        ApplyGains(spectrum + 2 * k, Gains8(st, k, power));
    }
    const float re = spectrum[160];
    const float im = spectrum[161];
    p->pow[80] = fmaf(re, re, im * im);
    const float g = Gain80(st, p->pow[80]);
    spectrum[160] *= g;
    spectrum[161] *= g;
}

}  // namespace

void se_upper_band_frame_avx2(se_upper_band* p, se_upper_band_state* st, float* x, uint32_t phase) {
    if ((phase & 3u) == 0) return;
    const int32_t d = p->band_delay;
    if (phase & 1u) {
        memmove(st->history, st->history + 320, static_cast<size_t>(d) * sizeof(float));
        memcpy(st->history + d, x, 320 * sizeof(float));
    }
    // Hops come in pairs (0-1, 2-3): both analysed and both synthesised at
    // once, their gains in hop order. The second hop goes through the
    // record's spectrum, so that ends as before.
    const int first = (phase & 1u) ? 0 : 2;
    const int last = (phase & 2u) ? 3 : 1;
    alignas(32) float spare[162];
    for (int h = first; h < last; h += 2) {
        se_stft_analyze_160_x2_avx2(st->history + 80 * h, spare, p->spectrum);
        ApplyHop(p, st, spare);
        ApplyHop(p, st, p->spectrum);
        se_stft_synthesize_160_x2_avx2(spare, p->spectrum, x + 80 * h, st->overlap);
    }
}
