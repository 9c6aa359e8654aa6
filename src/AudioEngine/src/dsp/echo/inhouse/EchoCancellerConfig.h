#pragma once
// Common ground of the in-house echo canceller (both generations): signal
// constants, spectrum block layouts, the configuration record with its
// defaults, and the process-wide kernel selector kOptMethod.
//
// Threads:
//   1. The config records are plain values, copied by their owners.
//   2. kOptMethod (generation 2) is written by every generation-2 canceller
//      construction (last writer wins) and read by the kernels on any
//      processing thread; it is atomic, so the write and the reads never race.
//   3. KernelForOptMethod() turns the selector into the kernel set that runs
//      now: AVX2 only when foundation/CpuFeatures.h allows it, else SSE2.
//
// Ownership: nothing is returned by pointer.
//
//   EchoCancellerOpt::EchoCancellerConfig cfg;     // every default
//   cfg.platformFlag = shareFlag;                  // before construction
//   EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
#include <atomic>
#include <cstdint>

namespace EchoCancellerOpt {

constexpr int kSampleRate = 48000;        // Hz
constexpr int kFrameSize = 480;           // samples per 10 ms frame
constexpr int kFftSize = 1024;            // analysis window, samples
constexpr int kOverlap = kFftSize - kFrameSize;  // 544: kept from the previous window
constexpr int kBins = 512;                // 46.875 Hz each
constexpr int kRingSize = 72;             // render blocks kept (720 ms)
constexpr int kBlockFloats = 3 * kBins;   // 512 (re, im) pairs, then 512 powers
constexpr int kOutputLatency = kOverlap;  // outputs lag the microphone by this, samples

struct DelayEstConfig {
    int32_t lowBin = 0;               // first bin of the coherence band, 0..511
    int32_t highBin = 84;             // end of the band (exclusive), lowBin+4..512
    int32_t peakRepeatThreshold = 3;  // frames, 0..
    int32_t switchThreshold = 5;      // frames, 1..
    float coherenceEpsilon = 1e-5f;   // not consulted: the estimators add 1e-5
    float smoothing = 0.8f;           // 0..1, weight of the old spectrum value
    float minPeakCoherence = 0.25f;   // 0..1
    float peakToMinRatio = 4.0f;
    float peakToMeanRatio = 3.0f;
    float firstHistSmoothing = 0.5f;  // 0..1
    float histSmoothing = 0.8f;       // 0..1
    float histDecay = 0.998f;         // per frame, 0..1
    float confidenceLevel[5] = {0.225f, 0.275f, 0.325f, 0.375f, 0.425f};
};

struct LinearfilterConfig {
    float stepSize[3] = {0.0f, 0.8f, 0.4f};  // of filters 0, 1, 2 of each trio
    float powerSmoothing = 0.95f;            // 0..1, weight of the old value
    float shortCopyRatio = 3.0f;
    float longCopyRatio = 3.0f;
    float shortDivergeRatio = 6.0f;
    float longDivergeRatio = 6.0f;
    float longUpdateThreshold = 0.004f;
    float shortUpdateThreshold = 0.001f;
    int32_t numFilterBins = 272;             // bins filtered, a multiple of 8 in 8..512
    float proportionateWeight = 0.0f;        // stereo filter gains, 0..1
};

struct EchoCancellerConfig {
    DelayEstConfig delayEst;
    LinearfilterConfig linearFilter;
    bool platformFlag = false;  // true selects the AVX2 kernel set (when the CPU has it)
};

// 0 before the first generation-2 construction; then 1 (AVX set) or 2 (SSE2 set).
extern std::atomic<int32_t> kOptMethod;

enum class KernelSet { kPortable, kSse2, kAvx2 };
// 1 -> AVX2 when the CPU and the process switch allow it, else SSE2;
// 2 -> SSE2; any other value -> portable.
KernelSet KernelForOptMethod(int32_t method);
inline KernelSet CurrentKernelSet() {
    return KernelForOptMethod(kOptMethod.load(std::memory_order_relaxed));
}

}  // namespace EchoCancellerOpt
