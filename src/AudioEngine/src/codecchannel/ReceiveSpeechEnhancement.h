#pragma once
// Receive speech enhancement of one receive channel (CQixAePlaybackChannel):
// one speech-SDK denoise session run in place on every decoded single-channel
// block before it leaves the channel, in one of two modes chosen per block by
// the Rx capability BNR switch:
//   - call noise removal (capability off): noise removal, or SNR measuring
//     only, with a frame SNR, a 60-second average and the type-2 report;
//   - speech enhancements (capability on): a selectable path (1 LP, 2 HP,
//     4 automatic, 8 no processing), timed runs, network and bypass counters,
//     the type-13 run report every 50 runs, and dynamic performance control
//     (DPC) that switches the feature off while runs overrun and the playback
//     device under-runs.
// The SDK is reached through speechsdk/runtime/TessarineApi.h. The session
// is created and destroyed on the component's builder thread
// (SdkSessionBuilder.h), never on the render thread: a block hands the
// request over, blocks pass unchanged while it is pending, and the result is
// swapped in at a later block. A failed creation is requested again at the
// next block, its traces thinned.
//
// Where the receive channel calls it:
//   - playout step (render thread, under the channel's data lock), for each
//     decoded mono block it selects: ProcessRxCallBNR or
//     ProcessRxSpeechEnhancements (by IsRxCapabilityBNR()), then
//     UpdateRxBNRInfoForLog, then UpdateRxSEPowerMetrics;
//   - the channel's setters of the same names (EnableMeasureSNR,
//     EnableRxCallBNR, SetRxCapabilityBNR, SetRxCapabilityBWE,
//     EnableRxSpeechEnhancements, SwitchRxCallBNRPowerMode) and
//     GetRxSpeechEnhancementsOneCycleStats forward here;
//   - its configuration callbacks: toggle 326 SetDpcEnabled, toggle 332
//     SetPassMusicInBwe.
//
// Threads:
//   1. Process*, Update*, EvaluateDPC4RxBNRTrigger and the Init* set-ups: the
//      render thread. A block allocates nothing and takes no lock. The
//      builder thread creates and destroys the session under the session
//      lock; the render thread lets go of a session before it hands it over.
//   2. The setters: any control thread; they store atomics. Those that select
//      a path or a quality on the live session (SetRxCapabilityBNR,
//      SetRxCapabilityBWE, EnableRxSpeechEnhancements,
//      SwitchRxCallBNRPowerMode) take the session lock for that call.
//   3. The host's callbacks are made on the thread that triggers them: the
//      render thread for the DPC event and the metrics records.
//
// Ownership: the component owns its session and buffer. The host and the
// underrun monitor are the channel's and must outlive the component.
//
//   ReceiveSpeechEnhancement se(host, underrunMonitor);
//   se.SetRxCapabilityBNR(true);
//   se.EnableRxSpeechEnhancements(true);
//   se.ProcessRxSpeechEnhancements(block, 480);    // render thread
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "speechsdk/runtime/Tessarine.h"

class CQixAePlaybackUnderrunMonitor;
class SdkSessionBuilder;

// What the receive channel gives the component.
class IReceiveSpeechEnhancementHost {
public:
    virtual ~IReceiveSpeechEnhancementHost() = default;
    // The receive codec's payload type, -1 while none is set.
    virtual int32_t RxSePayloadType() const = 0;
    // The media rate, Hz (0 unknown).
    virtual uint32_t RxSeMediaRate() const = 0;
    // Null when none is set.
    virtual IQixAudioMetricsDataSink* RxSeMetricsSink() const = 0;
    // Under the channel's event-sink lock, when a sink is set: event 7 with a
    // one-byte value 1.
    virtual void RxSeOnDisabledByDpc() = 0;
    // The run report as the channel's remote record (metrics type 13).
    virtual void RxSeSendRemoteMetrics(const QixAEChannelMetricsInfo& record) = 0;
};

