#pragma once
// Level-tracking digital AGC (type 1): tracks the energy of voiced speech
// frames, moves a gain towards a target level, keeps peaks below 32000, with
// a noise gate and an RMS limiter. 16-bit sample scale.
//
// Threads and ownership as IClientJorvaAgc.h states: one chain thread, no
// lock; its client VAD is made at construction, frames allocate nothing.
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"

class CJorvaClientVad;

class CTavDagc : public IClientJorvaAgc {
public:
    static constexpr int kMaxFrame = 480;
    static constexpr int kMinFrame = 64;

    explicit CTavDagc(int sampleRate);
    ~CTavDagc() override;
    CTavDagc(const CTavDagc&) = delete;
    CTavDagc& operator=(const CTavDagc&) = delete;

    int SetNewDagcParameters(tag_TAVDagcControlParameters p) override;
    int DoAgcProcess(const float* in, float* out, int n, int echo) override;
    int DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) override;
    void ResetAgc() override { m_llTrackedFrames = 0; }
    void Release() override { delete this; }
    int GetAgcType() override { return 2; }

    float Gain() const { return m_fGain; }
    float AppliedGain() const { return m_fAppliedGain; }
    float GateGain() const { return m_fGateGain; }
    int TrackingMode() const { return m_nTrackingMode; }
    float TrackedLevel() const { return m_fTrackedLevel; }
    int64_t TrackedFrames() const { return m_llTrackedFrames; }
    int EchoHold() const { return m_nEchoHold; }

private:
    void TrackLevel(const float* in, int n);
    float Periodicity(const float* in, int n) const;
    void SmoothGain();
    void SafeGain(const float* in, int n, float* out);
    void Limiter(float* out, int n);

    float* m_pPrevFrame = nullptr;
    int32_t m_nFrameLen;
    int32_t m_nTrackingMode = 1;
    int32_t m_nSampleRate;
    int32_t m_nVadResult = 0;
    int32_t m_nPeriodicHold = 0;
    int32_t m_nPeriodicRun = 0;
    float m_fTargetLevel = 26.0f;
    float m_fInitialLevel = 26.0f;
    float m_fGain = 26.0f;
    float m_fAppliedGain = 1.0f;
    float m_fLevelThreshold = 55.0f;
    float m_fMaxGain = 0.0f;
    float m_fMinGain = 0.5f;
    float m_fTrackedRms = 0.0f;
    float m_fTrackedLevel = 26.0f;
    float m_fDesiredGain = 1.0f;
    float m_fFramePower = 0.0f;
    float m_fPeriodicity = 0.0f;
    int64_t m_llTrackedFrames = 0;
    uint8_t m_bStartHold = 0;
    float m_fTrackedEnergy = 0.0f;
    float m_fReleaseRate = 0.003f;
    int32_t m_nCleanFrames = 5;
    int32_t m_nEchoHold = 0;
    int32_t m_nEchoThreshold = 500;
    float m_fGateThreshold = 0.0f, m_fGateEnvelope = 0.0f, m_fGateGain = 1.0f,
          m_fGateFeedback = 0.24f;
    float m_fLimAttack = 0.15f, m_fLimRelease = 0.25f;
    float m_fLimEnvelope = 0.0f;
    float m_fLimThreshold = 32767.0f;
    int32_t m_nLimWindow = 1;
    int32_t m_nStartHoldFrames = 2000;
    CJorvaClientVad* m_pVad = nullptr;
};
