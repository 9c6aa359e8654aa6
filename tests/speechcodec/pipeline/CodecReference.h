#pragma once
// Double-precision references of the codec pipeline's resamplers, written
// from their filter formulas over a whole signal (silence before its first
// sample), not from the production loops; and a driver that streams a signal
// through a pipeline in calls of n model samples.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "speechcodec/pipeline/codec_pipeline.h"
#include "speechcodec/pipeline/codec_rs.h"

namespace codec_ref {

using Taps = std::function<double(int32_t)>;  // h[k], k < N

inline double At(const std::vector<double>& x, int64_t i) {
    return i >= 0 && i < static_cast<int64_t>(x.size()) ? x[static_cast<size_t>(i)] : 0.0;
}

// Decimation by M with an N-tap filter whose window of output K ends at
// device sample M K + M - 1: out[K] = sum_j h[N-1-j] x[M K + j - (N - M)].
inline std::vector<double> Decimate(const std::vector<double>& x, const Taps& h, int32_t N, int32_t M,
                                    double gain = 1.0) {
    std::vector<double> out(x.size() / static_cast<size_t>(M));
    for (size_t K = 0; K < out.size(); ++K) {
        double s = 0.0;
        for (int32_t j = 0; j < N; ++j) s += h(N - 1 - j) * At(x, static_cast<int64_t>(M * K) + j - (N - M));
        out[K] = gain * s;
    }
    return out;
}

// Interpolation by M (zero-stuffed, filtered with h reversed, times M):
// y[M m + q] = M sum_{k < N/M} h[M k + M - 1 - q] z[m + k - (N/M - 1)].
inline std::vector<double> Interpolate(const std::vector<double>& z, const Taps& h, int32_t N, int32_t M,
                                       double gain = 1.0) {
    const int32_t P = N / M;
    std::vector<double> y(z.size() * static_cast<size_t>(M));
    for (size_t m = 0; m < z.size(); ++m) {
        for (int32_t q = 0; q < M; ++q) {
            double s = 0.0;
            for (int32_t k = 0; k < P; ++k) s += h(M * k + M - 1 - q) * At(z, static_cast<int64_t>(m) + k - (P - 1));
            y[M * m + static_cast<size_t>(q)] = M * gain * s;
        }
    }
    return y;
}

// A fractional converter of 33-tap rows: output m (block b of outBlock
// outputs, phase r) starts its window at inBlock b + start(r) - 32 inputs.
template <class Rows, class Start>
std::vector<double> Convert(const std::vector<double>& x, int64_t outBlock, int64_t inBlock, const Rows& rows,
                            Start start) {
    std::vector<double> out(x.size() / static_cast<size_t>(inBlock) * static_cast<size_t>(outBlock));
    for (size_t m = 0; m < out.size(); ++m) {
        const int64_t b = static_cast<int64_t>(m) / outBlock, r = static_cast<int64_t>(m) % outBlock;
        const int64_t s = inBlock * b + start(r) - 32;
        double acc = 0.0;
        for (int k = 0; k < 33; ++k) acc += rows[r][k] * At(x, s + k);
        out[m] = acc;
    }
    return out;
}

// 44.1 -> 48 kHz: 160 outputs per 147 inputs, phase r at floor((147 r + 80) / 160).
inline std::vector<double> Up44To48(const std::vector<double>& x) {
    return Convert(x, 160, 147, codec_rs_44k_to_48k_phases, [](int64_t r) { return (147 * r + 80) / 160; });
}

// 48 -> 44.1 kHz: 147 outputs per 160 inputs, phase r at floor((320 r + 147) / 294).
inline std::vector<double> Down48To44(const std::vector<double>& x) {
    return Convert(x, 147, 160, codec_rs_48k_to_44k_phases, [](int64_t r) { return (320 * r + 147) / 294; });
}

inline Taps Table(const float* t) {
    return [t](int32_t k) { return static_cast<double>(t[k]); };
}
inline Taps Band(codec_rs_band_view v) {
    return [v](int32_t k) { return static_cast<double>(v[k]); };
}

// Streams x (device rate) through input then output with the model as a
// wire, n model samples a call, through the float entry points. Returns the
// model signal and the device output.
struct RoundTrip {
    std::vector<float> model, device;
};
inline RoundTrip Stream(codec_pipeline* p, const std::vector<float>& x, int32_t n, int32_t calls) {
    const int32_t c = p->device_count()(p, n);
    RoundTrip rt;
    rt.model.resize(static_cast<size_t>(n) * calls);
    rt.device.resize(static_cast<size_t>(c) * calls);
    for (int32_t i = 0; i < calls; ++i) {
        float* m = rt.model.data() + static_cast<size_t>(i) * n;
        codec_pipeline_input_float(p, m, x.data() + static_cast<size_t>(i) * c, n);
        codec_pipeline_output_float(p, rt.device.data() + static_cast<size_t>(i) * c, m, n);
    }
    return rt;
}

}  // namespace codec_ref
