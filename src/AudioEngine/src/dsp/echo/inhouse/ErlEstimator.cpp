/*
 * Compares far-end power with two shares of near-end power and turns the ratios into decibels. One
 * share counts bins whose coherence exceeds 0.9, the other bins where the microphone far outweighs
 * the echo estimate. Each erlEstimate call refreshes the band powers, smooths three sums, enters
 * them into the rings when update is set, and stores both results for the getters. Init has to
 * succeed first, because a fresh record holds no arrays.
 */
#include "dsp/echo/inhouse/ErlEstimator.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/echo/inhouse/JointNlpPasses.h"
#include "foundation/CpuFeatures.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kBinsErl = 512;
constexpr int kRing = 50;
// Stays part of each running total for good, since the rings take out only what they put in. After
// a reset both ratios are 500/500, hence 0 dB, and the first active frames move the results
// gradually.
constexpr float kTotalOffset = 500.0f;
}  // namespace

// One ringIndex serves all three rings, so a slot holds values of the same frame and the ratios
// compare equal spans.
struct ErlEstimator {
    int binLimit = 0;
    int ringIndex = 0;
    float* nearP = nullptr;
    float* farP = nullptr;
    float* echoP = nullptr;
    float smFar = 0, smCoh = 0, smUnc = 0;
    float* farRing = nullptr;
    float* cohRing = nullptr;
    float* uncRing = nullptr;
    float farTotal = kTotalOffset, cohTotal = kTotalOffset, uncTotal = kTotalOffset;
    float erlLow = 0, erlHigh = 0;
};

namespace {

// The band's powers of this frame (bins 3..binLimit-1; the rest keep theirs):
// the microphone above the noise, the far end and the echo estimate.
void UpdateBandPowers(float* __restrict nearP, float* __restrict farP, float* __restrict echoP,
                      const float* __restrict mic, const float* __restrict far, const float* __restrict echo,
                      const float* __restrict noise, int binLimit) {
    // Bins outside this range keep the zeros from Reset, which confines the later sums over 512
    // bins to the band; a limit of 270 fills bins 3..269.
    for (int k = 3; k < binLimit; ++k) {
        nearP[k] = std::max(0.0f, mic[k] - noise[k]);
        farP[k] = far[k];
        echoP[k] = echo[k];
    }
}

// 1 where the microphone's band power exceeds the echo estimate's 10000-fold.
void Uncorrelated(float* __restrict u, const float* __restrict sN, const float* __restrict sE) {
    for (int k = 0; k < kBinsErl; ++k) u[k] = (sN[k] / (sE[k] + 1e-18f) > 10000.0f) ? 1.0f : 0.0f;
}

}  // namespace

ErlEstimator* erlEstimatorCreate() { return new (std::nothrow) ErlEstimator(); }

int erlEstimatorInit(ErlEstimator* e, int binLimit) {
    if (e == nullptr) return 0;
    // Releasing first lets Init be repeated, with another binLimit for instance, without leaking
    // the earlier arrays.
    erlEstimatorFree(e);
    e->binLimit = std::min(std::max(binLimit, 0), kBinsErl);
    e->nearP = new (std::nothrow) float[kBinsErl];
    e->farP = new (std::nothrow) float[kBinsErl];
    e->echoP = new (std::nothrow) float[kBinsErl];
    e->farRing = new (std::nothrow) float[kRing];
    e->cohRing = new (std::nothrow) float[kRing];
    e->uncRing = new (std::nothrow) float[kRing];
    if (!e->nearP || !e->farP || !e->echoP || !e->farRing || !e->cohRing || !e->uncRing) return -1;
    return erlEstimatorReset(e);
}

int erlEstimatorReset(ErlEstimator* e) {
    if (e == nullptr) return 0;
    e->ringIndex = 0;
    e->smFar = e->smCoh = e->smUnc = 0.0f;
    if (e->nearP) std::fill_n(e->nearP, kBinsErl, 0.0f);
    if (e->farP) std::fill_n(e->farP, kBinsErl, 0.0f);
    if (e->echoP) std::fill_n(e->echoP, kBinsErl, 0.0f);
    if (e->farRing) std::fill_n(e->farRing, kRing, 0.0f);
    if (e->cohRing) std::fill_n(e->cohRing, kRing, 0.0f);
    if (e->uncRing) std::fill_n(e->uncRing, kRing, 0.0f);
    e->farTotal = e->cohTotal = e->uncTotal = kTotalOffset;
    e->erlLow = e->erlHigh = 0.0f;
    return 0;
}

