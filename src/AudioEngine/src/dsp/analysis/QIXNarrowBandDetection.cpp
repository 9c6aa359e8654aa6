/*
 * Wraps an nbdet state record in an object: each call validates its arguments, runs one frame
 * through NbDetProcess and copies out the record's latest band means.
 */
#include "dsp/analysis/QIXNarrowBandDetection.h"

#include <new>

CQIXNarrowBandDetection::CQIXNarrowBandDetection(int rate) : m_pState(NbDetInitialize(rate)) {}

CQIXNarrowBandDetection::~CQIXNarrowBandDetection() { NbDetTerminate(m_pState); }

int CQIXNarrowBandDetection::NarrowBandEnergyAnalysis(const short* pcm, int n, int rate,
                                                      float* low, float* high) {
    if (!pcm || n < 1 || n > 480 || !m_pState) {
        if (low) *low = 0.f;
        if (high) *high = 0.f;
        return -1;
    }
    NbDetProcess(m_pState, pcm, static_cast<uint32_t>(n), rate);
    // Frames of 10 ms close a window on every second call, so the call in between repeats the
    // earlier means.
    if (low) *low = m_pState->lowMean;
    if (high) *high = m_pState->highMean;
    return 0;
}

extern "C" {
INarrowBandDetection* CreateINarrowBandDetectionInst(int rate) {
    return new (std::nothrow) CQIXNarrowBandDetection(rate);
}
void DeleteINarrowBandDetection(INarrowBandDetection* inst) { delete inst; }
}
