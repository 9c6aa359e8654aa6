#pragma once
// The send channel (CQixAeRecordChannel): the codec-and-network half of one
// send path. The channel layer hands it each processed 10 ms capture frame
// as a media block (OnCaptureData); the channel applies its ramped linear
// gain or the digital mute in place, runs the caller's media-process hook
// and queues the block for its encoder thread ("a-enc-<suffix>", at most 50
// blocks). On that thread the encoding pass (BufferAndEncode) assembles
// codec frames, runs noise removal and post-AGC, feeds the local taps and
// external processors, encodes, applies a delayed codec switch, stamps the
// RTP fields and hands the packet to every registered IQixAeTransport.
//
// Threads:
//  1. OnCaptureData: the capture thread of the owning channel layer, once
//     per 10 ms block. No allocation, no waiting: the external-process lock
//     is only tried (a busy lock skips the hook for that block).
//  2. BufferAndEncode and everything it calls: the encoder thread only.
//     Transports are called there under the transport lock.
//  3. Start, Stop, codec selection (SetSendCodec), the settings, transports,
//     SSRC, identities and sinks: control threads (the engine's dispatcher,
//     the channel layer). Codec calls run under the codec lock, which the
//     encoding pass takes only around the codec's own calls and to read the
//     frame geometry (once per pass) and the codec fields it stamps (once
//     per packet); the media format it updates is written under it too.
//     Start touches no state of the pass: it hands the RTP and counter
//     restart to the encoder thread, which takes it before its next pass.
//  4. Configuration callbacks subscribed by InitTavConfig: whatever thread
//     the configuration library delivers them on; they store single values.
//
// Ownership: the channel owns its encoder thread, codec instance, packet
// record and encode output area. Transports, the media-process hook, sinks
// and taps are the caller's and must outlive their registration. The packet
// handed to a transport is valid only during SendRtpPacket.
//
//   CQixAeRecordChannel ch(20, MakeQixWaveFormat(48000, 1, 16), 0, callId, "record");
//   ch.AddTransport(&udp);
//   ch.Start();                         // Opus (101) when no codec was set
//   ch.OnCaptureData(0, block);         // capture thread, per 10 ms block
//   ch.Stop();
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "channel/ICaptureReceiver.h"
#include "codecchannel/IQixAeTransport.h"
#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/QixAeAudioChannel.h"
#include "codecchannel/SendNoiseRemoval.h"
#include "codecchannel/SendPostAgc.h"
#include "foundation/AeTrace.h"
#include "jitterbuffer/QixRtpMediaData.h"

class CQixAeEncoderThread;
class CQixAeMediaBlock;

#ifndef QIXAE_QOS_NETWORK_PARAM_DEFINED
#define QIXAE_QOS_NETWORK_PARAM_DEFINED
// Network values the engine hands the send channel.
struct QIXAE_QOS_NETWORK_PARAM {
    uint32_t networkValue;          // packet loss %, 0..100 (codec-defined)
    uint32_t bitRate;               // bit/s
    uint32_t maxInternalSampleRate;  // Hz, 8000..48000
};
#endif

// The engine's performance controller calls this when its status changes.
class IQIXAudioPerformanceControllerNotification {
public:
    virtual ~IQIXAudioPerformanceControllerNotification() = default;
    // status: 0 normal, 1 constrained; level: the static performance level.
    virtual int OnSPCStatusChanged(int status, int level) = 0;
};

// The encode call record of one pass.
struct EncodeBuffer {
    uint8_t* pInput = nullptr;
    uint32_t nInputLen = 0;   // bytes
    uint8_t* pOutput = nullptr;
    uint32_t nOutputCap = 0;  // bytes
    uint32_t nEncodedLen = 0;
    float encodedLevel = 0;   // mean-square power / full scale^2
    uint32_t nEncodedType = 0;  // 0 speech, 1 comfort noise, 2 nothing to send
};

