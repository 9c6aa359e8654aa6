#pragma once
// Play-out speed changer for decoded 16-bit mono audio. Frames go in with the
// jitter buffer's speed factor; time-scaled audio comes out in whole 10 ms
// grains. Missing packets are concealed by repeating the last pitch period
// with a fade; the next good frame is joined onto the concealment.
//
// Threads:
//  1. CreateISpeedMInst / DeleteISpeedMInst and ResetTSM with a new rate
//     allocate: the receive channel's control thread, or while no frame is
//     processed.
//  2. Every other call comes from one thread at a time, the thread that
//     decodes and renders the stream (once or a few times per frame). The
//     object takes no lock and is not safe for concurrent calls; after
//     creation these calls allocate nothing.
//
// Ownership: the factory's instance belongs to the caller until
// DeleteISpeedMInst. The buffers the read-only views return belong to the
// instance and stay valid until ResetTSM with another rate or deletion.
// Output arrays passed to GetData/CopyData are the caller's.
//
//   ISpeedM* s = CreateISpeedMInst(16000);        // Hz, 4000..96000, else null
//   s->Process(pcm, 320, speed, 1);               // samples, speed factor, mode 1 = time-scaled
//   short out[160]; int n = s->GetData(out, 10);  // ms; whole 10 ms grains
//   DeleteISpeedMInst(s);
#include <cstdint>
#include <memory>

#include "foundation/QixAeExport.h"

class CTSM;

class ISpeedM {
public:
    virtual ~ISpeedM() = default;
    virtual void Reset() = 0;
    virtual int ResetTSM(int sampleRate) = 0;
    virtual void SetInputBufferSize(int samples) = 0;
    virtual void SetOutputBufferSize(int samples) = 0;
    virtual void SetModeLock(bool lock) = 0;
    // Status: 3 no room or empty frame (dropped); 0 accepted, not enough input
    // yet or refused by the engine; 1 accepted; 2 accepted, input nearly full.
    virtual int Process(short* data, int length, float speed, int mode) = 0;
    virtual int ProcessNew(short* data, int length, float speed, int mode) = 0;
    // Samples delivered (out must hold ms x rate / 1000 samples).
    virtual int GetData(short* out, int ms) = 0;
    virtual int GetData(float* out, int ms) = 0;
    virtual int CopyData(short* out, int ms) = 0;
    virtual int GetOutDataLen() = 0;
    virtual int GetOutDataLen_Byte() = 0;
    virtual int GetOutPLCLen() = 0;
    virtual int GetBufferedMs() = 0;
    // Samples concealed.
    virtual int PLC(int ms) = 0;
    virtual int PLCNew(int ms) = 0;
    virtual int PLC_Mix(short* data, int length, int mode, int linkMode) = 0;
    virtual int PLC_reset() = 0;
};

class CSpeedM : public ISpeedM {
public:
    explicit CSpeedM(int sampleRate);
    ~CSpeedM() override;
    CSpeedM(const CSpeedM&) = delete;
    CSpeedM& operator=(const CSpeedM&) = delete;

    void Reset() override;
    int ResetTSM(int sampleRate) override;
    void SetInputBufferSize(int samples) override;
    void SetOutputBufferSize(int samples) override;
    void SetModeLock(bool lock) override { m_bModeLock = lock; }
    int Process(short* data, int length, float speed, int mode) override;
    int ProcessNew(short* data, int length, float speed, int mode) override;
    int GetData(short* out, int ms) override;
    int GetData(float* out, int ms) override;
    int CopyData(short* out, int ms) override;
    int GetOutDataLen() override;
    int GetOutDataLen_Byte() override;
    int GetOutPLCLen() override;
    int GetBufferedMs() override;
    int PLC(int ms) override;
    int PLCNew(int ms) override;
    int PLC_Mix(short* data, int length, int mode, int linkMode) override;
    int PLC_reset() override;

    int PLC_Mix_New(short* data, int length, int mode, int linkMode);
    int WaveAttenuation(int back, int count);
    int UpdateBuffer(short* data, int n, int unused);
    static short CalculateMean(const short* data, int n);
    static double calculateEnergy(const short* data, int n);
    void UpdateEnerage() {}
    void UpdateVAD() {}
    static float ZeroCrossingRate(const short* data, int n);

