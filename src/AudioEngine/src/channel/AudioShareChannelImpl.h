#pragma once
// The share channel: carries shared content audio (a shared screen's or
// application's sound) from the sharing capture engine to the places that
// need it. Each capture chunk is brought to the channel count the channel
// processes (1, or 2 with stereo content), cut into 10 ms frames, fed to the
// reference buffers the record and playback channels read, cleaned of the
// far-end voices this client plays out (one far-end voice cancel chain per
// channel; the first share channel only), metered, and either handed to the
// record channel (transport mode 1) or converted to 16-bit media blocks for
// the channel's loopback codec record channel (id 22, "share", Opus at 60000
// bit/s). The level the engine reads is chain 0's output level, on the
// process-based channel (no chain runs) the first meter's.
//
// Threads:
//  1. Construction, Init, UnInit, Start, Stop, InitTavConfig and the setters:
//     the engine's control thread.
//  2. OnCaptureData (with ConfigProcessing inside it): the sharing capture
//     engine's I/O thread, one call at a time. After the first calls it
//     allocates nothing but pooled media blocks and takes only the reference
//     buffers' short locks. Growing to two channels (once per channel life)
//     builds the second chain, adapter and meter on that thread.
//  3. Settings cross to the I/O thread through the channel base's marks.
//     The engine switches (ShareSwitches) are one sequence-counted record: a
//     control thread changes it whole (UpdateSwitches, writers take turns,
//     the last one wins), the I/O thread adopts the whole record where it
//     takes the configuration flag, with a read that never waits (a write
//     under way moves the adoption to the next call). The feature toggle
//     arrives from the configuration library's thread as an atomic.
//
// Ownership: the channel owns its adapters, chains, level meters, its three
// reference buffers and the codec channel (all deleted by UnInit). The bus
// service, the Varod, the record channel's reference buffer, the metrics sink
// and the sync object stay the caller's. The buffers handed out by the
// getters live until UnInit.
//
//   ulmarin::AudioShareChannelImpl share(48000, &busService, varod, false);
//   share.SetLoopbackRecordChannelFactory(factory, enumeration);   // before Init
//   share.Init();
//   share.SetSharingSettings(share.SharingToPlaybackBuffer(), 1, 0);
//   share.Start();
//   // sharing capture thread: share.OnCaptureData(pcm, 960, 48000);
#include <atomic>
#include <cstdint>
#include <vector>

#include "channel/AudioChannelImpl.h"
#include "channel/AudioFrame.h"
#include "channel/ICaptureReceiver.h"
#include "channel/IQixAeLoopbackRecordChannel.h"
#include "foundation/AeTrace.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/SharedFields.h"
#include "moru/MrMutex.h"
#include "stovara/TavConfigHelper.h"

class AudioSyncInterface;
class IQixAudioMetricsDataSink;

namespace ulmarin {

struct AudioBusService;
class AECReferencBuf;
class AudioLevelUpdate;
class AudioStreamAdapter;
class FarendVoiceCancellProcessing;
class Varod;

// The engine switches of the share road, as one record. Control threads
// change it whole (AudioShareChannelImpl::UpdateSwitches); the sharing
// capture thread adopts the whole record at the start of the capture call
// that applies settings.
struct ShareSwitches {
    // The far-end voice cancel chain's echo group.
    uint8_t ec_enable;
    uint8_t nr_enable;
    uint8_t joint_nlp_enable;
    uint8_t stereo_aec_enable;
    uint32_t aec_type;
    uint8_t new_agc_enable;
    // The stereo rule's inputs besides the capture format.
    uint8_t stereo_content_enable;
    uint8_t stereo_subscribe;
    // Dump switches of the chains (and codec channel) and of the adapters.
    uint8_t aec_dump_enable;
    uint8_t resample_dump_enable;
};

class AudioShareChannelImpl : public AudioChannelImpl, public ICaptureReceiver {
public:
    static constexpr int kCodecChannelId = 22;
    static constexpr int kSendPayloadType = 101;    // Opus
    static constexpr int32_t kSendBitRate = 60000;  // bit/s
    static constexpr uint32_t kRecordBufferFrames = 10;
    static constexpr uint32_t kPlaybackBufferFrames = 10;
    static constexpr uint32_t kReferenceBufferFrames = 15;
    static constexpr int kFeatureAdaptiveNonCausal = 229;
    // Frames after Start during which, with the feature on, the record
    // channel's echo reference is reset instead of fed.
    static constexpr uint32_t kNonCausalStartFrames = 8;

