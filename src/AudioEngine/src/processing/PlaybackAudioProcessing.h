#pragma once
// The playback-side processing chain. Each 10 ms step mixes the remote-stream
// frames (at most 20), measures the mix, adds comfort noise once audio has
// been heard, equalises the mix when a stream asks for it, reduces noise with
// an echo-canceller component run without a far end, runs the digital AGC,
// low-pass filters the result while sharing in mode 2 at 48 kHz, hands a
// snapshot of its share to the audio bus, sends the playback-AGC metrics
// record (type 9) and writes the result into the output frame. The playback
// channel owns two: the main chain (mono or left) and the right chain.
//
// Threads:
//  1. Construction, Init, UnInit and destruction run on the engine thread
//     ("a-engine") while the chain does not run; Init allocates the work
//     buffer, the mixer input table and the components.
//  2. Process, MixVoipWithShare, LowPassFilter and Reset run on the playback
//     engine's I/O thread (Reset also on the engine thread while the chain is
//     idle). After Init they allocate nothing and take no lock; they trace
//     only at Reset and once per 500-frame statistics period.
//  3. The settings record's low-pass trigger and playback DAGC level pair are
//     read and written without a lock (atomic per value).
//
// Ownership: the chain owns its components, work buffer and input table. The
// stream frames, the output frame, the bus service and the settings record
// stay the caller's; the bus service and the record must outlive the chain.
//
// The noise reducer is the alpha canceller from the factory (default:
// DefaultEchoCancellerFactory, IAudioEchoCancellerComponent.h), run without a
// far end; it is most of the chain's cost. With a factory that creates
// nothing the noise-reduction stage passes the mix through unchanged.
//
//   ulmarin::PlaybackAudioProcessing chain(48000, 480, &busService, varod);
//   chain.SetAudioMetricsDataSinkInst(metricsSink);
//   chain.Init();
//   chain.Process(&streams, &out);               // each 10 ms, I/O thread
//   chain.MixVoipWithShare(voip, content, 480);  // after Process, same thread
#include <cstdint>

#include "channel/AudioBusService.h"
#include "channel/AudioFrame.h"
#include "channel/AudioFrameArray.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "dsp/routines/Comfortable_noise_generator.h"
#include "foundation/AeTrace.h"
#include "processing/AudioProcessingBase.h"
#include "processing/IAudioEchoCancellerComponent.h"

namespace ulmarin {

class AudioDagcComponent;
class AudioMixerComponent;
class Varod;

// The eighth-order elliptic low-pass of the playback chain at 48 kHz (passes
// 0..7000 Hz with 1 dB ripple, at least 60 dB down from about 7620 Hz): four
// rows of {b0, b1, b2, a0, a1, a2} and their gains.
extern const float SOSmatrix[4][6];
extern const float SOSgain[4];

class PlaybackAudioProcessing : public AudioProcessingBase {
public:
    // Mixer inputs per frame; stream frames beyond it are not mixed.
    static constexpr uint32_t kMaxInputs = 20;
    static constexpr uint32_t kLowPassSections = 4;
    // Frames the low-pass keeps running after its trigger fell.
    static constexpr int16_t kLowPassHoldFrames = 50;
    // Settings-record trigger level above which the low-pass runs.
    static constexpr float kLowPassTrigger = 0.0021f;
    // A mix sample above this (10 / 32768) enables comfort noise for good.
    static constexpr float kSignalSeenLevel = 0.000305175781f;
    static constexpr uint32_t kStatisticsPeriod = 500;
    static constexpr uint32_t kPlaybackAgcConfigType = 3;

    // sampleRate: Hz (16000..48000); frameSize: samples per 10 ms frame
    // (rate / 100, at most 2880); bus: may be null (no bus snapshot, no
    // settings-record exchange); varod: the engine's settings record, may be
    // null. The second form takes the creator of the noise reducer.
    PlaybackAudioProcessing(uint32_t sampleRate, uint32_t frameSize, AudioBusService* bus, Varod* varod);
    PlaybackAudioProcessing(uint32_t sampleRate, uint32_t frameSize, AudioBusService* bus, Varod* varod,
                            AudioEchoCancellerFactory noiseReducerFactory);
    ~PlaybackAudioProcessing() override;

    // Created: builds the work buffer, the input table and the components and
    // wires the share; 0. Otherwise TAV_E_WRONG_STATE.
    uint32_t Init() override;
    // Inited: frees what Init made; 0. Otherwise TAV_E_WRONG_STATE.
    uint32_t UnInit() override;
    // Inited: frame counter and level pairs cleared, mixer and DAGC reset on
    // their next Process, noise reducer reset, work buffer zeroed, low-pass
    // state cleared; 0. Otherwise TAV_E_WRONG_STATE. Comfort noise and the
    // signal-seen flag keep their state.
    uint32_t Reset() override;

