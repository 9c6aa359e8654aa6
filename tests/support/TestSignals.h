#pragma once
// Test signals shared by tests and benchmarks.
//
//   qix_test::ToneGenerator g(1000.0, 48000.0, 8000.0);   // hz, samples/s, peak
//   short frame[480 * 2];
//   g.Fill(frame, 480, 2);                                 // next 10 ms, both channels
//   auto v = qix_test::Tone<float>(4800, 440.0, 16000.0, 0.5);
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

namespace qix_test {

// Phase-continuous sine: successive calls continue where the last one ended.
class ToneGenerator {
public:
    // hz: tone frequency; rate: samples per second; amplitude: peak in output
    // units; phase: starting phase in radians.
    ToneGenerator(double hz, double rate, double amplitude, double phase = 0.0)
        : m_step(2.0 * kPi * hz / rate), m_amplitude(amplitude), m_phase(phase) {}

    double Next() {
        const double v = m_amplitude * std::sin(m_phase);
        m_phase += m_step;
        if (m_phase > 2.0 * kPi) m_phase -= 2.0 * kPi;
        return v;
    }

    // Writes n frames of `channels` interleaved samples, the same tone in each
    // channel; integral types are rounded and saturated.
    template <class T>
    void Fill(T* out, std::size_t n, int channels = 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const T s = Convert<T>(Next());
            for (int c = 0; c < channels; ++c) out[i * static_cast<std::size_t>(channels) + c] = s;
        }
    }

    double Phase() const { return m_phase; }

    template <class T>
    static T Convert(double v) {
        if constexpr (std::is_integral<T>::value) {
            const double r = std::round(v);
            if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            return static_cast<T>(r);
        } else {
            return static_cast<T>(v);
        }
    }

    static constexpr double kPi = 3.14159265358979323846;

private:
    double m_step;
    double m_amplitude;
    double m_phase;
};

// n samples of one tone (mono).
template <class T>
std::vector<T> Tone(std::size_t n, double hz, double rate, double amplitude, double phase = 0.0) {
    std::vector<T> v(n);
    ToneGenerator g(hz, rate, amplitude, phase);
    g.Fill(v.data(), n);
    return v;
}

}  // namespace qix_test