// Metrics type 24 (8 bytes).
struct RxSePowerMetrics {
    float signal = 0;  // energy / 320 of the last block's input
    float output = 0;  // energy / 320 of its output
};
static_assert(sizeof(RxSePowerMetrics) == 8, "type-24 record is 8 bytes");

class ReceiveSpeechEnhancement {
public:
    static constexpr uint32_t kMaxBlockSamples = 960;  // 10 ms at 96 kHz
    static constexpr uint64_t kSnrAverageBlocks = 6000;
    static constexpr uint64_t kReportRuns = 50;
    static constexpr uint64_t kLogRuns = 1024;

    ReceiveSpeechEnhancement(IReceiveSpeechEnhancementHost& host, CQixAePlaybackUnderrunMonitor& underrun);
    ~ReceiveSpeechEnhancement();
    ReceiveSpeechEnhancement(const ReceiveSpeechEnhancement&) = delete;
    ReceiveSpeechEnhancement& operator=(const ReceiveSpeechEnhancement&) = delete;

    // Control (any thread).
    void EnableMeasureSNR(bool on);
    void EnableRxCallBNR(bool on);
    void SetRxCapabilityBNR(bool on);
    void SetRxCapabilityBWE(bool on);
    void EnableRxSpeechEnhancements(bool on);
    // mode: SDK quality 1, 2 or 4.
    void SwitchRxCallBNRPowerMode(int mode);
    // Seconds on network 1, network 2, in music bypass, in beep bypass
    // (20 ms a run, rounded); the counters are not cleared. 0.
    int GetRxSpeechEnhancementsOneCycleStats(uint32_t& net1, uint32_t& net2, uint32_t& music, uint32_t& beep) const;
    void SetDpcEnabled(bool on) { m_dpc.store(on, std::memory_order_relaxed); }
    void SetPassMusicInBwe(bool on) { m_passMusic.store(on, std::memory_order_relaxed); }
    // AVX2 usable (allowance and processor); test seam to replace it.
    void SetAvx2ProbeForTesting(bool (*probe)());

    // Render thread.
    void ProcessRxCallBNR(int16_t* samples, uint32_t count);
    void ProcessRxSpeechEnhancements(int16_t* samples, uint32_t count);
    void UpdateRxBNRInfoForLog();
    void UpdateRxSEPowerMetrics();
    void InitRxCallBNRInstance(int frameMs);
    void InitRxSpeechEnhancementsInstance(int frameMs);
    void SelectRxSpeechEnhancementsPath();
    void EvaluateDPC4RxBNRTrigger();
    void UpdateMQEMetric4RxCallBNR();

    // Views (any thread; figures of the render thread).
    bool IsRxCapabilityBNR() const { return m_capBnr.load(std::memory_order_relaxed); }
    bool IsRxCapabilityBWE() const { return m_capBwe.load(std::memory_order_relaxed); }
    bool IsRxCallBNR() const { return m_callBnr.load(std::memory_order_relaxed); }
    bool IsMeasureSNR() const { return m_measureSnr.load(std::memory_order_relaxed); }
    bool IsRxSpeechEnhancements() const { return m_se.load(std::memory_order_relaxed); }
    bool HasInstance() const { return m_handle.load(std::memory_order_acquire) != nullptr; }
    bool IsSnrEnabled() const { return m_snrEnabled; }
    double FrameSnr() const { return m_frameSnr.load(std::memory_order_relaxed); }
    double AverageSnr() const { return m_avgSnr.load(std::memory_order_relaxed); }
    uint64_t SnrBlockCount() const { return m_blockCount; }
    int Quality() const { return m_quality.load(std::memory_order_relaxed); }
    uint32_t CurrentPath() const { return m_path.load(std::memory_order_relaxed); }
    int CurrentNetwork() const { return m_network; }
    int BypassState() const { return m_bypass; }
    uint32_t OvertimeCount() const { return m_overtimeCount; }
    uint32_t DpcDisableCount() const { return m_dpcDisables; }
    const QixAEChannelMetricsInfo& RemoteMetrics() const { return m_remote; }
    // Energy accumulators (energy / 320 per block) for the playout's figures.
    float SignalEnergy() const { return m_sigAcc; }
    float OutputEnergy() const { return m_outAcc; }
    float NoiseEnergy() const { return m_noiseAcc; }