class CQixAeRecordChannel : public CQixAeAudioChannel,
                            public ICaptureReceiver,
                            public IQIXAudioPerformanceControllerNotification {
public:
    static constexpr uint32_t kEncodeOutputBytes = 5100;
    static constexpr uint8_t kPayloadTypeNothing = 255;  // internal: frame not sent
    static constexpr uint8_t kPayloadTypeCn = 13;
    static constexpr int kOpusPayloadType = 101;
    static constexpr int32_t kDelaySwitchFrames = 150;
    static constexpr float kSilenceLevel = 1e-7f;

    // ssrc: 0 picks one; callId for traces and configuration; threadSuffix:
    // "record", "stream", "share" or null (thread "a-enc").
    CQixAeRecordChannel(int channelId, const QixWaveFormat& format, unsigned ssrc, unsigned callId,
                        const char* threadSuffix);
    ~CQixAeRecordChannel() override;

    // --- channel base overrides
    // Applies Opus when no codec is set; status 1. The RTP state and the
    // pass counters restart at the encoder thread's next pass (a pass under
    // way finishes on the old state), never under a running pass.
    int Start() override;
    int GetCodecStatistics(tagQixAECodecStatistics& stats) override;
    int InitTavConfig(uint32_t callId, tav::TavSessionType sessionType, tav::TavDirection direction) override;
    uint32_t GetType() override { return kQixAeCodecChannelRecord; }
    void SetChannelMetricsSink(IQixAudioMetricsDataSink* sink) override;

    // --- capture intake
    int OnSPCStatusChanged(int status, int level) override;
    // channelId: 0. TAV_E_CHANNEL_STATE_MISTAKE unless started;
    // TAV_E_INVALIDARG for a null or empty block. The caller keeps its
    // reference; the queue takes its own.
    virtual int OnCaptureData(int channelId, CQixAeMediaBlock* block);
    // The encoding pass of one block (encoder thread); 0 or the encoder's failure.
    virtual int BufferAndEncode(CQixAeMediaBlock* block);
    int OnCaptureData(CQixAeMediaBlock* block) override { return OnCaptureData(0, block); }
    int OnCaptureData(short*, int, unsigned) override { return 0; }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0.0f; }

    int UpdateDataFormatByMediaBlockParam(CQixAeMediaBlock* block);
    // Wall-clock ms (32 bits); through the mock wall clock when set.
    static void GetClientCurrentTime(unsigned& ms);
    int CreateEncodethread();
    int DestroyEncodeThread();

    // --- encoding pass steps
    int DoEnccode(EncodeBuffer& record);
    // The neural codec's frame power back to the post-AGC (SendPostAgc::PowerFeedback).
    void PowerFeedback(const EncodeBuffer* record, int samplesPer10ms);
    int GetEncoderPara(tagQixAEEncodePara& para);
    int ResetEncoderPara(tagQixAEEncodePara para);
    // The preset every encoder-parameter and statistics query starts from.
    static tagQixAEEncodePara EncodeParaPreset();
    static int GetMultiMicEncodedSnr(float snr, int level);
    void InsertMultiMicInfo(CQixAeMediaBlock* block, CollocatedSourcesSyncInfo& info, int code);

    // --- RTP and transports
    void IncreaseTimeStamp();
    void ResetRTPParam();
    int SendPacketToTransport(int channelId, QIX_RtpMediaData* packet);
    int AddTransport(IQixAeTransport* transport);
    int RemoveTransport(IQixAeTransport* transport);
    void SetTranport(IQixAeTransport* transport);
    int ClearTransport();

    // --- send codec selection
    // isDelay: wait for a silent frame or 150 frames before switching.
    int SetSendCodec(const tagQixAECodecInst& codec, bool isDelay);
    int SetDelaySwitchConfig(const tagQixAECodecInst& codec, bool isDelay);
    int _SetSendCodec(const tagQixAECodecInst& codec);
    int DelaySwitchCodec();
    int GetSendCodec(tagQixAECodecInst& codec);

    // --- settings
    int UpdateSSRC(unsigned ssrc);
    int SetSenderBitrateStatus(unsigned bitrate);  // bit/s
    int SetSenderNetWorkSatus(QIXAE_QOS_NETWORK_PARAM* param);
    // ms: 0..; the first ms of audio after the call go out as silence.
    int EnableDropSeconds(int ms, bool enable);
    int GetDropSeconds(int& ms, bool& enable);
    int EnableRedFeature(bool enable);
    int SetExternalMediaProcess(bool enable, IQixMediaProcess* hook);
    int SetVadStatus(bool enable, int level);
    int GetVadStatus(bool& enable, int& level);
    int SetMusicModeConfig(bool on);
    int SetFullbandVoipStatus(bool enable);
    int EnableOpusVBR(bool enable);
    int SetDREDEncStatusByPerf(bool on);
    uint32_t getEncodeDropFrameInMSForStovara();
    int SetDataMutingInDigtial(bool muted);
    int SetOpusMaxInternalSamplerate(unsigned rate);  // Hz
    int SetOpusMaxDredDuration(unsigned duration);    // 10 ms units
    int SetFECStatus(bool on);
    int GetFECStatus(bool& on);
    void updateCodecStaticsLBRRflag(bool flag);
    void SetContentEncodePara(tagQixAEEncodePara& para);
    void SetDisableMobileBestGainRefactor(bool disable);
    void SetMobileLowVolFix(bool enable);
    void EnableMobileLatestSTVersion(bool) {}
    void SetMobileMicDeviceChangeStatus();
    // Noise removal and post-AGC switches the channel layer hands over when
    // it applies its settings (any thread; each stores one value the
    // encoder thread takes up at its next frame).
    void EnableBNR(bool on) { m_Bnr.EnableBNR(on); }
    void SetBNRProfileMode(ulmarin::TavBNRProfileMode mode) { m_Bnr.SetBNRProfileMode(mode); }
    void SetBNRTalkerMode(ulmarin::TavBNRTalkerMode mode) { m_Bnr.SetBNRTalkerMode(mode); }
    void EnableNewAgc(bool on) { m_Bnr.EnableNewAgc(on); }
    void EnableBnrAgc(bool on) { m_Bnr.EnableBnrAgc(on); }
    void EnableSTModeV2(bool on) { m_Bnr.EnableSTModeV2(on); }
    void EnableNarrowBandDetectionMetrics(bool on) { m_Bnr.EnableNarrowBandDetectionMetrics(on); }
    void SetBnrDagcPreferPara(const UlmarinOptimalConfig_LocalAudioAgc* config) {
        m_PostAgc.SetBnrDagcPreferPara(config);
    }
    void SetDisableRvnAgcFadeOut(bool disable) { m_PostAgc.SetDisableRvnAgcFadeOut(disable); }
    // Samples of delay the noise removal adds (0 without a session).
    uint32_t GetBNRLatency() const { return m_Bnr.GetBNRLatency(); }
    // The post-AGC's published control fields; returns its far-talker byte.
    bool GetPostDagcParas(tag_NewDagcControlParameters& out) const { return m_PostAgc.GetPostDagcParas(out); }
    // The learnt optimal-AGC text (size: bytes) to the channel's event sink
    // as event 1, under the event-sink lock. TAV_E_POINTER for null data,
    // TAV_E_OBJECT_NOT_EXIST without a sink, else the sink's result.
    int UpdateAgcOptimalParam(const void* data, unsigned size);
    // Dynamic performance control of the noise removal: TAV_S_DPC_APPLIED
    // when the profile changed, TAV_S_DPC_UNCHANGED otherwise.
    uint32_t UpdateAudioDPC_BNR(bool on) { return m_Bnr.UpdateAudioDPC_BNR(on); }
    // The contributing source stamped into the format handed to the
    // capture-side processors (0xFFFFFFFF: none, the value at construction).
    // A block already in the encoding pass may still carry the old value.
    void SetLocalAudioCsi(uint32_t csi) { m_uAudioCsi.store(csi, std::memory_order_relaxed); }
    uint32_t GetLocalAudioCsi() const { return m_uAudioCsi.load(std::memory_order_relaxed); }

    // --- read-only views (tests, engine)
    uint32_t GetSSRC() const { return m_dwRTPSSRC.load(std::memory_order_relaxed); }
    uint16_t GetSequence() const { return m_wRTPSequence; }
    uint32_t GetRTPTimeStamp() const { return m_dwRTPTimeStamp; }
    uint32_t GetResetTC() const { return m_dwResetTC; }
    uint32_t GetIntervalCount() const { return m_dwIntervalCount; }
    uint32_t GetFrameCounter() const { return m_uFrameCounter.load(std::memory_order_relaxed); }
    uint32_t GetFrameLengthUnits() const { return m_uFrameLength; }
    float GetCurrentGain() const { return m_fCurrentGain; }
    CQixAeEncoderThread* GetEncoderThread() const { return m_pThread; }
    const std::string& GetEncoderThreadName() const { return m_strThreadName; }
    size_t GetTransportCount();
    uint32_t GetEncoderSampleRateLimit() const { return m_uEncoderRateLimit.load(std::memory_order_relaxed); }
    bool IsDelaySwitchPending();
    bool IsMultiMicEnabled() const { return m_bMultiMic.load(std::memory_order_relaxed); }
    uint8_t GetCodecCreationFlag() const { return m_byCodecCreationFlag; }
    uint32_t GetRedType() const { return m_uRedType; }
    bool GetLoopbackMusic() const { return m_bLoopbackMusic != 0; }
    bool GetMusicMode() const { return m_bMusicMode != 0; }
    // Test seam: requests an RTP rebase at the next timestamp step.
    void RequestRTPReset() { m_bResetRTPParam = true; }

