#pragma once
// In-house echo canceller, generation 1: the generation-2 frame with one
// render channel, no stereo detection, no non-causal delay estimation and
// joint NLP version 1 only, on planar SubbandData spectra. 48 kHz, one 10 ms
// frame (480 samples) per call; both outputs lag the microphone by 544
// samples.
//
// Threads:
//   1. Every operation runs on the caller's processing thread; no thread,
//      lock or timer of its own.
//   2. Init allocates; ProcessCapture, GetAecMetricsOnline and GetAECStatus
//      allocate nothing.
//
// Ownership: the caller owns the instance and its buffers; the destructor
// also frees what Init allocated.
//
//   EchoCanceller::EchoCancellerConfig cfg;
//   EchoCanceller::EchoCancellerImpl aec(cfg, 1, 1);
//   aec.Init();
//   aec.ProcessCapture(mic480, render480, linear480, out480);
//   aec.Free();
#include <chrono>
#include <cstdint>
#include <vector>

#include "dsp/echo/inhouse/DelayEstimatorGen1.h"
#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"
#include "dsp/echo/inhouse/VornLinearFilterGen1.h"

namespace EchoCancellerOpt {
struct JointNlpStruct;
}

namespace EchoCanceller {

struct onlineMetrics {
    int32_t renderActive = 0;
    int32_t delayIndex = 0;           // the linear filter's delay in use, blocks
    int32_t delayIndexLessOne = 0;
    int32_t delayConfident = 0;       // 0 or 1
    uint16_t processingTimeUs = 0;    // delay estimation + linear filter, us
    float linearOutVoiceProbability = 0.0f;
};

class EchoCancellerBase {
public:
    virtual ~EchoCancellerBase() = default;
    virtual int32_t ProcessCapture(float* mic, float* render, float* linearOut, float* out) = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t Init() = 0;
    virtual int32_t Free() = 0;
    virtual int32_t GetAecMetricsOnline(onlineMetrics* metrics) = 0;
    virtual int32_t CheckConfig() = 0;
    virtual int32_t SetExternalDelay(int delay) = 0;
    virtual int32_t GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) = 0;
};

class EchoCancellerImpl : public EchoCancellerBase {
public:
    // micChannels, renderChannels: 1 each (the caller builds one of each).
    EchoCancellerImpl(const EchoCancellerConfig& config, int micChannels, int renderChannels);
    ~EchoCancellerImpl() override;
    EchoCancellerImpl(const EchoCancellerImpl&) = delete;
    EchoCancellerImpl& operator=(const EchoCancellerImpl&) = delete;

    // mic, render: 480 samples; linearOut, out: 480 samples, written.
    // 0, or -1 for a null pointer or an instance without a successful Init.
    int32_t ProcessCapture(float* mic, float* render, float* linearOut, float* out) override;
    int32_t Reset() override;
    int32_t Init() override;
    int32_t Free() override;
    int32_t GetAecMetricsOnline(onlineMetrics* metrics) override;
    int32_t CheckConfig() override { return 0; }
    int32_t SetExternalDelay(int) override { return 0; }
    int32_t GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) override;
    void SetVornJointNlpFlag(bool enable) { m_nlpEnabled = enable; }

    void RenderActiveDetection();
    const DelayEstimator& Estimator() const { return m_estimator; }
    int RingIndex() const { return m_ringIndex; }

private:
    void Synthesize(float* ola, const SubbandData& spectrum, float* dst480);

    int m_mics, m_renders;
    DelayEstimator m_estimator;
    VornLinearFilter m_filter;
    EchoCancellerOpt::JointNlpStruct* m_nlp = nullptr;
    bool m_nlpEnabled = true;
    int* m_work = nullptr;
    float* m_scratch1024[2] = {nullptr, nullptr};
    std::chrono::steady_clock::time_point* m_timing = nullptr;
    uint16_t m_processingTimeUs = 0;

    std::vector<float> m_renderAnalysis, m_micAnalysis, m_olaLinear, m_olaFinal;
    std::vector<SubbandData> m_ring;  // renders x 72
    std::vector<SubbandData> m_micBlocks, m_error, m_echo;
    std::vector<const SubbandData*> m_ringPtrs, m_micPtrs;
    std::vector<SubbandData*> m_errPtrs, m_echoPtrs;
    int m_ringIndex = 0;
    std::vector<int32_t> m_renderActive, m_delays, m_tapStart, m_confidence;
    float m_scratch480[kFrameSize] = {};
};

}  // namespace EchoCanceller
