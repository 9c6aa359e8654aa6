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
    decltype(&se_rs_fir) fir;
    decltype(&se_rs_fir2) fir2;
    decltype(&se_rs_deinterleave) deinterleave;
    decltype(&se_rs_interleave) interleave;
    decltype(&se_rs_scale) scale;
    decltype(&se_rs_bypass_finish) finish;
};

// The two forms' function sets.
#define SE_RS_PORTABLE_FORM \
    { se_rs_fir, se_rs_fir2, se_rs_deinterleave, se_rs_interleave, se_rs_scale, se_rs_bypass_finish }
#define SE_RS_AVX2_FORM                                                                                  \
    {                                                                                                    \
        se_rs_fir_avx2, se_rs_fir2_avx2, se_rs_deinterleave_avx2, se_rs_interleave_avx2, se_rs_scale_avx2, \
            se_rs_bypass_finish_avx2                                                                     \
    }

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

// x[from .. n) = v, four at a time (the steady weight of most blocks).
inline void FillFrom(float* x, int32_t from, int32_t n, float v) {
    typedef float V4 __attribute__((vector_size(16)));
    const V4 vv = {v, v, v, v};
    int32_t j = from;
    for (; j + 4 <= n; j += 4) std::memcpy(x + j, &vv, sizeof vv);
    for (; j < n; ++j) x[j] = v;
}

// A line keeps the `hist` samples that sit at `advance` as its new history.
inline void KeepHistory(float* x, int32_t advance, int32_t hist) {
    if (advance > 0) std::memmove(x, x + advance, Bytes(hist));
}

// y[j] = g x sum over k < 26 of t[25 - k] x[2 j + k], over the even and odd
// samples of the decimator line (e[t] = x[2 t], o[t] = x[2 t + 1], t < count
// + 12): the even taps k = 2 i read e[j + i] with t[25 - 2 i], the odd ones
// o[j + i] with t[24 - 2 i].
inline void Decimate26(const SeRsForm& f, const float* e, const float* o, const float* t, int32_t count, float g,
                       float* y) {
    float h0[13], h1[13];
    PhaseReversed(t, 0, h0);
    PhaseReversed(t, 1, h1);
    f.fir2(e, h0, o, h1, 13, count, g, y);
}

// 16 kHz: gains and bypass only.
inline void In16k(const SeRsForm& f, se_pipeline* p, float* out, int32_t n) {
    se_rs_write_delay(p, n);
    f.scale(p->io, p->in_gain, n, out);
}

inline void Out16k(const SeRsForm& f, se_pipeline* p, const float* in, int32_t n) {
    f.scale(in, p->out_gain, n, p->io);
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
    const float g2 = 2.0f * p->in_gain;
    f.fir(x, hEven, 13, m, g2, ev);
    f.fir(x, hOdd, 13, m, g2, od);
    f.interleave(ev, od, nullptr, nullptr, nullptr, nullptr, 1.0f, m, out);
}

// 16 to 8 kHz over the decimator line (24 history + n new 16 kHz samples).
inline void Out8k(const SeRsForm& f, se_pipeline* p, const float* in, int32_t n) {
    const int32_t m = n / 2;
    float* const x = p->kernel_state + kSeRsDecLine;
    KeepHistory(x, n, 24);
    if (n > 0) std::memcpy(x + 24, in, Bytes(n));
    if (m >= 2) {
        float e[kSeRsMaxPhase], o[kSeRsMaxPhase];
        f.deinterleave(x, m + 12, e, o);
        Decimate26(f, e, o, se_rs_lowpass26, m, p->out_gain, p->io);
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
    f.deinterleave(x, n + 12, e, o);
    Decimate26(f, e, o, se_rs_qmf26_low, n, p->in_gain, out);
    if (split && p->band1 != nullptr) {
        Decimate26(f, e, o, se_rs_qmf26_high, n, p->in_gain, p->band1 + (p->band1_len - n));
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
        f.fir(L, h, 13, n, 1.0f, lowE);
        Phase(se_rs_qmf26_low, 0, h);
        f.fir(L, h, 13, n, 1.0f, lowO);
        const float g2 = 2.0f * p->out_gain;
        if (H != nullptr) {
            float hiE[kSeRsIntLineLen], hiO[kSeRsIntLineLen], w1[kSeRsIntLineLen], w2[kSeRsIntLineLen];
            Phase(se_rs_qmf26_high, 1, h);
            f.fir(H, h, 13, n, 1.0f, hiE);
            Phase(se_rs_qmf26_high, 0, h);
            f.fir(H, h, 13, n, 1.0f, hiO);
            const float target = p->band_weight;
            float w = p->band_weight_smoothed;
            int32_t j = 0;
            for (; j < n; ++j) {
                const float d = static_cast<float>(0.1 * static_cast<double>(target - w));
                w1[j] = w + d;
                w2[j] = w1[j] + d;
                const bool still = w1[j] == w && w2[j] == w;
                w = w2[j];
                if (still) break;  // a fixed point: every later step gives w again
            }
            FillFrom(w1, j, n, w);
            FillFrom(w2, j, n, w);
            p->band_weight_smoothed = w;
            f.interleave(lowE, lowO, hiE, hiO, w1, w2, g2, n, p->io);
        } else {
            f.interleave(lowE, lowO, nullptr, nullptr, nullptr, nullptr, g2, n, p->io);
        }
    }
    if (H != nullptr && p->band1_len > n) std::memmove(H, H + n, Bytes(p->band1_len - n));
    f.finish(p, 2 * n, 32);
}

}  // namespace
