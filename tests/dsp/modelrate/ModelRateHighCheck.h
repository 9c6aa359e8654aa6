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

struct Rec3 {
    se_pipeline p;
    std::vector<float> bands;  // band1 then band2
    std::vector<float> delay;
    std::vector<float> work;   // work48 | hist48_in | hist48_out, when asked for

    // band1Len / band2Len 0: no FIFOs. frame48: 3 x frame at 44.1 kHz (0: none).
    Rec3(int32_t band1Len, int32_t band2Len, int32_t delayLen = 0, int32_t frame48 = 0) {
        std::memset(&p, 0, sizeof p);
        p.band_weight = p.band_weight_smoothed = p.in_gain = p.out_gain = 1.0f;
        p.weighted_band = 2;
        p.band1_len = band1Len;
        p.band2_len = band2Len;
        p.delay_len = delayLen;
        bands.assign(static_cast<size_t>(band1Len + band2Len), 0.0f);
        delay.assign(static_cast<size_t>(delayLen), 0.0f);
        work.assign(frame48 > 0 ? static_cast<size_t>(3 * frame48 + 66) : 0, 0.0f);
        m_frame48 = frame48;
        Repoint();
    }
    Rec3(const Rec3& o) : p(o.p), bands(o.bands), delay(o.delay), work(o.work), m_frame48(o.m_frame48) { Repoint(); }
    Rec3& operator=(const Rec3&) = delete;

    void Repoint() {
        p.band1 = p.band1_len > 0 ? bands.data() : nullptr;
        p.band2 = p.band2_len > 0 ? bands.data() + p.band1_len : nullptr;
        p.delay = delay.empty() ? nullptr : delay.data();
        if (m_frame48 > 0) {
            p.work48 = work.data();
            p.hist48_in = work.data() + m_frame48;
            p.hist48_out = work.data() + 2 * m_frame48 + 33;
        }
    }
    float* Band1() { return p.band1; }
    float* Band2() { return p.band2; }
    se_pipeline* operator->() { return &p; }
    se_pipeline* get() { return &p; }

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

// Feeds model through an output kernel in blocks of n; before each block
// `before(b)` may write the FIFOs as an input kernel would.
template <class Before>
std::vector<float> RunUp3(Rec3& r, UpFn f, const std::vector<float>& model, int32_t n, int32_t m, Before before) {
    const size_t blocks = model.size() / static_cast<size_t>(n);
    std::vector<float> out(blocks * static_cast<size_t>(m));
    for (size_t b = 0; b < blocks; ++b) {
        before(b);
        r->io = out.data() + b * m;
        f(r.get(), model.data() + b * n, n);
    }
    return out;
}

}  // namespace modelrate_high
