#pragma once
// The vector form of SOSFileterCascade (AudioSignalRoutines.h): up to eight
// sections side by side, one per lane of two 128-bit halves (lanes 0..3 and
// 4..7; the upper half only for five or more), skewed so that lane c filters sample
// t - c in step t and hands its output to lane c + 1 for the next step. Each
// lane runs SOSFileter's expressions without fused operations, so the output
// and the states are bit for bit the sections one after another.
//
// Threads: none of its own; the sections belong to the caller's thread.
// Only where QixAeUseAvx2Kernels(); SOSFileterCascade makes the choice.
#include "dsp/routines/AudioSignalRoutines.h"

namespace qix_routines {

constexpr int kSosLanes = 8;

// count 2..8 sections, n >= 1, every pointer valid; in place allowed.
void SosCascadeAvx2(tagSOSSection* s, int count, const float* in, int n, float* out);

}  // namespace qix_routines
