#pragma once
// Synthetic echo path for the canceller components and the record chain:
// far-end noise low-passed like speech (full scale 1.0), a room response
// of decaying noise after a bulk delay scaled to an echo return loss, and a
// microphone noise floor. Deterministic per seed.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

namespace echo_path {

struct Path {
    int rate = 48000;         // Hz
    double delayMs = 40.0;    // bulk delay
    double rt60Ms = 150.0;    // 60 dB decay time of the tail
    double tailMs = 50.0;     // length of the tail
    double erlDb = 6.0;       // echo return loss
    double farRms = 0.1;      // -20 dBFS
    double noiseDbfs = -65.0; // microphone noise floor
    unsigned seed = 11;
};

struct Signals {
    std::vector<float> far, echo, mic;
};

inline Signals Make(const Path& p, int samples) {
    std::mt19937 rng(p.seed);
    std::normal_distribution<double> g(0.0, 1.0);
    Signals s;
    // Two one-pole low-passes (corner near 400 Hz at 48 kHz).
    const double a = 1.0 - std::exp(-2.0 * M_PI * 400.0 / p.rate);
    s.far.assign(samples, 0.0f);
    double lp1 = 0, lp2 = 0, e = 0;
    for (int i = 0; i < samples; ++i) {
        lp1 += a * (g(rng) - lp1);
        lp2 += a * (lp1 - lp2);
        s.far[i] = static_cast<float>(lp2);
        e += lp2 * lp2;
    }
    const double farScale = p.farRms / std::sqrt(e / samples + 1e-30);
    for (float& v : s.far) v = static_cast<float>(v * farScale);

    const int delay = static_cast<int>(p.rate * p.delayMs / 1000.0);
    const int len = static_cast<int>(p.rate * p.tailMs / 1000.0);
    const double tau = p.rt60Ms / 1000.0 * p.rate / 6.9078;  // e-folding samples of a 60 dB decay
    std::vector<double> h(len);
    double he = 0;
    for (int n = 0; n < len; ++n) {
        h[n] = g(rng) * std::exp(-n / tau);
        he += h[n] * h[n];
    }
    const double hs = std::pow(10.0, -p.erlDb / 20.0) / std::sqrt(he);
    for (double& v : h) v *= hs;

    s.echo.assign(samples, 0.0f);
    for (int i = delay; i < samples; ++i) {
        double acc = 0;
        const int top = std::min(len, i - delay + 1);
        for (int n = 0; n < top; ++n) acc += h[n] * s.far[i - delay - n];
        s.echo[i] = static_cast<float>(acc);
    }
    const double noise = std::pow(10.0, p.noiseDbfs / 20.0);
    s.mic.resize(samples);
    for (int i = 0; i < samples; ++i) s.mic[i] = s.echo[i] + static_cast<float>(noise * g(rng));
    return s;
}

inline double Energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

// ERLE in dB of output y against microphone m over microphone samples
// [from, to), with the output read `latency` samples later.
inline double ErleDb(const std::vector<float>& m, const std::vector<float>& y, std::size_t from, std::size_t to,
                     std::size_t latency) {
    return 10.0 * std::log10(Energy(m, from, to) / (Energy(y, from + latency, to + latency) + 1e-30));
}

}  // namespace echo_path
