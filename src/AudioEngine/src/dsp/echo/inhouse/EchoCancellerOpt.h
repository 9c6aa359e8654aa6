#pragma once
// In-house echo canceller, generation 2: removes the far-end echo from
// captured speech at 48 kHz, one 10 ms frame (480 samples) per call, with a
// mono or stereo render reference. Per frame: windowed 1024-point transforms
// (hop 480), render activity and stereo decision, causal and non-causal
// coherence delay estimation, the partitioned linear filter, the joint NLP
// (residual-echo suppression) and overlap-add synthesis of two outputs (the
// linear-filter output and the final output), both 544 samples behind the
// microphone.
//
// Threads:
//   1. Every operation runs on the caller's thread (the record chain's
//      10 ms processing thread); the canceller has no thread, lock or timer.
//   2. Construction writes the process-wide kernel selector kOptMethod
//      (EchoCancellerConfig.h); all generation-2 instances use the last value.
//   3. Init allocates; ProcessCapture, GetAecMetricsOnline and GetAECStatus
//      allocate nothing and take no lock, except that the first frame after
//      SetJointNlpType changed the type builds the new NLP version there
//      (allocates and traces). A version that could not be built is not
//      tried again for a repeated request until Init, Free or another SDK
//      detector table, so a caller may repeat its request every frame.
//
// Ownership: the caller owns the instance and the sample buffers it passes.
// onlineMetrics::micPowerSpectrum points into the instance, valid until the
// next ProcessCapture. The destructor frees what Init allocated as well.
//
//   EchoCancellerOpt::EchoCancellerConfig cfg;
//   EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
//   if (aec.Init() != 0) ...;
//   aec.ProcessCapture(mic480, render480, 1, linear480, out480);   // per frame
//   aec.Free();
#include <chrono>
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/DelayEstimator.h"
#include "dsp/echo/inhouse/EchoCancellerConfig.h"
#include "dsp/echo/inhouse/VornLinearFilter.h"

namespace EchoCancellerOpt {

struct JointNlpStruct;
struct JointNlpV2Struct;
struct JointNlpV3Inst;

enum JointNlpType : int32_t {
    kJointNlpV1 = 0,  // residual-echo suppressor (default)
    kJointNlpV2 = 1,  // neural double-talk and harmonic guard
    kJointNlpV3 = 2,  // neural NLP
};

struct onlineMetrics {
    int32_t renderActive = 0;
    int32_t delayIndex = 0;             // 10 ms blocks; < 0: microphone leads; -100 and 127 markers
    int32_t delayIndexLessOne = 0;
    int32_t delayConfidencePercent = 0; // 0..100
    uint16_t processingTimeUs = 0;      // joint NLP time of the last frame, us
    int32_t runningStatus = 0;          // 0 mono, 1 stereo given but mono, 2 stereo
    float linearOutVoiceProbability = 0.0f;
    const float* micPowerSpectrum = nullptr;  // 512 floats
    int32_t binCount = kBins;
};

class EchoCancellerBase {
public:
    virtual ~EchoCancellerBase() = default;
    virtual int32_t ProcessCapture(float* mic, float* render, int renderChannels, float* linearOut, float* out) = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t Init() = 0;
    virtual int32_t Free() = 0;
    virtual int32_t GetAecMetricsOnline(onlineMetrics* metrics) = 0;
    virtual int32_t CheckConfig() = 0;
    virtual int32_t SetExternalDelay(int delay) = 0;
    virtual int32_t GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) = 0;
    virtual int32_t ResetNonCausalDelayEstimation() = 0;
    virtual int32_t SetEstDelay(const std::vector<int32_t>& delays) = 0;
    virtual void SetJointNlpType(JointNlpType type) = 0;
};

class EchoCancellerImpl : public EchoCancellerBase {
public:
    // micChannels: 1 (the caller builds one); renderChannels: 1 (room for 2
    // is kept; the frame says how many it carries).
    EchoCancellerImpl(const EchoCancellerConfig& config, int micChannels, int renderChannels);
    ~EchoCancellerImpl() override;
    EchoCancellerImpl(const EchoCancellerImpl&) = delete;
    EchoCancellerImpl& operator=(const EchoCancellerImpl&) = delete;

