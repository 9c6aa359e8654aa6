#pragma once
// Checks shared by the model-rate kernel and pipeline tests: a pipeline
// record built in the test (owning its band FIFO and delay line, deep-copied
// so two kernel forms can run on copies of one state), the double-precision
// references written from the filter formulas (direct sums over the whole
// signal) with the sums of absolute products that bound a float kernel's
// error (compared through support/TwinCheck.h).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/modelrate/se_pipeline.h"

namespace modelrate_check {

// A record as the pipeline builds it: zeroed, unit gains and weights.
struct Rec {
    se_pipeline p;
    std::vector<float> band;   // band1 (band1_len floats), when asked for
    std::vector<float> delay;  // the bypass delay line, when asked for

    explicit Rec(int32_t band1Len = 0, int32_t delayLen = 0) {
        std::memset(&p, 0, sizeof p);
        p.band_weight = p.band_weight_smoothed = p.in_gain = p.out_gain = 1.0f;
        p.band1_len = band1Len;
        p.delay_len = delayLen;
        band.assign(static_cast<size_t>(band1Len), 0.0f);
        delay.assign(static_cast<size_t>(delayLen), 0.0f);
        Repoint();
    }
    Rec(const Rec& o) : p(o.p), band(o.band), delay(o.delay) { Repoint(); }
    Rec& operator=(const Rec&) = delete;

    void Repoint() {
        p.band1 = band.empty() ? nullptr : band.data();
        p.delay = delay.empty() ? nullptr : delay.data();
    }
    se_pipeline* operator->() { return &p; }
    se_pipeline* get() { return &p; }
};

inline std::vector<float> Noise(size_t n, uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

inline std::vector<float> Sine(size_t n, double hz, double rate, double amplitude = 0.5, double phase = 0.3) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate + phase));
    return v;
}

// A filtered sample with the sum of the absolute products that entered it
// (the scale of the product bound of support/TwinCheck.h).
struct Ref {
    std::vector<double> y;
    std::vector<double> mag;
};

// y[t] = gain x sum over q < taps of h[q] x[step t + shift - q], x[<0] = 0,
// for t < count: a filter followed by keeping every step-th output.
inline Ref FilterKeep(const std::vector<float>& x, const float* h, int taps, int step, int shift, size_t count,
                      double gain) {
    Ref r;
    r.y.assign(count, 0.0);
    r.mag.assign(count, 0.0);
    for (size_t t = 0; t < count; ++t) {
        const long pos = static_cast<long>(step * t) + shift;
        for (int q = 0; q < taps; ++q) {
            const long i = pos - q;
            if (i < 0 || i >= static_cast<long>(x.size())) continue;
            r.y[t] += gain * static_cast<double>(h[q]) * x[static_cast<size_t>(i)];
            r.mag[t] += std::fabs(gain * static_cast<double>(h[q]) * x[static_cast<size_t>(i)]);
        }
    }
    return r;
}

// Zero-stuffs x (sample t at position 2 t), filters with h[q] at lag q and
// multiplies by gain: the interpolator by two.
inline Ref StuffFilter(const std::vector<float>& x, const float* h, int taps, double gain) {
    std::vector<float> u(2 * x.size(), 0.0f);
    for (size_t t = 0; t < x.size(); ++t) u[2 * t] = x[t];
    return FilterKeep(u, h, taps, 1, 0, u.size(), gain);
}

// Bound factor k of the product bound (|diff| <= k 2^-24 x the sum of the
// absolute products) for the kernels' 13- and 26-term float sums, summed in
// any order, fused or not.
constexpr double kSumBound = 32.0;

// One sample against a reference, or two forms' samples against each other,
// with a relative bound on a given scale of the sum of absolute products.
inline bool Near(double got, double want, double mag, double rel = 4e-6, double abs = 1e-9) {
    return std::fabs(got - want) <= rel * mag + abs;
}

inline bool TwinNear(float a, float b, double mag, double rel = 4e-6) {
    return std::fabs(static_cast<double>(a) - b) <= rel * mag + 1e-9;
}

// |H(f)| of taps h at f / fs, in dB.
inline double ResponseDb(const float* h, int taps, double f, double fs) {
    double re = 0, im = 0;
    for (int k = 0; k < taps; ++k) {
        re += h[k] * std::cos(2 * M_PI * f * k / fs);
        im -= h[k] * std::sin(2 * M_PI * f * k / fs);
    }
    return 10 * std::log10(re * re + im * im);
}

// Amplitude of the component of frequency f in x[from, to), by one DFT bin:
// exact when the span holds a whole number of its periods.
inline double SineAmplitude(const std::vector<float>& x, size_t from, size_t to, double f, double fs) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += x[i] * std::cos(2 * M_PI * f * i / fs);
        im += x[i] * std::sin(2 * M_PI * f * i / fs);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

}  // namespace modelrate_check

namespace modelrate_check {

typedef void (*DownFn)(se_pipeline* p, float* out, int32_t n);
typedef void (*UpFn)(se_pipeline* p, const float* in, int32_t n);

// Feeds dev through an input kernel in blocks of n model (m device) samples;
// returns the model-rate output. A second call continues the stream.
inline std::vector<float> RunDown(Rec& r, DownFn f, const std::vector<float>& dev, int32_t n, int32_t m) {
    const size_t blocks = dev.size() / static_cast<size_t>(m);
    std::vector<float> out(blocks * static_cast<size_t>(n));
    for (size_t b = 0; b < blocks; ++b) {
        r->io = const_cast<float*>(dev.data()) + b * m;
        f(r.get(), out.data() + b * n, n);
    }
    return out;
}

// Feeds model through an output kernel; before each block `before(b)` may
// prepare the record (the upper band an input kernel would have written).
template <class Before>
std::vector<float> RunUp(Rec& r, UpFn f, const std::vector<float>& model, int32_t n, int32_t m, Before before) {
    const size_t blocks = model.size() / static_cast<size_t>(n);
    std::vector<float> out(blocks * static_cast<size_t>(m));
    for (size_t b = 0; b < blocks; ++b) {
        before(b);
        r->io = out.data() + b * m;
        f(r.get(), model.data() + b * n, n);
    }
    return out;
}

inline std::vector<float> RunUp(Rec& r, UpFn f, const std::vector<float>& model, int32_t n, int32_t m) {
    return RunUp(r, f, model, n, m, [](size_t) {});
}

}  // namespace modelrate_check
