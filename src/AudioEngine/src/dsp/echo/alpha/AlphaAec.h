#pragma once
// Public face of the alpha echo canceller: the factory, the interface
// IAECEx (base IAEC) and its implementation, the facade AAEC::AAEC.
//
// The facade owns one core (AaecCore.h) and feeds it a caller block of any
// length in core frames (160 samples at 16 kHz, 480 at 48 kHz), optionally
// scaling the levels so that the core works on full scale 1.0, forces
// flush-to-zero/denormals-are-zero for the call, traces the delay estimate
// every 2000 frames and keeps a small power statistic with an echo score.
//
// Threads:
//  1. CreateIAECInst / DeleteIAECInst allocate and free: call them off the
//     audio thread (the record chain does so at set-up).
//  2. process() and every flag, query and reset run on one thread at a time
//     (the record-processing thread); the caller serialises configuration
//     calls with process(). process() allocates nothing and takes no lock.
//
// Ownership: the caller owns the instance and releases it with
// DeleteIAECInst. Records returned by value or filled by pointer are the
// caller's.
//
//   AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
//   AAEC::IAEC* aec = AAEC::CreateIAECInst(48000, 16.0f, 10.0f, &prm, 32768.0f);
//   auto* ex = static_cast<AAEC::IAECEx*>(aec);
//   ex->process(mic, far, out, 480, 480, linear, 1, nullptr);   // per 10 ms
//   AAEC::DeleteIAECInst(aec);
//
// Settings and units:
//   fs          Hz, 16000 or 48000 (other rates: no instance)
//   fftlen_ms   ms; at 48 kHz exactly 8 ms selects the 384-point layout
//   framlen_ms  ms; logged only
//   Valu0dB     sample value of full scale (> 2: levels scaled; 0 or less: 1.0)
//   micLength   samples per call, equal to farLength, at most fs/10 while
//               levels are scaled; only whole core frames are processed
#include "dsp/echo/alpha/AaecCore.h"
#include "dsp/echo/alpha/AaecRecord.h"

#include <cstdint>

namespace AAEC {

struct AAEC_Param {
    int32_t nlp_AES_mode = 3;       // residual-echo suppression mode, 0..3
    float nr_gain_scaling = 1.0f;   // stored only
    float cng_gain = 1.0f;          // stored only
};

enum AECONOFF : int { AEC_OFF = 0, AEC_ON = 1 };
typedef int AEC_FlAG;

struct tagAAECStatusInfo {
    int32_t echoDelay = 0;
    int32_t delayValid = 0;
    int32_t alignedFarIndex = 0;
    int32_t echoFlag = 0;
    float noiseLevelDb = 0;
    float noiseLevelDbCopy = 0;
    int32_t farVad = 0;
    uint8_t nearTalk = 0;
    float echoScore = 0;
    int32_t speakerState = 0;
    int32_t speakerStateSimple = 0;
    uint8_t delayAbnormal = 0;
};

struct tagQixAlphaAecOnlineInfo {
    _tagAecMetricPower power;
    uint8_t echoState = 0;
    uint8_t nearState = 0;
    uint8_t headsetOff = 0;
    uint8_t farVad = 0;
    uint8_t voicedDoubleTalk = 0;
};

class IAEC {
public:
    virtual ~IAEC() = default;
    virtual int process(float* mic, float* far, float* out, int micLength, int farLength, float* linearOut,
                        unsigned int reserved, float* echoOut) = 0;
    virtual void ReservedOp1() = 0;
    virtual void SetNLP_OnOff(AECONOFF v) = 0;
    virtual void SetNR_OnOff(AECONOFF v) = 0;
    virtual void SetNR_Frozen(bool v) = 0;
    virtual void Set_AEC_Far_playback_Vad(int v) = 0;
    virtual void ReservedOp2() = 0;
    virtual void Reset() = 0;
    virtual tagAAECStatusInfo GetAecInfo() = 0;
};

class IAECEx : public IAEC {
public:
    virtual void ReservedOp3() = 0;
    virtual int ReservedOp4() = 0;
    virtual void ReservedOp5() = 0;
    virtual int GetAecMetrics(tagQixAlphaAecInfo* rec) = 0;
    virtual int GetAecMetricsOnline(tagQixAlphaAecOnlineInfo* rec) = 0;
    virtual int GetAecSpeakerStatus(bool simple) = 0;
    virtual void ResetAecSpeakerStatus() = 0;
    virtual void SetFlags(AEC_FlAG flag, bool v) = 0;
    virtual void StartProfile(const char*, const char*) = 0;
    virtual void StopProfile() = 0;
    virtual int GetEchoFlag() = 0;
    virtual bool GetEchoDelayStatus() = 0;
    virtual void ClearEchoDelayStatus() = 0;
    virtual bool GetWin7SEMode() = 0;
    virtual float GetNoisePower() = 0;
};

// Per-call powers of mic, far, output and removed part, averaged over
// periods of 8 calls, and the echo score 0..4 derived from them.
class AAECPowerStats {
public:
    explicit AAECPowerStats(float valu0dB) : m_scale(valu0dB > 0 ? valu0dB : 1.0f) {}
    float UpdatePowerStats(const float* mic, const float* far, const float* out, int n, int echoFlag);
    const float* Averages() const { return m_avg; }

private:
    float m_scale;
    int32_t m_calls = 0;
    float m_sum[4] = {0, 0, 0, 0};
    float m_avg[4] = {0, 0, 0, 0};
    int32_t m_mask = 7;
    float m_farThreshold = 3.1622999e-06f;
};

class AAEC final : public IAECEx {
public:
    AAEC(float Valu0dB, int fs, int fftlen, int framelen, AAEC_Param* param);
    ~AAEC() override;
    AAEC(const AAEC&) = delete;
    AAEC& operator=(const AAEC&) = delete;