    // mic: 480 samples; render: 480 per channel, channel after channel;
    // renderChannels 1 or 2; linearOut, out: 480 samples each, written.
    // 0, or -1 for bad arguments or an instance without a successful Init.
    int32_t ProcessCapture(float* mic, float* render, int renderChannels, float* linearOut, float* out) override;
    int32_t Reset() override;
    int32_t Init() override;
    int32_t Free() override;
    int32_t GetAecMetricsOnline(onlineMetrics* metrics) override;
    int32_t CheckConfig() override { return 0; }
    int32_t SetExternalDelay(int) override { return 0; }
    int32_t GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) override;
    int32_t ResetNonCausalDelayEstimation() override;
    // One entry per microphone channel (blocks, clamped to 1..60).
    int32_t SetEstDelay(const std::vector<int32_t>& delays) override;
    void SetJointNlpType(JointNlpType type) override;

    void SetVornJointNlpFlag(bool enable) { m_nlpEnabled = enable; }
    // The neural double-talk probability of versions 2 and 3 (0 with version 1).
    float GetNNDtdValue() const;

    // Frame steps, public for tests.
    void CheckAndInitJointNlp();
    bool CheckIsRealStereo(const float* left, const float* right, int count);
    void RenderActiveDetection();

    // Test access.
    JointNlpType CurrentJointNlpType() const { return m_nlpType; }
    bool JointNlpEnabled() const { return m_nlpEnabled; }
    bool HasJointNlpV1() const { return m_nlp1 != nullptr; }
    bool HasJointNlpV2() const { return m_nlp2 != nullptr; }
    bool HasJointNlpV3() const { return m_nlp3 != nullptr; }
    int ActiveRenderChannels() const { return m_activeRender; }
    const DelayEstimator& CausalEstimator() const { return m_causal; }
    const DelayEstimator& NonCausalEstimator() const { return m_nonCausal; }
    const std::vector<int32_t>& RenderActiveFlags() const { return m_renderActive; }
    int RingIndex() const { return m_ringIndex; }
    const float* RenderRingBlock(int r, int i) const { return m_ringPtrs[r][i]; }

private:
    void Synthesize(float* ola, const float* spectrum, float* dst480, bool simd);
    void ReleaseNlp();
    void ReleaseNlpV1();
    void ReleaseNlpV2();
    void ReleaseNlpV3();
    JointNlpStruct* CreateNlpV1();  // created and initialised, or null
    void FallBackToNlpV1(JointNlpType failed);

    EchoCancellerConfig m_cfg;
    int m_mics;
    DelayEstimator m_causal;
    DelayEstimator m_nonCausal;
    VornLinearFilter m_filter;

    JointNlpStruct* m_nlp1 = nullptr;
    JointNlpV2Struct* m_nlp2 = nullptr;
    JointNlpV3Inst* m_nlp3 = nullptr;
    JointNlpType m_nlpType = kJointNlpV1;
    bool m_nlpEnabled = true;
    // The version whose creation failed last, with the SDK table it was tried
    // against; cleared by Init and Free (a
    // Reset keeps the NLP choice).
    static constexpr JointNlpType kNoFailedNlp = static_cast<JointNlpType>(-1);
    JointNlpType m_failedNlpType = kNoFailedNlp;
    const void* m_failedNlpApi = nullptr;

    int* m_work = nullptr;        // 20 int32
    float* m_scratch1024[2] = {nullptr, nullptr};
    float* m_scratch480[2] = {nullptr, nullptr};  // harmonic input; echo removed by the filter
    std::chrono::steady_clock::time_point* m_timing = nullptr;
    uint16_t m_processingTimeUs = 0;

    std::vector<float> m_renderAnalysis;  // 2 x 1024
    std::vector<float> m_micAnalysis;     // mics x 1024
    std::vector<float> m_olaLinear, m_olaHarmonic, m_olaFinal;  // mics x 1024
    std::vector<float> m_ring;            // 2 x 72 x block
    std::vector<float> m_ringBandPower;   // 2 x 72: RenderBandPower of each ring block
    // 2 x 72 x (128 re, 128 im): each ring block's first bins split once,
    // for the causal delay estimator; written, copied and cleared with m_ring.
    std::vector<float> m_ringSplit;
    std::vector<float> m_micBlocks;       // mics x block
    std::vector<float> m_error, m_echo;   // mics x 1024
    std::vector<float> m_harmonicSpec;    // 1024
    std::vector<float> m_ncRing;          // 10 x block

    std::vector<std::vector<const float*>> m_ringPtrs, m_ringSplitPtrs;
    std::vector<std::vector<const float*>> m_ncRingPtrs;
    std::vector<const float*> m_micPtrs, m_currentRenderPtrs;
    std::vector<float*> m_errPtrs, m_echoPtrs;
    std::vector<const float*> m_nlpRender;

    int m_ringIndex = 0;
    int m_ncIndex = 0;
    std::vector<int32_t> m_renderActive, m_causalDelays, m_ncActive, m_ncDelays;
    std::vector<int32_t> m_tapStart, m_confidence;
    int m_activeRender = 1;
    int32_t m_runningStatus = 0;
    bool m_stereo = false;
    float m_stereoMeasure = 0.0f;
    int m_stereoCounter = 0;
    int m_stereoUpper = 10, m_stereoLower = 0;
};

}  // namespace EchoCancellerOpt
