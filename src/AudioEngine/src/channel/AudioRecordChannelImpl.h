#pragma once
// The microphone side of a call. The capture engine hands it 16-bit PCM
// chunks on its I/O thread; the channel applies pending settings, cuts the
// chunk into 10 ms frames, runs the record chain against one far-end frame
// per frame, converts each frame to 16-bit PCM in a pooled media block and
// hands it to its codec record channel (channel id 20).
//
// Threads:
//  1. Construction, Init, UnInit, Start, Stop, the setters, the sinks and
//     InitTavConfig: the engine's control thread ("a-engine"); the
//     configuration callbacks: the publishing (control) thread. They only
//     store values and raise marks.
//  2. OnCaptureData, OnCaptureRestarted: the capture I/O thread. No
//     allocation beyond pooled media blocks, no lock; settings arrive through
//     the change marks of the channel base, the engine switches
//     (RecordSwitches) as one record adopted whole at the frame where the
//     settings are applied (a read that never waits: a write under way moves
//     the adoption to the next frame).
//  3. Only SetChannelAudioEventSink takes the channel lock.
//  4. The level getters (LevelValue, EchoReturnLoss, InputNoiseLevelDb,
//     ActiveSpeakerState): any thread; the capture thread publishes them as
//     relaxed atomics with each copy-back from the chain.
//
// The codec record channel (CQixAeRecordChannel, id 20, "record") is made in
// Init and deleted in UnInit; each processed frame goes to it as a pooled
// 16-bit media block. Mute, volume and the SSRC reach it; the engine starts
// it and sets its codec. Each block carries the capture digital AGC's five
// activity values (and, with AGC version 2, its gain and five gains) while
// the new AGC or the neural VAD is on and a bus service exists, and the
// multi-microphone proximity fields while feature toggle 223 and the stereo
// echo canceller are on. A learnt optimal-AGC text (the chain's save state
// 7) goes to the codec record channel once while the optimal AGC is on.
//
// Send-channel switches, on the capture thread when settings are applied:
// with the digital-AGC group the noise-removal AGC, new-AGC and
// single-talker-mode-2 enables, the preference block and toggles 345 (no
// AGC fade-out) and 350 (low-volume fix); with the optimal-AGC group a
// microphone change and toggle 47; on every pass the noise-removal enable,
// profile and talker mode, the latest-version flags and toggle 137
// (narrow-band metrics). Every callback the chain takes the noise removal's
// latency and, while the new AGC or the neural VAD is on, the post-AGC's
// published fields.
//
// Echo-canceller settings: on its changed mark the whole echo group goes to
// the chain (enable, type, NR, NLP, joint NLP, in-house canceller, stereo
// canceller, less echo, extended delay estimation, full band, headset,
// alternative NLP, pitch detection, music mode) with the alignment settings
// of the feature toggles: 216 delay-valid threshold (percent, default 36),
// 217 the parameter after it (default 30), 228 non-causal alignment
// (default off), 229 adaptive alignment and 224 NLP mode 2 (unchanged while
// absent). The analog-AGC group takes toggles 40 (adaptive step) and 41
// (minimum output level limit) over the channel's switches when they are
// present. The toggles are read on the control thread (construction,
// InitTavConfig and their change callbacks); every frame the chain also
// gets the codec channel's AVX2 flag for the in-house canceller.
//
// Ownership: sinks and the bus service stay the caller's; the channel owns
// its components.
//
//   ulmarin::AudioRecordChannelImpl rec(48000, &busService, varod);
//   rec.Init(); rec.Start();
//   // capture thread: rec.OnCaptureData(pcm, 480, 48000);
#include <atomic>
#include <cstdint>
#include <memory>

#include "channel/AudioChannelImpl.h"
#include "channel/AudioFrame.h"
#include "channel/ICaptureReceiver.h"
#include "foundation/AeTrace.h"
#include "foundation/SharedFields.h"
#include "moru/MrMutex.h"
#include "stovara/TavConfigHelper.h"

class CQixAeRecordChannel;
class IQixAudioMetricsDataSink;
class IQixAeEventSink;