    // sampleRate: Hz, the engine's internal rate (16000 or 48000 in the
    // engine; frame_size is rate / 100 for the capture rates, else 0 until
    // Init). bus, varod: may be null. isProcessBasedSharing: true for the
    // second share channel.
    AudioShareChannelImpl(unsigned sampleRate, AudioBusService* bus, Varod* varod, bool isProcessBasedSharing);
    ~AudioShareChannelImpl() override;
    AudioShareChannelImpl(const AudioShareChannelImpl&) = delete;
    AudioShareChannelImpl& operator=(const AudioShareChannelImpl&) = delete;

    // Before Init: how the codec channel is made and which codecs exist.
    // Without a factory no codec channel is made (frames are not encoded).
    void SetLoopbackRecordChannelFactory(LoopbackRecordChannelFactory factory, QixAeCodecEnumeration codecs);

    // Life cycle: TAV_E_WRONG_STATE when refused, else 0.
    uint32_t Init() override;
    uint32_t UnInit() override;
    uint32_t Start() override;
    uint32_t Stop() override;
    // Applies pending settings; runs at the start of each capture call of a
    // running channel (I/O thread). 0.
    uint32_t ConfigProcessing() override;
    uint32_t CheckDumpSetting() override;
    const char* GetName() const override { return "AudioShareChannelImpl"; }
    // Control threads: the noise-reduction switch through the switch record,
    // then the echo group's mark and config_change_. Always true.
    bool SetAEC_NREnable(bool enable) override;

    // Control threads: f(ShareSwitches&) changes the switches in one
    // sequence-counted write (concurrent writers take turns; the last one
    // wins). The share keeps a copy for the control side's readers; the I/O
    // thread reads only the record. The caller then raises the group's mark
    // and config_change_.
    template <class F>
    void UpdateSwitches(F&& f) {
        m_switches.Update([&](ShareSwitches& s) {
            f(s);
            MirrorSwitches(s);
        });
    }
    // Any thread: the switches as last written.
    ShareSwitches Switches() const { return m_switches.Load(); }
    // The I/O thread's copy, taken at its last configuration pass (and by
    // Init).
    const ShareSwitches& AppliedSwitches() const { return m_applied; }

    // ICaptureReceiver (sharing capture I/O thread). pcm: `samples`
    // interleaved samples of all channels in the Start-time sharing capture
    // format (16-bit, or 32-bit float when that format has 32 bits); rate in
    // Hz. 0, or TAV_E_UNSUPPORTED_VALUE for bad arguments, a format without
    // channels or a chunk larger than the scratch (no frames then).
    int OnCaptureData(short* pcm, int samples, unsigned rate) override;
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0.0f; }

    // sessionType: 0 or 3 (else TAV_E_UNSUPPORTED_VALUE, nothing subscribed).
    // callId and direction are traced only.
    uint32_t InitTavConfig(unsigned callId, int sessionType, int direction);
    void SetAudioSharingSync(AudioSyncInterface* sync);
    uint32_t SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink);
    // The codec channel while Inited, Running or Stopped (its SSRC set when
    // ssrc is not 0); null in any other state.
    IQixAeLoopbackRecordChannel* CreatQixAeRecordChannel(unsigned ssrc);
    // True when this channel's sharing capture format has 2 channels; false
    // without a Varod.
    bool IsShareStereoSupported();
    // The record channel's echo reference (not owned; null for none). Read by
    // the I/O thread on each call, so it may be set while the channel runs.
    void SetRecordChannelReferenceBuffer(AECReferencBuf* buffer) {
        m_recordReference.store(buffer, std::memory_order_release);
    }

    // The owned reference buffers (null outside Init..UnInit).
    AECReferencBuf* SharingToRecordBuffer() const { return m_toRecord; }
    AECReferencBuf* SharingToPlaybackBuffer() const { return m_toPlayback; }
    AECReferencBuf* SharingChannelReferenceBuffer() const { return m_farReference; }

    // Observers (tests, the engine's input-level query).
    int ChannelCount() const { return m_channelCount; }
    bool IsProcessBasedSharing() const { return m_processBased; }
    bool SendingNoPowerFlag() const { return m_sendingNoPower.load(std::memory_order_relaxed); }
    bool AdaptiveNonCausalEnabled() const { return m_adaptiveNonCausal.load(std::memory_order_relaxed); }
    const QixWaveFormat& CaptureFormat() const { return m_format; }
    uint32_t FramesSinceStart() const { return FrameCount() - m_frameCountAtStart; }
    size_t ScratchSize() const { return m_scratch.size(); }
    size_t ChainCount() const { return m_chains.size(); }
    size_t AdapterCount() const { return m_adapters.size(); }
    size_t LevelMeterCount() const { return m_meters.size(); }
    size_t WorkingFrameCount() const { return m_workFrames.size(); }
    FarendVoiceCancellProcessing* Chain(size_t i) const { return i < m_chains.size() ? m_chains[i] : nullptr; }
    AudioStreamAdapter* Adapter(size_t i) const { return i < m_adapters.size() ? m_adapters[i] : nullptr; }
    const AudioLevelUpdate* LevelMeter(size_t i) const { return i < m_meters.size() ? m_meters[i] : nullptr; }
    IQixAeLoopbackRecordChannel* CodecChannel() const { return m_codec; }
    uint32_t SharingMode() const { return m_sharingMode; }
    uint32_t TransportMode() const { return m_transportMode; }

