#pragma once
// Delay decision shared by the coherence delay estimators of both in-house
// generations (DelayEstimator.h, DelayEstimatorGen1.h). From one frame's band
// coherence per lag of one channel: the peak search (the first maximum wins)
// and its qualification against the minimum, the mean and the floor; the
// decaying histogram, fed with a peak that repeated peakRepeatThreshold times
// while the render is active; the move of the delay to the histogram maximum
// with hysteresis (switchThreshold frames, the old cell cleared); and the
// confidence level 0..5 from the running histogram maximum.
//
// Threads: called by the estimator on its canceller's processing thread;
// allocates nothing.
//
//   DelayDecisionState s{delay, confidence, lastPeak, repeat, switchCount, first, runMax};
//   const bool fed = DecideDelay(cfg, bandCoherence, 60, 1.0f / 60.0f, active, hist, 61, s);
#include <cstdint>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCancellerOpt {

// One channel's decision state, held by the estimator (reset values in brackets).
struct DelayDecisionState {
    int32_t& delay;        // the reported delay index, lags counted from 1 [0]
    int32_t& confidence;   // 0..5 [0]
    int32_t& lastPeak;     // the last qualified peak [0]
    int32_t& repeat;       // frames the last qualified peak repeated [0]
    int32_t& switchCount;  // frames the histogram maximum stood off the delay [0]
    uint8_t& first;        // 1 until the first delay is taken [1]
    float& runMax;         // the running histogram maximum [0]
};

// C: band coherence per lag (lags >= 1 values); invLags: 1 / lags;
// active: the channel's render activity; hist: lags + 1 cells, cell p for a
// peak at lag p (counted from 1); the first decayCells cells (1..lags + 1)
// decay and may be chosen. Returns true when the histogram was fed.
bool DecideDelay(const DelayEstConfig& cfg, const float* C, int lags, float invLags, bool active, float* hist,
                 int decayCells, const DelayDecisionState& s);

}  // namespace EchoCancellerOpt