namespace ulmarin {

struct AudioBusService;
class AECReferencBuf;
class AudioStreamAdapter;
class RecordAudioProcessing;
class MixingAndRoutingProcessing;
class Varod;

// The engine switches of the microphone road, as one record. Control threads
// change it whole (AudioRecordChannelImpl::UpdateSwitches); the capture thread
// adopts the whole record at the frame boundary where it applies settings.
struct RecordSwitches {
    uint8_t ec_enable;
    uint8_t nr_enable;  // the canceller's noise reduction as applied: off while BNR or music mode is on
    uint8_t music_mode;
    uint8_t joint_nlp_enable;
    uint8_t vorn_aec_enable;
    uint8_t mute_detection_enable;
    uint8_t aagc_enable;
    uint8_t dagc_enable;
    uint8_t new_agc_enable;
    uint8_t new_agc_v2_enable;
    uint8_t bnr_enable;
    uint8_t bnr_talker_mode;
    uint32_t bnr_profile_mode;
    // The echo group's modes the engine and the channel manager set.
    uint32_t aec_type;
    uint8_t stereo_aec_enable;
    uint8_t less_echo_enable;
    uint8_t pelk_nlp_enable;  // the alternative NLP: off once less echo is turned on
    uint8_t delay_est_enable;
    uint8_t latest_bnr_enable;  // the base's latest_bnr_enable and bnr_version
    uint32_t bnr_version;
    uint8_t agc_optimal_enable;  // the optimal-AGC parameter search (on in a new channel)
    uint8_t nlp_enable;          // the canceller's NLP (on in a new channel)
    uint8_t pitch_detection_enable;
};

// The optimal AGC's microphone identifier, one record (1 KB of text).
struct RecordMicrophoneId {
    uint32_t generation;  // counts the writes; 0: none yet
    uint32_t type;
    char id[1024];        // not necessarily terminated (the chain's copy is)
};

// The optimal AGC's configuration text, one record.
struct RecordAgcConfig {
    uint32_t generation;  // counts the writes; 0: none yet
    uint32_t length;      // 0..1023
    uint8_t data[1024];
};

class AudioRecordChannelImpl : public AudioChannelImpl, public ICaptureReceiver {
public:
    static constexpr int kCodecChannelId = 20;
    // Feature toggles the channel reads.
    static constexpr int kToggleDelayValidThreshold = 216;  // percent, 0..100
    static constexpr int kToggleDelayParam = 217;
    static constexpr int kToggleMultiMic = 223;
    static constexpr int kToggleVornNlpMode2 = 224;
    static constexpr int kToggleNonCausal = 228;
    static constexpr int kToggleAdaptiveNonCausal = 229;
    // Analog-AGC toggles: when present they override the channel's
    // adaptive-step and minimum-output-level-limit switches.
    static constexpr int kToggleAagcAdaptiveStep = 40;
    static constexpr int kToggleAagcMinOutLevelLimit = 41;
    // Send-side AGC and noise-removal toggles handed to the codec channel.
    static constexpr int kToggleDisableBestGainRefactor = 47;
    static constexpr int kToggleNarrowBandMetrics = 137;
    static constexpr int kToggleDisableAgcFadeOut = 345;
    static constexpr int kToggleMobileLowVolFix = 350;
    static constexpr int32_t kDefaultDelayValidThreshold = 36;  // percent
    static constexpr int32_t kDefaultDelayParam = 30;

    // sampleRate: Hz; frame_size is rate / 100 for 8000, 11025, 16000, 22050,
    // 24000, 32000, 44100, 48000 and 96000, else 0 (no frames).
    AudioRecordChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod);
    ~AudioRecordChannelImpl() override;

    uint32_t Init() override;
    uint32_t UnInit() override;
    uint32_t Start() override;
    uint32_t StartWithoutProcessReset() override;
    uint32_t Stop() override;
    uint32_t ConfigProcessing() override;
    uint32_t CheckDumpSetting() override;
    bool SetAEC_NREnable(bool enable) override;

