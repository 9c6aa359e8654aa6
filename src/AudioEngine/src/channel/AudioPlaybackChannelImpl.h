#pragma once
// The engine's single playback channel: the object the playback engine pulls
// rendered audio from. For each missing 10 ms frame it gathers one frame from
// every running remote stream (up to 20 codec playback sources), renders the
// streams binaurally when enabled, runs the playback chain (main, and right
// for stereo), embeds the watermark, mixes content audio, routes ringtone and
// sharing audio, feeds the playback-before-AEC hooks, saves the far-end
// reference for the record channel, feeds the taps and lets the down-stream
// adapters resample into the device buffer.
//
// Threads:
//  1. Construction, Init, UnInit, Start, Stop, every setter, the list and CSI
//     operations, CreatQixAePlaybackChannel, InitTavConfig: the engine's
//     control thread ("a-engine").
//  2. OnPlaybackData (both forms) and everything below it, ConfigProcessing
//     included: the playback engine's I/O thread. After Init and a first
//     render call they allocate nothing and never wait on a lock: the
//     ringtone, hook, transport and CSI locks are only tried there (a tap or
//     provider whose list the control thread is changing sits out that frame).
//     Saving into the echo reference buffers takes no lock either (see
//     AECReferencBuf.h). The watermark set-up runs on this thread once
//     per watermark request; the default encoder only claims a preallocated
//     handle there and builds the encoder on its own thread.
//  3. Every render call counts itself as a pass in progress before it looks
//     at the state. UnInit, after Stop, waits (on the control thread) until
//     no pass is in progress before it frees the codec playback sources, the
//     adapters and the chains, so a render pass never meets a freed stream;
//     the render thread itself never waits.
//  4. Settings cross through the channel base's marks (value first, mark last);
//     the engine switches (PlaybackSwitches) as one record that any control
//     thread writes whole and the render call that applies settings adopts
//     whole, with a read that never waits.
//
// Ownership: the channel owns its adapters, chains, stream mixer, codec
// playback sources, binaural renderers, the watermark handle and its scratch
// buffers. The bus service, the settings record, the reference buffers, the
// ringtone provider, the sinks, taps, hooks, the source factory and the
// watermark encoder stay the caller's and must outlive the channel's use.
//
//   ulmarin::AudioPlaybackChannelImpl pb(48000, &busService, varod);
//   pb.SetCodecPlaybackSourceFactory(factory);   // none yet in production
//   pb.Init();
//   pb.SetAECReferenceBuffer(&recordChannelReference);
//   pb.CreatQixAePlaybackChannel(0, format, false);
//   pb.Start();
//   short out[2 * 480]; short ch = 0;
//   pb.OnPlaybackData(out, 480, 48000, 2, &ch);  // I/O thread, each buffer
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "channel/AudioChannelImpl.h"
#include "channel/AudioFrame.h"
#include "channel/AudioFrameArray.h"
#include "channel/AudioPlaybackSources.h"
#include "channel/ICodecPlaybackSource.h"
#include "channel/IPlaybackProviderInterface.h"
#include "channel/IPlaybackReceiver.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "channel/IWatermarkEncoder.h"
#include "foundation/AeTrace.h"
#include "foundation/SharedFields.h"
#include "moru/MrMutex.h"
#include "stovara/TavConfigHelper.h"

class IQixAudioMetricsDataSink;
class IQixAeEventSink;

