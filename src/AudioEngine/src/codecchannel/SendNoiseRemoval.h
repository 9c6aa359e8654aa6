#pragma once
// Send-side neural noise removal of a send channel (CQixAeRecordChannel):
// one speech-SDK denoise session, created lazily, run on every 10 ms
// sub-block of a codec frame in place before the post-AGC (SendPostAgc.h)
// and the encoder see it. Around the session it keeps the profile (LP small
// network, HP large network, Auto switching), the talker mode, the 8 kHz
// variant for G.711 (BNR8K), the transmit bandwidth-extension gate, the
// noise-removal metrics records, the 5-second figures and the cost counters.
// The SDK is reached through the table of speechsdk/runtime/TessarineApi.h.
// The session is created and re-initialised on the component's builder
// thread (SdkSessionBuilder.h), never in the encoding pass: the pass hands a
// request over, passes its frames unchanged while it is pending and swaps
// the result in at the next frame boundary. A failed creation is requested
// again at the next frame, its traces thinned.
//
// Where the send channel calls it:
//   - control setters (EnableBNR, SetBNRProfileMode, SetBNRTalkerMode,
//     OnSPCStatusChanged, UpdateAudioDPC_BNR, EnableNarrowBandDetectionMetrics,
//     EnableNewAgc/EnableBnrAgc, EnableSTModeV2, EnableJointNLP,
//     EnableVornAEC) and the configuration callbacks (EnableAudioDPC4TxBNR
//     for the DPC-for-transmit-BNR toggle, SetTxBweToggle, SetTxBwePerfDisabled
//     for "TXBWEPerf", SetBnr8kToggle): the channel's operations of the same
//     name forward here. When EnableBNR switches off with dumps enabled the
//     channel stops its "rvndagcdata" dump itself.
//   - SetMetricsSink: from the channel's SetChannelMetricsSink.
//   - UpdateMQEMetric4BNR: also from SetDataMutingInDigtial and Start.
//   - Encoding pass (encoder thread): OnBlock for every block it takes in
//     (BNR8K); UpdateTxBwe whenever it has a complete frame; ProcessFrame for
//     the frame (noise removal, then the counter flush), after which the
//     channel handles its "denoisedata" dump and runs SendPostAgc;
//     CountEncodedFrame after sending the frame; OnPeriodTick when its 10 ms
//     counter is at 0 (every 5 s).
//
// Threads:
//   1. Setters and getters: any control thread, no lock; each stores or reads
//      one atomic value that the encoder thread takes up at its next block or
//      frame.
//   2. SelectBNRQuality (also reached from OnSPCStatusChanged,
//      UpdateAudioDPC_BNR and EnableAudioDPC4TxBNR) touches the session from
//      the calling thread under the session lock; the builder thread holds the
//      same lock while it creates, re-initialises or destroys the session
//      (the encoder thread lets go of the session before it hands it over).
//   3. OnBlock, UpdateTxBwe, ProcessFrame, CountEncodedFrame, OnPeriodTick,
//      InitBNRInstance and the accumulators: the channel's encoder thread only.
//      They allocate nothing and take no lock: session builds run on the
//      builder thread. The metrics sink is called without a lock.
//
// Ownership: the component owns its session and buffers; the metrics sink is
// the caller's and must outlive its registration. PreRemovalEntry returns a
// view into the component, valid until it is destroyed.
//
//   SendNoiseRemoval nr;
//   nr.SetMetricsSink(sink);
//   nr.EnableBNR(true);
//   SendNoiseRemovalFrame f{pcm, 960, 20, 48000, 1, dagc, 2, false, 101, passStartMs};
//   SendNoiseRemovalResult r = nr.ProcessFrame(f);   // encoder thread
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "speechsdk/runtime/Tessarine.h"

class CQixAeMediaBlock;
class SdkSessionBuilder;

namespace ulmarin {
enum TavBNRProfileMode : uint32_t {
    kTavBNRProfileLP = 0,    // small network
    kTavBNRProfileHP = 1,    // large network
    kTavBNRProfileAuto = 2,  // the SDK switches between them
};
enum TavBNRTalkerMode : uint32_t {
    kTavBNRTalkerNormal = 0,
    kTavBNRTalkerFar = 1,
    kTavBNRTalkerMulti = 2,
};
}  // namespace ulmarin

