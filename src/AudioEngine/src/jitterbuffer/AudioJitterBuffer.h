#pragma once
// The adaptive jitter buffer of one remote audio stream: orders and delays
// received packets under a delay policy, hands out a packet, a concealment
// order or nothing per play-out frame, picks the play-out speed and keeps
// concealment and quality statistics.
//
// Threads and rules:
//  1. The network thread calls InputPacket; the render (decode) thread calls
//     GetOutputPacket, GetPacketDataCopy, GetPlaySpeed and UpdateSNR once per
//     frame; the timer thread calls OnTimer every 200 ms between Start and
//     Stop; any other thread configures and queries. Every one of these takes
//     the buffer's own lock once for a short, bounded step (no allocation on
//     the render road, no formatting and no sink call under the lock): see
//     the module README for what it costs the render thread.
//  2. GetOptBufferSize, getMOSLQ, getMOSCQ, getRfactor, GetUsedDTXPacketNum,
//     IsStarted and CallId read atomics: any thread, the render thread
//     included, without the lock.
//  3. The views under "Copies for the owner and tests" take the lock and
//     return copies: not for the render thread. ActiveCache and ActivePolicy
//     return the live parts: use them only while no other thread drives the
//     buffer (tests, fuzzing).
//  4. The statistics sink is called on the timer thread after the lock is
//     released. Stop (and the destructor) waits for a running tick: do not
//     call them holding a lock the sink's callbacks take.
//  5. Ownership: a sample returned by GetOutputPacket is the caller's, given
//     back with CQixAERTPSample::Release; each pData of a GetPacketDataCopy
//     slot is the caller's, freed with delete[] or given back with
//     ReturnPacketDataCopy (512-byte arrays). The
//     buffer does not own the sink, the packet's payload or the network
//     report.
//  6. Times are the process tick in ms (the mock clock in tests): drive time
//     with set_mock_time, and the timer with CMrTimerService::SetManualMode
//     plus FireDue, or OnTimer(GetStatisticsTimer()) by hand.
//  7. Render-side intake (EnableRenderSideIntake, the receive channel's
//     mode): InputPacket only copies the packet into a preallocated slot and
//     queues it (lock-free, no allocation; a full intake drops and counts);
//     OnTimer only marks the tick due and delivers the previous tick's
//     reports. The render thread applies queued packets at their arrival
//     times and due ticks at their due times inside its frame section
//     (BeginRenderFrame .. EndRenderFrame), which it only try-locks: the
//     render calls inside it take no lock. Pure readers (GetBufferSize,
//     GetStatus, GetDelay, GetEstimationDelay, GetPlayTime4AVsynch,
//     GetAJBEMOS, GetAudioConcealmentLevelMetrics) read the view the lock
//     holder publishes and take no lock; GetStatistics and SetAvSyncAction
//     run at the render thread's next frame boundary while it renders (the
//     caller waits, 100 ms at most, then locks). Other control calls take
//     the lock: a render frame that meets one is an underrun, counted.
//
//   CAudioJitterBuffer jb;
//   jb.SetCallId(callId);
//   jb.Start();
//   jb.InputPacket(&rtp, nullptr);                  // network thread
//   QIXAE_AJB_GET_FRAME_TYPE type;
//   CQixAERTPSample* s = jb.GetOutputPacket(type);  // render thread, per frame
//   ... decode s ...; CQixAERTPSample::Release(s);
//   jb.Stop();
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "jitterbuffer/ActiveSessionInfo.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "jitterbuffer/AudioJitterBufferRules.h"
#include "jitterbuffer/AudioJitterBufferStatistics.h"
#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"
#include "jitterbuffer/JitterBufferState.h"
#include "jitterbuffer/JitterBufferTimer.h"
#include "jitterbuffer/JitterBufferTrace.h"
#include "jitterbuffer/NetworkStatMonitor.h"
#include "jitterbuffer/PacketCacheBase.h"
#include "moru/MrMutex.h"

class CQixAJBPolicy;
namespace audio_jitter_buffer {
class DelayEstimation;
class LevelControl;
class TrendEstimation;
class PacketCacheBySequence;
class PacketCacheByTimestamp;

struct tagAudioConcealmentLevelMetrics {
    uint32_t level1;
    uint32_t level2;
    uint32_t level3;
    uint32_t reserved;  // the receive channel writes its id here
};

}  // namespace audio_jitter_buffer

