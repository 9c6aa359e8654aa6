#pragma once
// Common base of the codec-and-network channels: the receive channel
// (type 1), the send channel (type 2) and its loopback variant (type 3). It
// owns the codec descriptor and instance (built from a descriptor by
// SetCodecInst), the two time-scale modifiers and the media format, the
// statistics entity, three dump streams, the local data taps and the two
// external-processing lists, the metrics and event sinks, the linear gain,
// the AVX2 flag and two configuration helpers.
//
// Threads:
//  1. Construction, destruction, SetCodecInst, SetMediaType, the status
//     calls, identities, sinks, taps, processors and the configuration
//     helpers: the engine's control thread. SetCodecInst, the status, the
//     media type and the codec statistics take no lock here: the send and
//     receive channels hold their own codec or data lock around them.
//  2. BroadcastLocalData and SendDataToExternalProcessing: the send channel's
//     encoder thread only. Taps and processors are called with their list's
//     recursive mutex held; they must return quickly and must not call back
//     into the list they are on from another thread.
//  3. Dumpdata: the thread producing the audio, under the dump lock (a
//     recursive mutex only the control thread contends for, in StopDumpdata).
//  4. GetAudioLevel, IsSupportAVX2, GetLinearGain: any thread, no lock.
//  5. NotifyFirstSpeech: the audio thread that first sees speech; it only
//     queues the event (no lock, no allocation). DeliverPendingEvents: the
//     engine thread, under the event-sink lock.
//  6. The statistics entity: aeCreateStovaraEntity replaces and releases it
//     under the entity lock, and every use goes through WithStatEntity
//     (control, timer and encoder threads: waits for a swap) or
//     TryWithStatEntity (the render thread: skips the update while the lock
//     is held, never waits).
//
// Ownership: the channel owns its codec instance, time-scale modifiers,
// statistics entity, dump files and interleave buffer. Taps, processors,
// sinks and the quality monitor are the caller's; they must outlive their
// registration. GetCodecType returns the address of the channel's own
// descriptor, valid until the next SetCodecInst.
//
//   CQixAeRecordChannel ch(0, MakeQixWaveFormat(48000, 1, 16), callId);  // a subclass
//   tagQixAECodecInst opus; QixAECodecTableFill(4, &opus);
//   ch.SetCodecInst(opus);            // creates and configures the encoder
//   ch.AddLocalDataTransport(&tap, static_cast<DataExternalTransportType>(0));
//   ch.Start();
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The playback engine's header first: it names the global tap-kind enum,
// which the channel layer's header would otherwise shadow inside ulmarin.
#include "playback/QixAeAudioPlayback.h"  // IQixAeAudioDataExternalTransportMgr
#include "channel/AudioPlaybackChannelImpl.h"  // DataExternalTransportType kinds
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "codecchannel/QixAeChannelRecords.h"
#include "foundation/IQixAeEventSink.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAeMediaBlockList.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrSetIC.h"
#include "qixaecodec/QixAECodec.h"
#include "stovara/StatEntity.h"
#include "stovara/TavConfigHelper.h"
#include "stovara/TavTypes.h"

class ISpeedM;
class StereoSpeedM;
namespace QoEM {
class QoEM_MonitorProcess;
}

