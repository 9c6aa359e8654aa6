#pragma once
// Sub-band energy voice-activity detector (six bands over 80-sample blocks,
// AMR-style filter bank, noise estimation and hangover). 16-bit sample scale.
//
// Threads:
//   1. An instance belongs to one processing thread; it has no lock.
//   2. CreateIJorvaClientVad / DestroyIJorvaClientVad (or Release) allocate
//      and free; every other call is real-time (no allocation, no lock, no
//      trace line).
//
// Ownership: CreateIJorvaClientVad hands the caller an instance it owns and
// returns through DestroyIJorvaClientVad. The caller owns the sample blocks.
//
//   IJorvaClientVad* vad = nullptr;
//   CreateIJorvaClientVad(&vad, 0, 480, 48000);   // level, frame samples, Hz
//   bool speech = vad->Vad_Process(pcm, 480) != 0;
//   DestroyIJorvaClientVad(vad);
#include <cstdint>

#include "foundation/QixAeExport.h"

class IJorvaClientVad {
public:
    virtual ~IJorvaClientVad() {}
    virtual void Reset() = 0;
    virtual int SetVadLevel(int level) = 0;
    virtual int GetVadType() = 0;
    virtual int GetVadFrame() = 0;
    virtual int Vad_Process(const short* in, int n) = 0;
    virtual int Vad_Process(const float* in, int n) = 0;
    virtual void Release() { delete this; }
};

class CJorvaClientVad : public IJorvaClientVad {
public:
    static constexpr int kMaxFrame = 480;
    static constexpr int kBlock = 80;

    CJorvaClientVad() { Reset(); }
    void Reset() override;
    int SetVadLevel(int level) override;
    int GetVadType() override { return 0; }
    int GetVadFrame() override { return m_nFrameLen; }
    int Vad_Process(const short* in, int n) override;
    int Vad_Process(const float* in, int n) override;
    // Returns false (and keeps the previous setting) for a frame the buffers
    // cannot hold.
    bool SetFsAndPacklen(int rate, int frameLength);

    int LastDecision() const { return m_nLastDecision; }
    int HangCount() const { return m_uHangCount; }
    float BlockEnergy() const { return m_fBlockEnergy; }

private:
    int BlockDecision(float* y);
    void NoiseUpdate();

    int32_t m_nLastDecision = 0;
    float m_fBlockEnergy = 0;
    float m_fSnrSum = 0, m_fMeanNoise = 0;
    uint16_t m_uLowPower = 0;
    float m_fThreshold = 1024.0f;
    float m_aBand[80];
    float m_aLevels[6];
    float m_aNoise[6];
    float m_aAverage[6];
    float m_aPrevLevels[6];
    float m_aTails[6];
    float m_aStage1[2];
    float m_aStage2[4];
    float m_aStage3[2];
    int32_t m_nRegister = 0;
    uint16_t m_uBurstCount = 0, m_uHangCount = 0, m_uStatCount = 0;
    float m_aHp[4];
    int32_t m_nVadLevel = 1;
    float m_aInput[1280];
    float m_aWork[kMaxFrame];
    int32_t m_nFrameLen = 0;
    int32_t m_n8kLen = 0, m_nBlocks = 0;
    int32_t m_aDecisions[kMaxFrame / kBlock + 1];
    int32_t m_aHangAfter[kMaxFrame / kBlock + 1];
    int32_t m_nSampleRate = 0;
};

QIXAE_C_API int CreateIJorvaClientVad(IJorvaClientVad** out, int level, int frameLength, int rate);
QIXAE_C_API int DestroyIJorvaClientVad(IJorvaClientVad* vad);
