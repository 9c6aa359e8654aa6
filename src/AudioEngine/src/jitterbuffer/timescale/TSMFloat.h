#pragma once
// Float-sample twin of CTSM: the same SOLA design on float samples with float
// weights (4096 = 1.0) and plain float correlation sums. The variable delay
// line uses it to grow (concealment stretch) or shrink (audio_link_with_loss).
// GetLinkLength() (the concealment cross-fade, 3 ms of samples) and
// GetOverlap() are the two sizes the delay line reads.
//
// Threads: as CSolaEngineT (construction allocates; every other call on one
// thread at a time, no lock, no allocation).
//
//   CTSMFloat t(10.0f, 5.0f, 48000);
//   int inEnd, outEnd;
//   int removed = t.audio_link_with_loss(pending, out, 240, &inEnd, &outEnd);
#include "jitterbuffer/timescale/SolaEngine.h"

class CTSMFloat : public CSolaEngineT<float> {
public:
    CTSMFloat(float windowMs, float overlapMs, int sampleRate)
        : CSolaEngineT<float>(windowMs, overlapMs, sampleRate) {}

    // Splices out overlap + best lag samples at a matching point; returns that count.
    // Needs length + 2 x window input samples and length + window - overlap output room.
    int audio_link_with_loss(float* in, float* out, int length, int* inEnd, int* outEnd);
};