protected:
    // Part of the pass per encoded frame: metrics record of a type.
    void SendMetrics(QIXAEMetricsType type, const void* data, int size);
    void ResetChannelMetricsRecord();

private:
    void TakeRestart();

    // One encoding pass's values, handed from stage to stage (encoder thread).
    struct EncodePass {
        CQixAeMediaBlock* block = nullptr;       // the block the pass was given (may be null)
        CQixAeMediaBlock* frameBlock = nullptr;  // holds the frame's reference until the clock steps
        unsigned char* input = nullptr;          // the frame, 16-bit PCM, processed in place
        int16_t* pcm = nullptr;
        uint32_t frameMs = 0;
        int32_t pt = -1;                // payload type of the geometry snapshot
        uint32_t channels = 1;
        uint32_t frameBytes = 0;
        uint32_t frameSamples = 0;
        uint32_t rate = 0;              // Hz
        uint32_t subSamples = 0;        // samples of one 10 ms sub-block (all channels)
        uint32_t subBytes = 0;
        int subBlocks = 0;
        bool mute = false;
        uint64_t startNs = 0;
        uint64_t startMs = 0;
        uint64_t nrStartMs = 0;         // tick at which the noise removal got the frame
        bool nrRan = false;
        float lastSnr = 0.0f;
        SendNoiseRemovalResult nrr;
        bool postAgcRan = false;
        bool externalFed = false;       // an external processor got the frame (and may have changed it)
        float frameSum = 0.0f;          // the frame's sum of squares as it came in (MeasureSubBlocks)
        int level = 0;                  // encoder input level
        int encRet = 0;
        int packetLevel = 0;
        bool multiMic = false;
        int multiMicCode = 0;
        int32_t sentPt = -1;            // the codec the packet is stamped with
        int32_t sentPacsize = 0;
        uint8_t sentVersion = 0;
        uint32_t sentFrameMs = 0;
        int encodeState = 0;
    };
    // The stages of BufferAndEncode, in pass order.
    bool AssembleFrame(EncodePass& p);
    void MeasureSubBlocks(EncodePass& p);
    void RunNoiseRemoval(EncodePass& p);
    void RunPostAgc(EncodePass& p);
    void FeedTapsAndSubBlockMetrics(EncodePass& p);
    void ReportBeforeEncode(EncodePass& p);
    void EncodeFrame(EncodePass& p);
    void ReadStampingCodec(EncodePass& p);
    void StepRtpClock(EncodePass& p);
    void SendEncodedPacket(EncodePass& p);

