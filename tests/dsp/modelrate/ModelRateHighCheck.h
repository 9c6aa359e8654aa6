#pragma once
// Checks shared by the 48 and 44.1 kHz kernel tests: a pipeline record with
// both band FIFOs, the delay line and the 44.1 kHz work buffers, built in the
// test and deep-copied so two kernel forms can run on copies of one state;
// double-precision references of the three-band bank written from its
// formulas (direct sums over the whole signal).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/modelrate/ModelRateCheck.h"
#include "dsp/modelrate/se_pipeline.h"

namespace modelrate_high {

using namespace modelrate_check;

// Rec with band2 (band1 in Rec::band) and the 44.1 kHz work buffers.
struct Rec3 : Rec {
    std::vector<float> band2v;
    std::vector<float> work;  // work48 | hist48_in | hist48_out, when asked for

    // band1Len / band2Len 0: no FIFOs. frame48: 3 x frame at 44.1 kHz (0: none).
    Rec3(int32_t band1Len, int32_t band2Len, int32_t delayLen = 0, int32_t frame48 = 0)
        : Rec(band1Len, delayLen), m_frame48(frame48) {
        p.weighted_band = 2;
        p.band2_len = band2Len;
        band2v.assign(static_cast<size_t>(band2Len), 0.0f);
        work.assign(frame48 > 0 ? static_cast<size_t>(3 * frame48 + 66) : 0, 0.0f);
        Repoint();
    }
    Rec3(const Rec3& o) : Rec(o), band2v(o.band2v), work(o.work), m_frame48(o.m_frame48) { Repoint(); }
    Rec3& operator=(const Rec3&) = delete;

    void Repoint() {
        Rec::Repoint();
        p.band2 = band2v.empty() ? nullptr : band2v.data();
        if (m_frame48 > 0) {
            p.work48 = work.data();
            p.hist48_in = work.data() + m_frame48;
            p.hist48_out = work.data() + 2 * m_frame48 + 33;
        }
    }
    float* Band1() { return p.band1; }
    float* Band2() { return p.band2; }

private:
    int32_t m_frame48 = 0;
};

// H_b[k] = 2 p[k] cos((2b + 1)(pi/6)(k - (N-1)/2) - (-1)^b pi/4), in double.
inline std::vector<double> BandFilter(const float* proto, int N, int band) {
    std::vector<double> h(static_cast<size_t>(N));
    const double c = (N - 1) / 2.0, sign = band % 2 == 0 ? 1.0 : -1.0;
    for (int k = 0; k < N; ++k)
        h[static_cast<size_t>(k)] = 2.0 * proto[k] * std::cos((2 * band + 1) * (M_PI / 6) * (k - c) - sign * M_PI / 4);
    return h;
}

// Analysis of band b: a[I] = gain sum over k < N of H[k] x[3 I + k - (N - 3)],
// x[<0] = 0, for I < count.
inline Ref Analyse(const std::vector<float>& x, const std::vector<double>& H, size_t count, double gain) {
    const long N = static_cast<long>(H.size());
    Ref r;
    r.y.assign(count, 0.0);
    r.mag.assign(count, 0.0);
    for (size_t I = 0; I < count; ++I) {
        for (long k = 0; k < N; ++k) {
            const long i = 3 * static_cast<long>(I) + k - (N - 3);
            if (i < 0 || i >= static_cast<long>(x.size())) continue;
            const double v = gain * H[static_cast<size_t>(k)] * x[static_cast<size_t>(i)];
            r.y[I] += v;
            r.mag[I] += std::fabs(v);
        }
    }
    return r;
}

// Synthesis of band b from its 16 kHz line z (z[<0] = 0): device sample
// 3 M + r = gain sum over j < P of H[N - 3 + r - 3 j] z[M + j - (P - 1)],
// added into out (and its magnitude into mag).
inline void SynthesiseInto(const std::vector<double>& z, const std::vector<double>& H, double gain, Ref& out) {
    const long N = static_cast<long>(H.size()), P = N / 3;
    const size_t T = z.size();
    if (out.y.size() < 3 * T) {
        out.y.resize(3 * T, 0.0);
        out.mag.resize(3 * T, 0.0);
    }
    for (size_t M = 0; M < T; ++M)
        for (long r = 0; r < 3; ++r)
            for (long j = 0; j < P; ++j) {
                const long i = static_cast<long>(M) + j - (P - 1);
                if (i < 0) continue;
                const double v = gain * H[static_cast<size_t>(N - 3 + r - 3 * j)] * z[static_cast<size_t>(i)];
                out.y[3 * M + static_cast<size_t>(r)] += v;
                out.mag[3 * M + static_cast<size_t>(r)] += std::fabs(v);
            }
}

inline std::vector<double> ToDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

// z delayed by d samples (zeros in front).
inline std::vector<double> Delayed(const std::vector<double>& z, size_t d) {
    std::vector<double> o(z.size(), 0.0);
    for (size_t t = d; t < z.size(); ++t) o[t] = z[t - d];
    return o;
}

// The sine of frequency hz that best fits y[from, to): y ~ a cos + b sin,
// that is amplitude sin(w t + phase).
struct SineFit {
    double a, b;
    double Amplitude() const { return std::hypot(a, b); }
    double Phase() const { return std::atan2(a, b); }
    double At(size_t i, double hz, double fs) const {
        return a * std::cos(2 * M_PI * hz * i / fs) + b * std::sin(2 * M_PI * hz * i / fs);
    }
};

inline SineFit FitSine(const std::vector<float>& y, size_t from, size_t to, double hz, double fs) {
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t i = from; i < to; ++i) {
        const double c = std::cos(2 * M_PI * hz * i / fs), s = std::sin(2 * M_PI * hz * i / fs);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[i] * c;
        ys += y[i] * s;
    }
    const double det = cc * ss - cs * cs;
    return {(yc * ss - ys * cs) / det, (ys * cc - yc * cs) / det};
}

// Delay in samples of a fitted sine against sin(w t + phase0), taken as the
// one nearest `near` (the phase gives it only up to whole periods).
inline double SineDelay(const SineFit& f, double phase0, double hz, double fs, double near) {
    const double period = fs / hz;
    const double d = (phase0 - f.Phase()) / (2 * M_PI * hz / fs);
    return d + period * std::round((near - d) / period);
}

}  // namespace modelrate_high
