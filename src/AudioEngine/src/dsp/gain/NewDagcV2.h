/*
 * Declares a gain control that keeps its working state between frames, so gain, speech level and
 * far-talker decisions carry over from one call to the next. One class serves both types, and the
 * flag m_bExternalVad decides which of them it reports. Frames, metrics and resets go through the
 * IClientJorvaAgc overrides, while the inline getters hand out single members and change nothing.
 * A getter therefore shows whatever the last call that wrote its member left there.
 */
#pragma once
// Adaptive digital AGC, second generation (types 7 and 8), full scale 1.0.
// Type 7 runs its own neural VAD on a pre-gained copy; type 8 takes the VAD
// values from the caller.
//
// Threads and ownership as IClientJorvaAgc.h states: one chain thread, no
// lock. The neural VAD handle (type 7) and the statistics windows are made at
// construction; frames and ResetAgc allocate nothing.
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"
#include "dsp/gain/SlidingStatsBuffer.h"

// Only a pointer to this type is held here, so the name is enough. Code that deletes the object
// needs the full definition, as deleting an incomplete type can skip its destructor.
class NewAgcForVad;

class CNewDagcV2 : public IClientJorvaAgc {
public:
    // m_aVadValues and m_aDelayedRef spell out the same 480, so a change here has to be made there
    // too.
    static constexpr int kMaxFrame = 480;

    CNewDagcV2(int sampleRate, bool externalVad);
    ~CNewDagcV2() override;
    // Copying is off because the object holds raw pointers to its VAD buffer, VAD handle and
    // pre-gain stage; a member-wise copy would leave two objects sharing them.
    CNewDagcV2(const CNewDagcV2&) = delete;
    CNewDagcV2& operator=(const CNewDagcV2&) = delete;

    // params arrives by value, so edits to it end with the call. CalculateFtFlag and
    // CalculateOrbianSnr take the same struct by non-const reference and can change the caller's
    // copy.
    int DoNewAgcProcessV2(const float* in, float* out, int n, tag_NewDagcControlParameters params,
                          float* vad, float& gainHint, float& gainDb, bool& nearTalk,
                          bool& farTalk, float& adaptiveFactor, float* adaptiveFactors) override;
    int GetVadForMetrics(const float* in, int n, float* vad) override;
    void ResetAgc() override;
    // Works only for an object made with plain new. The pointer is dead once this returns, and a
    // later delete on it would destroy the object twice.
    void Release() override { delete this; }
    bool GetAdaptionFlag() override { return m_bSettled; }
    void SetOptimalGain(float dB) override;
    void CalculateFtFlag(bool update, const float* reference, int nRef, const float* processed,
                         int nProc, tag_NewDagcControlParameters& params, float scale,
                         float vad) override;
    void CalculateOrbianSnr(const float* x, int n, tag_NewDagcControlParameters& params, float vad,
                            float referencePower) override;
    bool GetNearTalkFlag() override { return m_bNearTalk; }
    // Reports m_bFarTalker only. m_bLongFarTalker and m_bFtInput are separate flags, and the
    // latter is read through FarTalkerInput.
    bool GetFarTalkFlag() override { return m_bFarTalker; }
    int GetAgcType() override { return m_bExternalVad ? 8 : 7; }

    // A derived class may override this and the next method, but a call made while this class's
    // constructor runs still reaches the version of this class.
    virtual void ResetSTParams();
    virtual void _AdjustAdaptiveGain();

    // Static, so it sees no object state: the result goes back through fastSnr, which must hold a
    // valid value on entry if it is to be adjusted.
    static void AdjustSnrFastFromVadValue(float& fastSnr, float vad);
    // Optimal-level estimation; no per-frame path calls it.
    void _CalculateOptimalRms(bool speech);

    // Read-only views for diagnostics and tests.
    float Gain() const { return m_fGain; }
    float SpeechLevel() const { return m_fSpeechLevel; }
    bool ShortTermAdapted() const { return m_bShortTermAdapted; }
    bool EchoFlag() const { return m_bEcho; }
    float FarTalkerAttenuation() const { return m_fFtAttenuation; }
    float SlowSnr() const { return m_fSlowSnr; }
    float FastSnr() const { return m_fFastSnr; }
    float FarTalkerSnrThreshold() const { return m_fFtSnrThreshold; }
    bool FarTalkerInput() const { return m_bFtInput; }
    bool Silence() const { return m_bSilence; }

private:
    void _UpdateConfig(const tag_NewDagcControlParameters& p);
    void _HoldEcho();
    void _SmoothVad(float p);
    void _UpdateAdaptionTime();
    void _UpdateSpeechRms(const float* in, int n, float v, const tag_NewDagcControlParameters& p);
    void _CalculateSpeechRms(const float* in, int n, const tag_NewDagcControlParameters& p);
    void _DetectLoudToSoft();
    void _CalculateGain(float& step, float& error);
    void _ApplyGain(const float* in, int n, float* out, int nOut, float step, float error, float v,
                    const tag_NewDagcControlParameters& p);
    void _SmoothFarTalkerFlag(float v);
    void _AttenuateFarTalker();
    void InitShortTermStats();
    // The pre-gained first frame length of `in` (zero-padded) into m_pVadWork.
    void FillVadInput(const float* in, int n);
    void SnrUpdate(float signal, float residual, float frameSnr, float vad);
    static float Db(float x);

