#pragma once
// The capture-side processing chain. For every captured 10 ms frame the
// record channel hands it the microphone frame and the far-end reference
// frame; the chain runs, in place on the microphone frame: DC removal, the
// analog AGC (before the echo canceller with the new dB AGC; with the old
// AGC a clip check before the canceller and the AGC after signal analysis),
// echo cancellation (the in-house canceller when it is ready and selected
// with joint NLP, else the alpha canceller), signal analysis, digital AGC,
// the optimal-AGC-parameter search, three per-frame metrics records (types
// 25, 7 and 8), the bus snapshot and the processed level. Every 500 frames
// (frames 1, 501, ... after Init or Reset) it turns the echo-canceller and
// digital-AGC sums into dB figures and traces them.
//
// It also supervises the new analog AGC: a volume that does not follow the
// AGC's target for 100 frames locks the AGC's target for 3000 frames (30 s),
// and a volume that stalls for 16 frames enlarges the volume step when the
// adaptive step is on.
//
// Threads:
//  1. Construction, Init, UnInit, the factory setters and destruction:
//     the record channel's life-cycle calls on the engine thread, while no
//     frame is processed.
//  2. Process, Reset and GetAECMetricsElements: the capture I/O thread, one
//     frame at a time. They allocate nothing and take no lock; the period
//     step traces through the lock-free trace ring every 500th frame.
//  3. The settings-record fields reached through the bus service are shared
//     with the system-volume processor's thread; each is read or written
//     whole (atomic fields of Varod).
//
// Ownership: the chain owns its components and buffers (made by Init, freed
// by UnInit). The bus service, the settings record and the sinks stay the
// caller's and must outlive the chain. The echo cancellers come from the
// factory (DefaultEchoCancellerFactory unless another is set: the alpha and
// the in-house component); while none runs the frame (none created, or the
// alpha canceller's settings not yet applied or switched off) the canceller
// stage passes the near samples through.
//
//   ulmarin::RecordAudioProcessing chain(48000, 480, &busService, varod);
//   chain.SetAudioMetricsDataSinkInst(metrics);
//   chain.Init();
//   chain.Share().varod = varod;                 // before the first frame
//   chain.Process(&nearFrame, &farFrame);        // capture thread, per frame
//   chain.UnInit();
#include <cstdint>

#include "channel/AudioFrame.h"
#include "processing/AudioAagcComponent.h"
#include "processing/AudioDagcComponent.h"
#include "processing/AudioProcessingBase.h"
#include "processing/IAudioEchoCancellerComponent.h"

struct UlmarinAEAECMetricsOnline;
struct UlmarinAECaptureAGCMetricsOnline;

namespace ulmarin {

struct AudioBusService;
class Varod;
class AudioSAComponent;
class AudioAgcOptimalParamComponent;

// The header fields of an AudioFrame (source_index through csi, and the first
// two 16-bit metrics fields), saved while a chain rewrites the frame.
struct AudioFrameHeader {
    uint32_t source_index;
    uint32_t timestamp;
    uint32_t samples_per_channel;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t rx_frame_kind;
    uint32_t rx_status;
    uint8_t rx_flag;
    uint32_t stream_type;
    int32_t level;
    uint32_t reserved;
    uint8_t planar;
    uint32_t csi;
    uint16_t metrics_value0;
    uint16_t metrics_value1;
};
// Saves the header of `frame`.
AudioFrameHeader SaveFrameHeader(const AudioFrame& frame);
// Writes a saved header back into `frame` (the other metrics fields kept).
void RestoreFrameHeader(AudioFrame& frame, const AudioFrameHeader& header);

class RecordAudioProcessing : public AudioProcessingBase {
public:
    static constexpr uint32_t kFarPowerRingSize = 72;  // frames of far-end power kept for the echo delay
    static constexpr int kStallLimit = 100;            // stalled frames that lock the analog AGC
    static constexpr int kLockLength = 3000;           // frames of one lock (30 s)
    static constexpr int kFirstSpeechFrames = 20;      // consecutive speech frames of the first-speech notice

    // sampleRate: Hz (16000, 24000, 32000, 44100 or 48000); frameSize:
    // samples per 10 ms frame (rate / 100). bus and varod may be null (no
    // settings-record exchange, no bus snapshot).
    RecordAudioProcessing(unsigned sampleRate, unsigned frameSize, AudioBusService* bus, Varod* varod);
    ~RecordAudioProcessing() override;

    // Before Init: the creators of the two echo cancellers.
    void SetEchoCancellerFactory(const AudioEchoCancellerFactory& factory) { m_aecFactory = factory; }
    // Before Init: where the analog and digital AGC components get their
    // algorithm instances (the gain-control library unless set).
    void SetGainInstanceFactories(const AagcInstanceFactory& aagc, const DagcInstanceFactory& dagc) {
        m_aagcFactory = aagc;
        m_dagcFactory = dagc;
    }

