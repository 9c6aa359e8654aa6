#pragma once
// Double-precision references of the filter syntheses, written from their
// definitions: the impulse response of a gain spectrum and the cross-faded
// direct sums of one step.
#include <cmath>
#include <complex>
#include <vector>

#include "support/TwinCheck.h"

namespace stft_test {

// Zero-lag-first impulse response of an (N/2 + 1)-bin gain spectrum as the
// filter design takes it: bins 0 and N/2 doubled and made real, Hermitian
// extension, (1/N) sum over k of G[k] e^(+2 pi i k n / N).
inline std::vector<double> ImpulseResponse(const std::vector<float>& gains, int n_points) {
    const int h = n_points / 2;
    std::vector<std::complex<double>> g(n_points);
    for (int k = 1; k < h; ++k) {
        g[k] = {gains[2 * k], gains[2 * k + 1]};
        g[n_points - k] = std::conj(g[k]);
    }
    g[0] = 2.0 * gains[0];
    g[h] = 2.0 * gains[2 * h];
    std::vector<double> t(n_points);
    for (int n = 0; n < n_points; ++n) {
        std::complex<double> s = 0;
        for (int k = 0; k < n_points; ++k) {
            const double a = 2.0 * qix_test::kTwinPi * ((k * n) % n_points) / n_points;
            s += g[k] * std::complex<double>(std::cos(a), std::sin(a));
        }
        t[n] = s.real() / n_points;
    }
    return t;
}

// Expected outputs of one step from the filters it used (taps each): double
// sums over input[i + 1 ..], the old filter's weight by its single-precision
// recurrence (lowered by `step` before each output but the last, which takes
// the new filter alone). `sums` receives the scale of the rounding bound.
inline void DirectFade(const float* hn, const float* ho, int taps, const float* input, int n, double step,
                       std::vector<double>* want, std::vector<double>* sums) {
    want->assign(n, 0.0);
    sums->assign(n, 0.0);
    float g = 1.0f;
    for (int i = 0; i < n; ++i) {
        double yn = 0, yo = 0, an = 0, ao = 0;
        for (int m = 0; m < taps; ++m) {
            yn += double(hn[m]) * input[i + 1 + m];
            yo += double(ho[m]) * input[i + 1 + m];
            an += std::fabs(double(hn[m]) * input[i + 1 + m]);
            ao += std::fabs(double(ho[m]) * input[i + 1 + m]);
        }
        if (i == n - 1) {
            (*want)[i] = yn;
            (*sums)[i] = an;
            break;
        }
        g = static_cast<float>(double(g) - step);
        (*want)[i] = yn * (1.0 - g) + yo * g;
        (*sums)[i] = an * (1.0 - g) + ao * g + std::fabs(yo * g);
    }
}

// The bound scales of `steps` consecutive steps (each on spectrum f of
// `gains`, spectrum_floats apart, input + hop f, `outs` outputs) replayed with
// `step` on copies of the gains and the filter pair.
template <class StepFn>
std::vector<double> StepSums(StepFn step, const std::vector<float>& gains, int spectrum_floats, const float* input,
                             std::vector<float> filters, int32_t offset, int steps, int taps, int outs, int hop,
                             double fade) {
    std::vector<double> all;
    for (int f = 0; f < steps; ++f) {
        std::vector<float> g(gains.begin() + spectrum_floats * f, gains.begin() + spectrum_floats * (f + 1));
        std::vector<float> old(filters.begin() + offset, filters.begin() + offset + taps), out(outs);
        const int32_t next = step(g.data(), input + hop * f, out.data(), filters.data(), offset);
        std::vector<double> want, sums;
        DirectFade(filters.data() + next, old.data(), taps, input + hop * f, outs, fade, &want, &sums);
        all.insert(all.end(), sums.begin(), sums.end());
        offset = next;
    }
    return all;
}

// A gain spectrum of n_bins bins, all real parts v, imaginary parts 0.
inline std::vector<float> FlatGains(int n_bins, float v) {
    std::vector<float> g(2 * n_bins, 0.0f);
    for (int k = 0; k < n_bins; ++k) g[2 * k] = v;
    return g;
}

}  // namespace stft_test