private:
    // Walks the (record field, share field) pairs with f.
    template <class Self, class Rec, class Fn>
    static void EachSwitchField(Self& self, Rec& s, Fn&& f);
    ShareSwitches SwitchesFromShare() const;
    void MirrorSwitches(const ShareSwitches& s);
    void AppendChain();
    void AppendAdapterMeterFrame();
    void ApplySendCodec();
    void SendStartShareResult();
    // Step 8 of a capture call: the chunk as floats in the scratch (or as
    // given for mono capture into a mono channel). False: refused.
    bool PrepareChannels(const short* data, int len, const void** first, const void** second, uint16_t* bits,
                         int* perChannel);
    void FeedRecordReference(uint32_t count);
    void FarendVoiceCancell_Processing();
    void UpdateAudioLevel();
    void ShareProcessing();
    void DropFrames();

    QixAeSharedRecord<ShareSwitches> m_switches{SwitchesFromShare()};
    ShareSwitches m_applied = SwitchesFromShare();  // I/O thread (Init before the first call)
    std::vector<AudioStreamAdapter*> m_adapters;
    AECReferencBuf* m_toRecord = nullptr;
    AECReferencBuf* m_toPlayback = nullptr;
    IQixAeLoopbackRecordChannel* m_codec = nullptr;
    uint32_t m_sharingMode = 0;
    uint32_t m_transportMode = 0;
    AudioBusService* m_bus;
    std::vector<FarendVoiceCancellProcessing*> m_chains;
    AECReferencBuf* m_farReference = nullptr;
    std::atomic<AECReferencBuf*> m_recordReference{nullptr};
    std::vector<AudioFrame> m_workFrames;
    IQixAudioMetricsDataSink* m_metricsSink = nullptr;
    CMrMutexThreadRecursive m_channelLock;
    AudioSyncInterface* m_sync = nullptr;  // guarded by m_channelLock
    int m_channelCount = 1;
    QixWaveFormat m_format;
    bool m_processBased;
    std::atomic<bool> m_adaptiveNonCausal{false};
    QixAeHotPathCounter m_stopConfigTrace;
    QixAeHotPathCounter m_configEndTrace;
    QixAeHotPathCounter m_shareBeginTrace;
    QixAeHotPathCounter m_shareEndTrace;
    QixAeHotPathCounter m_captureBeginTrace;
    QixAeHotPathCounter m_captureEndTrace;
    QixAeHotPathCounter m_fvcBeginTrace;
    QixAeHotPathCounter m_rmsTrace;
    Varod* m_varod;
    uint32_t m_callId = 0xFFFFFFFFu;
    std::atomic<bool> m_sendingNoPower{true};
    std::vector<AudioLevelUpdate*> m_meters;
    uint16_t m_sampleBits = 16;  // 32: float capture data
    std::vector<float> m_scratch;
    uint32_t m_frameCountAtStart = 0;
    LoopbackRecordChannelFactory m_codecFactory;
    QixAeCodecEnumeration m_codecs;
    tavStore::TavConfigHelper m_configAudio{0xFFFFFFFFu};
    tavStore::TavConfigHelper m_configSession3{0xFFFFFFFFu};
};

}  // namespace ulmarin
