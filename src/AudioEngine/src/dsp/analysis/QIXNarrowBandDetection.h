#pragma once
// Interface and factory of the narrow-band energy analysis: the mean energy
// below and above 4 kHz of 16-bit frames at 16 or 48 kHz, every 20 ms.
//
// Threads:
//   1. An instance belongs to one processing thread; it has no lock.
//   2. The factory and the delete function allocate and free.
//   3. NarrowBandEnergyAnalysis is real-time: no allocation, no lock, no
//      trace line.
//
// Ownership: CreateINarrowBandDetectionInst returns an instance the caller
// owns and releases with DeleteINarrowBandDetection (an instance for another
// rate exists but answers -1).
//
//   INarrowBandDetection* nb = CreateINarrowBandDetectionInst(48000);
//   float lo, hi;
//   nb->NarrowBandEnergyAnalysis(pcm, 480, 48000, &lo, &hi);
//   DeleteINarrowBandDetection(nb);
#include "dsp/analysis/nbdet.h"
#include "foundation/QixAeExport.h"

class INarrowBandDetection {
public:
    virtual ~INarrowBandDetection() {}
    // n samples (1..480) at rate Hz (a frame of rate/100 samples at 16000 or
    // 48000 counts; other lengths report zeros). 0 with the last 20 ms band
    // means (full scale 1.0 squared), or -1 with zeros for a null pcm, n
    // outside 1..480 or a missing state.
    virtual int NarrowBandEnergyAnalysis(const short* pcm, int n, int rate, float* low,
                                         float* high) = 0;
};

class CQIXNarrowBandDetection : public INarrowBandDetection {
public:
    explicit CQIXNarrowBandDetection(int rate);
    ~CQIXNarrowBandDetection() override;
    CQIXNarrowBandDetection(const CQIXNarrowBandDetection&) = delete;
    CQIXNarrowBandDetection& operator=(const CQIXNarrowBandDetection&) = delete;

    int NarrowBandEnergyAnalysis(const short* pcm, int n, int rate, float* low,
                                 float* high) override;

private:
    _nb_detect_data_t* m_pState;
};

extern "C" {
QIXAE_API INarrowBandDetection* CreateINarrowBandDetectionInst(int rate);
QIXAE_API void DeleteINarrowBandDetection(INarrowBandDetection* inst);
}