    bool m_bExternalVad;
    int m_nFrameLen;
    [[maybe_unused]] int m_nSampleRate;
    float* m_pVadWork = nullptr;
    void* m_hVad = nullptr;
    NewAgcForVad* m_pPreGain = nullptr;

    int32_t m_nAdaptCount = 0;
    int32_t m_nAdaptRun = 0;
    float m_fGain = 0;
    float m_fPrevGain = 0;
    bool m_bShortTermAdapted = false;
    bool m_bSettled = false;
    // This is 10^-2.6, or -26 dB as a power, and so agrees with the -26.0 that m_fSpeechLevel
    // starts from. Change the two together.
    float m_fSpeechPower = 0.0025118859f;
    bool m_bFarTalker = false;
    bool m_bLongFarTalker = false;
    SlidingStatsBuffer<int32_t> m_adapting;
    // Like the other plain arrays below, it has no initialiser, so its elements are indeterminate
    // until something writes them; fill it before the first read.
    float m_aSlowPower[200];
    float m_fFastPower = 0;
    float m_fHeldPower = 0;
    float m_fRunWeight = 0;
    float m_fEnvelope = 0;
    SlidingStatsBuffer<float> m_peaks;
    float m_fNoisePower = 0;
    float m_fGatedPower = 0;
    float m_aFactors[5];
    int32_t m_aQuiet[20];
    bool m_bSilence = false;
    bool m_bSpeech = false;
    bool m_bStrongSpeech = false;
    int32_t m_nFtRun = 0;
    bool m_bSnrOk = false;
    // Optimal-level estimation.
    uint8_t m_aSpeechFlags[500];
    float m_fOptimalPower = 0.0025f;
    SlidingStatsBuffer<float> m_recentSpeech;
    bool m_bAllSpeech = false, m_bLongRun = false, m_bRecentRun = false, m_bSparse = false,
         m_bQuietRecently = false;
    int32_t m_nSpeechRunTotal = 0;
    bool m_bOptimalMode = false;
    bool m_bLimiterEngaged = false;
    bool m_bSpeechPresent = false;
    int32_t m_nAbsence = 0;
    bool m_bSlowMode = false;
    int32_t m_nSlowCount = 0;
    bool m_bNearTalk = false;
    float m_fGainHint = 0;
    int32_t m_nEchoHold = 0;
    bool m_bEchoHoldActive = false;
    float m_aFramePower[200];
    int32_t m_nL2sCount = 0;
    float m_fL2sStep = 0.01f;
    bool m_bNotL2s = false;
    float m_fSpeechLevel = -26.0f;
    float m_fAdaptiveFactor = 1.0f;
    // Far-talker and SNR short-term block.
    float m_aRefHistory[2400];
    // The starting -1 is no valid index into m_aRefHistory, so it must move to 0 or above before
    // use as one. The history holds 2400 samples, five frames of kMaxFrame.
    int32_t m_nRefWrite = -1;
    float m_aDelayedRef[480];
    float m_fFtAttenuation = 1.0f;
    float m_fFtTimer = 0;
    float m_fSmoothedVad = 0.5f;
    float m_fSmoothedSpeechPower = 0.0025f;
    SlidingStatsBuffer<float> m_snrHistory;
    SlidingStatsBuffer<float> m_powerHistory;
    SlidingStatsBuffer<int32_t> m_candidates;
    SlidingStatsBuffer<int32_t> m_ftVoice;
    int32_t m_nFtVoiceCount = 0;
    int32_t m_nMinAdaptRun = 2;
    float m_fMaxGain = 40.0f, m_fMinGain = -10.0f;
    float m_fDepth = 1.0f, m_fWidth = 0.2f, m_fExponent = 1.5f, m_fScale = 15.0f;
    float m_fLimiterThreshold = 0.019952619f;
    bool m_bMode2 = false, m_bMode03 = false;
    float m_fSpeechVadThreshold = 0.7f;
    int32_t m_nSilenceCountThreshold = 10;
    float m_fQuietVadThreshold = 0.35f;
    float m_fQuietFraction = 0.5f;
    float m_aSlowAvg[2] = {0, 0};
    float m_aFastAvg[2] = {0, 0};
    int32_t m_nSnrWarmup = 0;
    int32_t m_nProcessingDelay = 0;
    float m_aVadValues[480];
    float m_fFramePower = 0;
    bool m_bFtInput = false;
    float m_fSlowSnr = -10.0f;
    float m_fFastSnr = -10.0f;
    float m_fResidual = 0;
    float m_fFtSnrThreshold = 0;
    bool m_bEcho = false;
    bool m_bMode3 = false;
    bool m_bLowTarget = false;
    int32_t m_nLastMode = -1;
};
