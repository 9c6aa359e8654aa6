#pragma once
// Test signals and measures shared by the codec tests (plain tones come
// from support/TestSignals.h).
#include <cmath>
#include <cstdint>
#include <vector>

namespace codec_test {

// A tone gliding from f0 to f1: a tone whose delay is unambiguous.
inline std::vector<int16_t> Glide(int rate, double f0, double f1, double seconds,
                                  double amplitude = 8000.0) {
    std::vector<int16_t> v(static_cast<size_t>(rate * seconds));
    const double k = (f1 - f0) / seconds;
    for (size_t i = 0; i < v.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * (f0 * t + 0.5 * k * t * t))));
    }
    return v;
}

struct Alignment {
    int delay = -1;      // samples the output lags the input
    double snrDb = -99;  // after the delay, over the compared span
};

// Best lag in [0, maxLag] by normalised cross-correlation, then SNR there,
// skipping `skip` output samples of start-up.
inline Alignment Align(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                       int maxLag, size_t skip) {
    Alignment a;
    double best = -2;
    size_t span = out.size() > skip + maxLag ? out.size() - skip - maxLag : 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = skip; i < skip + span; ++i) {
            if (i < static_cast<size_t>(lag)) continue;
            double x = in[i - lag], y = out[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        double c = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : -1;
        if (c > best) {
            best = c;
            a.delay = lag;
        }
    }
    double sig = 0, err = 0;
    for (size_t i = skip; i < skip + span; ++i) {
        if (i < static_cast<size_t>(a.delay)) continue;
        double x = in[i - a.delay], y = out[i];
        sig += x * x;
        err += (x - y) * (x - y);
    }
    a.snrDb = err > 0 ? 10 * std::log10(sig / err) : 200;
    return a;
}

}  // namespace codec_test