// The capture chain's digital-AGC values of one 10 ms block, as the block
// carried them (SetDAGCParameters / SetDAGCV2Parameters).
struct SendDagcRecord {
    float activity[5] = {0, 0, 0, 0, 0};  // 0..1
    int32_t value = 0;                    // the DAGC integer
    float gain = 1.0f;                    // linear
    float gains[5] = {1, 1, 1, 1, 1};     // linear, 2 ms apart
    static SendDagcRecord FromBlock(const CQixAeMediaBlock& block);
};

// One codec frame handed to ProcessFrame.
struct SendNoiseRemovalFrame {
    int16_t* pcm = nullptr;       // interleaved, processed in place
    uint32_t samples = 0;         // samples in pcm (all channels)
    uint32_t frameMs = 0;         // channel frame duration, ms (10..120)
    uint32_t sampleRate = 0;      // working format, Hz
    uint16_t channels = 1;        // working format
    const SendDagcRecord* dagc = nullptr;  // the frame's DAGC queue, one per 10 ms block
    uint32_t dagcCount = 0;
    bool digitalMute = false;
    int32_t payloadType = -1;     // send codec
    uint64_t passStartMs = 0;     // tick (get_tick_count) at which the pass began the frame
};

struct SendNoiseRemovalResult {
    static constexpr int kMaxSubBlocks = 12;
    int subBlocks = 0;             // n = frameMs / 10 (bounded by the samples given)
    uint32_t subBlockSamples = 0;  // S
    bool ran = false;              // the SDK processed the frame
    float frameSnr = 0.0f;         // dB, last Tessarine_Frame_SNR of the frame (multi-mic information)
    // Mean square / 32768^2. Measured only when the SDK runs: otherwise
    // (measured false) the frame is as it came in and the post AGC, the one
    // reader then, measures each sub-block itself before changing it.
    bool measured = true;
    float powerBefore[kMaxSubBlocks] = {};
    float powerIntoPostAgc[kMaxSubBlocks] = {};
};

// Metrics type 11, per sub-block (24 bytes).
struct SendBnrSubBlockMetrics {
    float powerBefore = 0;   // @0
    float powerAfter = 0;    // @4
    uint8_t kind = 3;        // @8
    float activity = 0;      // @12
    uint16_t zero16 = 0;     // @16
    uint8_t zero8 = 0;       // @18
    uint16_t txBwe = 0;      // @20
};
static_assert(sizeof(SendBnrSubBlockMetrics) == 24, "type-11 record is 24 bytes");

class SendNoiseRemoval {
public:
    static constexpr uint32_t kFlagsAvx = 0x834;
    static constexpr uint32_t kFlagsNoAvx = 0x8831;
    static constexpr uint32_t kFlagAlways = 0x40;
    static constexpr uint32_t kFlagTxBwe = 0x1000000;
    static constexpr uint32_t kFlagBnr8k = 0x4000000;
    // One pre-removal entry: a 10 ms sub-block of 48 kHz stereo.
    static constexpr uint32_t kMaxSubBlockSamples = 960;
    static constexpr int kPreRemovalEntries = 10;

    SendNoiseRemoval();
    ~SendNoiseRemoval();
    SendNoiseRemoval(const SendNoiseRemoval&) = delete;
    SendNoiseRemoval& operator=(const SendNoiseRemoval&) = delete;

    // Control (any thread).
    void SetMetricsSink(IQixAudioMetricsDataSink* sink) { m_sink.store(sink, std::memory_order_release); }
    void EnableBNR(bool on);
    void SetBNRProfileMode(ulmarin::TavBNRProfileMode mode);
    void SetBNRTalkerMode(ulmarin::TavBNRTalkerMode mode);
    // status 0 or 1 (others only recorded), level 0..; result 0.
    int OnSPCStatusChanged(int status, int level);
    // TAV_S_DPC_APPLIED or TAV_S_DPC_UNCHANGED.
    uint32_t UpdateAudioDPC_BNR(bool on);
    void EnableAudioDPC4TxBNR(bool on);
    void EnableNarrowBandDetectionMetrics(bool on) { m_narrowBand.store(on, std::memory_order_relaxed); }
    void EnableNewAgc(bool on) { m_newAgc.store(on, std::memory_order_relaxed); }
    void EnableBnrAgc(bool on) { EnableNewAgc(on); }
    void EnableSTModeV2(bool on) { m_stModeV2.store(on, std::memory_order_relaxed); }
    void EnableJointNLP(bool on) { m_jointNlp.store(on, std::memory_order_relaxed); }
    void EnableVornAEC(bool on) { m_vornAec.store(on, std::memory_order_relaxed); }
    void SetTxBweToggle(bool on) { m_txBweToggle.store(on, std::memory_order_relaxed); }
    void SetTxBwePerfDisabled(bool disabled) { m_txBwePerfDisabled.store(disabled, std::memory_order_relaxed); }
    void SetBnr8kToggle(bool on) { m_bnr8kToggle.store(on, std::memory_order_relaxed); }
    void SelectBNRQuality();
    // Sends the status record (type 5) to the metrics sink, if any.
    void UpdateMQEMetric4BNR() { SendStatusMetric(true); }
    // AVX2 usable: the process-wide allowance and the processor.
    bool isSupportAutoMode() const { return m_avx2Probe(); }
    // Test seam: replaces the AVX2 probe (null restores the default).
    void SetAvx2ProbeForTesting(bool (*probe)());

