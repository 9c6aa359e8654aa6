#pragma once
// The receive (decode) channel of one remote audio stream. The network
// thread hands it RTP packets (InputRtpData): Opus and neural-codec packets
// are split into frames by the codec library's repacketizer where the stream
// needs it, and every frame or packet goes into the channel's jitter buffer.
// The render thread pulls it once per render frame through the playback
// channel's face (ICodecPlaybackSource): PrepareRawData decodes, conceals or
// zero-fills until the time-scale modifier holds a frame, GetRawData takes
// that frame out as floats with mute, per-channel AGC, energy and volume.
//
// Threads (rules):
//  1. InputRtpData and the repacketizing under it: the caller's network
//     thread, under the input lock (network and control threads only). The
//     jitter buffer takes its packets without a lock (its render-side
//     intake). PrepareRawData, GetRawData, the frame metrics: the render
//     thread, which takes no lock another thread may hold: it only tries the
//     data lock (m_DataMutex, when the channel shares it, as the engine's
//     pool always does) that control calls reconfiguring the decoder, the
//     media type or the time-scale modifiers hold; a pull that meets one
//     renders silence (counted, RenderPullsSkipped). The codec lock orders
//     the network thread's reads of the decoder (packet duration, version,
//     the arrival recorder) against its replacement; the render thread only
//     tries it at a payload-type change (a failed try renders that frame as
//     silence, counted).
//  2. Start, Stop, Pause, UnPause, the setters, the getters and the
//     jitter-buffer pass-throughs: the engine's control thread. Switches and
//     figures that the render thread reads are plain bytes/32-bit values
//     (relaxed atomics where two threads write).
//  3. Configuration callbacks (InitTavConfig) run on the configuration
//     library's thread and write plain switches.
//  4. The render road allocates nothing in steady state: media blocks come
//     from the block pool, jitter-buffer samples go back to their pool. A
//     payload-type change takes a decoder built beforehand for that type
//     (Start and the network thread build one per type of the codec table;
//     the render thread hands the one it leaves back to them). The bounded
//     exceptions: a change that finds no matching decoder ready builds one
//     as before, and the per-channel AGC is created on its first frame.
//
// Ownership: the channel owns its jitter buffer, repacketizer, arrival
// recorder, per-channel AGC and (through the base) its codec instance and
// time-scale modifiers. Sinks, the quality monitor and the media-process hook
// are the caller's and must outlive their registration. Packets given to
// InputRtpData stay the caller's (the jitter buffer copies payloads).
//
//   CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, callId);
//   rx.Start();
//   rx.InputRtpData(&packet, nullptr);              // network thread
//   rx.PrepareRawData(2 * 480);                     // render thread, bytes of 16-bit mono
//   ulmarin::AudioFrame f; rx.GetRawData(&f, 480);  // samples per channel
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/ICodecPlaybackSource.h"
#include "codecchannel/PlaybackDecodeStats.h"
#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/QixAeAudioChannel.h"
#include "codecchannel/ReceiveSpeechEnhancement.h"
#include "dsp/gain/IClientJorvaAgc.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "moru/MrLockFreeSpscQueue.h"

class IQixMediaProcess;
class CQixAeMediaBlock;
class CRtpPacketInfoCollector;
namespace ulmarin {
struct AudioFrame;
}

// The repacketizer's callbacks: each frame of a split packet becomes one
// derived record in `list`, with the packet's fields, the frame's sequence,
// timestamp and bytes (a heap copy the caller frees) and no multi-microphone
// information. Two pointers each, so the callback wrapper holds them without
// allocating. Network thread.
struct tagOrbianPacketFunctor {
    const QIX_RtpMediaData* packet;
    std::vector<QIX_RtpMediaData>* list;
    // The codec's version byte comes with the frame; the frame carries no DRED
    // data (extra is not read).
    void operator()(const uint8_t* data, uint32_t bytes, uint16_t sequence, uint32_t timestamp, uint8_t version,
                    void* extra) const;
};
struct tagOpusPacketFunctor {
    const QIX_RtpMediaData* packet;
    std::vector<QIX_RtpMediaData>* list;
    // The packet's version byte; extra, when set, is a tagQixAEOpusFrameExtra
    // (DRED offset, LBRR flag, a new reference to the DRED data).
    void operator()(const uint8_t* data, uint32_t bytes, uint16_t sequence, uint32_t timestamp, uint8_t version,
                    void* extra) const;
};

