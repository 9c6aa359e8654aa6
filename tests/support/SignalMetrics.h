#pragma once
// Signal measures shared by tests and benchmarks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qix_test {

// SNR of x[from, to) against the best-fitting sine of frequency f (any phase and gain).
inline double SineSnrDb(const std::vector<float>& x, std::size_t from, std::size_t to, double f, double fs) {
    constexpr double kPi = 3.14159265358979323846;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double c = std::cos(2 * kPi * f * i / fs), s = std::sin(2 * kPi * f * i / fs);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double sig = 0, err = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double fit = a * std::cos(2 * kPi * f * i / fs) + b * std::sin(2 * kPi * f * i / fs);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * std::log10(sig / err);
}

// Root mean square of v.
inline double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

// Largest |a[i] - b[i]| over a's length (b at least as long).
inline double MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double w = 0;
    for (std::size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(static_cast<double>(a[i]) - b[i]));
    return w;
}

// Lag in max(lo, 0)..hi of the largest cross-correlation sum of y against x
// (x[i] * y[i + lag]); -1 when the range is empty.
template <class T>
int PeakLag(const std::vector<T>& x, const std::vector<T>& y, int lo, int hi) {
    int best = -1;
    double best_value = -HUGE_VAL;
    for (int lag = std::max(lo, 0); lag <= hi; ++lag) {
        double acc = 0.0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < y.size(); ++i)
            acc += static_cast<double>(x[i]) * y[i + static_cast<std::size_t>(lag)];
        if (acc > best_value) {
            best_value = acc;
            best = lag;
        }
    }
    return best;
}

// Scale-invariant signal-to-distortion ratio of y[0, n) against ref[0, n),
// dB (both means removed).
template <class T>
double SiSdrDb(const T* y, const T* ref, std::size_t n) {
    double my = 0, mr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        my += y[i];
        mr += ref[i];
    }
    my /= static_cast<double>(n);
    mr /= static_cast<double>(n);
    double yr = 0, rr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        yr += (y[i] - my) * (ref[i] - mr);
        rr += (ref[i] - mr) * (ref[i] - mr);
    }
    const double a = yr / rr;
    double es = 0, ee = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = a * (ref[i] - mr), e = (y[i] - my) - t;
        es += t * t;
        ee += e * e;
    }
    return 10.0 * std::log10(es / ee);
}

}  // namespace qix_test