    // One 10 ms step. streams: the remote-stream frames (null: none);
    // content frames (stream_type 2) are skipped, at most kMaxInputs others
    // are mixed and have their receive flags consumed. out: receives the
    // processed mono frame (its timestamp is kept). Results: 0;
    // TAV_E_WRONG_STATE when not Inited; TAV_E_POINTER for a null out;
    // 0xFFFFFFFF when the mixer failed (out not written).
    uint32_t Process(AudioFrameArray* streams, AudioFrame* out);
    // For the next Process only: the stream frames from index `frame` on hold
    // +0 or -0 in their first kAudioFrameZeroedSamples samples (the caller
    // vouches, as a frame fresh from Reinit does), so the mixer does not read
    // them. The default, past every array, vouches for none. From index
    // `freshFrom` on the caller also vouches for the headers as this chain's
    // gathering leaves them (not content, frame kind 4, receive status and
    // flag 0, metrics zero), so the gathering does not read those frames
    // either; the default vouches for none.
    void SetSilentFrom(uint32_t frame, uint32_t freshFrom = UINT32_MAX) {
        m_silentFrom = frame;
        m_freshFrom = freshFrom;
    }

    // Mixes share into voip in place (n samples, the first min(F, n) are
    // written). 0; 0xFFFFFFFF for a null buffer, before Init or when the
    // content mixer fails. Reuses the mixer property and the first work
    // frame, so it runs after Process has written its output frame.
    uint32_t MixVoipWithShare(float* voip, float* share, int n);

    // The gated low-pass, in place over n samples (at most F are filtered).
    void LowPassFilter(float* samples, int n);

    // For tests and the statistics line.
    int16_t LowPassHold() const { return m_lowPassHold; }
    float LowPassTriggerCopy() const { return m_lowPassTrigger; }
    bool SignalSeen() const { return m_signalSeen != 0; }
    const tagSOSSection& LowPassSection(uint32_t i) const { return m_lowPass[i % kLowPassSections]; }
    const AudioFrame& ComfortNoiseFrame() const { return m_cngFrame; }
    const IAudioEchoCancellerComponent* NoiseReducer() const { return m_noiseReducer; }
    const AudioDagcComponent* DigitalAgc() const { return m_dagc; }
    const float* WorkBuffer() const { return m_outBufferA; }
    // Stream frames left out of the last frame's mix for want of inputs.
    uint32_t DroppedInputs() const { return m_droppedInputs; }

private:
    struct FrameMetricsSums {
        int32_t field1_sum;
        int32_t field1_nonzero;
        int16_t field2_max;
        int32_t field2_sum;
        int32_t field3_sum;
        int32_t field4_sum;
        int32_t field5_sum;
        int32_t field6_sum;
        int16_t field6_max;
        uint32_t field6_nonzero;
    };

    // silentFrame, freshFrame: the first frames vouched silent and fresh
    // (see SetSilentFrom).
    uint32_t GatherInputs(AudioFrameArray* streams, uint32_t silentFrame, uint32_t freshFrame);
    // Adds the comfort noise to mix when due; returns mix's mean square as
    // it was before (GetPowerEnergy), taken inside the noise loop when the
    // noise runs.
    float AddComfortNoise(float* mix);
    void SendMetrics(float meanVad);
    void RunStatistics();
    void ResetLowPass();
    void LoadLowPass();
    void FilterLowPass(float* samples, int n);
    Varod* SettingsForExchange() const;

    AudioDagcComponent* m_dagc = nullptr;
    AudioMixerComponent* m_mixer = nullptr;
    AudioMixerComponent* m_contentMixer = nullptr;
    IAudioEchoCancellerComponent* m_noiseReducer = nullptr;
    AudioBusService* m_busService;
    tagSOSSection m_lowPass[kLowPassSections];
    int16_t m_lowPassHold = 0;
    float m_lowPassTrigger = 0.0f;
    CComfortable_noise_generator m_cng;
    uint16_t m_signalSeen = 0;
    AudioFrame m_cngFrame;
    Varod* m_varod;
    uint32_t m_callId = 0xFFFFFFFFu;

    AudioEchoCancellerFactory m_nrFactory;
    float** m_inputTable = nullptr;
    FrameMetricsSums m_sums{};
    uint32_t m_droppedInputs = 0;
    uint32_t m_silentFrom = UINT32_MAX;  // see SetSilentFrom
    uint32_t m_freshFrom = UINT32_MAX;   // see SetSilentFrom
    QixAeHotPathCounter m_dropTrace;
    // Set while the noise reducer's far-end region holds DAGC output.
    bool m_farRegionDirty = false;
};

}  // namespace ulmarin