namespace ulmarin {

struct AudioBusService;
class AECReferencBuf;
class AudioMixerComponent;
class AudioStreamAdapter;
class MixingAndRoutingProcessing;
class PlaybackAudioProcessing;
class QixHrtf;
class Varod;

// Local data tap kinds: 1 before mixing (per stream and per stream entry),
// any other value after the playback chain (per output frame).
enum DataExternalTransportType : int32_t {
    kDataTransportAfterChain = 0,
    kDataTransportBeforeMixing = 1,
};

// The timing record (metrics type 2) sent once per produced frame.
struct AudioPlaybackTimingRecord {
    uint32_t kind;            // 10
    uint8_t zero[92];
    uint64_t batch_start_ns;  // steady clock at the start of the batch
    float gather_ms;          // gathering the sources of this frame
    float process_ms;         // end of gathering to end of this frame
};
static_assert(sizeof(AudioPlaybackTimingRecord) == 112, "timing record layout");
static_assert(offsetof(AudioPlaybackTimingRecord, batch_start_ns) == 96, "timing record layout");
static_assert(offsetof(AudioPlaybackTimingRecord, gather_ms) == 104, "timing record layout");
static_assert(offsetof(AudioPlaybackTimingRecord, process_ms) == 108, "timing record layout");

// The engine switches of the render road, as one record. Control threads
// change it whole (AudioPlaybackChannelImpl::UpdateSwitches); the render
// thread adopts the whole record at the start of the render call that applies
// settings.
struct PlaybackSwitches {
    uint8_t hrtf_enable;
    uint8_t stereo_tsm_enable;
    uint8_t cng_enable;
    uint8_t dagc_enable;
    uint8_t new_agc_enable;
    uint8_t music_mode;
    uint8_t nr_enable;  // the chain's noise reduction as applied (SetAEC_NREnable)
    uint8_t measure_snr_enable;
    uint8_t receive_call_bnr_enable;
    uint8_t rx_capability_bnr;
    uint8_t rx_capability_bwe;
    uint8_t rx_speech_enhancements_enable;
    uint8_t watermark_enable;
    char watermark_org_id[64];  // NUL-terminated texts, taken with the enable
    char watermark_id[64];
    // Stereo decoding: content, stereo echo cancelling; the latest BNR.
    uint8_t stereo_content_enable;
    uint8_t stereo_aec_enable;
    uint8_t latest_bnr_enable;  // the base's latest_bnr_enable and bnr_version
    uint32_t bnr_version;
    // The chain's echo group as the engine's start-up sets it.
    uint8_t aec_enable;
    uint8_t joint_nlp_enable;
    uint32_t aec_type;
};

class AudioPlaybackChannelImpl : public AudioChannelImpl, public IPlaybackReceiver {
public:
    static constexpr uint32_t kMaxStreams = 20;
    static constexpr int kMaxChunk = 960;            // samples per pass of the render loop
    static constexpr uint32_t kLevelPeriod = 500;    // render calls per output level line
    static constexpr uint32_t kDryScratch = 1920;    // floats
    static constexpr uint32_t kInterleaveBytes = kAudioFrameCapacity * 4;
    static constexpr int kSessionAudio = 0;
    static constexpr int kSessionThree = 3;
    static constexpr int kHighLevelCngToggle = 85;
    static constexpr int kProximityFeature = 4;
    static constexpr uint16_t kNoGroup = 0xFFFF;

    // sampleRate: Hz (the engine's internal rate, 16000 or 48000; frame size
    // rate / 100 for the channel rates, else 0). service, varod: may be null.
    AudioPlaybackChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod);
    ~AudioPlaybackChannelImpl() override;

    // Life cycle (TAV_E_WRONG_STATE when the state table refuses).
    uint32_t Init() override;
    uint32_t UnInit() override;  // stops first; empties the lists before the transit
    uint32_t Start() override;
    uint32_t Stop() override;
    bool SetAEC_NREnable(bool enable) override;
    // I/O thread, at the start of every render call.
    uint32_t ConfigProcessing() override;
    uint32_t CheckDumpSetting() override;
    const char* GetName() const override { return "AudioPlaybackChannelImpl"; }