class CQixAeAudioChannel : public CSetIC, public tav::TAVIdentity,
                           public ulmarin::IQixAeAudioDataExternalTransportMgr {
public:
    // channelId: the owner's slot (send: 0; receive: 0..19); format: PCM the
    // channel exchanges (Hz 8000..96000, 1..2 channels, 16 bits).
    CQixAeAudioChannel(int channelId, const QixWaveFormat& format, uint32_t callId);
    ~CQixAeAudioChannel() override;
    CQixAeAudioChannel(const CQixAeAudioChannel&) = delete;
    CQixAeAudioChannel& operator=(const CQixAeAudioChannel&) = delete;

    // Status 0 -> 1; 0.
    virtual int Start();
    // Any status -> 0; 0.
    virtual int Stop();
    // 1 -> 2; else TAV_E_CHANNEL_STATE_MISTAKE.
    virtual int Pause();
    // 2 -> 1; else TAV_E_CHANNEL_STATE_MISTAKE.
    virtual int UnPause();
    // 0 idle, 1 started, 2 paused.
    virtual int GetStatus();
    virtual tagQixAECodecInst* GetCodecType();
    // Fills `stats` from the codec instance; left alone without one. 0.
    virtual int GetCodecStatistics(tagQixAECodecStatistics& stats);
    virtual void SetDumpEnable(uint32_t enable);
    virtual void SetQoEMonitor(QoEM::QoEM_MonitorProcess* monitor);
    // Null: TAV_E_LOCAL_DATA_INVALID. Appended (no duplicate check).
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    // Null: TAV_E_LOCAL_DATA_INVALID. Every equal entry is removed.
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    // TAV_E_NOTIMPL here; the channels subscribe their keys.
    virtual int InitTavConfig(uint32_t callId, tav::TavSessionType sessionType, tav::TavDirection direction);
    virtual void SetChannelMetricsSink(IQixAudioMetricsDataSink* sink);
    // Hands `info` to the metrics sink: type 5 when local, else 13; size 192.
    virtual void SetChannelMetricsInfo(bool local, const QixAEChannelMetricsInfo* info);
    virtual int SetChannelAudioEventSink(IQixAeEventSink* sink);
    // Target gain of the send side, linear factor (0.0 .. about 10.0).
    virtual void SetLinearGain(const float& gain);
    virtual float GetLinearGain();
    virtual void SetStatus(uint32_t status);
    // Destroys the old instance, copies the descriptor, creates and
    // configures the new one (decoder for type 1, encoder for 2 and 3).
    // TAV_E_CODEC_SETUP_REFUSED for type 0 and for a frame that is negative
    // or longer than kMaxCodecFrameMs (nothing changes then); the library's
    // result otherwise; success with no instance when the library carries no
    // such codec.
    virtual int SetCodecInst(const tagQixAECodecInst& codec);
    // TAV_E_CHANNEL_STARTED while started; else copies the format. A new
    // sample rate resets the time-scale modifiers to it (the mono one is
    // dropped for a rate it does not take), so what they deliver fits the
    // frames sized by the media type.
    virtual int SetMediaType(const QixWaveFormat& format);
    virtual uint32_t GetType();
    // pltype, pacsize, rate and channels equal those of the current codec.
    virtual bool IsSameCodecInst(const tagQixAECodecInst& codec);
    // Copies every field but the 12 reserve bytes (payloadName, kind).
    virtual void AssignCodecInst(const tagQixAECodecInst& src, tagQixAECodecInst& dst);
    // Queues the one-byte event (type, 1) for the event sink and returns 0
    // (TAV_E_INVALIDARG for a type outside 0..31); DeliverPendingEvents hands
    // it on. Audio threads call it: the sink takes locks and allocates.
    // eventType: a QIXAEEventType (5 playback side, 6 record side).
    virtual int NotifyFirstSpeech(int eventType);
    // Each queued event once to the event sink's OnAudioEngineEvent(type,
    // one byte 1, size 1), in type order; without a sink they are dropped.
    // Control threads (the engine's 100 ms channel-events job).
    void DeliverPendingEvents();
    virtual bool IsSupportAVX2();
    virtual void EnableLatestBNRVersion(bool enable);

    // The longest codec frame a channel takes: Opus's longest, and what the
    // send road's per-pass scratch holds (12 blocks of 10 ms).
    static constexpr uint32_t kMaxCodecFrameMs = 120;
    // Frame duration of a descriptor, pacsize x 1000 / plfreq (20 ms when
    // plfreq <= 0), computed without overflow; false when it is negative or
    // longer than kMaxCodecFrameMs.
    static bool CodecFrameMs(const tagQixAECodecInst& codec, uint32_t& ms);

    // identity: low 32 bits the id, bits 32..35 the kind. Result of the
    // entity creation (TAV_E_FAIL when the entity of that id is kept).
    int setIdentityInChannel(uint64_t identity);
    // Releases the entity of another id and creates the one of the current
    // identity, under the entity lock (control thread).
    int aeCreateStovaraEntity();
    int updateSendCodecInfoToStovara();

    void Dumpdata(const char* data, uint32_t bytes, Channel_DumpAttr& attr);
    void StopDumpdata(Channel_DumpAttr& attr);

    // 16-bit PCM of the media type; TAV_E_DATA_TRANSPORT_UNAVAILABLE for
    // null or empty data, else 0.
    int BroadcastLocalData(unsigned char* data, int bytes);
    // TAV_E_INVALIDARG for null or empty data, else 0 (processors may change
    // the data in place; *handedOver, when given, says whether any got it).
    int SendDataToExternalProcessing(unsigned char* data, int bytes, bool* handedOver = nullptr);

    // Null: TAV_E_POINTER. Add appends once; remove drops every equal entry.
    int AddCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* p);
    int RemoveCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* p);
    int AddPlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* p);
    int RemovePlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* p);

    // Level in -dB of full scale, 0..127 (127: silence or bad arguments);
    // *power gets the mean-square power over fullScale^2 (>= 0).
    static int GetAudioLevel(const int16_t* samples, int count, int fullScale, float* power);
    // GetAudioLevel's result from its sum of squares (a float, summed in
    // sample order from 0) over count samples.
    static int AudioLevelFromSum(float sum, int count, int fullScale, float* power);

    // Null: TAV_E_OPERATION_FAILED.
    int SetCodecModelPathInfo(const tagQixAECodecModelPathInfo* info);
    // Assigns 1..10 version bytes only into an empty vector.
    int GetCodecVersions(QixAECodecVersionOption option, std::vector<uint8_t>& out,
                         const tagQixAECodecModelPathInfo* modelPath);
    // Planar 16- or 32-bit `data` of at least 2 channels into `buffer`
    // (grown to `bytes` when smaller). TAV_E_POINTER for null arguments,
    // TAV_E_UNSUPPORTED_VALUE when the data is not convertible.
    static int ConvertPlanarToInterleaved(const unsigned char* data, int bytes, const QixWaveFormat* format,
                                          unsigned char** buffer, int* size);

    // Read-only views for the channels and tests.
    int GetChannelId() const { return m_nChannelId; }
    uint32_t GetFrameDurationMs() const { return m_uFrameDurationMs; }
    const QixWaveFormat& GetMediaType() const { return m_MediaType; }
    IQixAECodec* GetCodecInstance() const { return m_pCodecInst; }
    // Tests: the entity in force (the pointer dies at the next identity change).
    tavStore::StovaraEntity* GetStatEntity() const { return m_pAudioStatInfo; }
    uint32_t GetCallId() const { return m_uCallId; }
    // The encoder configuration the last SetCodecInst of a send channel used.
    const tagQixAEEncodePara& GetLastEncodePara() const { return m_lastEncodePara; }
    const tagQixAEDecodePara& GetLastDecodePara() const { return m_lastDecodePara; }
    void SetFullBand(bool on) { m_bFullBand = on ? 1 : 0; }
    void SetLoopbackMusic(bool on) { m_bLoopbackMusic = on ? 1 : 0; }
    void SetCodecCreationFlag(uint8_t flag) { m_byCodecCreationFlag = flag; }

