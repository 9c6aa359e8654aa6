#pragma once
// Stationary-noise trackers of the in-house joint NLPs.
//  - NoiseTrackInst (version 1): minimum statistics over 512 bins: the
//    minimum of the 5-frame mean follows every fall at once and, while the
//    level stays above it, is replaced every 100 frames by the smallest mean
//    of the last 100 frames (first after 200); result = minimum x 4.
//  - NoiseTrackV2Inst (version 2): a 20-frame sliding mean over 171 bins,
//    summed exactly in integers (value x 1e9), so it never drifts.
//
// Threads:
//   1. Create/Init/Free where the owning NLP is created and freed.
//   2. The process calls run on the NLP's processing thread and allocate
//      nothing; every operation tolerates a null record.
//
// Ownership: the owner releases the record (noiseTrackDestroy / V2) after Free;
// currentNoisePower points into the record, valid until its next call.
//
//   NoiseTrackInst* n = noiseTrackInstCreate(0);  noiseTrackInit(n);
//   noiseTrackProcessFrame(n, power512);  const float* noise = currentNoisePower(n);
#include <cstdint>

namespace EchoCancellerOpt {

struct NoiseTrackInst;
NoiseTrackInst* noiseTrackInstCreate(int unused);
int noiseTrackInit(NoiseTrackInst* n);
int noiseTrackReset(NoiseTrackInst* n);
int noiseTrackFree(NoiseTrackInst* n);
void noiseTrackDestroy(NoiseTrackInst* n);
// power: 512 bin powers. 0, or -1 for a null record, input or arrays.
int noiseTrackProcessFrame(NoiseTrackInst* n, const float* power);
const float* currentNoisePower(const NoiseTrackInst* n);

constexpr int kNoiseTrackV2Bins = 171;
struct NoiseTrackV2Inst;
NoiseTrackV2Inst* noiseTrackV2InstCreate(int unused);
int noiseTrackV2Init(NoiseTrackV2Inst* n);
int noiseTrackV2Reset(NoiseTrackV2Inst* n);
int noiseTrackV2Free(NoiseTrackV2Inst* n);
void noiseTrackV2Destroy(NoiseTrackV2Inst* n);
// power: 171 bin powers (non-negative). 0, or -1 for a null record or input.
int noiseTrackV2ProcessFrame(NoiseTrackV2Inst* n, const float* power);
const float* noiseTrackV2Mean(const NoiseTrackV2Inst* n);  // 171 floats

}  // namespace EchoCancellerOpt
