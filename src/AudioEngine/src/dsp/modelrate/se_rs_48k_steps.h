#pragma once
// The steps of the 48 kHz kernels around their filter sums, shared by the
// portable file and the AVX2+FMA file: each includes this header and passes
// its own sums, weight ramp and cross-fade. Everything here has internal
// linkage, so each object keeps its own copy compiled with its own flags.
#include <cstring>

#include "dsp/modelrate/se_rs_48k.h"
#include "dsp/modelrate/se_rs_48k_tables.h"
#include "dsp/modelrate/se_rs_common.h"

namespace {

struct SeRs48Form {
    // out[i] = gain x (sum over j < P, q < 3 of h[3 j + q] x_q[i + j]), i < count.
    void (*analysis)(const float* x0, const float* x1, const float* x2, const float* h, int32_t P, int32_t count,
                     float gain, float* out);
    // out[m] = gain x (sum over j < taps of h[j] x[m + j]), m < count.
    void (*fir)(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out);
    // The band weight of the 3n device samples of n model samples, from the
    // smoothed weight *w towards target; the last one is stored in *w.
    void (*weights)(float target, float* w, int32_t n, float* out);
    void (*finish)(se_pipeline* p, int32_t m, int32_t F);
    // x_q[t] = x[3 t + q] for t < len: the line's three polyphase components.
    void (*deinterleave3)(const float* x, int32_t len, float* x0, float* x1, float* x2);
    // The three bands' phases (s + (3 band + r) kSeRs48MaxN, model sample m
    // at m) and the weights w into io[3 m + r] (CombineBands).
    void (*combine)(const float* s, const float* w, int32_t n, float g, int32_t weighted, float* io);
};

inline void Deinterleave3(const float* x, int32_t from, int32_t len, float* x0, float* x1, float* x2) {
    for (int32_t t = from; t < len; ++t) {
        x0[t] = x[3 * t];
        x1[t] = x[3 * t + 1];
        x2[t] = x[3 * t + 2];
    }
}

struct SeRsBank {
    const float* t;  // six tables of N + 1 floats
    int32_t N;
};
inline SeRsBank Short() { return {se_rs_bank39, kSeRsBank39Taps}; }
inline SeRsBank Long() { return {se_rs_bank159, kSeRsBank159Taps}; }

// Largest n the lines take (the short bank's; the long one's is 320).
constexpr int32_t kSeRs48MaxN = (kSeRsDecLineLen - (kSeRsBank39Taps - 3)) / 3;
static_assert(kSeRs48MaxN == 360, "decimator line of 36 + 3 x 360 floats");
static_assert(kSeRsIntLineLen == 52 + 320, "interpolator line of 52 + 320 floats");
// One polyphase component of the decimator line: n + P - 1 samples.
constexpr int32_t kSeRs48Phase = kSeRs48MaxN + 12;
// Cross-fade of the bypass: 1 ms at 48 kHz.
constexpr int32_t kSeRs48Fade = 48;

inline size_t Floats(int32_t count) { return sizeof(float) * static_cast<size_t>(count); }

// The band weight's rule for model samples from .. n - 1: per model sample
// it closes a fifth of the distance to its target, in three equal steps of
// d = (target - w) / 15, worked out in double and rounded to float.
inline void ThreeStepWeights(float target, float* w, int32_t from, int32_t n, float* out) {
    float v = *w;
    for (int32_t m = from; m < n; ++m) {
        const float d = static_cast<float>(static_cast<double>(target - v) / 15.0);
        for (int32_t r = 0; r < 3; ++r) {
            v = v + d;
            out[3 * m + r] = v;
        }
    }
    *w = v;
}

// io[3 m + r] = g (s0 + s1 + w s2) with the band weight on band 2 alone
// (weighted 1), else g (s0 + w (s1 + s2)), per phase r.
inline void CombineBands(const float* s, const float* w, int32_t n, float g, int32_t weighted, float* io) {
    for (int32_t r = 0; r < 3; ++r) {
        const float* const s0 = s + r * kSeRs48MaxN;
        const float* const s1 = s0 + 3 * kSeRs48MaxN;
        const float* const s2 = s0 + 6 * kSeRs48MaxN;
        if (weighted == 1) {
            for (int32_t m = 0; m < n; ++m) {
                const int32_t k = 3 * m + r;
                io[k] = g * (s0[m] + s1[m] + w[k] * s2[m]);
            }
        } else {
            for (int32_t m = 0; m < n; ++m) {
                const int32_t k = 3 * m + r;
                io[k] = g * (s0[m] + w[k] * (s1[m] + s2[m]));
            }
        }
    }
}

// The input kernels: band 0 to out, and with `split` band 2 to the newest n
// places of band1 and band 1 to those of band2 (each FIFO when it exists).
inline void In48k(const SeRs48Form& f, const SeRsBank& b, se_pipeline* p, float* out, int32_t n, bool split) {
    if (n < 1) return;
    const int32_t N = b.N, P = N / 3, hist = N - 3, m = 3 * n;
    if (split) se_rs_write_delay(p, m);
    float* const x = p->kernel_state + kSeRsDecLine;
    std::memmove(x, x + m, Floats(hist));
    std::memcpy(x + hist, p->io, Floats(m));
    // x_q[t] = x[3 t + q]: window i of N taps is x_q[i .. i + P) per phase.
    float x0[kSeRs48Phase], x1[kSeRs48Phase], x2[kSeRs48Phase];
    f.deinterleave3(x, n + P - 1, x0, x1, x2);
    const float g = p->in_gain;
    f.analysis(x0, x1, x2, se_rs_bank_table(b.t, N, 0), P, n, g, out);
    if (!split) return;
    float* const dst[2] = {p->band2 != nullptr ? p->band2 + (p->band2_len - n) : nullptr,
                           p->band1 != nullptr ? p->band1 + (p->band1_len - n) : nullptr};
    for (int32_t band = 1; band <= 2; ++band) {
        float* const y = dst[band - 1];
        if (y == nullptr) continue;
        f.analysis(x0, x1, x2, se_rs_bank_table(b.t, N, 2 * band), P, n, g, y);
    }
}

// Phase r of one band (device samples 3 m + r) from the band's 16 kHz line x
// (entries m .. m + P of model sample m).
inline void SynthesisPhase(const SeRs48Form& f, const SeRsBank& b, int32_t band, int32_t r, const float* x,
                           int32_t n, float* s) {
    const int32_t N = b.N, P = N / 3;
    f.fir(x, se_rs_bank_table(b.t, N, 2 * band + 1) + P * (2 - r), P, n, 1.0f, s);
}

// The output kernels. `split`: the upper bands, the band weight and the
// bypass; without it the low band alone. A missing FIFO is silence.
inline void Out48k(const SeRs48Form& f, const SeRsBank& b, se_pipeline* p, const float* in, int32_t n, bool split) {
    if (n < 1) return;
    const int32_t P = b.N / 3, hist = P - 1;
    float* const L = p->kernel_state + kSeRsIntLine;
    std::memmove(L, L + n, Floats(hist));
    std::memcpy(L + hist, in, Floats(n));
    const float g = 3.0f * p->out_gain;
    float* const io = p->io;
    float* const high = split ? p->band1 : nullptr;  // 16-24 kHz
    float* const mid = split ? p->band2 : nullptr;   // 8-16 kHz
    if (high == nullptr && mid == nullptr) {
        float s0[kSeRs48MaxN];
        for (int32_t r = 0; r < 3; ++r) {
            SynthesisPhase(f, b, 0, r, L, n, s0);
            for (int32_t m = 0; m < n; ++m) io[3 * m + r] = g * s0[m];
        }
    } else {
        float w[3 * kSeRs48MaxN];
        f.weights(p->band_weight, &p->band_weight_smoothed, n, w);
        float s[9 * kSeRs48MaxN];
        for (int32_t r = 0; r < 3; ++r) {
            float* const sr = s + r * kSeRs48MaxN;
            SynthesisPhase(f, b, 0, r, L, n, sr);
            if (mid != nullptr) {
                SynthesisPhase(f, b, 1, r, mid, n, sr + 3 * kSeRs48MaxN);
            } else {
                std::memset(sr + 3 * kSeRs48MaxN, 0, Floats(n));
            }
            if (high != nullptr) {
                SynthesisPhase(f, b, 2, r, high, n, sr + 6 * kSeRs48MaxN);
            } else {
                std::memset(sr + 6 * kSeRs48MaxN, 0, Floats(n));
            }
        }
        f.combine(s, w, n, g, p->weighted_band, io);
        if (mid != nullptr && p->band2_len > n) std::memmove(mid, mid + n, Floats(p->band2_len - n));
        if (high != nullptr && p->band1_len > n) std::memmove(high, high + n, Floats(p->band1_len - n));
    }
    if (split) f.finish(p, 3 * n, kSeRs48Fade);
}

inline void ScaleHistory48k(se_pipeline* p, const float* gains, int32_t n) {
    if (n <= 0) return;
    if (p->band1 != nullptr) {
        float* const h = p->band1 + (p->band1_len - n);
        for (int32_t i = 0; i < n; ++i) h[i] = h[i] * gains[i];
    }
    if (p->band2 != nullptr) {
        float* const h = p->band2 + (p->band2_len - n);
        for (int32_t i = 0; i < n; ++i) h[i] = h[i] * gains[i];
    }
}

}  // namespace