    // Control threads: f(RecordSwitches&) changes the switches in one
    // sequence-counted write (concurrent writers take turns; the last one
    // wins). The channel's share and the BNR fields of the base keep a copy
    // for the control side's readers; the capture thread reads only the
    // record. The caller then raises the group's mark and config_change_.
    template <class F>
    void UpdateSwitches(F&& f) {
        m_switches.Update([&](RecordSwitches& s) {
            f(s);
            MirrorSwitches(s);
        });
    }
    // Any thread: the switches as last written.
    RecordSwitches Switches() const { return m_switches.Load(); }
    // The capture thread's copy, taken at its last configuration pass.
    const RecordSwitches& AppliedSwitches() const { return m_applied; }
    // Control thread: the echo canceller on or off (value, mark, flag).
    void SetEcEnable(bool enable);
    // Control threads: the optimal-AGC parameter search on or off (value,
    // mark, flag).
    void SetAgcOptimalEnable(bool enable);
    // Control threads: the microphone identifier for the optimal AGC (at most
    // 1024 bytes of id, never past a terminator), as one record the capture
    // thread adopts whole; the share keeps a copy (type and text).
    void SetMobileCurrentMicrophoneID(uint32_t type, const char* id, uint32_t length);
    // Control threads: taken only when cfg->length < 1024 and the capture
    // thread has adopted the previous one; the share keeps a copy.
    void SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* cfg) override;
    // Any thread: whether a written configuration waits for the capture thread.
    bool AgcConfigPending() const {
        return m_agcConfig.Load().generation != m_appliedAgcConfigGeneration.load(std::memory_order_acquire);
    }

    uint32_t Mute();
    uint32_t UnMute();
    // v: 0..65535, handed on as v / 65535.
    uint32_t SetVolume(unsigned v);
    uint32_t GetVolume(unsigned& v);

    // ICaptureReceiver (capture I/O thread).
    int OnCaptureData(CQixAeMediaBlock* block) override;
    int OnCaptureData(short* pcm, int samples, unsigned rate) override;  // always 0
    void OnCaptureRestarted() override;
    bool GetLastAecFlag() override { return m_lastAecFlag.load(std::memory_order_relaxed); }
    float GetLastVadAverage() override { return m_lastVadAverage.load(std::memory_order_relaxed); }

    // Values published by the capture thread with each copy-back from the
    // chain; any thread reads them (relaxed atomics, no lock).
    // The canceller's echo-return loss (dB, 0 before the first frame).
    float EchoReturnLoss() const { return m_echoReturnLoss.load(std::memory_order_relaxed); }
    // The input noise level (dB, -100 until the chain has run a frame).
    float InputNoiseLevelDb() const { return m_inputNoiseLevelDb.load(std::memory_order_relaxed); }
    // Active-speaker state: 1 active, 0 not; the alpha canceller's decision
    // (0 with the in-house canceller or with echo cancellation off).
    int32_t ActiveSpeakerState() const { return m_activeSpeakerState.load(std::memory_order_relaxed); }
    // Control thread: asks for an active-speaker reset and raises
    // config_change_; the next data callback reads 0 and has the alpha
    // canceller clear its decision at its next frame.
    void RequestActiveSpeakerReset();
    bool ActiveSpeakerResetPending() const { return m_resetActiveSpeaker.load(std::memory_order_acquire); }

    // The codec record channel for id 20 while Inited, Running or Stopped.
    CQixAeRecordChannel* CreatQixAeRecordChannel(int id, unsigned ssrc);
    uint32_t SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink);
    uint32_t SetChannelAudioEventSink(IQixAeEventSink* sink);
    // group: 0..127, 128 and above mean no group.
    uint32_t SetMultiMicProximityGroup(unsigned char group, bool leader);
    uint32_t ProcessMultiMicRzssToken(unsigned long long token, unsigned char flag);
    // sessionType: 0 or 3 (else TAV_E_UNSUPPORTED_VALUE).
    uint32_t InitTavConfig(unsigned callId, int sessionType, int direction);

    // One frame of float samples (full scale 1.0) to 16-bit PCM: x 32767,
    // clamped to -32768..32767, truncated toward zero; NaN and infinities
    // give 0 (the sample boundary's rule).
    static void ConvertToPcm16(const float* in, int16_t* out, uint32_t n);
    // Capture thread: the processed frame as a media block to the codec channel.
    void HandFrameToCodecChannel(const AudioFrame& frame);
    // Capture thread, inside HandFrameToCodecChannel: the send channel's
    // per-block inputs (digital-AGC values, multi-microphone fields) into a
    // block not yet queued; fields whose condition is off stay as they are.
    void StampSendBlock(CQixAeMediaBlock* block);

    int16_t ProximityGroup() const { return m_groupId.load(std::memory_order_relaxed); }
    bool ProximityLeader() const { return m_leader.load(std::memory_order_relaxed) != 0; }
    bool ResetReferencePending() const { return m_resetReference.load(std::memory_order_acquire); }
    int32_t CallId() const { return m_callId; }
    IQixAudioMetricsDataSink* MetricsSink() const { return m_metricsSink; }
    AudioBusService* BusService() const { return m_busService; }
    // The echo reference buffer the playback and share channels fill (null
    // before Init and after UnInit).
    AECReferencBuf* ReferenceBuffer() const { return m_referenceBuffer.get(); }
    RecordAudioProcessing* RecordChain() const { return m_recordChain.get(); }
    AudioStreamAdapter* StreamAdapter() const { return m_streamAdapter.get(); }