protected:

    CQixAeEncoderThread* m_pThread = nullptr;
    std::string m_strThreadName;
    std::recursive_mutex m_CodecLock;
    std::recursive_mutex m_TransportLock;
    std::recursive_mutex m_ExternalProcessLock;
    std::recursive_mutex m_DelaySwitchLock;

    std::atomic<bool> m_bExternalProcess{false};
    IQixMediaProcess* m_pMediaProcess = nullptr;
    std::vector<IQixAeTransport*> m_Transports;
    IQixAeTransport* m_pTransport = nullptr;

    // RTP state.
    std::atomic<uint32_t> m_dwRTPSSRC{0};
    uint16_t m_wRTPSequence = 0;
    uint32_t m_dwLastIncreaseTC = 0;
    uint32_t m_dwResetTC = 0;
    uint32_t m_dwRTPTimeStamp = 0;
    uint32_t m_dwIntervalCount = 0;
    std::atomic<bool> m_bResetRTPParam{false};
    std::atomic<bool> m_bRestartPending{false};  // Start -> the encoder thread's next pass
    uint32_t m_dwLastSendWallMs = 0;
    uint32_t m_dwLastSentTimeStamp = 0;

    // Encoding pass.
    std::atomic<uint32_t> m_uFrameCounter{0};
    uint32_t m_uFrameLength = 20;          // list units per codec frame
    uint32_t m_uSendFrameDurationMs = 20;
    bool m_bMarkerPending = true;
    uint32_t m_uEncoderChannels = 1;
    uint32_t m_uLastEncodedType = 2;
    uint32_t m_uConsecutiveCn = 0;
    uint32_t m_uTypeHistory[2] = {0, 0};
    uint32_t m_uTypeHistoryIndex = 0;
    std::atomic<bool> m_bDropSeconds{false};
    std::atomic<uint32_t> m_nDropMillionSeconds{0};
    std::atomic<uint32_t> m_nDropPacketCount{0};
    EncodeBuffer m_EncodeBuffer;
    uint8_t m_EncodeOutput[kEncodeOutputBytes] = {};
    QIX_RtpMediaData m_RtpPacket{};
    std::atomic<float> m_fEncodedLevel{0.0f};
    // The codec of the last DoEnccode (encoder thread): what its packet is stamped with.
    struct EncodedBy {
        int32_t pltype = -1;
        int32_t pacsize = 0;
        uint8_t version = 0;
        uint32_t frameMs = 20;
    } m_EncodedBy;
    uint16_t m_uLastEncodeTimeUs = 0;
    uint64_t* m_pEncodeStartTime = nullptr;
    uint16_t m_uPacingCounter = 0;
    uint64_t m_dredCount = 0, m_dredSum = 0, m_dredMax = 0;
    uint64_t m_otherCount = 0, m_otherSum = 0, m_otherMax = 0;
    // Per-pass scratch (encoder thread), sized for 120 ms frames.
    static constexpr int kMaxSubBlocks = SendNoiseRemovalResult::kMaxSubBlocks;
    float m_inPower[kMaxSubBlocks] = {};
    float m_outPower[kMaxSubBlocks] = {};
    uint8_t m_voiceBit[kMaxSubBlocks] = {};
    uint64_t m_passCountWith = 0, m_passMsWith = 0, m_passCountWithout = 0, m_passMsWithout = 0;

    // Delayed switch (m_DelaySwitchLock).
    tagQixAECodecInst m_PendingCodec;
    bool m_bIsDelay = false;
    int32_t m_nDelaySwitchCountdown = kDelaySwitchFrames;
    std::atomic<uint32_t> m_uEncoderRateLimit{0};

    // Settings.
    std::atomic<bool> m_bMultiMic{false};
    uint32_t m_uSeenDroppedStats = 0;
    uint32_t m_uSeenDroppedStovara = 0;
    uint8_t m_bDisableMobileBestGainRefactor = 0;
    uint8_t m_bMobileLowVolFix = 0;
    uint8_t m_bMicDeviceChanged = 0;
    float m_fMicDeviceChangeValue = 50.0f;
    std::atomic<int> m_nSpcStatus{0};
    std::atomic<int> m_nSpcLevel{0};
    std::atomic<bool> m_bTxBweToggle{false};
    std::atomic<bool> m_bTxBwePerfDisabled{false};
    std::atomic<bool> m_bBnr8kToggle{false};
    std::atomic<bool> m_bDpc4TxBnr{false};
    std::atomic<bool> m_bNoiseRemoval{false};
    std::atomic<bool> m_bPostAgc{false};

    QixAEChannelMetricsInfo m_ChannelMetrics{};
    // Per-block and per-packet detail traces: the first 5, then every 1000th.
    QixAeHotPathCounter m_intakeTrace;
    QixAeHotPathCounter m_passTrace;
    QixAeHotPathCounter m_packetTrace;
    QixAeHotPathCounter m_encodeTrace;

    // Noise removal and post-AGC of the pass, and the DAGC values of the
    // blocks of the frame being assembled.
    SendNoiseRemoval m_Bnr;
    SendPostAgc m_PostAgc;
    static constexpr uint32_t kDagcRecords = 10;
    SendDagcRecord m_Dagc[kDagcRecords];
    uint32_t m_nDagcCount = 0;

public:
    // The components the channel's noise-removal and post-AGC operations reach.
    SendNoiseRemoval& NoiseRemoval() { return m_Bnr; }
    SendPostAgc& PostAgc() { return m_PostAgc; }
};