int erlEstimatorFree(ErlEstimator* e) {
    if (e == nullptr) return 0;
    delete[] e->nearP;
    delete[] e->farP;
    delete[] e->echoP;
    delete[] e->farRing;
    delete[] e->cohRing;
    delete[] e->uncRing;
    // Null pointers make a second Free harmless and turn erlEstimate into a no-op until the next
    // Init.
    e->nearP = e->farP = e->echoP = e->farRing = e->cohRing = e->uncRing = nullptr;
    return 0;
}

void erlEstimatorDestroy(ErlEstimator* e) {
    erlEstimatorFree(e);
    delete e;
}

int erlEstimate(ErlEstimator* e, const float* micPower, const float* farPower, const float* echoEstPower,
                const float* noisePower, const float* cohMicFar, const float* cohMicEcho, int update) {
    if (e == nullptr || e->nearP == nullptr) return 0;
    if (!micPower || !farPower || !echoEstPower || !noisePower || !cohMicFar || !cohMicEcho) return 0;
    UpdateBandPowers(e->nearP, e->farP, e->echoP, micPower, farPower, echoEstPower, noisePower, e->binLimit);
    // Sums over bins k-7..k, formed afresh for each bin in bin order (from 0,
    // as one running sum would not round alike); the bins from 7 on tap by
    // tap across bins.
    float sN[kBinsErl], sE[kBinsErl];
    // These bins have fewer than eight predecessors, so their windows are shorter: bin 2 sums bins
    // 0..2.
    for (int k = 0; k < 7; ++k) {
        float n = 0.0f, x = 0.0f;
        for (int j = 0; j <= k; ++j) {
            n += e->nearP[j];
            x += e->echoP[j];
        }
        sN[k] = n;
        sE[k] = x;
    }
    const JointNlpPasses& P = QixAeUseAvx2Kernels() ? kJointNlpPassesAvx2 : kJointNlpPassesPortable;
    P.windowSums8(sN, e->nearP);
    P.windowSums8(sE, e->echoP);
    float u[kBinsErl];
    Uncorrelated(u, sN, sE);
    float coherent = 0.0f, uncorrelated = 0.0f, farSum = 0.0f;
    for (int k = 0; k < kBinsErl; ++k) {
        const float c = std::max(cohMicEcho[k], cohMicFar[k]) - 0.9f;
        // Nearly a switch: coherence 0.9 or less gives 0, 0.95 gives about 0.993 and 1.0 gives 1.
        // Negative c must be caught before pow, which would return NaN and spoil the smoothed sums
        // for good.
        const float w = c < 0.0f ? 0.0f : std::pow(c / 0.100000024f, 0.01f);
        coherent += w * e->nearP[k];
        uncorrelated += u[k] * e->nearP[k];
        farSum += e->farP[k];
    }
    // Smoothing runs on every frame, also with update 0; only the rings are gated.
    e->smFar = 0.1f * e->smFar + 0.9f * farSum;
    e->smCoh = 0.1f * e->smCoh + 0.9f * coherent;
    e->smUnc = 0.1f * e->smUnc + 0.9f * uncorrelated;
    if (update != 0) {
        const int i = e->ringIndex;
        // The slot about to be overwritten leaves the total before the new value enters, which
        // keeps each total at 500 plus the sum of its ring. Unused slots are 0, so a part-filled
        // ring needs no special case.
        e->farTotal -= e->farRing[i];
        e->cohTotal -= e->cohRing[i];
        e->uncTotal -= e->uncRing[i];
        e->farTotal += e->smFar;
        e->cohTotal += e->smCoh;
        e->uncTotal += e->smUnc;
        e->farRing[i] = e->smFar;
        e->cohRing[i] = e->smCoh;
        e->uncRing[i] = e->smUnc;
        e->ringIndex = (i + 1) % kRing;
    }
    // With farTotal 50500 and cohTotal 1000 the result is 10 log10(50.5), about 17 dB. Frames
    // without update leave the totals, and so both results, unchanged.
    e->erlLow = 10.0f * std::log10(e->farTotal / (e->cohTotal + 1e-18f) + 1e-18f);
    e->erlHigh = 10.0f * std::log10(e->farTotal / (e->uncTotal + 1e-18f) + 1e-18f);
    return 0;
}

float currentErlLow(const ErlEstimator* e) { return e == nullptr ? 0.0f : e->erlLow; }
float currentErlHigh(const ErlEstimator* e) { return e == nullptr ? 0.0f : e->erlHigh; }

}  // namespace EchoCancellerOpt