    // Read-only views for the channel's traces and for tests.
    int GetSampleRate() const { return m_nSampleRate; }
    int GetInputFill() const { return m_nInFill; }
    int GetWritePosition() const { return m_nOutWrite; }
    int GetReadPosition() const { return m_nOutRead; }
    int GetUsedEnd() const { return m_nInUsedEnd; }
    unsigned GetConfidence() const { return m_uConfidence; }
    float GetLevel() const { return m_fLevel; }
    float GetSmoothedLevel() const { return m_fSmoothedLevel; }
    bool IsConcealing() const { return !m_bNoPLC || m_nPLCCount > 0; }
    int GetPeriodLength() const { return m_nPeriodLength; }
    int GetSegmentLength() const { return m_nSegmentLength; }
    const short* GetConcealBuffer() const { return m_pConceal; }
    const short* GetOutputBuffer() const { return m_pOutput; }

private:
    void init();
    void uinit();
    float EffectiveSpeed(float speed, int mode);
    void DropInput(int count);
    int FinishLink(int linkResult);
    int Deliver(short* outS, float* outF, int ms, bool consume);
    int OutputAvailable() const;
    void AnalyseFrame(const short* data, int length);
    void ComputeConfidence();
    int ProcessImpl(short* data, int length, float speed, int mode, bool analyse);
    int ConcealImpl(int ms, bool attenuate);

    int m_nSampleRate;
    size_t StoreLength() const {
        return static_cast<size_t>(m_nInAlloc) + m_nOutAlloc + m_nOutSlack + m_nConcealLen;
    }

    // One array: input, output with its slack, then the concealment's period
    // store. The output array starts at m_pOutput, somewhere in the first
    // m_nOutSlack samples after m_pOutputStart; all output positions count
    // from m_pOutput.
    std::unique_ptr<short[]> m_pStore;
    short* m_pInput = nullptr;
    short* m_pOutput = nullptr;
    short* m_pOutputStart = nullptr;
    int m_nOutSlack = 0;
    short* m_pConceal = nullptr;
    int m_nReserve = 0;
    int m_nInFill = 0;
    int m_nOutWrite = 0;
    int m_nHistory = 0;
    int m_nInRead = 0;
    int m_nInUsedEnd = 0;
    int m_nOutRead = 0;
    int m_nInSize = 0;
    int m_nOutSize = 0;
    int m_nConcealLen = 0;
    int m_nGrain = 0;
    bool m_bModeLock = false;
    uint32_t m_uMode = 0;
    uint32_t m_uPrevMode = 0;
    bool m_bRestart = true;
    float m_fSpeedCap = 1.5f;
    std::unique_ptr<CTSM> m_pTSM;
    int m_nHold = 0;
    bool m_bNoPLC = true;
    int m_nPLCCount = 0;
    uint16_t m_usFadeFloor = 0;
    int m_nPeriodOffset = 0;
    int m_nPeriodLength = 0;
    int m_nSegmentLength = 0;
    float m_fLinearStep = 0.0f;
    float m_fLinearGain = 1.0f;
    float m_fZcrMean = 0.0f;
    float m_fLevel = 0.0f;
    float m_fSmoothedLevel = 0.0f;
    float m_fZcr1 = 0.0f;
    float m_fZcr2 = 0.0f;
    uint32_t m_uConfidence = 0;
    std::unique_ptr<float[]> m_pSlowFade;
    float* m_pSlowCursor = nullptr;
    int m_nSlowLen = 0;
    std::unique_ptr<float[]> m_pFastFade;
    float* m_pFastCursor = nullptr;
    int m_nFastLen = 0;
    // What init allocated; the settable sizes never exceed these.
    int m_nInAlloc = 0;
    int m_nOutAlloc = 0;
};

// Null for a sample rate outside 4000..96000 Hz.
QIXAE_API ISpeedM* CreateISpeedMInst(int sampleRate);
QIXAE_API int DeleteISpeedMInst(ISpeedM* p);
