#pragma once
// Synchronous overlap-add engine on 16-bit mono samples: speed change without
// pitch change, concealment stretch by pitch-period repetition, and joining
// fresh audio onto concealed audio. Works on caller-owned arrays; only
// positions are kept between calls. Weights are Q12 (4096 = 1.0).
//
// Threads: as CSolaEngineT (construction allocates; every other call on one
// thread at a time, no lock, no allocation).
//
//   CTSM t(10.0f, 5.0f, 16000);
//   int k = t.PLC_TSM_init(history - (t.GetOverlap() + t.GetLinkLength()), history, size, size);
//   t.PLC_TSM(period - k, out, t.GetLinkLength() - k);
#include "jitterbuffer/timescale/SolaEngine.h"

class CTSM : public CSolaEngineT<short> {
public:
    CTSM(float windowMs, float overlapMs, int sampleRate) : CSolaEngineT<short>(windowMs, overlapMs, sampleRate) {}

    // Join that cross-fades the first link length into what is there, then copies.
    int PLC_Link_New(short* in, int length, short* out, short* plcBuffer, int mode);

    // Whole-buffer operation (after SetBuffer and SetSpeed): out must hold
    // inLength / speed + 3 windows. 0 when nothing can be done (no input, or
    // an analysis hop below one sample).
    int process();

    int GetAnalysisHop() const { return m_nAnaHop; }
    int GetShift() const { return m_nShift; }
    float GetSpeed() const { return m_fSpeed; }

private:
    void Overlap_end();
    void Overlap_PLC_NO_TAIL(int length);
};
