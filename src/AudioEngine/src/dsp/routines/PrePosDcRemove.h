#pragma once
// The processing chains' input high-pass with slow DC tracking, and the
// five-band post equaliser for decoded Opus playback.
//
// Threads:
//   1. An instance belongs to one processing thread; it has no lock.
//   2. Construction allocates and destruction frees; preprocess and
//      PostEQForOpus are real-time (no allocation, no lock, no trace line).
//      PostEQForOpus sets flush-to-zero for its own call and restores the
//      caller's floating-point mode.
//
// Ownership: the caller owns the sample buffers.
//
//   CPrePosDcRemove dc(48000, 10.f, 1);   // rate Hz, frame ms, channels
//   dc.preprocess(frame, nullptr);       // in place, m_nFrameLen samples
#include "dsp/routines/AudioSignalRoutines.h"

#include <cstdint>

class CPrePosDcRemove {
public:
    CPrePosDcRemove(int rate, float frameMs, int channels);
    ~CPrePosDcRemove();
    CPrePosDcRemove(const CPrePosDcRemove&) = delete;
    CPrePosDcRemove& operator=(const CPrePosDcRemove&) = delete;

    // High-pass and DC removal of channel 0 over m_nFrameLen samples: in
    // place on in when out is null, else on a copy written to out.
    void preprocess(float* in, float* out);
    // The five equaliser sections in place over m_nFrameLen samples, with
    // denormals flushed for the call.
    void PostEQForOpus(float* x);

    int32_t m_nChannels;
    // Samples per call; the owner sets it before each call.
    int32_t m_nFrameLen;

private:
    void PrePosAnaInit();
    void InitPostEQForOpus();
    void levelctrl_findLevelAndDcRemove(float* x, int channel);

    float* m_pDcPrev = nullptr;
    float* m_pDcTarget = nullptr;
    tagSOSSection m_highPass;
    tagSOSSection m_eq[5];
};
