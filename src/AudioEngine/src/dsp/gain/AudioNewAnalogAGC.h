#pragma once
// Histogram-based analog AGCs on a microphone gain in dB (types 1 and 2).
// Samples with full scale 1.0.
//
// Threads and ownership as IAnalogAGC.h states: one record thread, no lock;
// made by CreateIAnalogAGCInst (types 1 and 2). Both histograms are allocated
// with the instance; the first frame after creation or Reset only sets their
// range, so no frame call allocates.
#include <algorithm>
#include <cstdint>

#include "dsp/gain/IAnalogAGC.h"

class CHistogram;

// What both versions share: the two level histograms and the minimum output level.
class AudioNewAnalogAGCBase : public IAnalogAGC {
public:
    // The histograms are allocated with the instance for gain ranges up to
    // this span (maximum gain - minimum gain); the first frame only sets their
    // range. A wider span keeps the top of the range and drops its bottom.
    static constexpr float kMaxGainSpanDb = 200.0f;
    static constexpr int kHistogramBins = static_cast<int>((90.0f + kMaxGainSpanDb) / 0.5f) + 1;

    explicit AudioNewAnalogAGCBase(int rate, bool v2);
    ~AudioNewAnalogAGCBase() override;
    AudioNewAnalogAGCBase(const AudioNewAnalogAGCBase&) = delete;
    AudioNewAnalogAGCBase& operator=(const AudioNewAnalogAGCBase&) = delete;

    void Reset() override;
    bool GetClipFlag() override { return m_bClip; }

    void UpdateRmsHistogram(const float* frame, uint32_t n, float gain);
    void UpdatePeakHistogram(const float* frame, uint32_t n, float gain);
    void UpdateMinOutLevel(float minGain, float cap, float maxGain);
    bool ClipDetect(const float* frame, uint32_t n);
    void UpdateBestOutLevel(float a, float b) { m_fDesired = std::max(a + b, m_fMinOut); }
    float MinOutLevel() const { return m_fMinOut; }
    float HeldGain() const { return m_fHeld; }

protected:
    int Analyse(float gain, float minGain, float cap, float maxGain, float* frame, uint32_t n);
    static float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

    bool m_bV2;
    int m_nSampleRate;
    int m_nFrameLen;
    CHistogram* m_pRms = nullptr;
    CHistogram* m_pPeak = nullptr;
    bool m_bHistReady = false;
    bool m_bClip = false;
    float m_fMinOut = 0;
    float m_fDesired = 0;
    float m_fHeld = 0;
    float m_fStep = 0;
    int32_t m_nStepsLeft = 0;
    bool m_bUpperLimit = false;
};

class AudioNewAnalogAGC : public AudioNewAnalogAGCBase {
public:
    explicit AudioNewAnalogAGC(int rate) : AudioNewAnalogAGCBase(rate, false) {}
    int NewAnalogAGC(float gain, float minGain, float cap, float maxGain, float reserved,
                     float* frame, uint32_t n) override;
    void PostAnalogAGC(float* newGain, float gain, float minGain, float maxGain, float stepSize,
                       float request, int type, bool slow) override;
    int GetAgcType() override { return 1; }
};

class AudioNewAnalogAGCV2 : public AudioNewAnalogAGCBase {
public:
    explicit AudioNewAnalogAGCV2(int rate) : AudioNewAnalogAGCBase(rate, true) { Reset(); }
    int NewAnalogAGCV2(float gain, float minGain, float cap, float maxGain, float reserved,
                       float* frame, uint32_t n, float& minOut) override;
    void PostAnalogAGCV2(float* newGain, float gain, float minGain, float maxGain, float stepSize,
                         float request, bool echo, bool freeze, bool count) override;
    int GetAgcType() override { return 2; }
    void SetOptimalMinOutLevel(float v) override {
        m_fOptimalMinOut = v;
        m_nOptimalCount = 600;
    }
    void SetLastGain(float v) override { m_fHeld = v; }
    void SetMinOutLevelUpperLimitEnable(bool b) override { m_bUpperLimit = b; }
    void Reset() override;
    bool HoldEcho(bool echo);

private:
    int32_t m_nEchoHold = 0;
    bool m_bEchoFlag = false;
    int32_t m_nHoldCounter = 0;
    int32_t m_nClipHold = 0;
    float m_fOptimalMinOut = 0;
    int32_t m_nOptimalCount = 0;
};
