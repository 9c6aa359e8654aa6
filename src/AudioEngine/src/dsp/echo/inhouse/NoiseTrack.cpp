/*
 * Estimates the noise power per bin in two independent ways, each built on a ring of past frames
 * and a running sum that swaps the oldest frame for the newest. The first tracker passes its sum
 * on to a minimum search, while the second turns its sum straight into a mean. For both, create
 * gives an empty record, init allocates and resets the arrays, and processing returns -1 until
 * that has happened.
 */
#include "dsp/echo/inhouse/NoiseTrack.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/echo/inhouse/ExactPowerSum.h"
#include "dsp/echo/inhouse/JointNlpPasses.h"
#include "foundation/CpuFeatures.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kBinsN = 512;
constexpr int kRing1 = 5;
constexpr float kStart = nlp_passes::kNoiseStart;
// The mean in noiseTrackV2ProcessFrame multiplies by 0.05, which is 1/20, so ring length and
// factor must change together.
constexpr int kRing2 = kExactSumEntries;
}  // namespace

struct NoiseTrackInst {
    int ringIndex = 0;
    uint32_t* hold = nullptr;
    float* ring = nullptr;  // 5 x 512
    float* sum = nullptr;
    float* minimum = nullptr;
    float* candidate = nullptr;
    float* noise = nullptr;
};

// The argument is ignored, and the arrays stay null until noiseTrackInit.
NoiseTrackInst* noiseTrackInstCreate(int) { return new (std::nothrow) NoiseTrackInst(); }

int noiseTrackInit(NoiseTrackInst* n) {
    if (n == nullptr) return 0;
    // Releasing first lets Init run again on a used record without leaking. Arrays obtained before
    // a failed allocation stay in the record until the next Free or Init.
    noiseTrackFree(n);
    n->hold = new (std::nothrow) uint32_t[kBinsN];
    n->ring = new (std::nothrow) float[kRing1 * kBinsN];
    n->sum = new (std::nothrow) float[kBinsN];
    n->minimum = new (std::nothrow) float[kBinsN];
    n->candidate = new (std::nothrow) float[kBinsN];
    n->noise = new (std::nothrow) float[kBinsN];
    if (!n->hold || !n->ring || !n->sum || !n->minimum || !n->candidate || !n->noise) return -1;
    return noiseTrackReset(n);
}

int noiseTrackReset(NoiseTrackInst* n) {
    if (n == nullptr || n->noise == nullptr) return 0;
    n->ringIndex = 0;
    std::fill_n(n->hold, kBinsN, 0u);
    // Ring and sum must be cleared together, because each update takes the ring's old values out
    // of the sum.
    std::fill_n(n->ring, kRing1 * kBinsN, 0.0f);
    std::fill_n(n->sum, kBinsN, 0.0f);
    std::fill_n(n->noise, kBinsN, 0.0f);
    std::fill_n(n->minimum, kBinsN, kStart);
    std::fill_n(n->candidate, kBinsN, kStart);
    return 0;
}

int noiseTrackFree(NoiseTrackInst* n) {
    if (n == nullptr) return 0;
    delete[] n->hold;
    delete[] n->ring;
    delete[] n->sum;
    delete[] n->minimum;
    delete[] n->candidate;
    delete[] n->noise;
    n->hold = nullptr;
    n->ring = n->sum = n->minimum = n->candidate = n->noise = nullptr;
    return 0;
}

void noiseTrackDestroy(NoiseTrackInst* n) {
    noiseTrackFree(n);
    delete n;
}

int noiseTrackProcessFrame(NoiseTrackInst* n, const float* power) {
    if (n == nullptr || power == nullptr || n->noise == nullptr) return -1;
    const JointNlpPasses& P = QixAeUseAvx2Kernels() ? kJointNlpPassesAvx2 : kJointNlpPassesPortable;
    // The ring sum of the last frames' powers: the oldest leaves, power enters.
    P.ringUpdate(n->sum, n->ring + n->ringIndex * kBinsN, power);
    // The index now points at the oldest slot, which the next frame replaces: 0, 1, 2, 3, 4, then
    // 0 again.
    n->ringIndex = (n->ringIndex + 1) % kRing1;
    // Runs after the ring update so that the search sees a sum that includes this frame.
    P.trackMinimum(n->minimum, n->candidate, n->hold, n->noise, n->sum);
    return 0;
}

const float* currentNoisePower(const NoiseTrackInst* n) { return n == nullptr ? nullptr : n->noise; }

struct NoiseTrackV2Inst {
    int ringIndex = 0;
    float* ring = nullptr;  // 20 x 171
    uint64_t* sums = nullptr;
    float* mean = nullptr;
};

NoiseTrackV2Inst* noiseTrackV2InstCreate(int) { return new (std::nothrow) NoiseTrackV2Inst(); }

int noiseTrackV2Init(NoiseTrackV2Inst* n) {
    if (n == nullptr) return 0;
    noiseTrackV2Free(n);
    n->ring = new (std::nothrow) float[kRing2 * kNoiseTrackV2Bins];
    n->sums = new (std::nothrow) uint64_t[kNoiseTrackV2Bins];
    n->mean = new (std::nothrow) float[kNoiseTrackV2Bins];
    if (!n->ring || !n->sums || !n->mean) return -1;
    return noiseTrackV2Reset(n);
}

int noiseTrackV2Reset(NoiseTrackV2Inst* n) {
    if (n == nullptr || n->mean == nullptr) return 0;
    n->ringIndex = 0;
    std::fill_n(n->ring, kRing2 * kNoiseTrackV2Bins, 0.0f);
    std::fill_n(n->sums, kNoiseTrackV2Bins, uint64_t{0});
    std::fill_n(n->mean, kNoiseTrackV2Bins, 0.0f);
    return 0;
}

int noiseTrackV2Free(NoiseTrackV2Inst* n) {
    if (n == nullptr) return 0;
    delete[] n->ring;
    delete[] n->sums;
    delete[] n->mean;
    n->ring = nullptr;
    n->sums = nullptr;
    n->mean = nullptr;
    return 0;
}

void noiseTrackV2Destroy(NoiseTrackV2Inst* n) {
    noiseTrackV2Free(n);
    delete n;
}


int noiseTrackV2ProcessFrame(NoiseTrackV2Inst* n, const float* power) {
    if (n == nullptr || power == nullptr || n->mean == nullptr) return -1;
    float* slot = n->ring + n->ringIndex * kNoiseTrackV2Bins;
    for (int k = 0; k < kNoiseTrackV2Bins; ++k) {
        // The old value must leave the sum before its slot is overwritten. Converting the same
        // stored float on entry and on exit subtracts exactly the count once added, so no rounding
        // error builds up.
        n->sums[k] -= ExactPowerCount(slot[k]);
        slot[k] = power[k];
        n->sums[k] += ExactPowerCount(slot[k]);
        // Twenty frames of power 0.5 sum to 1e10, and 1e10 / 1e9 * 0.05 = 0.5. After a reset the
        // empty slots count as zeros, so the first such frame gives only 0.025.
        n->mean[k] = static_cast<float>(n->sums[k]) / 1e9f * 0.05f;
    }
    n->ringIndex = (n->ringIndex + 1) % kRing2;
    return 0;
}

// Points at the record's own array, which each frame rewrites in place; Init and Free delete it,
// so fetch the pointer again after either.
const float* noiseTrackV2Mean(const NoiseTrackV2Inst* n) { return n == nullptr ? nullptr : n->mean; }

}  // namespace EchoCancellerOpt
