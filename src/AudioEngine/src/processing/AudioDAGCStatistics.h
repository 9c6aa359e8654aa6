#pragma once
// Period statistics of the digital AGC. The digital-AGC component adds the
// powers of speech frames, counts speech and far-talk frames and tracks the
// speech runs in dagc_property.statistics of the chain's share; once per
// period of 500 frames the owning chain (record or playback chain) turns them
// into figures with CalculateDbValues, traces them and clears them with
// ClearPeriodSums.
//
// The record itself (ulmarin::AudioDAGCStatistics) is a plain part of the
// share (channel/AudioDataShare.h); these functions give it its behaviour.
// The period constants and IsStatisticsPeriodFrame are in
// AudioAECStatistics.h.
//
// Threads:
//  1. All functions run on the thread of the chain that owns the share
//     (capture or playback I/O thread); no lock, no allocation, no trace.
//
// Ownership: the caller owns the record; nothing is kept.
//
//   CalculateDbValues(share.dagc_property.statistics);
//   ... trace speech_input_db, near_talk_percentage, ...
//   ClearPeriodSums(share.dagc_property.statistics);
#include "channel/AudioDataShare.h"
#include "processing/AudioAECStatistics.h"

namespace ulmarin {

// Fills the computed fields:
//  - speech input / output dB: max(-127, 10 x log10(sum / speech frames +
//    1e-20)) in single precision (-127 for a result that is not a number),
//    -128 dB when the period had no speech frame;
//  - near-talk and far-talk percentage: frames x 0.2 (percent of a period
//    of 500 frames, 0..100 for a full period);
//  - longest speech duration: longest run x 0.01 s.
// Nothing is cleared.
void CalculateDbValues(AudioDAGCStatistics& statistics);

// After the period's trace: the two speech sums, the instant gain, the
// speech and far-talk frame counts and the longest run to 0. The current
// speech run, the speech flag and the computed figures stay.
void ClearPeriodSums(AudioDAGCStatistics& statistics);

}  // namespace ulmarin
