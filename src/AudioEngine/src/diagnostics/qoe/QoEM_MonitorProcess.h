#pragma once
// The quality-of-experience monitor: watches the received audio RTP streams
// (snooped header fields, nothing else), and on its own "QoEM" thread turns
// them every 2 s into per-speaker E-model ratings, averaged into a report
// (since the previous report request) and into metrics sums published in
// batches of at least 10 cycles with one averaged trace line.
//
// Threads:
//  1. SnoopFlowMedia: the engine's receive path. FeedPlayStatus: the playout
//     path (no lock, no allocation). Both answer 7 unless the monitor runs.
//  2. QoECtl, GetQoEState, GetOoEParam, SetTraceSink, SetTraceLevel: control
//     threads. A request wakes the "QoEM" thread and waits on a condition
//     variable for at most kRequestWaitMs; it answers 7 when the monitor is
//     stopped, another request of the kind is pending, the thread is not
//     running (never created, or shutting down) or the wait runs out.
//  3. Everything else (cycles, sums, tallies) runs on the "QoEM" thread.
//
// Ownership: the caller of GetOoEParam(QoEM_RptParams&) owns the copied
// speaker array. The trace sink is not owned and must only enqueue (it is
// called under the trace mutex).
//
//   void* p = nullptr;
//   CreateQoEMInst(&p);
//   auto* qoe = static_cast<QoEM::IQoE_Measure*>(p);
//   qoe->QoECtl(QoEM::QoEM_CTL_START);
//   qoe->SnoopFlowMedia(...);             // per received packet
//   QoEM::QoEM_RptParams rpt; qoe->GetOoEParam(rpt);
//   qoe->QoECtl(QoEM::QoEM_CTL_STOP);
//   DeleteQoEMInst(&p);
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "diagnostics/qoe/QoEM_Measure.h"
#include "diagnostics/qoe/QoEM_Trace.h"
#include "diagnostics/qoe/QoEM_Types.h"

namespace QoEM {

class QoEM_MonitorProcess : public IQoE_Measure {
public:
    static constexpr uint32_t kTag = 0xfeedbeefu;
    static constexpr int kCycleMs = 2000;
    static constexpr int kWakeMs = 1000;
    static constexpr int kRequestWaitMs = 5000;  // bound of a request's wait
    static constexpr int kMaxSpeakers = 20;

    // createThread = false builds a monitor whose thread could not be
    // created (test seam for that failure).
    explicit QoEM_MonitorProcess(bool createThread = true);
    ~QoEM_MonitorProcess() override;
    QoEM_MonitorProcess(const QoEM_MonitorProcess&) = delete;
    QoEM_MonitorProcess& operator=(const QoEM_MonitorProcess&) = delete;

    int QoECtl(QoEM_CTL_CMD cmd) override;
    int GetQoEState(QoEM_state& out) override;
    int GetOoEParam(QoEM_RptParams& out) override;
    int GetOoEParam(QoEM_Metrics& out) override;
    int SetTraceSink(QoEM_TraceSink* sink, unsigned level) override;
    int SetTraceLevel(unsigned level) override;
    int SnoopFlowMedia(int channel, unsigned char payloadType, unsigned short seq, unsigned timestamp,
                       unsigned ssrc, unsigned packetSize, unsigned payloadSize, const unsigned char* payload,
                       QoEM_CODE_TYPE codeType, unsigned char marker, bool extraFlag, unsigned module) override;
    int FlushFlowMedia(unsigned hookId) override;
    int FeedPlayStatus(int id, int depth, int delayMs, float playSpeed) override;

    int Start();
    int Stop(const void* timeValue);
    bool IsTagValid() const { return m_instanceTag == kTag; }

    // Test seams: cycles run so far, and a wait (bounded, ms) that wakes the
    // thread until at least `cycles` have run. False on time-out.
    uint32_t CycleCount() const { return m_cycles.load(std::memory_order_acquire); }
    bool WaitForCycles(uint32_t cycles, int timeoutMs);

private:
    struct Tally {
        uint32_t ssrc = 0;
        int32_t count = 0;
    };

    void OnThreadRun();
    void RunCycle();
    void UpdateQoEData(const QoEM_RptParams::SpkParams& overall, const QoEM_SpkDataStat* stats, int n);
    void UpdateAvgQoEData(const QoEM_RptParams::SpkParams& overall, int depth, float playSpeed, float jitMos,
                          unsigned maxLossSsrc, unsigned maxJitterSsrc);
    void UpdateMaxLossJitterSSRC();
    void UpdateReportQoEData();
    void LogAvgQoEData();
    void ClearAccum();
    void Wake();
    static void Count(Tally* tally, unsigned ssrc);

    uint32_t m_instanceTag = 0;
    uint32_t m_lastReportTick = 0;
    std::atomic<bool> m_bThreadStopFlag{true};
    std::atomic<bool> m_threadAlive{false};

    // Request hand-shake: flags, generations and the answers, under m_reqLock.
    std::mutex m_reqLock;
    std::condition_variable m_cv;
    bool m_wake = false;
    bool m_bGettingReport = false;
    uint64_t m_reportWanted = 0, m_reportAnswered = 0;
    bool m_bUpdateMetrics = false;
    uint64_t m_metricsWanted = 0, m_metricsAnswered = 0;
    QoEM_RptParams m_reportOut;   // the last report answered
    QoEM_Metrics m_snapshotOut;   // the last snapshot answered

    // Thread-owned.
    Tally m_jitterTally[kMaxSpeakers];
    Tally m_lossTally[kMaxSpeakers];
    QoEM_Metrics m_accum;
    QoEM_Metrics m_snapshot;
    QoEM_RptParams m_report;
    QoEM_Measure m_measure;
    QoEM_Trace m_trace;
    int32_t m_cycleCount = 0;
    QoEM_RptParams::SpkParams m_cycleSums;
    int32_t m_speakerCount = 0;
    QoEM_SpkDataStatSum m_speakerSums[kMaxSpeakers];
    bool m_firstPublication = true;
    int m_cyclesSinceLog = 0;

    std::atomic<int> m_state{QoEM_STOPPED};
    std::atomic<bool> m_resetPending{false};
    std::atomic<bool> m_releaseWaiters{false};
    std::atomic<uint32_t> m_cycles{0};
    std::thread m_thread;
};

}  // namespace QoEM
