/*
 * Holds the state that one type 0 AGC carries from frame to frame: peak history, VAD filter
 * values, thresholds, counters and several volume levels. AnalogAGC is the per-frame entry and
 * reports through its return value and output pointers. The setters pass in the microphone level,
 * its maximum and the adjustment limits, and the accessors let the caller read levels back between
 * frames. The arrays are members, so the object itself contains the whole history.
 */
#pragma once
// Peak-history analog AGC (type 0): steers the device volume (0..maximum) from
// a history of speech peaks. Samples on the 16-bit scale.
//
// Threads and ownership as IAnalogAGC.h states: one record thread, no lock;
// the instance is made by CreateIAnalogAGCInst (type 0) and allocates nothing
// after construction.
#include <cstdint>

#include "dsp/gain/IAnalogAGC.h"
#include "dsp/gain/NewAgcForVad.h"

// Only the type 0 part of the interface is overridden. A call such as NewAnalogAGC or
// PostAnalogAGCV2 on this class lands in the empty base body, which leaves the gain untouched.
class AudioAnalogAGC : public IAnalogAGC {
public:
    static constexpr int kHistory = 1000;
    static constexpr int kPending = 25;
    // Sizes m_aScaled, and equals 10 ms at 48 kHz. The n of AnalogAGC can be as large as 65535, so
    // writes into that buffer have to be bounded by this constant.
    static constexpr int kVadFrame = 480;

    AudioAnalogAGC(uint32_t micLevel, int rate, float reference, uint32_t maxLevel);
    ~AudioAnalogAGC() override;
    // A memberwise copy would leave two objects holding the same m_hVad handle, so copying is
    // ruled out.
    AudioAnalogAGC(const AudioAnalogAGC&) = delete;
    AudioAnalogAGC& operator=(const AudioAnalogAGC&) = delete;

    int AnalogAGC(CQIXSignalAnalysisstruct* sa, int* levelChange, float* reserved, uint16_t n,
                  float* frame, int reduceOnStart, bool neuralVad, AGC_CONFIG_TYPE config,
                  bool configFlag, float* vadOut, short* vadFlag) override;
    void SetCurtMicLev(uint32_t level) override;
    void SetMaxMicLevel(int v) override;
    void SetAdjustLimits(float lower, float upper) override;
    void Reset() override;
    void GetThresholds(float* up1, float* up2) override;
    int GetAgcType() override { return 0; }

    uint32_t TargetLevel() const { return m_uTarget; }
    uint32_t AnnouncedLevel() const { return m_uAnnounced; }
    uint32_t AppliedLevel() const { return m_uApplied; }
    float LevelFactor() const { return m_fLevelFactor; }
    int PeakCount() const { return m_nPeakCount; }

private:
    // Three padding bytes follow speech where the alignment is 4, giving 12 bytes an entry: 12,000
    // for m_aPeaks and 300 for m_aPending.
    struct Peak {
        float power;
        uint32_t level;
        uint8_t speech;
    };
    bool SimpleVAD(const float* x, int len, bool neural, AGC_CONFIG_TYPE config, bool configFlag,
                   float* vadOut);
    void InsertVADBuffer(bool v);
    void InsertPeak(float power, bool speech, uint32_t level);
    void AnalogAGCPeakLevel();
    void CleanPeak();
    void ClearPeaks();
    void UpdateMaxAnalogLevel();
    void MoveLevelFactor(float towards);
    void getUpThreshold(const CQIXSignalAnalysisstruct* sa);
    void StepApplied();

    AgcForVad m_preGain;
    float m_aScaled[kVadFrame];
    bool m_bNeuralMode = false;
    float m_fSmoothedFramePower = 0;
    float m_fSmoothedSpeech = 0;
    [[maybe_unused]] float m_fReference;
    float m_fScale, m_fScale2;
    int m_nSampleRate;
    int m_nFrameLen;
    uint32_t m_uMicLevel;
    [[maybe_unused]] uint32_t m_uInitialMic;
    uint32_t m_uMax;
    int32_t m_nLevelStep = 0;
    uint32_t m_uTarget = 0;
    int32_t m_nUpdateCounter = 0;
    uint32_t m_uApplied = 0, m_uAnnounced = 0;
    uint32_t m_uStartCounter = 0;
    // The entries have no initializer while m_nPeakCount starts at 0, so an entry has to be
    // written before it is read.
    Peak m_aPeaks[kHistory];
    int m_nPeakCount = 0;
    float m_fLargest = 0;
    // -1 is outside m_aPeaks and must be tested for before it is used as an index.
    int m_nLargestIdx = -1;
    bool m_bFound = false;
    Peak m_aPending[kPending];
    int m_nRunLen = 0;
    float m_aWarmup[60];
    float m_fLevelFactor = 1.0f, m_fFactorLower = 0.8f, m_fFactorUpper = 3.15f;
    int m_nPeakCounter = 0, m_nPeakPeriod = 50;
    int m_nLowLevelCount = 0;
    int m_nUpHold1 = 0, m_nUpHold2 = 0;
    int m_nBoostHold = 0;
    uint32_t m_uUpThr1, m_uUpThr2, m_uEffUp, m_uDownThr;
    float m_fAnalysisLevel = -51.0f;
    float m_fPreEmphState = 0;
    float m_fVadFast = 0, m_fVadEnv = 0, m_fVadNoise = 0;
    bool m_bVadState = false;
    int m_nRunThreshold = 25, m_nLastRunThreshold = 25;
    bool m_bThresholdChanged = false;
    int m_nNearMaxCount = 0;
    bool m_bNearMax = false;
    int m_nFrameCount = 0;
    int m_nBoostsLeft = 1;
    int m_nCleanCount = 0;
    float m_aRecent[10];
    int m_nRecentCount = 0;
    uint32_t m_uLastSeen = 0;
    void* m_hVad = nullptr;
};
