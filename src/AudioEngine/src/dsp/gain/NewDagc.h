#pragma once
// Adaptive digital AGC, first generation (types 3 and 4), full scale 1.0.
//
// Threads and ownership as IClientJorvaAgc.h states: one chain thread, no
// lock. The neural VAD handle and the noise histogram are made at
// construction (with a trace line) and released at destruction; frames and
// ResetAgc allocate nothing.
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"

class CHistogram;
class NewAgcForVad;

class CNewDagc : public IClientJorvaAgc {
public:
    CNewDagc(int sampleRate, bool externalVad);
    ~CNewDagc() override;
    CNewDagc(const CNewDagc&) = delete;
    CNewDagc& operator=(const CNewDagc&) = delete;

    int DoNewAgcProcess(const float* in, float* out, int n, tag_NewDagcControlParameters params,
                        float* vad, float& step, float& gainDb) override;
    void Compressor(const float* in, float* out, int n) override;
    void ApplyGain(const float* in, float* out, int n, float fromDb, float toDb) override;
    void ResetAgc() override;
    void Release() override { delete this; }
    int GetAgcType() override { return m_bExternalVad ? 4 : 3; }

    float CurrentGain() const { return m_fGain; }
    bool IsReady() const { return m_bReady; }

private:
    void UpdateConfig(const tag_NewDagcControlParameters& p);
    void UpdateSpeechRms(float power, int echo, uint8_t farTalk);
    void UpdateNoiseRms(float power);
    static float CalculateRms(const float* in, int n);
    void CalculateGain(float& step);
    void ClipProcess(const float* in, float* out, int n);

    bool m_bExternalVad;
    int m_nFrameLen;
    [[maybe_unused]] int m_nSampleRate;
    CHistogram* m_pNoiseHist = nullptr;
    int m_nMode = -1;
    float m_fUpperTarget = 0, m_fLowerTarget = 0;
    float m_fMaxGain = 0, m_fMinGain = 0;
    float m_fNoiseThreshold = 0;
    float m_fUpStep = 0, m_fDownStep = 0;
    uint32_t m_uAvgLen = 0;
    uint32_t m_uStartLen = 0;
    float m_fVadThreshold = 0;
    bool m_bSpeech = false;
    uint32_t m_uSpeechRun = 0;
    float m_fSpeechLevel = 0;
    bool m_bFirstPending = true;
    bool m_bReady = false;
    float m_fGain = 0;
    float m_fPrevGain = 0;
    float* m_pVadWork = nullptr;
    void* m_hVad = nullptr;
    NewAgcForVad* m_pPreGain = nullptr;
    float* m_pInputCopy = nullptr;
    int32_t m_aSpeechRing[10] = {0};
    int32_t m_nRingPos = -1;
    float m_fCompGain = 1.0f, m_fCompTarget = 1.0f;
};