    // The defaults every channel metrics record starts from.
    static QixAEChannelMetricsInfo DefaultMetrics();

    // Test seams of the session builder: build on the calling thread (tests
    // of this component's logic), wait for a build, hold the builder.
    void SetInlineBuildForTesting(bool on);
    bool WaitBuiltForTesting();
    void HoldBuilderForTesting(bool hold);
    int OffThreadBuildsForTesting() const;

private:
    enum class BuildKind { kCall, kEnhancement, kDestroy };
    // One request to the builder: written by the render thread while the
    // builder is idle, the builder's until the build is done.
    struct BuildJob {
        BuildKind kind = BuildKind::kDestroy;
        se_session* old = nullptr;     // destroyed first
        se_session* result = nullptr;  // the session to swap in (null: none)
        int rate = 48000;
        int frameMs = 10;
        uint32_t features = 0;
        int32_t payloadType = -1;
        bool trace = false;
        int network = 0;
        int bypass = 0;
    };
    bool RequestBuild(const BuildJob& job);
    bool TakeBuilt();
    void RequestDestroy();
    void BuildSession();  // builder thread
    void TraceSeInitFailed();
    uint32_t FeatureMode(int frameMs, bool enhancement) const;
    uint32_t BlockSamples() const;
    void DestroyLocked();
    void SelectPathLocked(se_session* h);
    void ReportRemote();
    void ProcessBlocks(se_session* h, int16_t* samples, uint32_t count, bool inPlace);
    static bool DefaultAvx2Probe();

    IReceiveSpeechEnhancementHost& m_host;
    CQixAePlaybackUnderrunMonitor& m_underrun;
    std::atomic<se_session*> m_handle{nullptr};
    std::mutex m_instanceLock;
    std::vector<int16_t> m_out;  // measuring-only output, one block
    bool (*m_avx2Probe)() = &DefaultAvx2Probe;

    std::atomic<bool> m_measureSnr{false};
    std::atomic<bool> m_callBnr{false};
    std::atomic<bool> m_capBnr{false};
    std::atomic<bool> m_capBwe{false};
    std::atomic<bool> m_se{false};
    std::atomic<bool> m_dpc{false};
    std::atomic<bool> m_passMusic{false};
    std::atomic<int> m_quality{-1};
    std::atomic<uint32_t> m_path{0};
    std::atomic<uint64_t> m_cycle[4] = {};  // network 1, network 2, music, beep

    // Render thread.
    bool m_snrEnabled = false;
    // Written here, read by control threads (GetFrameSNRValue, GetAvgSNRValue).
    std::atomic<double> m_frameSnr{0.0};
    double m_snrSum = 0;
    uint64_t m_blockCount = 0;
    std::atomic<double> m_avgSnr{0.0};
    int m_network = 0;
    int m_bypass = 0;
    uint64_t m_logRuns = 0, m_logMs = 0, m_logMaxMs = 0;
    uint32_t m_overtimeCount = 0;
    uint32_t m_dpcDisables = 0;
    uint32_t m_overtimeBaseline = 0;
    uint32_t m_dpcBaseline = 0;
    QixAEChannelMetricsInfo m_remote;
    float m_sigAcc = 0, m_outAcc = 0, m_noiseAcc = 0;
    // Repeated failures (the SDK absent) trace the first 5 times, then every
    // 1000th; a success starts over.
    QixAeHotPathCounter m_callFailTrace;
    QixAeHotPathCounter m_seFailTrace;
    QixAeHotPathCounter m_noCapabilityTrace;
    bool m_traceSeInit = true;
    bool m_seRequested = false;
    BuildJob m_job;
    std::unique_ptr<SdkSessionBuilder> m_builder;  // last: its thread reaches the fields above
};
