#pragma once
// Interface and factory of the narrow-band energy analysis.
#include "dsp/common/nbdet.h"
#include "foundation/QixAeExport.h"

class INarrowBandDetection {
public:
    virtual ~INarrowBandDetection() {}
    // 0 with the last 20 ms band means, or -1 with zeros for a null pcm, n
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