    bool Valid() const { return m_core && m_core->Valid() && m_work && m_stats; }

    int process(float* mic, float* far, float* out, int micLength, int farLength, float* linearOut,
                unsigned int reserved, float* echoOut) override;
    void ReservedOp1() override {}
    void SetNLP_OnOff(AECONOFF v) override { SetFlags(1, v == AEC_ON); }
    void SetNR_OnOff(AECONOFF v) override;
    void SetNR_Frozen(bool v) override { m_core->Set_AEC_NR_Frozen(v); }
    void Set_AEC_Far_playback_Vad(int v) override { m_core->Set_AEC_Far_playback_Vad(v); }
    void ReservedOp2() override {}
    void Reset() override;
    tagAAECStatusInfo GetAecInfo() override;
    void ReservedOp3() override {}
    int ReservedOp4() override { return -1; }
    void ReservedOp5() override {}
    int GetAecMetrics(tagQixAlphaAecInfo* rec) override;
    int GetAecMetricsOnline(tagQixAlphaAecOnlineInfo* rec) override;
    int GetAecSpeakerStatus(bool simple) override;
    void ResetAecSpeakerStatus() override { m_core->Clear_AEC_active_speaker_state(); }
    void SetFlags(AEC_FlAG flag, bool v) override;
    void StartProfile(const char*, const char*) override {}
    void StopProfile() override {}
    int GetEchoFlag() override { return m_core->Get_AEC_Echo_Flag(); }
    bool GetEchoDelayStatus() override { return m_core->Get_AEC_Echo_Delay_Status() != 0; }
    void ClearEchoDelayStatus() override { m_core->Clear_AEC_Echo_Delay_Status(); }
    bool GetWin7SEMode() override { return m_core->Get_AEC_Win7_SE_Mode(); }
    float GetNoisePower() override { return m_core->Get_AEC_Noise_Power(); }

    AEC& Core() { return *m_core; }
    uint32_t FrameCounter() const { return m_frames; }
    float EchoScore() const { return m_echoScore; }
    bool Scaling() const { return m_scaling; }
    float LevelScale() const { return m_scale; }

private:
    AAECPowerStats* m_stats = nullptr;
    AEC* m_core = nullptr;
    float m_echoScore = 0;
    float m_invScale = 1.0f;
    bool m_scaling = true;
    float m_scale = 1.0f;
    float* m_work = nullptr;  // fs/5 floats: mic copy, far copy
    int m_half = 0;           // fs/10
    uint32_t m_frames = 0;
    AEC::_tagAaecConfigParam m_cfg{};
};

// Returns null for a rate other than 16000/48000 or when the instance
// cannot be built.
IAEC* CreateIAECInst(int fs, float fftlen_ms, float framlen_ms, void* param, float Valu0dB);
IAEC* CreateIAECInst_x(int fs, int fftlen, int framelen, void* param, float Valu0dB);
int DeleteIAECInst(IAEC* aec);

}  // namespace AAEC
