#pragma once
// Synthetic echo path for the in-house canceller's tests: deterministic
// far-end noise (or silence), an exponentially decaying room response after a
// bulk delay, scaled to a given echo return loss, plus optional near-end
// speech (a tone burst) and a low noise floor.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace inhouse_test {

struct EchoPath {
    int delaySamples = 1920;  // 40 ms at 48 kHz
    float rt60Ms = 150.0f;    // decay of the room response
    int irLength = 2400;      // 50 ms
    float erlDb = 6.0f;       // echo return loss
    float farLevel = 0.1f;    // far-end noise RMS
    float noiseLevel = 1e-4f; // microphone noise floor RMS
    uint32_t seed = 7;
};

struct EchoSignals {
    std::vector<float> far, echo, near, mic;
};

// Far-end noise low-passed by two one-pole sections (corner near 400 Hz), so
// like speech it has little energy above the 12.7 kHz the filter covers.
inline EchoSignals MakeEcho(const EchoPath& p, int samples, const std::vector<float>* near = nullptr) {
    std::mt19937 rng(p.seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    EchoSignals s;
    s.far.assign(samples, 0.0f);
    float lp1 = 0.0f, lp2 = 0.0f;
    for (int i = 0; i < samples; ++i) {
        lp1 = 0.95f * lp1 + 0.05f * gauss(rng);
        lp2 = 0.95f * lp2 + 0.05f * lp1;
        s.far[i] = lp2;
    }
    double e = 0;
    for (float v : s.far) e += double(v) * v;
    const float g = p.farLevel / float(std::sqrt(e / samples));
    for (float& v : s.far) v *= g;
    // Decaying response: 60 dB down after rt60Ms; random signs.
    std::vector<float> ir(p.irLength);
    const double tau = p.rt60Ms / 1000.0 * 48000.0 / 6.9078;
    double irE = 0;
    for (int n = 0; n < p.irLength; ++n) {
        ir[n] = gauss(rng) * float(std::exp(-n / tau));
        irE += double(ir[n]) * ir[n];
    }
    const float irScale = float(std::pow(10.0, -p.erlDb / 20.0) / std::sqrt(irE));
    for (float& v : ir) v *= irScale;
    s.echo.assign(samples, 0.0f);
    for (int i = 0; i < samples; ++i) {
        double acc = 0;
        for (int n = 0; n < p.irLength; ++n) {
            const int j = i - p.delaySamples - n;
            if (j < 0) break;
            acc += double(ir[n]) * s.far[j];
        }
        s.echo[i] = float(acc);
    }
    s.near.assign(samples, 0.0f);
    if (near != nullptr)
        for (int i = 0; i < samples && i < int(near->size()); ++i) s.near[i] = (*near)[i];
    s.mic.assign(samples, 0.0f);
    for (int i = 0; i < samples; ++i) s.mic[i] = s.echo[i] + s.near[i] + p.noiseLevel * gauss(rng);
    return s;
}

inline double Energy(const std::vector<float>& x, int from, int to) {
    double e = 0;
    for (int i = from; i < to; ++i) e += double(x[i]) * x[i];
    return e;
}

}  // namespace inhouse_test