    // Creates the components and buffers; TAV_E_WRONG_STATE unless Created.
    uint32_t Init() override;
    // Frees everything Init made; TAV_E_WRONG_STATE unless Inited.
    uint32_t UnInit() override;
    // Frame counter and level pairs restart, the cancellers reset at their
    // next frame, the buffers are zeroed; TAV_E_WRONG_STATE unless Inited.
    uint32_t Reset() override;

    // One frame. nearFrame: mono, frame-size samples, processed in place and
    // left as a mono frame of frame size; farFrame: the reference, read only.
    // 0; TAV_E_WRONG_STATE unless Inited; TAV_E_POINTER for a null frame
    // (nothing changed).
    uint32_t Process(AudioFrame* nearFrame, AudioFrame* farFrame);

    // Fills the per-frame echo-canceller record from the share and advances
    // the far-power ring; 0, or -1 (record untouched) for a null record, a
    // zero sample count or a chain that is not Inited.
    int32_t GetAECMetricsElements(UlmarinAEAECMetricsOnline* record);

    // Supervision figures, for the owner's reports and tests.
    int StallCount() const { return m_stallCount; }
    int LockCountdown() const { return m_lockCountdown; }
    int FailureCount() const { return m_failureCount; }
    float StepOverride() const { return m_stepOverride; }
    float AdjustUpSum() const { return m_adjustUpSum; }
    float AdjustDownSum() const { return m_adjustDownSum; }
    int SpeechHoldCount() const { return m_speechHoldCount; }
    bool HasAlphaCanceller() const { return m_alphaAec != nullptr; }
    bool HasVornCanceller() const { return m_vornAec != nullptr; }
    // True once the analog AGC holds its algorithm (Init creates it).
    bool HasAnalogAgcInstance() const;

private:
    // The stages of Process, in its order.
    void RemoveDcAndWireFrames(AudioFrame& nearFrame, AudioFrame& farFrame, uint32_t nearCount,
                               uint32_t farCount);
    void RunNewAnalogAgcBeforeCanceller(Varod* settings, float* nearSamples);
    void TakeMicDeviceChange(Varod& settings);
    void WireCanceller(AudioFrame& farFrame, uint32_t farCount);
    void RunEchoCanceller(UlmarinAEAECMetricsOnline& aecRecord);
    void AnalyseSignal(float* nearSamples, uint32_t nearCount);
    void RunOldAnalogAgcAfterAnalysis(Varod* settings);
    void RunDigitalAgc(float* nearSamples);
    void FeedBackToProcessors(Varod* settings, bool newAgc);
    void RunNewAnalogAgcPostStep();
    void SendAecRecord(UlmarinAEAECMetricsOnline& aecRecord, bool newAgc);
    UlmarinAECaptureAGCMetricsOnline CaptureAgcRecord(Varod* settings, bool newAgc) const;
    void PublishFrame(const AudioFrame& nearFrame);
    void SuperviseVolume(UlmarinAECaptureAGCMetricsOnline& r8);
    void TrackFirstSpeech();
    void RunPeriodStep();
    bool CaptureMuted() const;

    AudioDagcComponent* m_dagc = nullptr;
    IAudioEchoCancellerComponent* m_alphaAec = nullptr;
    IAudioEchoCancellerComponent* m_vornAec = nullptr;
    AudioSAComponent* m_sa = nullptr;
    AudioAagcComponent* m_aagc = nullptr;
    AudioFrameHeader m_outHeader{};  // the near frame's header as it is written back
    AudioAgcOptimalParamComponent* m_optimal = nullptr;
    AudioBusService* m_bus = nullptr;
    Varod* m_varod = nullptr;
    uint32_t m_callId = 0xFFFFFFFFu;
    float m_lastVolumeDb = 0.0f;
    float m_adjustUpSum = 0.0f;
    float m_adjustDownSum = 0.0f;
    int m_stallCount = 0;
    int m_lockCountdown = 0;
    int m_failureCount = 0;
    int m_stallLimit = kStallLimit;
    int m_lockLength = kLockLength;
    float m_stepOverride = 0.0f;
    float* m_farPowerRing = nullptr;
    AudioEchoCancellerFactory m_aecFactory = DefaultEchoCancellerFactory();
    AagcInstanceFactory m_aagcFactory = DefaultAagcInstanceFactory();
    DagcInstanceFactory m_dagcFactory = DefaultDagcInstanceFactory();
};

}  // namespace ulmarin
