#pragma once
// Records and interfaces of the quality-of-experience (QoE) monitor: the
// speaker statistics of one report, the 25-word report entries, the metrics
// sums, and the interfaces that CreateQoEMInst hands out.
//
// Threads:
//  1. The records are values; the interfaces document their own threads in
//     QoEM_MonitorProcess.h.
//
// Ownership: QoEM_RptParams owns its speaker array (deep copy on assignment);
// a caller that receives a report owns that copy.
//
//   QoEM::QoEM_RptParams rpt;
//   if (monitor->GetOoEParam(rpt) == 0 && rpt.overall.valid == 1) use(rpt.overall.netMos);
#include <cstdint>

namespace QoEM {

enum QoEM_CTL_CMD { QoEM_CTL_START = 0, QoEM_CTL_STOP = 1 };
enum QoEM_state { QoEM_STOPPED = 0, QoEM_RUNNING = 1 };
enum QoEM_CODE_TYPE { QoEM_CODE_MEASURED = 101, QoEM_CODE_OTHER = 102 };

// Result codes of the monitor and its flow set.
enum QoEM_Result {
    QoEM_OK = 0,
    QoEM_ERR_UNKNOWN_CMD = 3,  // also: refused snoop input, bad tag at delete
    QoEM_ERR_CORRUPTED = 4,    // also: no free flow for a new stream
    QoEM_ERR_NOT_FOUND = 5,    // flow to flush not found
    QoEM_ERR_NO_PACKETS = 6,   // packet pool exhausted and not recoverable
    QoEM_ERR_NOT_RUNNING = 7,  // stopped, busy, or no thread
};

// One speaker's figures of one report. Percentages 0..100, rates per second.
struct QoEM_SpkDataStat {
    uint32_t channel = 0xFFFFFFFFu;  // 0xFFFFFFFF: entry holds no speaker
    uint32_t ssrc = 0;
    uint32_t periodStart = 0;  // ms tick
    uint32_t lastActive = 0;   // ms tick
    int32_t kbps = 0;
    int32_t pps = 0;
    int32_t effLoss = 0;  // weighted loss, %
    int32_t loss = 0;     // raw loss, %
    int32_t plc = 0;      // single losses (concealable), flagged included, %
    int32_t single = 0;   // unflagged single losses, %
    int32_t silent = 0;   // losses in gaps of 2 or more packets, %
    float energy = 0.0f;
    int32_t jitter = 0;  // ms
    int32_t delay = 0;   // ms
    float playSpeed = 0.0f;
    float mosNet = 0.0f;
    float mos = 0.0f;
    int32_t rNet = 0;
    int32_t r = 0;
};

// Per-SSRC sums between two report requests.
struct QoEM_SpkDataStatSum {
    QoEM_SpkDataStat sum;
    int32_t count = 0;
};

struct QoEM_RptParams {
    // 25 four-byte words, shared with the engine's QoE query.
    struct SpkParams {
        int32_t valid = 0;  // 1 valid, -1 no data
        int32_t channel = 0;
        uint32_t ssrc = 0;
        int32_t word3 = 0;
        float word4 = 0.0f;  // 4.1 in an overall entry of a 2 s report
        int32_t word5 = 0;
        float word6 = 0.0f;  // 3.59 in an overall entry of a 2 s report
        int32_t word7 = 0;
        int32_t word8 = 0;
        float word9 = 0.0f;
        int32_t channel2 = 0;
        uint32_t ssrc2 = 0;
        int32_t rNet = 0;
        float netMos = 0.0f;
        int32_t r = 0;
        float mos = 0.0f;
        int32_t kbps = 0;
        int32_t pps = 0;
        float energy = 0.0f;
        int32_t dropRate = 0;       // %
        int32_t concealedRate = 0;  // %
        int32_t silentRate = 0;     // %
        int32_t jitter = 0;         // ms
        int32_t delay = 0;          // ms
        float playSpeed = 0.0f;
    };

    SpkParams overall;
    int32_t speakerCount = 0;
    SpkParams* speakers = nullptr;  // speakerCount entries, owned

    QoEM_RptParams() = default;
    QoEM_RptParams(const QoEM_RptParams& o) { *this = o; }
    QoEM_RptParams& operator=(const QoEM_RptParams& o);
    ~QoEM_RptParams() { delete[] speakers; }
};
static_assert(sizeof(QoEM_RptParams::SpkParams) == 100, "25 words");

// Sums, maxima and minima over 2 s cycles; the reader divides by count.
struct QoEM_Metrics {
    uint32_t count = 1;
    uint32_t maxLossSsrc = 0;
    uint32_t maxJitterSsrc = 0;
    uint32_t d2cLossSum = 0, d2cLossMax = 0, d2cJitterSum = 0, d2cJitterMax = 0;
    uint32_t e2eLossSum = 0, e2eLossMax = 0, e2eJitterSum = 0, e2eJitterMax = 0;
    uint32_t jitterDepthSum = 0, jitterDepthMax = 0;
    float playSpeedSum = 0.0f, playSpeedMax = 0.0f;
    float netMosSum = 4.5f, netMosMin = 4.5f, jitMosSum = 4.5f, jitMosMin = 4.5f;
};
static_assert(sizeof(QoEM_Metrics) == 76, "nineteen four-byte fields");

// Implemented by the engine: receives the monitor's lines. Called on the
// "QoEM" thread and on callers' threads under the trace mutex, so an
// implementation only enqueues (never takes an engine lock).
class QoEM_TraceSink {
public:
    virtual ~QoEM_TraceSink() = default;
    virtual void OnQoEMError(int level, const char* text) = 0;
    virtual void OnQoEMTrace(int level, const char* text) = 0;
};

class IQoEM_Report {
public:
    virtual ~IQoEM_Report() = default;
    virtual int QoECtl(QoEM_CTL_CMD cmd) = 0;
    virtual int GetQoEState(QoEM_state& out) = 0;
    virtual int GetOoEParam(QoEM_RptParams& out) = 0;
    virtual int GetOoEParam(QoEM_Metrics& out) = 0;
};

class IQoEM_DataSnoop {
public:
    virtual ~IQoEM_DataSnoop() = default;
    virtual int SnoopFlowMedia(int channel, unsigned char payloadType, unsigned short seq, unsigned timestamp,
                               unsigned ssrc, unsigned packetSize, unsigned payloadSize, const unsigned char* payload,
                               QoEM_CODE_TYPE codeType, unsigned char marker, bool extraFlag, unsigned module) = 0;
    virtual int FlushFlowMedia(unsigned module) = 0;
    virtual int FeedPlayStatus(int id, int depth, int delayMs, float playSpeed) = 0;
};

class IQoEM_Trace {
public:
    virtual ~IQoEM_Trace() = default;
    virtual int SetTraceSink(QoEM_TraceSink* sink, unsigned level) = 0;
    virtual int SetTraceLevel(unsigned level) = 0;
};

class IQoE_Measure : public IQoEM_Report, public IQoEM_DataSnoop, public IQoEM_Trace {};

}  // namespace QoEM
