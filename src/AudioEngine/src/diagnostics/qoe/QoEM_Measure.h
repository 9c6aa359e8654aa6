#pragma once
// The measuring half of the QoE monitor: up to ten received streams at once
// (one QoEM_Data window each), the per-speaker statistics with E-model
// ratings of each report, the payload-weighted overall entry, and the
// jitter-buffer play-status figures behind the jitter-adjusted MOS.
//
// Threads:
//  1. SnoopFlowMedia, FlushFlowMedia: the engine's receive path. Each holds
//     the flow-set lock for its whole run (the lock is shared only with the
//     2 s report walk), then a flow's own lock inside it.
//  2. FeedPlayStatus: the playout path; relaxed atomics only, no lock.
//  3. GetOoEParam, CalJitMos, CalJitMosReset: the monitor's thread.
//
// Ownership: ten flows of 300 packet records, allocated with the flow set;
// nothing is allocated afterwards (trace texts are built on the stack).
//
//   QoEM::QoEM_Measure m;
//   m.SnoopFlowMedia(ch, pt, seq, ts, ssrc, pktLen, payLen, payload, QoEM::QoEM_CODE_MEASURED, 0, false, 0);
//   QoEM::QoEM_RptParams::SpkParams overall; QoEM::QoEM_SpkDataStat stats[10]; int n = 10; ...
//   m.GetOoEParam(overall, stats, n, li, ls, l, ji, js, j);
#include <atomic>
#include <cstdint>
#include <mutex>

#include "diagnostics/qoe/QoEM_Data.h"
#include "diagnostics/qoe/QoEM_G107.h"
#include "diagnostics/qoe/QoEM_Types.h"

namespace QoEM {

// One stream's counters at report time.
struct QoEM_SpkDataCount {
    uint32_t channel = 0xFFFFFFFFu;
    uint32_t ssrc = 0;
    uint32_t periodStart = 0;
    uint32_t lastActive = 0;
    uint32_t packets = 0, bytes = 0, lost = 0, single = 0, flagged = 0, singleSmall = 0;
    uint64_t double_ = 0, doubleSmall = 0, burst = 0, burstSmall = 0;
    float level = 0.0f;
    double jitter = 0.0;  // whole ms
};

class QoEM_Measure : public IQoEM_DataSnoop {
public:
    static constexpr int kFlows = 10;
    static constexpr int kDelayClasses = 26;

    QoEM_Measure();
    ~QoEM_Measure() override;
    QoEM_Measure(const QoEM_Measure&) = delete;
    QoEM_Measure& operator=(const QoEM_Measure&) = delete;

    // 0 taken (or dropped without error), 3 refused input, 4 no flow free,
    // 6 packet pool not recoverable. Sizes in bytes; codeType 101 is measured.
    int SnoopFlowMedia(int channel, unsigned char payloadType, unsigned short seq, unsigned timestamp,
                       unsigned ssrc, unsigned packetSize, unsigned payloadSize, const unsigned char* payload,
                       QoEM_CODE_TYPE codeType, unsigned char marker, bool extraFlag, unsigned module) override;
    // Releases the first active flow of the module: 0, or 5 when none.
    int FlushFlowMedia(unsigned module) override { return RemoveList(module); }
    // depth: packets; delayMs: ms; playSpeed: factor (1.0 normal).
    int FeedPlayStatus(int id, int depth, int delayMs, float playSpeed) override;

    int RemoveList(unsigned module);
    int RemoveList(unsigned channel, unsigned module);

    // One report: count in = entries wanted (at most 10), out = speakers found.
    int GetOoEParam(QoEM_RptParams::SpkParams& overall, QoEM_SpkDataStat* stats, int& count, int& maxLossIndex,
                    unsigned& maxLossSsrc, int& maxLoss, int& maxJitterIndex, unsigned& maxJitterSsrc,
                    int& maxJitter);
    unsigned CalJitMos(float netMos, int& depth, float& playSpeed, float& jitMos);
    unsigned CalJitMosReset();

    static void UpdateStatistics(QoEM_SpkDataStat& stat, const QoEM_SpkDataCount& counts, uint32_t now);
    // Monotonic ms (mock-aware), low 32 bits kept by the flows.
    static uint64_t GetTimeTick();

    uint64_t CreatedTick() const { return m_createdTick; }
    int ActiveFlowCount();

private:
    struct FlowList {
        QoEM_Data* head = nullptr;
        QoEM_Data* tail = nullptr;
        int size = 0;
        void PushBack(QoEM_Data* d);
        QoEM_Data* PopFront();
        void Unlink(QoEM_Data* d);
    };

    QoEM_Data* FindList(unsigned channel, unsigned ssrc, unsigned module, uint32_t now);
    QoEM_Data* GetFreeDataBlock(uint32_t now);
    QoEM_Data* GetLowActiveDataBlock(uint32_t now);
    void AddList(QoEM_Data* d, uint32_t now);
    void ReturnDataBlock(QoEM_Data* d, uint32_t now);
    int UpdateData(QoEM_Data* d, QoEM_RTPPacket* p);
    bool CheckNCopy(QoEM_Data& d, QoEM_SpkDataCount& out, uint32_t now);
    void TraceFlow(const char* what, const QoEM_Data& d, int size);

    FlowList m_free;
    FlowList m_active;
    QoEM_Data m_flows[kFlows];
    std::atomic<uint32_t> m_worstPlayId{0xFFFFFFFFu};
    std::atomic<int32_t> m_feedCount{0};
    std::atomic<int32_t> m_maxDepth{0};
    std::atomic<uint32_t> m_delayHistogram[kDelayClasses];
    std::atomic<float> m_maxPlaySpeed{1.0f};
    QoEM_G107 m_model;
    uint64_t m_createdTick = 0;
    std::recursive_mutex m_lock;
};

}  // namespace QoEM