protected:
    // The codec table's row of `payloadType` into `out`: 0; the table's
    // result when it cannot be read; TAV_E_UNSUPPORTED_VALUE when no row has
    // that payload type (`out` then unchanged).
    static int FindCodecDescriptor(int payloadType, tagQixAECodecInst& out);
    // Empties a descriptor: pltype -1, no name, every figure 0 (payloadName
    // and kind are left as they are).
    static void ClearCodecDescriptor(tagQixAECodecInst& codec);
    // Brings both time-scale modifiers to the media rate (SetMediaType).
    void ResetTimeScaleModifiers();
    // Writes the identity fields under the entity lock (control thread).
    void StoreIdentity(uint64_t identity);
    // The identity kind for the audio and network threads (any thread).
    uint32_t IdentityKind() const { return m_uIdentityKindShared.load(std::memory_order_relaxed); }
    // The entity type for the current identity kind (0, 3 or 17).
    int StovaraEntityType() const;
    // Fills the encoder configuration for `codec` (SetCodecInst, send side).
    void BuildEncodePara(const tagQixAECodecInst& codec, tagQixAEEncodePara& para);
    void BuildDecodePara(const tagQixAECodecInst& codec, tagQixAEDecodePara& para) const;
    // The same for a frame length of frameMs (ms), whatever the current codec's.
    void BuildDecodePara(const tagQixAECodecInst& codec, tagQixAEDecodePara& para, uint32_t frameMs) const;
    // Reads feature toggle 347 from the first configuration helper.
    bool LowDelayToggle() const;

    // f(entity) with the entity lock held; false without an entity. Threads
    // that may wait (control, timer, encoder).
    template <class F>
    bool WithStatEntity(F&& f) {
        std::lock_guard<std::mutex> g(m_StatEntityLock);
        if (m_pAudioStatInfo == nullptr) return false;
        f(*m_pAudioStatInfo);
        return true;
    }
    // The render thread's form: false, and nothing done, while another
    // thread holds the lock (the figures are statistics; the next report
    // carries them). Under the lock the entity's own mutex is uncontended.
    template <class F>
    bool TryWithStatEntity(F&& f) {
        std::unique_lock<std::mutex> g(m_StatEntityLock, std::try_to_lock);
        if (!g.owns_lock() || m_pAudioStatInfo == nullptr) return false;
        f(*m_pAudioStatInfo);
        return true;
    }

    // Written by control threads, read by the audio threads: relaxed atomics.
    std::atomic<uint32_t> m_uStatus{kQixAeChannelIdle};
    int m_nChannelId = 0;
    uint32_t m_uFrameDurationMs = 20;
    tagQixAECodecInst m_CodecType;
    IQixAECodec* m_pCodecInst = nullptr;
    StereoSpeedM* m_pStereoSpeedM = nullptr;
    ISpeedM* m_pSpeedM = nullptr;
    uint8_t m_bPlaySpeed = 1;
    QixWaveFormat m_MediaType{};
    CQixAeMediaBlockList m_MediaBlockList;
    uint8_t m_bVAD = 0;
    uint8_t m_bMusicMode = 0;
    uint8_t m_bFullBand = 0;
    uint32_t m_uVADLevel = 0;
    uint32_t m_uVBR = 1;
    uint8_t m_bDRED = 0;
    tagQixAECodecStatistics m_CodecStatics;
    tavStore::StovaraEntity* m_pAudioStatInfo = nullptr;  // swapped and used under m_StatEntityLock
    std::mutex m_StatEntityLock;
    // Copy of m_uIdentityKind that threads other than the control thread read.
    std::atomic<uint32_t> m_uIdentityKindShared{tav::TAVIdentity().m_uIdentityKind};
    std::atomic<uint32_t> m_uDumpEnable{0};
    Channel_DumpAttr m_DumpAttr[3];  // unnamed, "denoisedata", "rvndagcdata"
    std::recursive_mutex m_DumpLock;
    QoEM::QoEM_MonitorProcess* m_pQoEMonitor = nullptr;
    std::vector<IQixAeAudioDataExternalTransport*> m_LocalTransports;
    std::recursive_mutex m_LocalTransportLock;
    std::vector<IQixAeMediaExternalProcessing*> m_CaptureProcessors;
    std::recursive_mutex m_CaptureProcessorLock;
    std::atomic<uint32_t> m_uAudioCsi{QIXAE_AUDIO_CSI_NONE};  // control threads write, the encoder reads
    std::vector<IQixAeMediaExternalProcessing*> m_PlaybackProcessors;
    std::recursive_mutex m_PlaybackProcessorLock;
    std::atomic<uint8_t> m_bDigitalMute{0};
    uint8_t m_bAVX2 = 0;
    IQixAudioMetricsDataSink* m_pMetricsSink = nullptr;
    std::atomic<float> m_fLinearGain{1.0f};
    float m_fCurrentGain = 1.0f;
    uint32_t m_uCallId = 0;
    IQixAeEventSink* m_pEventSink = nullptr;
    std::recursive_mutex m_EventSinkLock;
    // Events queued by audio threads: bit t for event type t.
    std::atomic<uint32_t> m_uPendingEvents{0};
    void QueueEvent(int eventType) { m_uPendingEvents.fetch_or(1u << eventType, std::memory_order_release); }
    uint8_t m_bLatestBNRVersion = 0;
    tagQixAECodecModelPathInfo m_ModelPath;
    unsigned char* m_pInterleaveBuffer = nullptr;
    int m_nInterleaveBufferSize = 0;
    tavStore::TavConfigHelper m_ConfigHelper;       // session type 0
    tavStore::TavConfigHelper m_ShareConfigHelper;  // session type 3
    uint32_t m_uRedType = 0;       // 0 none, 1, 2
    uint8_t m_bDeepPlc = 0;
    uint8_t m_bLoopbackMusic = 1;
    uint8_t m_bDotProduct = 1;
    uint8_t m_byCodecCreationFlag = 0;

    tagQixAEEncodePara m_lastEncodePara{};
    tagQixAEDecodePara m_lastDecodePara{};
};
