#pragma once
// Synthetic echo path for the canceller tests: far-end noise or a
// speech-like signal (AR-shaped noise with a syllable-rate envelope)
// through a bulk delay and an exponentially decaying random impulse
// response scaled to a given echo return loss.
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace echo_test {

// White Gaussian noise of the given RMS.
inline std::vector<float> Noise(std::size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<float> x(n);
    for (auto& v : x) v = static_cast<float>(g(rng));
    return x;
}

// Speech-like: noise through a two-pole resonance near 500 Hz, gated by an
// envelope of rateHz (4 Hz: syllables) that is on a third of each period.
inline std::vector<float> SpeechLike(std::size_t n, int fs, double rms, unsigned seed, double rateHz = 4.0) {
    std::vector<float> w = Noise(n, 1.0, seed);
    const double r = 0.95, th = 2 * M_PI * 500.0 / fs;
    const double a1 = 2 * r * std::cos(th), a2 = -r * r;
    double y1 = 0, y2 = 0, acc = 0;
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = w[i] + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = v;
        const double env = std::max(0.0, std::sin(2 * M_PI * rateHz * i / fs + 0.3 * seed) - 0.5) * 2.0;
        y[i] = v * env;
        acc += y[i] * y[i];
    }
    const double s = rms / std::sqrt(acc / n + 1e-30);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(y[i] * s);
    return out;
}

// Impulse response: bulk delay, then decaying noise with the RT60 given
// (60 dB decay), total energy 10^(-erl/10).
inline std::vector<float> RoomResponse(int fs, double delayMs, double rt60Ms, double erlDb, unsigned seed) {
    const std::size_t d = static_cast<std::size_t>(fs * delayMs / 1000.0);
    const std::size_t len = static_cast<std::size_t>(fs * rt60Ms / 1000.0);
    std::vector<float> h(d + len, 0.f);
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    double e = 0;
    std::vector<double> t(len);
    for (std::size_t i = 0; i < len; ++i) {
        t[i] = g(rng) * std::pow(10.0, -3.0 * i / len);
        e += t[i] * t[i];
    }
    const double s = std::sqrt(std::pow(10.0, -erlDb / 10.0) / e);
    for (std::size_t i = 0; i < len; ++i) h[d + i] = static_cast<float>(t[i] * s);
    return h;
}

namespace detail {
// In-place iterative radix-2 complex FFT (n a power of two) in double; the
// sign of the exponent is -1 forward, +1 inverse (unscaled).
inline void Fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}
}  // namespace detail

// y = x * h (linear convolution), cut to x's length. Computed through one
// double-precision FFT product: the room responses run to 14400 taps, where
// the direct sum dominated the run time of the tests (most of all under
// ThreadSanitizer); the result matches the direct sum to float rounding.
inline std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<float> y(x.size(), 0.f);
    std::size_t first = 0;
    while (first < h.size() && h[first] == 0.f) ++first;
    if (x.empty() || first == h.size()) return y;
    const std::size_t taps = h.size() - first;
    std::size_t n = 1;
    while (n < x.size() + taps - 1) n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    for (std::size_t i = 0; i < taps; ++i) b[i] = h[first + i];
    detail::Fft(a, false);
    detail::Fft(b, false);
    for (std::size_t i = 0; i < n; ++i) a[i] *= b[i];
    detail::Fft(a, true);
    const double inv = 1.0 / static_cast<double>(n);
    for (std::size_t i = first; i < x.size(); ++i) y[i] = static_cast<float>(a[i - first].real() * inv);
    return y;
}

inline double Energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

}  // namespace echo_test
