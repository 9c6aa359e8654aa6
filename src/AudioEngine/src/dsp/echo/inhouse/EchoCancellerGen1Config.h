#pragma once
// Generation 1 of the in-house echo canceller: its spectrum block layout
// (SubbandData, planar), its configuration record and its fixed kernel
// selector. The signal constants are those of generation 2
// (EchoCancellerConfig.h).
//
// Threads: plain values; kOptMethod is a constant.
//
//   EchoCanceller::EchoCancellerConfig cfg;   // every default
//   EchoCanceller::EchoCancellerImpl aec(cfg, 1, 1);
#include <cstdint>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCanceller {

using EchoCancellerOpt::kBins;
using EchoCancellerOpt::kFftSize;
using EchoCancellerOpt::kFrameSize;
using EchoCancellerOpt::kOutputLatency;
using EchoCancellerOpt::kOverlap;
using EchoCancellerOpt::kRingSize;
using EchoCancellerOpt::kSampleRate;

// One 10 ms spectrum block: 512 real parts, 512 imaginary parts, 512 powers.
struct SubbandData {
    float re[kBins];
    float im[kBins];
    float pow[kBins];
};

using DelayEstConfig = EchoCancellerOpt::DelayEstConfig;

struct LinearfilterConfig {
    float stepSize[3] = {0.0f, 0.8f, 0.4f};
    float powerSmoothing = 0.95f;
    float shortCopyRatio = 3.0f;
    float longCopyRatio = 3.0f;
    float shortDivergeRatio = 6.0f;
    float longDivergeRatio = 6.0f;
    float longUpdateThreshold = 0.004f;
    float shortUpdateThreshold = 0.001f;
    int32_t numFilterBins = 272;  // a multiple of 8 in 8..512
};

struct EchoCancellerConfig {
    DelayEstConfig delayEst;
    LinearfilterConfig linearFilter;
};

// Fixed at 1: the SSE paths always run.
constexpr int32_t kOptMethod = 1;

}  // namespace EchoCanceller