namespace tavqi {
using AudioConcealmentLevelMetrics = audio_jitter_buffer::tagAudioConcealmentLevelMetrics;
}

class CAudioJitterBuffer : public IQixAdaptiveJitterBuffer,
                           public audio_jitter_buffer::JitterBufferTimerSink,
                           private audio_jitter_buffer::JitterBufferState {
public:
    CAudioJitterBuffer();
    ~CAudioJitterBuffer() override;
    CAudioJitterBuffer(const CAudioJitterBuffer&) = delete;
    CAudioJitterBuffer& operator=(const CAudioJitterBuffer&) = delete;

    // IQixAdaptiveJitterBuffer
    int SetExternalJitterPolicy(IQixJitterPolicy* policy, bool own) override;
    int InputPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) override;
    audio_jitter_buffer::CQixAERTPSample* GetOutputPacket(QIXAE_AJB_GET_FRAME_TYPE& type) override;
    int GetPacketDataCopy(unsigned short sequence, tagQixAEFecRecoveStruct* slots, unsigned int count) override;
    // Render thread: gives a pData of GetPacketDataCopy back to the stock
    // instead of delete[] (freed only when the stock is full).
    void ReturnPacketDataCopy(uint8_t* data);
    int AdjustPlaytime(int ms) override;                  // ms, -200..200
    int SetDelay(int minDelay, int maxDelay) override;    // ms; min >= 30, max 2500..5000; <= 0 keeps
    int GetDelay(int& minDelay, int& maxDelay) override;  // the policy's, ms
    int GetBufferSize() override;                         // packets held
    int GetStatus(QIXAE_AJB_BUFFER_STATUS& status) override;
    int GetStatistics(QixAEAJBStatistics& stats) override;
    uint32_t GetEstimationDelay() override;               // ms
    int Reset() override;
    uint32_t GetPlayTime4AVsynch() override;              // RTP timestamp
    void SetAvSyncAction(signed char action, signed char step, int offsetMs) override;
    int SetPlaybackCNGFlag(bool flag) override;
    void Start() override;
    void Stop() override;
    void SetFeatureToggle(JBFeature feature, bool on) override;
    int GetAJBEMOS(QIXAEEmos& out) override;

    // The 200 ms statistics tick (timer thread).
    void OnTimer(audio_jitter_buffer::JitterBufferTimer* timer) override;

    // The call id printed in every trace line; the owner sets it after
    // construction (any thread, at any time).
    void SetCallId(uint32_t id) { m_uCallId.store(id, std::memory_order_relaxed); }
    uint32_t CallId() const { return m_uCallId.load(std::memory_order_relaxed); }

    // Configuration and feeds from the receive channel.
    void EnableReserveDelayForRTX(int value);  // 1 on, 0 off, < 0 ignored
    void UpdateAudioE2EDelay(uint32_t minimum, uint32_t maximum, uint32_t average);  // ms
    // Decoded audio of one frame for the level tracker; len samples per channel.
    void UpdateSNR(int nChannels, const void* samples, int len, bool planar, const void* second, int len2);
    void SetOpusFecFlag(bool flag);
    uint32_t GetOptBufferSize() const { return m_optBufferSizeView.load(std::memory_order_relaxed); }  // ms
    // extraMs: audio the caller still holds, ms. speed: 0.8..1.4.
    void GetPlaySpeed(bool playing, int extraMs, float& speed, QIXAE_AJB_GET_FRAME_TYPE frameType);
    float GetPlaySpeedForAvsync(float speed, unsigned length);

    uint32_t GetUsedDTXPacketNum() const { return m_statistics.UsedDtxPackets(); }
    void UpdateAVSyncAdjustmentTime();
    void SetConcealmentBucketBoundryInMs(const std::vector<int>& bounds, int packetLengthMs);
    void SetBurstLossBucketBoundary(const std::vector<uint32_t>& bounds);
    int GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo& out);
    void ResetConcealmentInfo();
    int GetOrbianDecodeInfo(audio_jitter_buffer::tagOrbianDecodeInfo& out);
    void ResetOrbianDecodeInfo();
    void GetRTXStartingSeq(uint32_t elapsedMs, int32_t& sequence, uint32_t& ssrc);
    void GetAudioConcealmentLevelMetrics(tavqi::AudioConcealmentLevelMetrics& out);

    // Statistics and scores.
    int getMOSLQ() const { return static_cast<int>(m_statistics.MosType2() * 10.0f); }
    int getMOSCQ() const { return static_cast<int>(m_statistics.MosType0() * 10.0f); }
    int getRfactor() const { return static_cast<int>(m_statistics.MeanR()); }
    void SetJitterBufferStatisticsSink(IQixAudioJitterBufferStatisticsSink* sink);  // not owned; null: none
    // The steps of the tick, each on its own (the tick runs them in order).
    void PrintJitterBufferStatistic();
    void UpdateMetricForIOPerSecond();
    void updateStatistics();
    void UpdateMetricForJitterBufferInfo();

    // Rules kept public so the receive channel's helpers and tests reach them.
    int UpdateDropStatByPacketLater(int n);
    void CalculateSilenceFromGatewayNum();
    void ResetWhenPayloadChange() { Reset(); }

    // Render-side intake (rule 7). Control thread, before the first packet;
    // false when its slots cannot be allocated (the buffer stays direct).
    bool EnableRenderSideIntake();
    bool RenderSideIntake() const { return m_intake != nullptr; }
    // Render thread, once per frame: false when a control call holds the
    // buffer (nothing is held then; render the frame as an underrun). While
    // the section is held the render calls of this thread take no lock. In
    // the direct mode the section takes the lock (it may wait).
    bool BeginRenderFrame();
    void EndRenderFrame();
    uint32_t IntakeDropped() const;        // packets a full intake dropped
    uint32_t RenderFramesSkipped() const;  // GetOutputPacket calls that met a control call
    uint32_t TicksSkipped() const;         // ticks the render thread had not taken in time
    uint32_t IntakeQueued() const;         // packets queued and not yet applied

    // The timer the buffer schedules on Start.
    audio_jitter_buffer::JitterBufferTimer* GetStatisticsTimer() { return &m_timer; }
    bool IsStarted() const { return m_bStarted.load(); }
    bool IsUsable() const;

    // Copies for the owner and tests (rule 3).
    audio_jitter_buffer::JitterBufferStatBlock Stat() const;
    std::array<uint16_t, audio_jitter_buffer::kIoStatCount> IoStat() const;
    bool HasPlayed() const;
    bool FirstPlayed() const;
    int PayloadType() const;
    uint32_t FrameInterval() const;
    uint32_t TimestampInterval10ms() const;
    uint32_t BufferSeq() const;
    uint16_t LastPlaySeq() const;
    uint32_t AverageDelay() const;
    uint32_t PLCCount() const;
    audio_jitter_buffer::AudioConcealmentInfo ConcealmentInfo() const;
    ActiveSessionInfo ActiveSession() const;
    std::optional<NetworkStatMonitor> NetworkMonitor() const;
    std::array<uint16_t, 3> ChoppyCounts() const;
    // Live parts (rule 3).
    audio_jitter_buffer::PacketCacheBase* ActiveCache() const { return m_packetCache; }
    IQixJitterPolicy* ActivePolicy() const { return m_pActivePolicy; }

