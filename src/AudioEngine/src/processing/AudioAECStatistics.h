#pragma once
// Period statistics of the echo canceller. The canceller components add
// per-frame powers and frame counts to aec_property.statistics of the chain's
// share; once per period of 500 frames (frames 1, 501, 1001, ... after Init
// or Reset) the owning chain turns the sums into dB figures with
// CalculateDbValues, traces them and clears the sums with ClearPeriodSums.
//
// The record itself (ulmarin::AudioAECStatistics) is a plain part of the
// share (channel/AudioDataShare.h); these functions give it its behaviour.
//
// dB figures: StatisticsDb(x) = 10 x log10(x + 1e-20), floored at -127 dB
// (also for a result that is not a number); -128 dB marks a figure of a
// frame kind that had no frames in the period.
//
// Threads:
//  1. All functions run on the thread of the chain that owns the share
//     (capture or sharing-capture I/O thread); no lock, no allocation, no
//     trace line.
//
// Ownership: the caller owns the record; nothing is kept.
//
//   if (IsStatisticsPeriodFrame(frameCounter)) {
//       CalculateDbValues(share.aec_property.statistics);
//       ... trace the figures ...
//       ClearPeriodSums(share.aec_property.statistics);
//   }
#include <cstdint>

#include "channel/AudioDataShare.h"

namespace ulmarin {

constexpr uint32_t kStatisticsPeriodFrames = 500;  // frames of one period (5 s)
constexpr float kStatisticsFloorDb = -127.0f;     // lowest figure of a period with frames
constexpr float kStatisticsNoFramesDb = -128.0f;  // a figure without frames of its kind

// True on the frames 1, 501, 1001, ... of a frame counter that starts at 0
// after Init or Reset and is incremented before the test.
inline bool IsStatisticsPeriodFrame(uint32_t frameCounter) {
    return frameCounter % kStatisticsPeriodFrames == 1;
}

// 10 x log10(x + 1e-20) in double precision, floored at -127 dB; a result
// that is not a number gives -127 dB. x: a power (mean square, >= 0).
float StatisticsDb(double x);

// Fills the computed fields from the sums and counts:
//  - near, linear-out, out and far dB: the sum over the period length 500
//    (not over a frame count);
//  - the far-end-only and double-talk dB figures: the sum over that group's
//    frame count, -128 dB when the group has no frames;
//  - the four ERLE figures: near dB minus linear-out / out dB of the group
//    (0 for a group without frames).
// Nothing is cleared.
void CalculateDbValues(AudioAECStatistics& statistics);

// After the period's trace: the ten power sums and the three frame counts
// to 0. The delay word and the dB figures stay.
void ClearPeriodSums(AudioAECStatistics& statistics);

}  // namespace ulmarin
