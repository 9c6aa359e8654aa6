/*
 * Builds sine tones as 16-bit samples and measures sample vectors by their largest step and their
 * RMS level.
 */
#pragma once
// Test signals and measures shared by the time-scale tests.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tsm_test {

inline std::vector<short> Tone(int n, double hz, int rate, double amp = 10000.0, double phase = 0.0) {
    std::vector<short> v(n);
    for (int i = 0; i < n; ++i) {
        // The cast truncates towards zero and needs amp within the range of a short.
        v[i] = static_cast<short>(amp * std::sin(phase + 2.0 * M_PI * hz * i / rate));
    }
    return v;
}

// Largest sample-to-sample jump.
inline int MaxStep(const std::vector<short>& v, size_t from = 1) {
    int m = 0;
    // Starting at 1 or later keeps v[i - 1] inside the vector.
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

}  // namespace tsm_test