    // IPlaybackReceiver.
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short* out, int samples, unsigned rate) override;
    // out: room for channels x samples; out_channels: null is taken as a
    // mono-only caller (the call then renders mono).
    int OnPlaybackData(short* out, int samples, unsigned rate, unsigned short channels,
                       short* out_channels) override;
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface* provider) override;
    // sessionType 0 or 3, else TAV_E_UNSUPPORTED_VALUE.
    int InitTavConfig(unsigned callId, int sessionType, int direction);

    // Engine wiring (control thread, before Start).
    void SetAECReferenceBuffer(AECReferencBuf* buffer) { m_echoReference = buffer; }
    void SetSharingPathReferenceBuffer(AECReferencBuf* buffer) { m_sharingPathReference = buffer; }
    void SetCodecPlaybackSourceFactory(CodecPlaybackSourceFactory factory) { m_sourceFactory = std::move(factory); }
    void SetWatermarkEncoder(IWatermarkEncoder* encoder) { m_watermark = encoder; }
    uint32_t SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink);
    uint32_t SetChannelAudioEventSink(IQixAeEventSink* sink);
    // index 0..19 while Inited or Running; the slot's source (made once).
    ICodecPlaybackSource* CreatQixAePlaybackChannel(int index, const QixWaveFormat& format, bool flag);
    ICodecPlaybackSource* CodecSource(uint32_t index) const;
    // group 0..127 and 255 as given, 128..254 no group.
    uint32_t SetMultiMicProximityGroup(uint8_t group, bool leader);
    // The binaural switch: stores the enable with its mark and, when on,
    // creates the renderers here on the control thread.
    uint32_t SetHrtfEnable(bool on);

    bool StereoPlaybackSupported() const;
    bool GetPlaybackHrtfEnabled() const;
    uint32_t ResetHrtf();
    // Control thread: creates the 20 renderers when the switch is on (0; the
    // renderer's error, with the switch cleared, when one cannot be made).
    uint32_t CheckAndCreateHRTFModule();
    // Either thread; never creates renderers (see SetHrtfEnable).
    uint32_t SetPlaybackHrtfEnabled(bool on);

    // Taps and hooks (control thread).
    uint32_t AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, DataExternalTransportType type);
    uint32_t RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t, DataExternalTransportType type);
    uint32_t AddDataExternalProcessing(IQixAeMediaExternalProcessing* p, MediaExternalProcessingLocation where,
                                       int reserve);
    uint32_t RemoveDataExternalProcessing(IQixAeMediaExternalProcessing* p, MediaExternalProcessingLocation where,
                                          int reserve);

    // Remote-stream selection (control thread).
    uint32_t SetCsi4Playback(unsigned* csis, unsigned count, bool including);
    uint32_t ResetCsiStatus4Playback() { return m_sources.ResetCsiStatus4Playback(); }
    bool IsSelectedCsi(unsigned csi) { return m_sources.IsSelectedCsi(csi); }
    uint32_t SetCsi4Stream(unsigned* csis, unsigned count, bool including, unsigned identifyNumber);
    uint32_t ResetCsiStatus4Stream() { return m_sources.ResetCsiStatus4Stream(); }
    bool IsStreamSelectedCsi(unsigned csi) { return m_sources.IsStreamSelectedCsi(csi); }
    void updatePlayChannelAngle(int angle, unsigned csi) { m_sources.UpdateAngle(angle, csi); }
    int getAngleWithAudioCsi(unsigned csi) const { return m_sources.FindAngle(csi); }

    // Render-path steps (I/O thread), public for the engine and tests.
    void GetSource();
    void playbackProcessing(int samples, unsigned rate, unsigned short channels);
    int GetRingtoneSource();
    AudioFrame* SharingProcessing(AudioFrame* out, AudioFrame* ringtone);
    void mixContentAndMainAudio(AudioFrame* main, AudioFrame* content);
    bool GetPlayBackProcessingEnabledForF2FShare();
    uint32_t UpdateDataFormatByFrameParam(const AudioFrame* frame);
    uint32_t StampActiveSourceCsiToFormat();
    uint32_t SendDataToExternalProcessing(uint8_t* data, int bytes);
    uint32_t BroadcastLocalData(uint8_t* data, int bytes);
    uint32_t SendBeforeMixingDataToExternalProcessing(uint8_t* data, int bytes, int csi);
    uint32_t BroadcastLocalDataBeforeMixing(uint8_t* data, int bytes, unsigned csi);

    // Control threads: f(PlaybackSwitches&) changes the switches in one
    // sequence-counted write (concurrent writers take turns; the last one
    // wins). The share and the receive-side fields below keep a copy for the
    // control side's readers; the render thread reads only the record. The
    // caller then raises the group's mark and config_change_.
    template <class F>
    void UpdateSwitches(F&& f) {
        m_switches.Update([&](PlaybackSwitches& s) {
            f(s);
            MirrorSwitches(s);
        });
    }
    // Any thread: the switches as last written.
    PlaybackSwitches Switches() const { return m_switches.Load(); }
    // The render thread's copy, taken at its last configuration pass.
    const PlaybackSwitches& AppliedSwitches() const { return m_applied; }

    // Receive-side switches handed to codec source 0 by ConfigProcessing:
    // copies of the switch record for the control side (written through
    // UpdateSwitches).
    bool rx_speech_enhancements_enable = false;
    bool measure_snr_enable = false;
    bool rx_capability_bnr = false;
    bool rx_capability_bwe = false;
    // Cleared only by tests: the content-share gate is checked while set.
    bool share_check_enable = true;

    // Read-outs for the engine and tests.
    uint32_t SourceCount() const { return m_sourceCount; }
    AudioFrameArray& SourcesA() { return m_sourcesA; }
    AudioFrameArray& SourcesB() { return m_sourcesB; }
    PlaybackAudioProcessing* MainChain() const { return m_mainChain; }
    PlaybackAudioProcessing* RightChain() const { return m_rightChain; }
    AudioStreamAdapter* LeftAdapter() const { return m_leftAdapter; }
    AudioStreamAdapter* RightAdapter() const { return m_rightAdapter; }
    MixingAndRoutingProcessing* RoutingChain() const { return m_routingChain; }
    uint16_t ProximityGroup() const { return m_group.load(std::memory_order_acquire); }
    bool ProximityLeader() const { return m_leader.load(std::memory_order_acquire); }
    bool RecordChannelCreated() const { return m_recordChannelCreated.load(std::memory_order_acquire); }
    bool HrtfFadeIn() const { return m_hrtfFadeIn.load(std::memory_order_acquire); }
    bool HrtfFadeOut() const { return m_hrtfFadeOut.load(std::memory_order_acquire); }
    QixHrtf* Hrtf(uint32_t i) const;
    uint32_t CallId() const { return m_callId; }
    AudioPlaybackSources& Sources() { return m_sources; }

