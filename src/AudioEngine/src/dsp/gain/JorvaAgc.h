#pragma once
// Classic digital AGC (type 0): peak envelope through a piecewise-linear level
// curve, smoothed gain, output limit and a 2 ms Hann crossfade between frames.
// Samples on the 16-bit scale.
//
// Threads and ownership as IClientJorvaAgc.h states: one chain thread, no
// lock; the work buffers are sized by SetAGCParameters (set-up), frames
// allocate nothing.
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"

class CJorvaAgc : public IClientJorvaAgc {
public:
    CJorvaAgc() = default;
    ~CJorvaAgc() override { FreeBuffers(); }
    CJorvaAgc(const CJorvaAgc&) = delete;
    CJorvaAgc& operator=(const CJorvaAgc&) = delete;

    int SetAGCParameters(tagAGCParameters params);
    int SetAGCGainControlParamters(tagAGCGainControlParameters p) override;
    int GetAGCGainControlParamters(tagAGCGainControlParameters& p) override;
    int DoAgcProcess(const float* in, float* out, int n, int holdFlag) override;
    int DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) override;
    void ResetAgc() override;
    void Release() override;
    int GetAgcType() override { return 2; }

    int16_t Agc(float x) const;
    float Gain() const { return m_fGain; }
    int Overlap() const { return m_nOverlap; }

private:
    struct GateTracker {
        float fastPrev = 0, peakTrack = 0;
        float history[50] = {0};
        int historyCount = 0;
        int aboveCount = 0;
        float aboveSum = 0;
        float averageLevel = 100.0f;
        float noiseFloor = 0;
        int speechCount = 0, noiseCount = 0;
        float smoothed = 0, level = 0;
    };
    void FreeBuffers();
    void UpdateSegments();
    void UpdateGain(const float* x, int len, int holdFlag);
    bool RunGateTracker(const float* x, int k, float& L, float& G);

    float m_fGain = 1.0f;
    int32_t m_nQuietCount = 0;
    float m_fEnvelope = 0;
    int32_t m_nSampleRate = 16000;
    float* m_pInTail = nullptr;
    float* m_pOutTail = nullptr;
    float* m_pWindow = nullptr;
    int32_t m_nFrameLen = 0;
    int32_t m_nOverlap = 0;
    int32_t m_nLimiterHold = 0;
    float* m_pWorkIn = nullptr;
    float* m_pWorkOut = nullptr;
    int32_t m_nWorkCap = 0;
    int32_t m_nTailCap = 0;
    float m_fSlope1 = 5.3478f, m_fIntercept1 = -1739.13f;
    float m_fSlope2 = -1.0f, m_fIntercept2 = 30000.0f;
    int32_t m_nHoldCount = 0;
    float m_fLow = 400.0f, m_fMiddle = 5000.0f, m_fMax = 15000.0f;
    float m_fMaxGain = 5.0f;
    float m_fLimitLevel = 7500.0f;
    uint8_t m_bAdaptive = 0;
    GateTracker m_gate;
    int32_t m_nLowSignalFrames = 0;
};