    // Getters (any thread).
    uint32_t GetBNRLatency() const { return m_latency.load(std::memory_order_relaxed); }
    bool GetBNRFtFlag() const { return m_ftFlag.load(std::memory_order_relaxed); }
    bool IsBNREnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    bool IsNewAgcEnabled() const { return m_newAgc.load(std::memory_order_relaxed); }
    bool IsSTModeV2Enabled() const { return m_stModeV2.load(std::memory_order_relaxed); }
    bool IsJointNLPEnabled() const { return m_jointNlp.load(std::memory_order_relaxed); }
    bool IsVornAECEnabled() const { return m_vornAec.load(std::memory_order_relaxed); }
    uint32_t GetTalkerMode() const { return m_talkerMode.load(std::memory_order_relaxed); }
    uint32_t GetProfileMode() const { return m_profile.load(std::memory_order_relaxed); }
    uint32_t GetProfileModeSPC() const { return m_profileSpc.load(std::memory_order_relaxed); }
    int GetPerformanceStatus() const { return m_perfStatus.load(std::memory_order_relaxed); }
    int GetCurrentNetwork() const { return m_currentNetwork.load(std::memory_order_relaxed); }
    bool IsAutoSwitchingActive() const { return m_autoActive.load(std::memory_order_relaxed); }
    bool IsTxBweActive() const { return m_txBweActive; }
    bool IsBuiltWithTxBwe() const { return m_builtWithTxBwe; }
    bool IsBnr8kActive() const { return m_bnr8kActive; }
    bool HasInstance() const { return m_handle.load(std::memory_order_acquire) != nullptr; }

    // Encoder thread.
    // Requests a new session (the old one is destroyed by the builder);
    // frameMs: 10 or 20, anything else refused with a trace. Nothing happens
    // while another build is pending.
    void InitBNRInstance(int frameMs, bool txBwe);
    // Working rate the session is created with (InitBNRInstance); the frame
    // calls keep it current.
    void SetSampleRate(uint32_t hz) { m_sampleRate = hz; }
    void OnBlock(int32_t payloadType);
    // captureRate: the rate the device delivered (media block), Hz;
    // encoderRateLimit: the encoder sample-rate limit, Hz.
    void UpdateTxBwe(uint32_t captureRate, uint32_t encoderRateLimit);
    SendNoiseRemovalResult ProcessFrame(const SendNoiseRemovalFrame& frame);
    // After the frame was sent: ms since the frame's start.
    void CountEncodedFrame(bool withNoiseRemoval, uint64_t ms);
    // Every 5 s: the period trace (noise removal on, non-neural codec), then
    // the period sums start over.
    void OnPeriodTick(int32_t payloadType);
    // activity: count values (count < 4), energies of the frame.
    void UpdateBNRInfo4Log(const float* activity, int count, float signalPower, float outputPower,
                           float noisePower);
    // Post-AGC speech sub-block: the power entering it and the power after.
    void AddPostAgcSpeech(float powerIn, float powerOut);
    // Kept for the interface; does nothing.
    void UpdateRvnDAGCInfo4Log(void*, float, float, float, float, bool) {}

    // The pre-removal copy of DAGC entry k (0..9), kMaxSubBlockSamples floats.
    const float* PreRemovalEntry(int k) const;