private:
    // Walks the (record field, share field) pairs with f.
    template <class Self, class Rec, class Fn>
    static void EachSwitchField(Self& self, Rec& s, Fn&& f);
    RecordSwitches SwitchesFromShare() const;
    void MirrorSwitches(const RecordSwitches& s);
    void RecordProcessing();
    void ApplyChainSettings();
    void CopyBackFromChain();
    // Capture thread, in ConfigProcessing: the send channel's switches.
    void ApplyCodecChannelAgc();
    void ApplyCodecChannelNoiseRemoval();
    // Capture thread, every callback: what the chain reads from the send
    // channel (noise-removal latency, post-AGC fields).
    void CopyFromCodecChannel();
    // Control thread: copies of the feature toggles for the capture thread.
    void ReadFeatureToggles();

    QixAeSharedRecord<RecordSwitches> m_switches;
    RecordSwitches m_applied{};  // capture thread
    ChannelDagcParams m_appliedDagc{};  // capture thread: the last adopted
    QixAeSharedRecord<RecordMicrophoneId> m_microphoneId;
    RecordMicrophoneId m_microphoneScratch{};  // capture thread: the last read
    uint32_t m_appliedMicrophoneGeneration = 0;  // capture thread
    QixAeSharedRecord<RecordAgcConfig> m_agcConfig;
    RecordAgcConfig m_agcConfigScratch{};  // capture thread: the last read
    std::atomic<uint32_t> m_appliedAgcConfigGeneration{0};  // written by the capture thread
    CMrMutexThreadRecursive m_agcConfigLock;  // control writers of m_agcConfig take turns
    std::atomic<bool> m_lastAecFlag{false};
    std::atomic<float> m_lastVadAverage{0.0f};
    std::atomic<float> m_echoReturnLoss{0.0f};
    std::atomic<float> m_inputNoiseLevelDb{-100.0f};
    std::atomic<int32_t> m_activeSpeakerState{0};
    std::atomic<bool> m_resetActiveSpeaker{false};
    CMrMutexThreadRecursive m_lock;
    std::unique_ptr<AudioStreamAdapter> m_streamAdapter;
    std::unique_ptr<RecordAudioProcessing> m_recordChain;
    std::unique_ptr<AECReferencBuf> m_referenceBuffer;
    std::atomic<bool> m_resetReference{false};
    AudioFrame m_referenceFrame;
    CQixAeRecordChannel* m_codecChannel = nullptr;
    AudioFrame m_sharingFrame;
    std::unique_ptr<MixingAndRoutingProcessing> m_mixingChain;
    AudioBusService* m_busService;
    QixAeHotPathCounter m_configTraceCount;
    QixAeHotPathCounter m_beginTraceCount;
    QixAeHotPathCounter m_endTraceCount;
    Varod* m_varod;
    int32_t m_callId = -1;
    // Toggle copies (-1: toggle absent, the chain's value stays). Declared
    // before the configuration helpers, whose callbacks write them.
    std::atomic<int32_t> m_delayValidThreshold{kDefaultDelayValidThreshold};
    std::atomic<int32_t> m_delayParam{kDefaultDelayParam};
    std::atomic<int8_t> m_nonCausal{0};
    std::atomic<int8_t> m_adaptiveNonCausal{-1};
    std::atomic<int8_t> m_vornNlpMode2{-1};
    std::atomic<int8_t> m_aagcAdaptiveStep{-1};
    std::atomic<int8_t> m_aagcMinOutLevelLimit{-1};
    std::atomic<bool> m_multiMicToggle{false};
    std::atomic<bool> m_disableBestGainRefactor{false};
    std::atomic<bool> m_narrowBandMetrics{false};
    std::atomic<bool> m_disableAgcFadeOut{false};
    std::atomic<bool> m_mobileLowVolFix{false};
    bool m_togglesSubscribed = false;  // control thread
    tavStore::TavConfigHelper m_configAudio{-1};
    tavStore::TavConfigHelper m_configSession3{-1};
    // Written by the control thread, stamped on the capture thread.
    std::atomic<int16_t> m_groupId{-1};
    std::atomic<uint8_t> m_leader{0};
    std::atomic<uint64_t> m_token{0};
    std::atomic<uint8_t> m_tokenFlag{0};
    IQixAudioMetricsDataSink* m_metricsSink = nullptr;
};

}  // namespace ulmarin
