#pragma once
// The complex products of the 100-size denoiser's frame step, over a policy
// P of the two sums they take: P::Dot(a, b, c, d) = a b + c d and
// P::Acc(s, a, b) = s + a a + b b (the portable policy rounds each product,
// the AVX2 one fuses them). Internal linkage: each form's file includes it
// and instantiates it with its own policy.
#include <cstdint>
#include <cstring>

#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_band_filter.h"

namespace {

// Bins 0..80 of both spectra times the band filter, into the spectra and the
// network input; bins 81..160 cleared.
template <class P>
void BandLimitWith(float* spectra, float* net) {
    for (int32_t f = 0; f < 2; ++f) {
        float* x = spectra + kSe100Spectrum * f;
        float* n = net + kSe100NetFrame * f;
        for (int32_t k = 0; k < kSe100Bins; ++k) {
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float cr = nb_band_filter[2 * k], ci = nb_band_filter[2 * k + 1];
            const float yr = P::Dot(xr, cr, -xi, ci);
            const float yi = P::Dot(xr, ci, xi, cr);
            x[2 * k] = n[2 * k] = yr;
            x[2 * k + 1] = n[2 * k + 1] = yi;
        }
        std::memset(x + kSe100NetFrame, 0, sizeof(float) * (kSe100Spectrum - kSe100NetFrame));
    }
}

// Y = M X over bins 0..80 of both spectra; sums of |X|^2, |Y|^2, |X - Y|^2.
template <class P>
void MaskWith(const float* mask, float* spectra, float* sums) {
    float e_in = 0.0f, e_out = 0.0f, e_rem = 0.0f;
    for (int32_t f = 0; f < 2; ++f) {
        float* x = spectra + kSe100Spectrum * f;
        const float* m = mask + kSe100NetFrame * f;
        for (int32_t k = 0; k < kSe100Bins; ++k) {
            const float xr = x[2 * k], xi = x[2 * k + 1];
            const float mr = m[2 * k], mi = m[2 * k + 1];
            const float yr = P::Dot(mr, xr, -mi, xi);
            const float yi = P::Dot(mr, xi, mi, xr);
            e_in = P::Acc(e_in, xr, xi);
            e_out = P::Acc(e_out, yr, yi);
            e_rem = P::Acc(e_rem, xr - yr, xi - yi);
            x[2 * k] = yr;
            x[2 * k + 1] = yi;
        }
    }
    sums[0] = e_in;
    sums[1] = e_out;
    sums[2] = e_rem;
}

}  // namespace