// The "RX" receive-quality record (the VoIP metrics block of RFC 3611 from
// the R factor on); the channel writes the bytes its getter names.
struct RX {
    uint8_t bytes[16];
};

// Cumulative concealment figures of one stream (32 bytes).
// Bytes 0-7, 8-11, 12-13, 16-19, 20-27, 28-29, 30 and 31 are filled from the
// jitter buffer's statistics record (GetAudioConcealmentStat).
struct AudioCumulativeConcealmentInfo {
    uint8_t bytes[32];
};

// The jitter status record of the engine's play-channel query (100 bytes).
struct QIXAEJitterInfo {
    uint8_t bytes[100];
};

class CQixAePlaybackChannel : public CQixAeAudioChannel,
                              public IQixAudioJitterBufferStatisticsSink,
                              public ulmarin::ICodecPlaybackSource,
                              private IReceiveSpeechEnhancementHost {
public:
    static constexpr int kMaxChannelId = 19;  // the engine's pool: ids 0..19
    // channelId 0..19; format: the engine's playback format (Hz 8000..96000).
    CQixAePlaybackChannel(int channelId, const QixWaveFormat& format, bool shareDataLock, uint32_t callId);
    ~CQixAePlaybackChannel() override;

    // --- life cycle (control thread; InputRtpData may start the channel) ---
    int Start() override;
    int Stop() override;
    int Pause() override;
    int UnPause() override;
    int GetStatus() override { return CQixAeAudioChannel::GetStatus(); }
    const std::atomic<uint32_t>* StatusWord() override { return &m_uStatus; }
    uint32_t GetType() override { return kQixAeCodecChannelPlayback; }
    void SetChannelMetricsSink(IQixAudioMetricsDataSink* sink) override;
    // Drops buffered audio: codec counters, jitter buffer, blocks, time scaling. 0.
    int ClearBufferedData();
    // The base's SetMediaType under the data lock, so the render thread's
    // pull never meets the modifiers being reset; a new rate also drops the
    // decoder (the next packet makes one at the new rate).
    int SetMediaType(const QixWaveFormat& format) override;
    // The base's SetCodecInst, after releasing a ready-built active decoder as
    // a whole (the base would destroy its instance and leave the build holding it).
    int SetCodecInst(const tagQixAECodecInst& codec) override;
    // Destroys the decoder and clears the descriptor (pltype -1); the destroy result.
    int DestroyAudioCodec();

    // --- network thread ---
    // 0 or the jitter buffer's result; TAV_E_POINTER for a null packet or a
    // null payload with a length; TAV_E_UNSUPPORTED_VALUE for a payload type
    // the codec table does not hold; TAV_E_BUFFER_TOO_SMALL for a payload of
    // 512 bytes or more (the jitter buffer's slot); -1 without a jitter buffer.
    int InputRtpData(QIX_RtpMediaData* packet, QIXAENetworkStat* netStat);
    int SetRepacketizerByPayload(int payloadType);
    int InputOrbianPackets(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat);
    int InputOpusPackets(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat);
    bool HaveAudioSlidePacketsInLast5s() override;

    // --- render thread: pull, decode, conceal ---
    // bytes: one frame of 16-bit mono at the media rate (2 x samples). 0.
    int PrepareRawData(unsigned bytes) override;
    int DoDecode(audio_jitter_buffer::CQixAERTPSample* sample, CQixAeMediaBlock*& block);
    int DoDecodePlc(CQixAeMediaBlock*& block, bool windDown);
    int DoZero(CQixAeMediaBlock*& block);
    int SmoothDoZero(CQixAeMediaBlock* block, int state);
    int DoZeroTSM(float speed, CQixAeMediaBlock*& block);
    int SetCodecByPayload(uint32_t payloadType, uint8_t payloadVersion);
    int GetDecoderPara(tagQixAEDecodePara& para);
    int SetDecoderPara(tagQixAEDecodePara para);
    int updatePayloadTypeToStovara();
    int GetCodecStatistics(tagQixAECodecStatistics& stats) override;
    void GetPlaybackChannelMetricsElements(ulmarin::tagAudioFrameMetrics& metrics) override;
    void ClearPlaybackChannelMetricsElements() override;
    void SetStereoDecodeEnabled(bool on) override { m_bStereoDecode = on; }
    bool GetStereoDecodeEnabled() const { return m_bStereoDecode; }

    // --- render thread: output ---
    // samples per channel; 0.
    int GetRawData(ulmarin::AudioFrame* frame, unsigned samples) override;
    // 16-bit variant: a media block of `bytes` (null data on a short read). 0.
    int GetRawData(unsigned char*& data, unsigned bytes, CQixAeMediaBlock*& block);
    void SplitInterleavedStereo(float* samples, int total, ulmarin::AudioFrame* frame);
    void DoChannelProcess(float* in, float* out);
    int CalculateEnegy(const unsigned char* data, int count, unsigned& energy);
    int CalculateEnegy(const float* samples, int count, float& energy);
    int CalcCurrentEnegy(float current, float previous);
    static float TransferNormalizeddBToLinear(float v);
    uint32_t GetRawDataBufferLen();

    // --- control, statistics, configuration ---
    uint32_t GetChannelDelay();
    void SetAvSyncAction(signed char action, signed char step, int offsetMs);
    uint32_t GetEstimateDelay();
    void GetRTXStartingSeq(unsigned elapsedMs, int& sequence, unsigned& ssrc);
    int GetChannelJitterStatus(QIXAEJitterInfo& info);
    int GetChannelEMOS(QIXAEEmos& emos);
    int SetConcealmentBucketBoundryInMs(const std::vector<int>& bounds);
    int SetBurstLossBucketBoundary(const std::vector<unsigned>& bounds);
    int GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo& info);
    int GetOrbianDecodeInfo(audio_jitter_buffer::tagOrbianDecodeInfo& info);
    void ResetOrbianDecodeInfo();
    int getRXData(RX& rx);
    int GetAudioConcealmentStat(AudioCumulativeConcealmentInfo& info);
    void ResetConcealmentInfo();
    void EnableReserveDelayForRTX(int value);
    int SetPlaybackCNGFlag(bool on);
    // ms, as the jitter buffer takes them.
    int SetJitterBufferDelay(int minimumMs, int maximumMs) override;
    int GetJitterBufferDelay(int& minimumMs, int& maximumMs);
    int SetJitterBufferFeatureToggle(int feature, bool on) override;
    void GetAudioConcealmentLevelMetrics(tavqi::AudioConcealmentLevelMetrics& metrics);

    int GetChannelEnegy(unsigned& energy);
    int GetChannelEnegyDB(float& dB);
    int GetFrameSNRValue(double& snr);
    int GetAvgSNRValue(double& snr);
    uint32_t GetAudioCsi() override { return m_dwAudioCsi.load(std::memory_order_relaxed); }
    int SetAudioCsi(uint32_t csi);
    uint32_t GetRtpPacketLength() { return m_uFrameDurationMs; }
    int GetE2EDelay(unsigned& minimum, unsigned& maximum, unsigned& average, unsigned& transmit);
    int GetReceivedPacketsStatistics(unsigned& received, unsigned& decoded, unsigned& failed);
    void SetMediaProcess(bool enable, IQixMediaProcess* hook);
    int AlignSrcList();
    int SetDataMutingInDigtial(bool muted);
    void EnableStereoTSM(bool on) override { m_bStereoTSM = on; }
    void SetDREDDecStatusByPerf(bool on) { m_bDREDDecStatusByPerf = on ? 1 : 0; }
    void EnableChannelProcess(bool on);
    // Channel volume 0..1 (the engine writes value / 65535).
    void SetChannelVolume(float volume) { m_fChannelVolume.store(volume, std::memory_order_relaxed); }
    int setIdentityInPlaybackChannel(uint64_t identity);
    int updateDecodeInfoToStovara();
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& statistics, int mosLQx10,
                                            int mosCQx10) override;
    int ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx& metrics) override;
    int InitTavConfig(uint32_t callId, tav::TavSessionType sessionType, tav::TavDirection direction) override;
    void UpdateAudioPlaybackUnderrunThreshold();
    int UpdateAndGetPlaybackUnderrunDelta(uint32_t deviceUnderrunTotal);
    // The same report; true when a repeat before the channel's change stamp
    // moves would change nothing (CQixAePlaybackUnderrunMonitor::UpdateDelta).
    bool ReportPlaybackUnderruns(uint32_t deviceUnderrunTotal) {
        return m_underrun.UpdateDelta(deviceUnderrunTotal, m_underrun.PullCounter());
    }
    void AttachUnderrunStamp(std::atomic<uint32_t>* stamp) { m_underrun.AttachChangeStamp(stamp); }

    // Receive speech-enhancement switches of the playback channel's face
    // (the enhancement component keeps them).
    void EnableRxCallBNR(bool on) override { m_rxSe.EnableRxCallBNR(on); }
    void EnableMeasureSNR(bool on) override { m_rxSe.EnableMeasureSNR(on); }
    void EnableLatestBNRVersion(bool on) override { CQixAeAudioChannel::EnableLatestBNRVersion(on); }
    void SetRxCapabilityBNR(bool on) override { m_rxSe.SetRxCapabilityBNR(on); }
    void SetRxCapabilityBWE(bool on) override { m_rxSe.SetRxCapabilityBWE(on); }
    void EnableRxSpeechEnhancements(bool on) override { m_rxSe.EnableRxSpeechEnhancements(on); }
    void SwitchRxCallBNRPowerMode(int mode) { m_rxSe.SwitchRxCallBNRPowerMode(mode); }
    int GetRxSpeechEnhancementsOneCycleStats(unsigned& net1, unsigned& net2, unsigned& music, unsigned& beep) {
        uint32_t a = 0, b = 0, c = 0, d = 0;
        const int ret = m_rxSe.GetRxSpeechEnhancementsOneCycleStats(a, b, c, d);
        net1 = a;
        net2 = b;
        music = c;
        beep = d;
        return ret;
    }
    ReceiveSpeechEnhancement& RxSpeechEnhancement() { return m_rxSe; }
    bool IsSupportAVX2() override { return CQixAeAudioChannel::IsSupportAVX2(); }
    int NotifyFirstSpeech(int eventType) override { return CQixAeAudioChannel::NotifyFirstSpeech(eventType); }

    // Read-only views for the engine's reports and tests.
    CAudioJitterBuffer* GetJitterBuffer() const { return m_pJitterBuffer; }
    IQixAERepacketizer* GetRepacketizer() const { return m_pRepacketizer; }
    uint32_t ReceivedPacketNum() const { return m_nReceivedPacketNum.load(std::memory_order_relaxed); }
    uint32_t DecodeOkCount() const { return m_nDecodeOkCount.load(std::memory_order_relaxed); }
    uint32_t DecodeFailCount() const { return m_nDecodeFailCount.load(std::memory_order_relaxed); }
    uint32_t ClassifyCount(int result) const {
        return result == 0 ? m_nClassifyZeroCount.load(std::memory_order_relaxed)
                           : m_nClassifyOneCount.load(std::memory_order_relaxed);
    }
    bool EnableOpusLongRed() const { return m_bEnableOpusLongRed; }
    void SetEnableOpusLongRed(bool on) { m_bEnableOpusLongRed = on; }
    void SetAudioRTPInfoDump(bool on) { m_bAudioRTPInfoDump = on; }
    CRtpPacketInfoCollector* GetRtpInfoCollector() const { return m_pRtpInfoCollector; }
    float GetPlaySpeedFactor() const { return m_fPlaySpeed.load(std::memory_order_relaxed); }
    // Pulls and outputs rendered as silence because a control call held the
    // channel, and payload-type changes deferred because the network thread
    // read the decoder (render thread writes, any thread reads).
    uint32_t RenderPullsSkipped() const { return m_nRenderPullsSkipped.load(std::memory_order_relaxed); }
    uint32_t CodecSwapsDeferred() const { return m_nCodecSwapsDeferred.load(std::memory_order_relaxed); }
    int GetDecodeChannels() const { return m_nDecodeChannels; }
    uint32_t GetRequestedSamples() const { return m_nRequestedSamples; }
    bool IsDtxConceal() const { return m_bDtxConceal; }
    bool IsPlaying() const { return m_bPlaying != 0; }
    uint32_t NoPacketFrames() const { return m_nNoPacketFrames; }
    const short* FadeTail() const { return m_FadeTail; }
    uint32_t GetRedType() const { return m_uRedType; }
    bool GetDeepPlc() const { return m_bDeepPlc != 0; }
    uint8_t GetCodecCreationFlag() const { return m_byCodecCreationFlag; }
    const CQixAePlaybackUnderrunMonitor& UnderrunMonitor() const { return m_underrun; }
    float ChannelEnergy() const { return m_fChannelEnergy.load(std::memory_order_relaxed); }
    bool ChannelProcessResetPending() const { return m_bChannelProcessReset; }
    IClientJorvaAgc* ChannelAgc() const { return m_pChannelAgc; }
    // Pulls one PrepareRawData may make: the bound that keeps a stream
    // without a decoder from holding the render thread.
    static constexpr int kMaxPullsPerCall = 8;

