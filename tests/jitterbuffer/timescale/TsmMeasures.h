#pragma once
// Measures shared by the time-scale tests. They are computed here from the
// samples alone (spectrum peak, sine fits, sample steps), independent of the
// engines they check.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "support/SignalMetrics.h"

namespace tsm_test {

// Largest sample-to-sample jump.
inline int MaxStep(const std::vector<short>& v, size_t from = 1) {
    int m = 0;
    for (size_t i = from < 1 ? 1 : from; i < v.size(); ++i) {
        const int d = std::abs(v[i] - v[i - 1]);
        if (d > m) m = d;
    }
    return m;
}

inline double Rms(const short* p, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
    return n > 0 ? std::sqrt(s / n) : 0.0;
}

template <class T>
std::vector<float> AsFloat(const T* p, size_t n) {
    return std::vector<float>(p, p + n);
}

// Frequency (Hz) of the strongest component of x within lo..hi: the peak of
// the Hann-windowed spectrum on a 0.25 Hz grid, refined to 0.005 Hz.
inline double PeakHz(const std::vector<float>& x, double rate, double lo, double hi) {
    constexpr double kPi = 3.14159265358979323846;
    const size_t n = x.size();
    if (n < 2) return 0.0;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = x[i] * (0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)));
    auto power = [&](double f) {
        // e^{-j 2 pi f i / rate} by rotation: accurate to well below the grid over these lengths.
        const double c = std::cos(2 * kPi * f / rate), s = -std::sin(2 * kPi * f / rate);
        double re = 0, im = 0, pr = 1, pi = 0;
        for (size_t i = 0; i < n; ++i) {
            re += w[i] * pr;
            im += w[i] * pi;
            const double t = pr * c - pi * s;
            pi = pr * s + pi * c;
            pr = t;
        }
        return re * re + im * im;
    };
    auto best = [&](double from, double to, double step) {
        double bestF = from, bestP = -1;
        for (double f = from; f <= to; f += step) {
            const double p = power(f);
            if (p > bestP) {
                bestP = p;
                bestF = f;
            }
        }
        return bestF;
    };
    const double coarse = best(lo, hi, 0.25);
    return best(coarse - 0.25, coarse + 0.25, 0.005);
}

// Lowest SNR (dB) of x[from, to) against the best-fitting sine of frequency hz,
// fitted block by block (blocks of four periods, half overlapping), so a
// splice that does not line up the phase shows in the block that holds it.
// A short cross-fade into the same sine shifted by phi rad leaves about
// 20 log10(2 / phi) dB in its block: 0.14 rad (one sample at 8 kHz and
// 180 Hz) gives 23 dB, 0.2 rad 20 dB, a quarter period 2 dB.
inline double WorstBlockSnrDb(const std::vector<float>& x, size_t from, size_t to, double hz, double rate) {
    const size_t block = static_cast<size_t>(std::lround(4.0 * rate / hz));
    double worst = 1e9;
    for (size_t i = from; i + block <= to; i += block / 2) {
        const double snr = qix_test::SineSnrDb(x, i, i + block, hz, rate);
        if (snr < worst) worst = snr;

    }
    return worst;
}

}  // namespace tsm_test
