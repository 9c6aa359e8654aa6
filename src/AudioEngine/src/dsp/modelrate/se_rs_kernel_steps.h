#pragma once
// The steps of the 8, 16 and 32 kHz kernels around their filter sums, shared
// by the portable file and the AVX2+FMA file of each rate: each includes this
// header and passes its own sums and cross-fade. Everything here has internal
// linkage, so each object keeps its own copy compiled with its own flags
// (nothing of an AVX2 object can stand in for a portable one at link time).
#include <cstring>

#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_8k.h"
#include "dsp/modelrate/se_rs_common.h"

namespace {

struct SeRsForm {
    void (*fir)(const float* x, const float* h, int32_t taps, int32_t count, float* out);
    void (*fir2)(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
                 float* out);
    void (*finish)(se_pipeline* p, int32_t m, int32_t F);
};

// One phase of the decimator line: 24 history + up to 1092 new samples.
constexpr int32_t kSeRsMaxPhase = kSeRsDecLineLen / 2;

inline size_t Bytes(int32_t count) { return sizeof(float) * static_cast<size_t>(count); }

// h[i] = t[2 i + phase], i < 13: one phase of a 26-tap table.
inline void Phase(const float* t, int32_t phase, float* h) {
    for (int32_t i = 0; i < 13; ++i) h[i] = t[2 * i + phase];
}

// h[i] = t[25 - phase - 2 i]: one phase of a table read backwards.
inline void PhaseReversed(const float* t, int32_t phase, float* h) {
    for (int32_t i = 0; i < 13; ++i) h[i] = t[25 - phase - 2 * i];
}

// A line keeps the `hist` samples that sit at `advance` as its new history.
inline void KeepHistory(float* x, int32_t advance, int32_t hist) {
    if (advance > 0) std::memmove(x, x + advance, Bytes(hist));
}

// The even and odd samples of the decimator line for `count` outputs:
// e[t] = x[2 t], o[t] = x[2 t + 1], t < count + 12.
inline void Deinterleave(const float* x, int32_t count, float* e, float* o) {
    for (int32_t t = 0; t < count + 12; ++t) {
        e[t] = x[2 * t];
        o[t] = x[2 * t + 1];
    }
}

// y[j] = sum over k < 26 of t[25 - k] x[2 j + k]: the even taps k = 2 i
// read e[j + i] with t[25 - 2 i], the odd ones o[j + i] with t[24 - 2 i].
inline void Decimate26(const SeRsForm& f, const float* e, const float* o, const float* t, int32_t count, float* y) {
    float h0[13], h1[13];
    PhaseReversed(t, 0, h0);
    PhaseReversed(t, 1, h1);
    f.fir2(e, h0, o, h1, 13, count, y);
}

inline void Scale(float* y, float g, int32_t count) {
    for (int32_t j = 0; j < count; ++j) y[j] = g * y[j];
}

// 16 kHz: gains and bypass only.
inline void In16k(se_pipeline* p, float* out, int32_t n) {
    se_rs_write_delay(p, n);
    const float g = p->in_gain;
    const float* io = p->io;
    for (int32_t i = 0; i < n; ++i) out[i] = g * io[i];
}

inline void Out16k(const SeRsForm& f, se_pipeline* p, const float* in, int32_t n) {
    const float g = p->out_gain;
    float* io = p->io;
    for (int32_t i = 0; i < n; ++i) io[i] = g * in[i];
    f.finish(p, n, 16);
}

// 8 to 16 kHz over the interpolator line (12 history + m new).
inline void In8k(const SeRsForm& f, se_pipeline* p, float* out, int32_t n) {
    const int32_t m = n / 2;
    se_rs_write_delay(p, m);
    float* const x = p->kernel_state + kSeRsIntLine;
    KeepHistory(x, m, 12);
    if (m < 1) return;
    std::memcpy(x + 12, p->io, Bytes(m));
    if (m < 2) return;
    float hEven[13], hOdd[13], ev[kSeRsIntLineLen], od[kSeRsIntLineLen];
    Phase(se_rs_lowpass26, 1, hEven);  // out[2 j]: c[2 i + 1] x[j + i]
    Phase(se_rs_lowpass26, 0, hOdd);   // out[2 j + 1]: c[2 i] x[j + i]
    f.fir(x, hEven, 13, m, ev);
    f.fir(x, hOdd, 13, m, od);
    const float g2 = 2.0f * p->in_gain;
    for (int32_t j = 0; j < m; ++j) {
        out[2 * j] = g2 * ev[j];
        out[2 * j + 1] = g2 * od[j];
    }
}

// 16 to 8 kHz over the decimator line (24 history + n new 16 kHz samples).
inline void Out8k(const SeRsForm& f, se_pipeline* p, const float* in, int32_t n) {
    const int32_t m = n / 2;
    float* const x = p->kernel_state + kSeRsDecLine;
    KeepHistory(x, n, 24);
    if (n > 0) std::memcpy(x + 24, in, Bytes(n));
    if (m >= 2) {
        float e[kSeRsMaxPhase], o[kSeRsMaxPhase];
        Deinterleave(x, m, e, o);
        Decimate26(f, e, o, se_rs_lowpass26, m, p->io);
        Scale(p->io, p->out_gain, m);
    }
    f.finish(p, m, 8);
}

// 32 to 16 kHz: the low band, and with `split` the upper band into the last
// n places of band1 (and the device input into the delay line).
inline void In32k(const SeRsForm& f, se_pipeline* p, float* out, int32_t n, bool split) {
    if (split) se_rs_write_delay(p, 2 * n);
    float* const x = p->kernel_state + kSeRsDecLine;
    KeepHistory(x, 2 * n, 24);
    if (n <= 0) return;
    std::memcpy(x + 24, p->io, Bytes(2 * n));
    if (n == 1) return;
    float e[kSeRsMaxPhase], o[kSeRsMaxPhase];
    Deinterleave(x, n, e, o);
    Decimate26(f, e, o, se_rs_qmf26_low, n, out);
    Scale(out, p->in_gain, n);
    if (split && p->band1 != nullptr) {
        float* const h = p->band1 + (p->band1_len - n);
        Decimate26(f, e, o, se_rs_qmf26_high, n, h);
        Scale(h, p->in_gain, n);
    }
}

inline void BandGains32k(se_pipeline* p, const float* gains, int32_t n) {
    if (n <= 0 || p->band1 == nullptr) return;
    float* const h = p->band1 + (p->band1_len - n);
    for (int32_t i = 0; i < n; ++i) h[i] = h[i] * gains[i];
}

// 16 to 32 kHz synthesis: the low band from the interpolator line, the upper
// band from the head of band1 (silence when the pipeline has no band1),
// weighted by the smoothed band weight.
inline void Out32k(const SeRsForm& f, se_pipeline* p, const float* in, int32_t n) {
    float* const L = p->kernel_state + kSeRsIntLine;
    float* const H = p->band1;
    KeepHistory(L, n, 12);
    if (n > 0) std::memcpy(L + 12, in, Bytes(n));
    if (n >= 2) {
        float h[13], lowE[kSeRsIntLineLen], lowO[kSeRsIntLineLen];
        Phase(se_rs_qmf26_low, 1, h);
        f.fir(L, h, 13, n, lowE);
        Phase(se_rs_qmf26_low, 0, h);
        f.fir(L, h, 13, n, lowO);
        const float g2 = 2.0f * p->out_gain;
        float* const io = p->io;
        if (H != nullptr) {
            float hiE[kSeRsIntLineLen], hiO[kSeRsIntLineLen], w1[kSeRsIntLineLen], w2[kSeRsIntLineLen];
            Phase(se_rs_qmf26_high, 1, h);
            f.fir(H, h, 13, n, hiE);
            Phase(se_rs_qmf26_high, 0, h);
            f.fir(H, h, 13, n, hiO);
            const float target = p->band_weight;
            float w = p->band_weight_smoothed;
            for (int32_t j = 0; j < n; ++j) {
                const float d = static_cast<float>(0.1 * static_cast<double>(target - w));
                w1[j] = w + d;
                w2[j] = w1[j] + d;
                w = w2[j];
            }
            p->band_weight_smoothed = w;
            for (int32_t j = 0; j < n; ++j) {
                io[2 * j] = g2 * (lowE[j] + w1[j] * hiE[j]);
                io[2 * j + 1] = g2 * (lowO[j] + w2[j] * hiO[j]);
            }
        } else {
            for (int32_t j = 0; j < n; ++j) {
                io[2 * j] = g2 * lowE[j];
                io[2 * j + 1] = g2 * lowO[j];
            }
        }
    }
    if (H != nullptr && p->band1_len > n) std::memmove(H, H + n, Bytes(p->band1_len - n));
    f.finish(p, 2 * n, 32);
}

}  // namespace
