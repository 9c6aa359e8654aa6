#pragma once
// A deterministic speech-like test clip at 16 kHz: voiced syllables (a
// glottal pulse train with a gliding pitch through three moving formant
// resonators) and unvoiced bursts (noise through a high resonator), under a
// syllabic envelope with pauses, scaled to a given peak.
#include <cmath>
#include <cstdint>
#include <vector>

namespace speechlike {

inline std::vector<float> Clip(double seconds, double peak_level = 0.3, uint32_t seed = 1) {
    const int rate = 16000;
    const size_t n = size_t(seconds * rate);
    std::vector<float> x(n, 0.0f);
    uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
    auto noise = [&s] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    struct Res {
        double y1 = 0, y2 = 0;
        double Step(double in, double f, double bw) {
            const double r = std::exp(-M_PI * bw / 16000.0), c = 2 * r * std::cos(2 * M_PI * f / 16000.0);
            const double y = (1 - r) * in + c * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    } f1, f2, f3, fn;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double syl = std::fmod(t, 0.25) / 0.25;           // 4 syllables a second
        const int index = int(t / 0.25);
        const bool voiced = index % 3 != 2;
        const double env = syl < 0.8 ? std::sin(M_PI * syl / 0.8) : 0.0;
        double src;
        if (voiced) {
            const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * t) + 10 * index % 30;
            phase += f0 / rate;
            src = 0.0;
            if (phase >= 1.0) {
                phase -= 1.0;
                src = 1.0;
            }
            src = src * 8.0 + 0.02 * noise();
            const double a = 500 + 250 * std::sin(2 * M_PI * 1.3 * t + index);
            const double b = 1500 + 600 * std::sin(2 * M_PI * 0.9 * t + 2 * index);
            const double y = f1.Step(src, a, 80) + 0.6 * f2.Step(src, b, 120) + 0.3 * f3.Step(src, 2700, 200);
            x[i] = float(env * y);
        } else {
            x[i] = float(env * 1.5 * fn.Step(noise(), 4500, 1500));
        }
    }
    double peak = 0;
    for (float v : x) peak = std::fmax(peak, std::fabs(double(v)));
    for (float& v : x) v = float(v * peak_level / peak);
    return x;
}

}  // namespace speechlike