    struct Counters {
        uint64_t bnrFrames = 0, bnrMs = 0;
        uint64_t withFrames = 0, withMs = 0;
        uint64_t withoutFrames = 0, withoutMs = 0;
    };
    const Counters& GetCounters() const { return m_counters; }
    // 5-second period sums (read by tests and the trace).
    struct Period {
        float activity[4] = {0, 0, 0, 0};
        double inSum = 0, outSum = 0;
        uint32_t frames = 0;
        uint32_t noisyFrames = 0;
        double noisyIn = 0, noisyOut = 0, noisyNoise = 0;
        uint32_t postAgcSpeech = 0;
        double postAgcIn = 0, postAgcOut = 0;
        int lastSubBlocks = 0;
    };
    const Period& GetPeriod() const { return m_period; }

    // Test seams of the session builder: build on the calling thread (tests
    // of this component's logic), wait for a build, hold the builder.
    void SetInlineBuildForTesting(bool on);
    bool WaitBuiltForTesting();
    void HoldBuilderForTesting(bool hold);
    int OffThreadBuildsForTesting() const;

private:
    enum class BuildKind { kCreate, kReInitMode, kReInitModeEx };
    // One request to the builder: written by the encoder thread while the
    // builder is idle, the builder's until the build is done.
    struct BuildJob {
        BuildKind kind = BuildKind::kCreate;
        se_session* old = nullptr;     // destroyed (create) or re-initialised
        se_session* result = nullptr;  // the session to swap in (null: failed)
        int rate = 16000;
        int frameMs = 10;
        bool txBwe = false;
        bool bnr8k = false;
        bool trace = false;
        uint32_t mode = 0;
        uint32_t features = 0;
    };
    bool RequestCreate(int frameMs, bool txBwe);
    bool RequestBuild(const BuildJob& job);
    bool TakeBuilt();
    void BuildSession();  // builder thread
    void StoreLatency(se_session* h);
    void SelectBNRQualityLocked(se_session* handle);
    void DestroyLocked();
    void FlushCounters(bool digitalMute);
    void SendMetrics(QIXAEMetricsType type, const void* data, int size);
    void SendStatusMetric(bool trace);
    static bool DefaultAvx2Probe();

    std::atomic<IQixAudioMetricsDataSink*> m_sink{nullptr};
    std::atomic<se_session*> m_handle{nullptr};
    std::mutex m_instanceLock;  // session lifetime vs. control-thread quality calls

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_narrowBand{false};
    std::atomic<uint32_t> m_profile{ulmarin::kTavBNRProfileAuto};
    std::atomic<uint32_t> m_profileSpc{ulmarin::kTavBNRProfileAuto};
    std::atomic<bool> m_autoActive{false};
    std::atomic<int> m_currentNetwork{1};
    std::atomic<uint32_t> m_latency{0};
    std::atomic<uint32_t> m_talkerMode{ulmarin::kTavBNRTalkerNormal};
    std::atomic<bool> m_talkerChanged{false};
    std::atomic<bool> m_ftFlag{false};
    std::atomic<int> m_perfStatus{-1};
    std::atomic<bool> m_dpc4Tx{false};
    std::atomic<bool> m_txBweToggle{false};
    std::atomic<bool> m_txBwePerfDisabled{true};
    std::atomic<bool> m_bnr8kToggle{false};
    std::atomic<bool> m_newAgc{false};
    std::atomic<bool> m_stModeV2{false};
    std::atomic<bool> m_jointNlp{false};
    std::atomic<bool> m_vornAec{false};
    bool (*m_avx2Probe)() = &DefaultAvx2Probe;
    // Creation failing at every frame (the SDK absent) traces the first 5
    // times, then every 1000th; a success starts over.
    QixAeHotPathCounter m_initFailTrace;

    // Encoder thread only.
    bool m_txBweActive = false;
    bool m_builtWithTxBwe = false;
    bool m_bnr8kActive = false;
    uint32_t m_sampleRate = 16000;
    uint32_t m_instanceRate = 0;  // rate of the live session
    std::vector<float> m_preRemoval;  // kPreRemovalEntries x kMaxSubBlockSamples
    std::vector<float> m_work;        // kMaxSubBlockSamples
    Counters m_counters;
    Period m_period;
    BuildJob m_job;
    std::unique_ptr<SdkSessionBuilder> m_builder;  // last: its thread reaches the fields above
};
