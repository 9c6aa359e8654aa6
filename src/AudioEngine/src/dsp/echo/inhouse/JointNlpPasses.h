#pragma once
// Internal to joint NLP version 1: its element-wise per-bin passes (with
// those of its noise trackers and ERL estimator), compiled
// twice (JointNlp.cpp portable, JointNlp_avx2.cpp with AVX2), chosen per
// frame through the table of the form QixAeChooseKernel() allows. Each pass
// forms every bin's value with the same operations in the same order and
// without contraction, so both forms agree bit for bit. Every function has
// internal linkage, so the AVX2 unit's copies never replace the portable
// ones.
#include <cstdint>

#include "dsp/echo/inhouse/JointNlp.h"

namespace EchoCancellerOpt {
namespace nlp_passes {

constexpr int kPassBins = 512;
constexpr float kA = 0.95f;           // old weight of every recursive average
constexpr float kB1 = 0.0500000119f;  // 1 - 0.95 in single precision

constexpr float kNoiseStart = 1024.0f;  // the noise tracker's initial minimum

static inline float Clamp1(float x) { return x > 1.0f ? 1.0f : x; }

// |Z|^2 per bin of an interleaved spectrum. One source per loop: g++
// vectorises the de-interleaving loads of one array, not of several at once.
static inline void BinPowers(const float* __restrict Z, float* __restrict P) {
    for (int k = 0; k < kPassBins; ++k) P[k] = Z[2 * k] * Z[2 * k] + Z[2 * k + 1] * Z[2 * k + 1];
}

// The recursive average S of conj(M) * Z = (mr zr + mi zi, mr zi - mi zr),
// and |S|^2 per bin.
static inline void SmoothCross(float* __restrict S, const float* __restrict M, const float* __restrict Z,
                               float* __restrict mag) {
    for (int k = 0; k < kPassBins; ++k) {
        const float mr = M[2 * k], mi = M[2 * k + 1], zr = Z[2 * k], zi = Z[2 * k + 1];
        const float sr = kA * S[2 * k] + kB1 * (mr * zr + mi * zi);
        const float si = kA * S[2 * k + 1] + kB1 * (mr * zi - mi * zr);
        S[2 * k] = sr;
        S[2 * k + 1] = si;
        mag[k] = sr * sr + si * si;
    }
}

// S = 0.95 S + 0.05 P per bin.
static inline void SmoothPower(float* __restrict S, const float* __restrict P) {
    for (int k = 0; k < kPassBins; ++k) S[k] = kA * S[k] + kB1 * P[k];
}

// c = min(1, mag / (1e-18 + A B)) per bin.
static inline void Coherence(float* __restrict c, const float* __restrict mag, const float* __restrict A,
                             const float* __restrict B) {
    for (int k = 0; k < kPassBins; ++k) c[k] = Clamp1(mag[k] / (1e-18f + A[k] * B[k]));
}

// c = 0 where A is below 1e-4.
static inline void ZeroWhereQuiet(float* __restrict c, const float* __restrict A) {
    for (int k = 0; k < kPassBins; ++k) c[k] = A[k] < 1e-4f ? 0.0f : c[k];
}

// The 50-frame ring sum R of S: the oldest entry leaves, S enters.
static inline void RingUpdate(float* __restrict R, float* __restrict ring, const float* __restrict S) {
    for (int k = 0; k < kPassBins; ++k) {
        R[k] = (R[k] - ring[k]) + S[k];
        ring[k] = S[k];
    }
}

// Per-bin ERLE of the linear filter from the ring sums, and the residual
// echo X it leaves of the echo estimate's power Py.
static inline void ErleAndResidual(float* __restrict ERLE, float* __restrict X, const float* __restrict RMM,
                                   const float* __restrict REE, const float* __restrict RNN,
                                   const float* __restrict Py) {
    for (int k = 0; k < kPassBins; ++k) {
        float r = (RMM[k] - RNN[k]) / (REE[k] - RNN[k] + 1e-18f);
        r = 1.0f < r ? r : 1.0f;    // std::max(1.0f, r)
        r = r < 30.0f ? r : 30.0f;  // std::min(30.0f, r)
        ERLE[k] = 0.98f * ERLE[k] + 0.02f * r;
        X[k] = Py[k] / (ERLE[k] + 1e-18f);
    }
}

// m = min(a, 1 - b) per bin.
static inline void MinOfComplement(float* __restrict m, const float* __restrict a, const float* __restrict b) {
    for (int k = 0; k < kPassBins; ++k) {
        const float c = 1.0f - b[k];
        m[k] = c < a[k] ? c : a[k];  // std::min(a[k], c)
    }
}

// Gsm[k] for the interior bins 6..505: the 13-tap kernel's sum from tap 0,
// tap by tap across bins.
static inline void SmoothInterior(float* __restrict gsm, const float* __restrict gs,
                                  const float* __restrict kernel) {
    for (int k = 6; k < kPassBins - 6; ++k) gsm[k] = 0.0f;
    for (int t = 0; t < 13; ++t) {
        const float c = kernel[t];
        for (int k = 6; k < kPassBins - 6; ++k) gsm[k] += c * gs[k - 6 + t];
    }
}

// The noise tracker (NoiseTrack.cpp), per bin: a new minimum of the smoothed
// power restarts the hold; after 100 frames without one the candidate tracks
// the smallest value since, after 200 it becomes the minimum. Written as
// selects (the same values as the branches), since which way each bin goes
// varies bin by bin.
static inline void TrackMinimum(float* __restrict minimum, float* __restrict candidate, uint32_t* __restrict hold,
                                float* __restrict noise, const float* __restrict sum) {
    for (int k = 0; k < kPassBins; ++k) {
        const float q = sum[k] * 0.2f;
        const float s = 1e-8f < q ? q : 1e-8f;  // std::max(1e-8f, q)
        const bool lower = minimum[k] > s;
        // Not lower: the hold counts on, the candidate follows after 100
        // frames and becomes the minimum after 200.
        const uint32_t held = hold[k] + 1u;
        const float least = s < candidate[k] ? s : candidate[k];  // std::min(candidate[k], s)
        const float kept = held >= 100u ? least : candidate[k];
        const bool take = held >= 200u;
        float m = take ? kept : minimum[k];
        float c = take ? kNoiseStart : kept;
        uint32_t h = take ? 100u : held;
        // Lower: a new minimum restarts the hold.
        m = lower ? s : m;
        c = lower ? kNoiseStart : c;
        h = lower ? 0u : h;
        minimum[k] = m;
        candidate[k] = c;
        hold[k] = h;
        noise[k] = m * 4.0f;
    }
}

// The ERL estimator's window sums (ErlEstimator.cpp): s[k] = ((0 + p[k-7]) +
// p[k-6]) + .. + p[k] for k >= 7.
static inline void WindowSums8(float* __restrict s, const float* __restrict p) {
    for (int k = 7; k < kPassBins; ++k) s[k] = 0.0f;
    for (int t = 0; t < 8; ++t)
        for (int k = 7; k < kPassBins; ++k) s[k] += p[k - 7 + t];
}

}  // namespace nlp_passes

// The passes of one form.
struct JointNlpPasses {
    void (*binPowers)(const float* Z, float* P);
    void (*smoothCross)(float* S, const float* M, const float* Z, float* mag);
    void (*smoothPower)(float* S, const float* P);
    void (*coherence)(float* c, const float* mag, const float* A, const float* B);
    void (*zeroWhereQuiet)(float* c, const float* A);
    void (*ringUpdate)(float* R, float* ring, const float* S);
    void (*erleAndResidual)(float* ERLE, float* X, const float* RMM, const float* REE, const float* RNN,
                            const float* Py);
    void (*minOfComplement)(float* m, const float* a, const float* b);
    void (*smoothInterior)(float* gsm, const float* gs, const float* kernel);
    void (*trackMinimum)(float* minimum, float* candidate, uint32_t* hold, float* noise, const float* sum);
    void (*windowSums8)(float* s, const float* p);
};

extern const JointNlpPasses kJointNlpPassesPortable;
extern const JointNlpPasses kJointNlpPassesAvx2;  // only where the CPU has AVX2

}  // namespace EchoCancellerOpt