private:
    friend class PlaybackChannelTestPeer;
    // The data lock of control calls, taken only when the channel shares it
    // (it waits). Inside the render thread's own pull it takes nothing: the
    // pull holds it.
    class DataLock {
    public:
        explicit DataLock(CQixAePlaybackChannel& ch)
            : m_m(ch.m_bShareDataLock && !ch.RenderHoldsData() ? &ch.m_DataMutex : nullptr) {
            if (m_m != nullptr) m_m->lock();
        }
        ~DataLock() {
            if (m_m != nullptr) m_m->unlock();
        }
        DataLock(const DataLock&) = delete;
        DataLock& operator=(const DataLock&) = delete;

    private:
        std::recursive_mutex* m_m;
    };
    // The render thread's data lock: one try, never a wait. Held() false:
    // a control call holds the channel (render silence for this call).
    class RenderDataLock {
    public:
        explicit RenderDataLock(CQixAePlaybackChannel& ch);
        ~RenderDataLock();
        bool Held() const { return m_held; }
        RenderDataLock(const RenderDataLock&) = delete;
        RenderDataLock& operator=(const RenderDataLock&) = delete;

    private:
        CQixAePlaybackChannel& m_ch;
        bool m_held = false;
        bool m_owner = false;
    };
    bool RenderHoldsData() const {
        return m_dataRenderOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // SetCodecInst without the codec lock (its caller holds it).
    int SetCodecInstLocked(const tagQixAECodecInst& codec);
    // The frame-type action of a pull without a packet.
    void PullWithoutPacket(QIXAE_AJB_GET_FRAME_TYPE type, CQixAeMediaBlock*& block, int& smooth);
    void AfterDecode(audio_jitter_buffer::CQixAERTPSample* sample, CQixAeMediaBlock* block);
    void UpdateE2EDelay(const audio_jitter_buffer::CQixAERTPSample* sample);
    void ReportPowerWindow();
    void DumpDecoderOutput(CQixAeMediaBlock* block);
    // Receive speech enhancement on mono speech (16-bit, in place).
    void RunRxSpeechEnhancement(short* samples, int count);
    // IReceiveSpeechEnhancementHost
    int32_t RxSePayloadType() const override { return m_CodecType.pltype; }
    uint32_t RxSeMediaRate() const override { return m_MediaType.nSamplesPerSec; }
    IQixAudioMetricsDataSink* RxSeMetricsSink() const override { return m_pMetricsSink; }
    void RxSeOnDisabledByDpc() override;
    void RxSeSendRemoteMetrics(const QixAEChannelMetricsInfo& record) override;
    // Splits one packet with the repacketizer, one record per frame through Functor.
    template <class Functor>
    int SplitPacket(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat);
    // Stores the records the repacketizer derived from one packet, last first.
    int StoreSplitRecords(std::vector<QIX_RtpMediaData>& records, QIXAENetworkStat* netStat);
    int SendWholeToJitterBuffer(QIX_RtpMediaData* packet, QIXAENetworkStat* netStat);
    int StoreRecord(QIX_RtpMediaData* record, QIXAENetworkStat* netStat);
    void ClassifyOpusPayload(const QIX_RtpMediaData* packet);
    static bool IsKnownPayloadType(uint8_t payloadType);
    bool UseStereoTsm() const;
    int TsmOutputBytes();
    int TsmBufferedMs();
    void StartJitterBufferStatisticsSink();
    // renderThread: try the entity lock and skip when it is held.
    int ReportPayloadTypeToStovara(bool renderThread);

    // Decoders built off the render thread, one ready per payload type that
    // the codec table carries (kMaxPrebuiltDecoders at most).
    struct DecoderBuild {
        int pltype = -1;
        IQixAECodec* codec = nullptr;
        tagQixAEDecodePara para{};  // what it was initialised with
    };
    static constexpr int kMaxPrebuiltDecoders = 16;
    // Control and network threads (the refresh lock): destroys the builds
    // the render thread handed back and builds one for every empty slot.
    void RefreshDecoders();
    // none: the library answered with a null instance (a codec not carried).
    DecoderBuild* BuildDecoder(const tagQixAECodecInst& codec, bool& none);
    static void FreeDecoderBuild(DecoderBuild* build);
    // The decode parameters SetCodecInst would use for codec.
    tagQixAEDecodePara DecodeParaFor(const tagQixAECodecInst& codec) const;
    // Render thread: switches to the ready decoder of codec; false when none
    // matches (the caller builds one as before).
    bool TakeReadyDecoder(const tagQixAECodecInst& codec);
    // Render thread: hands the active build (or a decoder of its own) back.
    void RetireActiveDecoder();
    std::mutex m_decoderRefreshLock;
    // Written by the refresh, read by the render thread.
    std::atomic<int> m_prebuiltTypes[kMaxPrebuiltDecoders] = {};
    std::atomic<int> m_nPrebuiltTypes{-1};  // -1 until the first refresh read the table
    std::atomic<DecoderBuild*> m_readyDecoders[kMaxPrebuiltDecoders] = {};
    DecoderBuild* m_pActiveBuild = nullptr;  // render thread: owner of m_pCodecInst, or null
    std::atomic<bool> m_bDecoderRefreshDue{false};  // the render thread took or handed back one
    CMrLockFreeSpscQueue m_retiredBuilds{64};    // render thread -> refresh
    CMrLockFreeSpscQueue m_retiredDecoders{16};  // decoders not from a build

    IQixAERepacketizer* m_pRepacketizer = nullptr;
    std::atomic<bool> m_bMediaProcess{false};
    std::atomic<IQixMediaProcess*> m_pMediaProcess{nullptr};
    CAudioJitterBuffer* m_pJitterBuffer = nullptr;
    uint16_t m_wLastSequence = 0;
    tagQixAEFecRecoveStruct m_FecRecover{};
    uint32_t m_dwDecoderSSRC = 0;
    std::atomic<uint32_t> m_dwAudioCsi{0};
    uint32_t m_nOptBufferSize = 0;
    uint32_t m_nCurrentDelay = 0;
    std::atomic<float> m_fPlaySpeed{1.0f};  // render thread writes, control threads read
    std::recursive_mutex m_DataMutex;
    bool m_bShareDataLock;
    std::atomic<std::thread::id> m_dataRenderOwner{};  // the render thread while its pull holds m_DataMutex
    std::mutex m_InputMutex;                // network thread and control calls: repacketizer, arrival recorder
    std::recursive_mutex m_CodecSwapLock;   // network reads of the decoder against its replacement
    std::atomic<uint32_t> m_nRenderPullsSkipped{0};
    std::atomic<uint32_t> m_nCodecSwapsDeferred{0};
    std::atomic<float> m_fChannelEnergy{0.0f};  // render thread writes, control threads read
    bool m_bStereoDecode = false;
    uint32_t m_nRequestedSamples = 0;
    uint32_t m_nFrameKind = 4;
    uint32_t m_nFrameTypeFlag = 0;
    uint8_t m_bSpeechMode = 0;
    uint32_t m_nStreamKind = 0;
    uint32_t m_nFrameFlag = 1;
    float m_fLevelSum[kMaxChannelId + 1] = {};
    uint8_t m_bPlaying = 0;
    uint8_t m_bDREDDecStatusByPerf = 0;
    CQixAePlaybackUnderrunMonitor m_underrun;
    ReceiveSpeechEnhancement m_rxSe{*this, m_underrun};
    QixAEChannelMetricsInfo m_RemoteMetrics{};
    std::atomic<uint32_t> m_nReceivedPacketNum{0};
    std::atomic<uint32_t> m_nDecodeOkCount{0};
    std::atomic<uint32_t> m_nDecodeFailCount{0};
    std::atomic<float> m_fChannelVolume{1.0f};
    bool m_bStereoTSM = false;
    int m_nDecodeChannels = 1;
    uint32_t m_nLevelCount = 0;
    uint32_t m_nNoPacketFrames = 0;
    CQixAePlaybackE2EDelay m_e2e;
    std::atomic<bool> m_bChannelProcess{false};
    std::atomic<bool> m_bChannelProcessReset{false};
    bool m_bDtxConceal = false;
    IClientJorvaAgc* m_pChannelAgc = nullptr;
    tag_NewDagcControlParameters m_ChannelAgcParams{};
    // 20 ms of 16-bit mono at the highest media rate (96000 Hz): the dump
    // copy of the time-scaled output.
    short m_TsmCopyBuffer[96000 / 50] = {};
    short m_FadeTail[128] = {};
    short m_FadeSave[128] = {};
    std::chrono::steady_clock::time_point m_DecodeStart{};
    uint16_t m_wOrbianDecodeCost = 0;
    uint32_t m_nDredDecodeCount = 0;
    std::atomic<uint32_t> m_nClassifyOneCount{0};
    std::atomic<uint32_t> m_nClassifyZeroCount{0};
    uint16_t m_wDredDecodeCost = 0;
    uint16_t m_wDecodeCost = 0;
    CQixAePlaybackDecodeCost m_decodeCost;
    bool m_bPayloadTypePending = false;  // render thread: an entity report skipped, retried next pull
    QixAeHotPathCounter m_fecTrace;  // one line per FEC recovery would flood a lossy call
    // The enhancement component's energy sums at the start of the power window.
    float m_fRxBnrPowerIn = 0.0f;
    float m_fRxBnrPowerOut = 0.0f;
    float m_fRxBnrPowerNoise = 0.0f;
    bool m_bEnableOpusLongRed = false;
    int32_t m_nIdlePulls = -1;
    uint32_t m_nLastPacketNum = 0;
    CRtpPacketInfoCollector* m_pRtpInfoCollector = nullptr;
    bool m_bAudioRTPInfoDump = false;
    uint32_t m_nRtpInfoMinutes = 3;
};

// The factory the playback channel's SetCodecPlaybackSourceFactory takes:
// makes the receive channel of slot 0..19 (null for other slots or a format
// without a usable rate).
ulmarin::CodecPlaybackSourceFactory MakeQixAePlaybackChannelFactory();
