#include "dsp/echo/inhouse/NoiseTrack.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/echo/inhouse/ExactPowerSum.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kBinsN = 512;
constexpr int kRing1 = 5;
constexpr float kStart = 1024.0f;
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

NoiseTrackInst* noiseTrackInstCreate(int) { return new (std::nothrow) NoiseTrackInst(); }

int noiseTrackInit(NoiseTrackInst* n) {
    if (n == nullptr) return 0;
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

namespace {

// The ring sum of the last frames' powers: the oldest leaves, power enters.
void RingSum(float* __restrict sum, float* __restrict slot, const float* __restrict power) {
    for (int k = 0; k < kBinsN; ++k) {
        sum[k] = (sum[k] - slot[k]) + power[k];
        slot[k] = power[k];
    }
}

// Per bin: a new minimum of the smoothed power restarts the hold; after 100
// frames without one the candidate tracks the smallest value since, after
// 200 it becomes the minimum. Written as selects (the same values as the
// branches), since which way each bin goes varies bin by bin.
void TrackMinimum(float* __restrict minimum, float* __restrict candidate, uint32_t* __restrict hold,
                  float* __restrict noise, const float* __restrict sum) {
    for (int k = 0; k < kBinsN; ++k) {
        const float s = std::max(1e-8f, sum[k] * 0.2f);
        const bool lower = minimum[k] > s;
        uint32_t h = lower ? 0u : hold[k] + 1u;
        float c = lower ? kStart : (h >= 100u ? std::min(candidate[k], s) : candidate[k]);
        float m = lower ? s : minimum[k];
        const bool take = !lower && h >= 200u;
        m = take ? c : m;
        c = take ? kStart : c;
        h = take ? 100u : h;
        minimum[k] = m;
        candidate[k] = c;
        hold[k] = h;
        noise[k] = m * 4.0f;
    }
}

}  // namespace

int noiseTrackProcessFrame(NoiseTrackInst* n, const float* power) {
    if (n == nullptr || power == nullptr || n->noise == nullptr) return -1;
    RingSum(n->sum, n->ring + n->ringIndex * kBinsN, power);
    n->ringIndex = (n->ringIndex + 1) % kRing1;
    TrackMinimum(n->minimum, n->candidate, n->hold, n->noise, n->sum);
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
        n->sums[k] -= ExactPowerCount(slot[k]);
        slot[k] = power[k];
        n->sums[k] += ExactPowerCount(slot[k]);
        n->mean[k] = static_cast<float>(n->sums[k]) / 1e9f * 0.05f;
    }
    n->ringIndex = (n->ringIndex + 1) % kRing2;
    return 0;
}

const float* noiseTrackV2Mean(const NoiseTrackV2Inst* n) { return n == nullptr ? nullptr : n->mean; }

}  // namespace EchoCancellerOpt