private:
    // Walks the (record field, share field) pairs with f.
    template <class Self, class Rec, class Fn>
    static void EachSwitchField(Self& self, Rec& s, Fn&& f);
    PlaybackSwitches SwitchesFromShare() const;
    void MirrorSwitches(const PlaybackSwitches& s);

    template <class T>
    struct GuardedList {
        CMrMutexThreadRecursive lock;
        std::vector<T*> items;
    };
    GuardedList<IQixAeMediaExternalProcessing>* HooksAt(MediaExternalProcessingLocation where);

    // Counts a render call as a pass in progress for its whole length.
    class RenderPass {
    public:
        explicit RenderPass(std::atomic<uint32_t>& passes);
        ~RenderPass();
        RenderPass(const RenderPass&) = delete;
        RenderPass& operator=(const RenderPass&) = delete;

    private:
        std::atomic<uint32_t>& m_passes;
    };
    // Control thread, after the transit out of Running: returns once no
    // render pass is in progress.
    void WaitForRenderPasses() const;

    void DestroyHrtf();
    void ApplyChainSettings();
    void ApplyWatermarkSettings();
    void SetUpWatermark();
    void ApplySharingToChains();
    void ApplyStereoAndHrtf();
    void ApplyCodecSwitches();
    bool HrtfReady() const { return m_hrtfReady.load(std::memory_order_acquire); }
    bool BinauralOn() const;
    // Render helpers.
    bool GatherSlot(uint32_t slot, ICodecPlaybackSource* src, bool streamStep);
    bool MixStreamEntries();
    void ResetAdaptersAndChains();
    bool RenderFrame(uint32_t position, uint32_t k, uint32_t count, unsigned short channels,
                     std::chrono::steady_clock::time_point batchStart);
    bool RenderBinaural(uint32_t position, uint32_t k, uint32_t count);
    void FinishFrame(uint32_t position);
    void MixChunk(short* out, int samples, int done, int chunk, unsigned rate, unsigned short channels,
                  short* outChannels, bool* decided, bool* stop);
    void TraceOutputLevel(const short* out, int samples, int done, bool stereo);
    void FadeOutDevice(short* out, int samples, int done);
    void SendTiming(std::chrono::steady_clock::time_point batchStart, std::chrono::steady_clock::time_point t0,
                    std::chrono::steady_clock::time_point t1);
    const uint8_t* Interleave(const uint8_t* data, int bytes, const QixWaveFormat& f, uint32_t* outBytes);

    AudioStreamAdapter* m_leftAdapter = nullptr;
    PlaybackAudioProcessing* m_mainChain = nullptr;
    AudioStreamAdapter* m_rightAdapter = nullptr;
    PlaybackAudioProcessing* m_rightChain = nullptr;
    AECReferencBuf* m_echoReference = nullptr;
    AECReferencBuf* m_sharingPathReference = nullptr;
    std::atomic<ICodecPlaybackSource*> m_codec[kMaxStreams];
    // Each slot's StatusWord, stored before its m_codec entry and cleared
    // with it (null: ask the source).
    std::atomic<const std::atomic<uint32_t>*> m_statusWord[kMaxStreams];
    CodecPlaybackSourceFactory m_sourceFactory;
    AudioFrameArray m_sourcesA{kMaxStreams};
    AudioFrameArray m_sourcesB{kMaxStreams};
    // The per-step copies for the per-stream mixes, made once (not per step).
    AudioFrameArray m_streamCopies{kMaxStreams};
    AudioFrame m_streamMixFrame;
    uint32_t m_sourceCount = 0;
    // Leading frames of the two source arrays that GetSource must make fresh
    // again (all of them before the first step).
    uint32_t m_sourcesDirty = kMaxStreams;
    // Of those, the leading left-hand frames whose samples the step may have
    // written (the gathered ones; all once the binaural render ran): the
    // rest are still silent and only their headers are made fresh.
    uint32_t m_leftSamplesDirty = kMaxStreams;
    // Whether the step wrote samples into the right-hand source frames (only
    // the binaural render does); otherwise they are still silent and only
    // their headers are made fresh.
    bool m_rightSamplesWritten = true;
    AudioPlaybackSources m_sources;
    AudioFrame m_sharingFrame;
    AECReferencBuf* m_sharingSource = nullptr;  // the started sharing buffer as a frame source
    MixingAndRoutingProcessing* m_routingChain = nullptr;
    std::atomic<uint16_t> m_group{kNoGroup};
    std::atomic<bool> m_leader{false};
    std::atomic<bool> m_leaderChanged{false};
    IQixAudioMetricsDataSink* m_metricsSink = nullptr;
    IWatermarkEncoder* m_watermark = nullptr;
    void* m_watermarkHandle = nullptr;
    AudioBusService* m_busService;
    GuardedList<IQixAeAudioDataExternalTransport> m_transports;  // after-chain taps
    std::vector<IQixAeAudioDataExternalTransport*> m_streamTransports;  // m_StreamDataTransportList, same lock
    GuardedList<IQixAeMediaExternalProcessing> m_hooksBeforeAec;     // location 5
    GuardedList<IQixAeMediaExternalProcessing> m_hooksBeforeMixing;  // location 6
    CMrMutexThreadRecursive m_eventSinkLock;
    CMrMutexThreadRecursive m_ringtoneLock;
    IPlaybackProviderInterface* m_ringtoneProvider = nullptr;
    AudioFrame m_ringtoneFrame;
    Varod* m_varod;
    QixHrtf* m_hrtf[kMaxStreams] = {};
    std::atomic<bool> m_hrtfReady{false};
    std::atomic<bool> m_hrtfFadeIn{false};
    std::atomic<bool> m_hrtfFadeOut{false};
    float m_dry[kDryScratch] = {};
    uint32_t m_callId = 0xFFFFFFFFu;
    std::vector<uint8_t> m_interleave;  // kInterleaveBytes, made in Init
    int m_lastLeftCount = 0;   // samples the left adapter gave in the last pass
    int m_lastRightCount = 0;
    uint16_t m_levelCounter = 0;
    float m_levelSum[2] = {0.0f, 0.0f};
    std::atomic<bool> m_recordChannelCreated{false};
    std::atomic<bool> m_highLevelCng{false};
    // After the base: the share holds the defaults the record starts from.
    QixAeSharedRecord<PlaybackSwitches> m_switches{SwitchesFromShare()};
    PlaybackSwitches m_applied = SwitchesFromShare();  // render thread
    ChannelDagcParams m_appliedDagc{};  // render thread: the last adopted
    tavStore::TavConfigHelper m_configAudio{-1};
    tavStore::TavConfigHelper m_configSession3{-1};
    AudioDataShare m_streamMixShare;
    AudioMixerComponent* m_streamMixer = nullptr;
    float* m_streamMixOut = nullptr;
    const float* m_streamMixInputs[kMaxStreams] = {};
    uint32_t m_beforeMixingCalls = 0;
    QixAeHotPathCounter m_hrtfMissingTrace;
    QixAeHotPathCounter m_dropTrace;
    QixAeHotPathCounter m_mixErrorTrace;
    QixAeHotPathCounter m_zeroTrace;
    QixAeHotPathCounter m_noStreamTapTrace;
    uint32_t m_startCalls = 0;
    uint32_t m_stopCalls = 0;
    mutable std::atomic<uint32_t> m_renderPasses{0};  // the waiter reads it by read-modify-write
};

}  // namespace ulmarin
