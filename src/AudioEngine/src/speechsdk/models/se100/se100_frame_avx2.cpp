// AVX2+FMA form of the 100-size denoiser's frame step: the AVX2 transforms
// and the complex products of band limiting and masking with fused
// multiply-adds (equal to the portable products up to rounding).
#include <cstring>

#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_band_filter.h"
#include "speechsdk/models/se100/se100_steps.h"

namespace {

// The fused multiply-add itself (a builtin: no inline function with
// external linkage is compiled into this file).
float Fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

void BandLimitFma(float* spectra, float* net) {
    for (int32_t f = 0; f < 2; ++f) {
        float* x = spectra + kSe100Spectrum * f;
        float* n = net + kSe100NetFrame * f;
        for (int32_t k = 0; k < kSe100Bins; ++k) {
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float cr = nb_band_filter[2 * k], ci = nb_band_filter[2 * k + 1];
            const float yr = Fma(xr, cr, -(xi * ci));
            const float yi = Fma(xr, ci, xi * cr);
            x[2 * k] = n[2 * k] = yr;
            x[2 * k + 1] = n[2 * k + 1] = yi;
        }
        std::memset(x + kSe100NetFrame, 0, sizeof(float) * (kSe100Spectrum - kSe100NetFrame));
    }
}

void MaskFma(const float* mask, float* spectra, float* sums) {
    float e_in = 0.0f, e_out = 0.0f, e_rem = 0.0f;
    for (int32_t f = 0; f < 2; ++f) {
        float* x = spectra + kSe100Spectrum * f;
        const float* m = mask + kSe100NetFrame * f;
        for (int32_t k = 0; k < kSe100Bins; ++k) {
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float mr = m[2 * k], mi = m[2 * k + 1];
            const float yr = Fma(mr, xr, -(mi * xi));
            const float yi = Fma(mr, xi, mi * xr);
            const float dr = xr - yr, di = xi - yi;
            e_in = Fma(xr, xr, Fma(xi, xi, e_in));
            e_out = Fma(yr, yr, Fma(yi, yi, e_out));
            e_rem = Fma(dr, dr, Fma(di, di, e_rem));
            x[2 * k] = yr;
            x[2 * k + 1] = yi;
        }
    }
    sums[0] = e_in;
    sums[1] = e_out;
    sums[2] = e_rem;
}

const se100_ops kAvx2 = {se_stft_analyze_320_x2_avx2, se_stft_synthesize_320_x2_avx2, BandLimitFma, MaskFma};

}  // namespace

void se100_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    se100_step(model, in, out, mode, kAvx2);
}