private:
    friend class CAudioJitterBufferTestPeer;
    using Sample = audio_jitter_buffer::CQixAERTPSample;
    using Rules = audio_jitter_buffer::AudioJitterBufferRules;

    // What a tick hands to the trace and the sink after the lock is released.
    struct TickReports {
        bool statistics = false;
        QixAEAJBStatistics record{};
        int mosLQx10 = 0;
        int mosCQx10 = 0;
        bool metrics = false;
        audio_jitter_buffer::QixAEJitterBufMetricsInfoEx metricsRecord{};
        bool lines = false;
        audio_jitter_buffer::FiveSecondReport report{};
    };

    // What the pure readers see in the render-side intake mode.
    struct ReaderView {
        int32_t bufferSize;
        int32_t payloadType;
        uint8_t hasPlayed;
        uint8_t firstPlayed;
        uint8_t haveFirst;
        uint8_t cacheReady;
        uint32_t frameInterval;
        uint32_t averageDelay;
        uint32_t mapLastEstPlayTime;
        uint32_t firstEstPlayTime;
        uint32_t firstRtpTimestamp;
        uint32_t lastPlayTimestamp;
        uint32_t timestampInterval10ms;
        int32_t delayResult;
        int32_t minDelay;
        int32_t maxDelay;
        QIXAEEmos emos;
        uint16_t choppy[3];
    };
    struct Intake;  // AudioJitterBufferIntake.cpp
    // Entry of the render calls: no lock inside the thread's frame section,
    // else the lock (direct mode) or a try (intake mode: Held() false).
    class RenderEntry {
    public:
        explicit RenderEntry(CAudioJitterBuffer& jb);
        ~RenderEntry();
        bool Held() const { return m_held; }
        RenderEntry(const RenderEntry&) = delete;
        RenderEntry& operator=(const RenderEntry&) = delete;

    private:
        CAudioJitterBuffer& m_jb;
        bool m_held = false;
        bool m_section = false;
    };
    // Entry of the control calls: the lock; in the intake mode the view is
    // published on the way out (and with applyQueued the queued packets are
    // applied first: a reset drops what arrived before it).
    class ControlEntry {
    public:
        explicit ControlEntry(const CAudioJitterBuffer& jb, bool applyQueued = false);
        ~ControlEntry();
        ControlEntry(const ControlEntry&) = delete;
        ControlEntry& operator=(const ControlEntry&) = delete;

    private:
        CAudioJitterBuffer& m_jb;
    };
    bool InRenderSection() const {
        return m_renderDepth.load(std::memory_order_relaxed) > 0 &&
               m_renderOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Intake (AudioJitterBufferIntake.cpp); the *Locked ones under the lock.
    int QueueInput(QIX_RtpMediaData* data, QIXAENetworkStat* netStat);
    void ApplyIntakeLocked();
    void RunDueTickLocked();
    void PublishViewLocked();
    void FillViewLocked(ReaderView& v) const;
    bool LoadView(ReaderView& out) const;
    int InputPacketLocked(QIX_RtpMediaData* data, QIXAENetworkStat* netStat);
    // Runs fn(arg) with the buffer to itself: in the intake mode at the render
    // thread's next frame boundary while it renders (the caller waits, at most
    // kHandoverWaitMs, then takes the lock), else under the lock.
    void RunExclusive(void (*fn)(void*), void* arg);
    template <class F>
    void Exclusive(F&& f) {
        RunExclusive([](void* a) { (*static_cast<F*>(a))(); }, static_cast<void*>(&f));
    }
    void ServeHandoverLocked();
    void GetConcealmentInfoLocked(audio_jitter_buffer::AudioConcealmentInfo& out);
    void MarkRenderFrame();
    void OnTimerQueued();
    void DeliverQueuedTick();

    // Construction helpers.
    IQixJitterPolicy* CreateJitterPolicy();
    audio_jitter_buffer::PacketCacheBase* CreatePacketCache(audio_jitter_buffer::PacketCacheMode mode);
    void SetupDelayTrendEstimation();
    void RefillFecCopyStock();

    // Input road (AudioJitterBuffer.cpp).
    int InputPrimaryPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat);
    struct Arrival;
    bool ClassifyComfortNoise(const Arrival& a);
    void CountSilenceSuppression(const Arrival& a);
    int LearnStreamTiming(QIX_RtpMediaData* data, const Arrival& a, bool isCng, uint32_t& estPlayTime);
    void StorePacket(QIX_RtpMediaData* data, const Arrival& a, bool isCng, bool isWebrtcCng, bool primary,
                     uint32_t& estPlayTime);
    void LearnFrameLength(uint32_t timestamp);
    void ApplyResetDecision(Rules::ResetDecision decision);
    void CheckAndSwitchPacketCacheMode();
    int FindPayload(uint8_t payloadType);
    void ContinuousPacketDetect(uint16_t sequence, uint32_t timestamp, QIX_RtpMediaData* data);
    void ComputeInsert(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, uint32_t csi);
    void BufferOverflowCheck();
    void UpdateOpusPacketDuration(uint8_t, uint32_t) {}
    int AverageDelayOrMinimum() const;

    // Output road (AudioJitterBufferOutput.cpp).
    struct FrameDecision;
    void DecideFrame(uint32_t now, FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE& type);
    void AdjustConcealmentType(QIXAE_AJB_GET_FRAME_TYPE& type);
    void CountReduceDelayUnderrun();
    void TrackPlayPosition(uint32_t now, const FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE type);
    Sample* HandOut(uint32_t now, const FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE& type);
    int GetBufferSizeLocked() const { return m_packetCache ? m_packetCache->Size() : 0; }
    void UpdateAVSyncAdjustmentTimeLocked();
    float PlaySpeedForAvsyncLocked(float speed, unsigned length);
    void CountPlaySpeed(float speed) { m_statistics.CountPlaySpeed(speed); }

    // The tick and its reports (AudioJitterBufferTick.cpp).
    void TickLocked(TickReports& out);
    void PerSecondStepLocked(TickReports& out);
    void FiveSecondStepLocked(TickReports& out);
    void TakeReportLocked(TickReports& out);
    void CollectStatisticsLocked(TickReports& out);
    int GetStatisticsLocked(QixAEAJBStatistics& out);
    void Deliver(const TickReports& reports, IQixAudioJitterBufferStatisticsSink* sink);
    // Runs one *Locked step under the lock, then delivers its reports outside
    // it (to the statistics sink when withSink).
    void StepThenDeliver(void (CAudioJitterBuffer::*step)(TickReports&), bool withSink);
    audio_jitter_buffer::JitterBufferStatBlock& StatBlock() { return m_statistics.Block(); }
    uint16_t* IoCounters() { return m_statistics.IoStat(); }
    void PublishAverageDelay() { m_optBufferSizeView.store(m_ulAverageDelay, std::memory_order_relaxed); }

    mutable CMrMutexThreadRecursive m_lock;
    std::unique_ptr<Intake> m_intake;
    std::atomic<std::thread::id> m_renderOwner{};
    std::atomic<int> m_renderDepth{0};
    bool m_bApplyingIntake = false;  // under the lock
    std::atomic<uint32_t> m_uCallId{0};
    std::atomic<bool> m_bStarted{false};
    std::atomic<uint32_t> m_optBufferSizeView{static_cast<uint32_t>(audio_jitter_buffer::kDefaultMinDelayMs)};
    audio_jitter_buffer::JitterBufferTraceTag m_traceTag{&m_uCallId, this};

    audio_jitter_buffer::AudioJitterBufferStatistics m_statistics;
    Rules m_rules;
    audio_jitter_buffer::JitterBufferTimer m_timer;
    IQixAudioJitterBufferStatisticsSink* m_pStatisticsSink = nullptr;

    // Owned parts (views of the active ones are in the state record).
    std::unique_ptr<audio_jitter_buffer::DelayEstimation> delayEstimation;
    std::unique_ptr<CQixAJBPolicy> jitterPolicy;
    std::unique_ptr<audio_jitter_buffer::PacketCacheBySequence> m_sequenceCache;
    std::unique_ptr<audio_jitter_buffer::PacketCacheByTimestamp> m_timestampCache;
    std::unique_ptr<audio_jitter_buffer::TrendEstimation> m_trendEstimation;
    std::unique_ptr<audio_jitter_buffer::LevelControl> m_levelControlOwned;
    std::unique_ptr<NetworkStatMonitor> m_networkStatMonitor;

    // The list GetPacketDataCopy collects into, reserved at construction.
    std::vector<audio_jitter_buffer::CQixAERTPSample*> m_fecScratch;
    // Arrays (512 bytes) for FEC payload copies, allocated with new[] off the
    // render thread (at construction and on the input road). The stock owns
    // them until GetPacketDataCopy hands one out; from then on it is the
    // caller's, freed with delete[].
    static constexpr unsigned kFecCopyStock = 16;
    std::unique_ptr<uint8_t[]> m_fecCopyStock[kFecCopyStock];
    unsigned m_fecCopyStockCount = 0;
};
