#pragma once
// Statistics and reporting of one jitter buffer: the counter block the roads
// and rules add to, the per-second and five-second steps of the 200 ms tick,
// the E-model scores, the GetStatistics record and the two five-second trace
// lines.
//
// Rules:
//  1. Everything except the score and DTX views is used under the owning
//     buffer's lock (input road, output road, timer tick, queries).
//  2. MosType0/1/2, MeanR and UsedDtxPackets read atomics published by the
//     tick and the output road: any thread, without the lock.
//  3. The five-second lines are gathered under the lock into a
//     FiveSecondReport (plain numbers, no allocation) and written later by
//     EmitFiveSecondReport, outside the lock, and only when trace level 2 is
//     enabled. Writing formats straight into the 1024-byte trace line.
//  4. Nothing returned is owned by the caller; records are copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "jitterbuffer/AudioEMOS.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"
#include "jitterbuffer/HistoryCounter.h"
#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"
#include "jitterbuffer/JitterBufferConstants.h"
#include "jitterbuffer/PacketStat.h"
#include "jitterbuffer/WindowStatistic.h"

namespace audio_jitter_buffer {

// The counter block: live, per-second snapshot and GetStatistics snapshot.
struct JitterBufferStatBlock {
    uint32_t csiChange = 0, payloadChange = 0, abnormalSequence = 0, largeSequenceJump = 0, resetPolicy = 0;
    PacketStat packetStat;
    PacketStat packetStat5s;
    uint64_t speedNormal = 0, speed11 = 0, speed12 = 0, speed14 = 0, speed09 = 0, speed08 = 0;
    WindowStatistic bufferDelay;
    uint32_t e2eDelay[3] = {0, 0, 0};
    WindowStatistic bufferSize;
    uint64_t totalDecodeTime = 0, totalConcealedTime = 0;
    uint64_t lastReportDecodeTime = 0, lastReportConcealedTime = 0;
    uint32_t dupRtpTimestamp = 0, dupInsertSequence = 0;  // nothing counts them
    uint64_t fecCopyTotal = 0;
    uint64_t plcFrames = 0;
    uint64_t totalCngPacket = 0;
    uint64_t webrtcCngPacket = 0;
    uint32_t ssrcChangeCnt = 0, rebufferCnt = 0, dtxRemovedCnt = 0, lateByTimestampCnt = 0,
             oldSessionDropCnt = 0, stopCnt = 0;
    uint32_t secondsWithConceal = 0, secondsWithoutConceal = 0;
    uint16_t secondsOverThreshold = 0;
    uint16_t abnormalGapCount = 0;
    uint32_t totalUsedFecPacket = 0, totalUsedDTXPacket = 0, rtxPacket = 0, droppedRTXPacket = 0;
    uint32_t raisedThresholdCount = 0;
    uint32_t zero1 = 0, zero2 = 0;
    // Packets the input road refuses and counts: oversized payloads, empty pool, a
    // sequence outside the ordered window of the cache.
    uint32_t refusedOversize = 0, refusedNoSample = 0;
    uint32_t fecCopyNoStorage = 0;  // FEC copies refused: the preallocated stock was empty
};
static_assert(std::is_trivially_copyable<JitterBufferStatBlock>::value, "the block is copied under the lock");

struct tagOrbianDecodeInfo {
    uint16_t output;
    uint16_t primary;
    uint16_t bytes7;
    uint16_t bytes9;
    uint16_t bytes12;
    uint16_t lost;
};

// Slots of the input/output counters (reset by every five-second report).
enum IoStatSlot : int {
    kIoReceived = 0,        // +1 comfort noise; 2..5 primary, 7-, 9-, 12-byte redundancy
    kIoInserted = 6,        // +1 comfort noise; 8..11 as above
    kIoOutput = 12,         // 13 comfort noise consumed; 14..17 as above
    kIoLost = 18,
    kIoUnderrun = 19,
    kIoActions = 20,        // 20..24: action 0..4 of the output road
    kIoRedundantRun = 25,
    kIoMaxRedundantRun = 26,
    kIoLostRun = 27,
    kIoMaxLostRun = 28,
    kIoUnderrunRun = 29,
    kIoMaxUnderrunRun = 30,
    kIoStatCount = 31,
};

// The numbers of the two five-second lines, taken under the buffer's lock.
struct FiveSecondReport {
    JitterBufferStatBlock stat;
    uint16_t ioStat[kIoStatCount];
    uint16_t choppy[3];
    uint32_t csi;
    uint32_t ssrc;
    float pesq;
    float lossRate;
    bool hasPlayed;
    uint32_t averageDelayMs;
    int payloadType;
    uint32_t callId;
    const void* owner;
};
static_assert(std::is_trivially_copyable<FiveSecondReport>::value, "a plain snapshot");

// Writes the two lines at level 2; does nothing when level 2 is off.
void EmitFiveSecondReport(const FiveSecondReport& report);

// What the stream state contributes to a five-second report.
struct ReportContext {
    uint32_t csi;
    uint32_t ssrc;
    bool hasPlayed;
    uint32_t averageDelayMs;
    int payloadType;
    uint32_t callId;
    const void* owner;
};

class AudioJitterBufferStatistics {
public:
    AudioJitterBufferStatistics() = default;
    AudioJitterBufferStatistics(const AudioJitterBufferStatistics&) = delete;
    AudioJitterBufferStatistics& operator=(const AudioJitterBufferStatistics&) = delete;

    JitterBufferStatBlock& Block() { return m_stat; }
    const JitterBufferStatBlock& Block() const { return m_stat; }
    uint16_t* IoStat() { return m_ioStat; }
    const uint16_t* IoStat() const { return m_ioStat; }
    const uint16_t* ChoppyCumulative() const { return m_choppyCumulative; }
    CAudioJitterBufferMetric& Metric() { return m_metric; }
    const HistoryCounter<unsigned int>& InputPerSecond() const { return m_inputPerSecond; }
    const HistoryCounter<unsigned int>& OutputPerSecond() const { return m_outputPerSecond; }
    uint8_t ConcealThresholdMs() const { return m_ucConcealThreshold; }

    // Input road: counts a packet; returns the packets counted so far.
    uint32_t CountInput() { return ++m_uInputPacketCount; }
    // Output road.
    void CountOutputCall() { ++m_ulOutputCallCount; }
    void CountOutput(const CQixAERTPSample* sample, QIXAE_AJB_GET_FRAME_TYPE type, int action, bool orbian);
    void CountPlaySpeed(float speed);
    void CountUsedDtx();
    void CountChoppyGap(uint32_t gapMs);

    // Timer tick, in this order: CountTick, PerSecondStep, CloseSecondIfDue,
    // FiveSecondDue / FiveSecondStep.
    void CountTick() { ++m_ulTimerTicks; }
    // The one-second step: false until a second has passed since the last one.
    // Sets inputBurst when more packets than 1.4 x the frame rate arrived.
    bool PerSecondStep(uint32_t now, uint32_t frameMs, bool& inputBurst);
    void CloseSecondIfDue();
    bool FiveSecondDue(bool sessionRunning) const;
    void FiveSecondStep(uint32_t averageDelayMs);
    void UpdateMetricForJitterBufferInfo();
    // Copies the line numbers and clears the I/O counters.
    void TakeFiveSecondReport(const ReportContext& context, FiveSecondReport& out);
    // Clears the I/O counters alone (the report when its lines are off).
    void ClearIoStat();

    // The statistics record from the policy's jitter figures; remembers the
    // block for the differences of the next call.
    void FillStatistics(const QixAEAJBStatistics& policy, uint32_t frameMs, QixAEAJBStatistics& out);
    // Drops by the buffer since the last call (for the concealment record).
    PacketStat TakeDropsSinceConcealQuery();
    // Slowed-down frames since the last call.
    uint64_t TakeSlowFramesSinceConcealQuery();

    void GetEmos(QIXAEEmos& out) const;
    float MosType0() const { return m_fMosType0.load(std::memory_order_relaxed); }
    float MosType1() const { return m_fMosType1.load(std::memory_order_relaxed); }
    float MosType2() const { return m_fMosType2.load(std::memory_order_relaxed); }
    float MeanR() const { return m_fMeanR.load(std::memory_order_relaxed); }
    uint32_t UsedDtxPackets() const { return m_usedDtxView.load(std::memory_order_relaxed); }

    void GetOrbianDecodeInfo(tagOrbianDecodeInfo& out) const;
    void ResetOrbianDecodeInfo();

private:
    JitterBufferStatBlock m_stat;
    JitterBufferStatBlock m_statPerSecond;
    JitterBufferStatBlock m_statLastQuery;
    PacketStat m_concealSnapshot;
    uint64_t m_ullSlowSpeedFramesAtLastConceal = 0;
    uint16_t m_ioStat[kIoStatCount] = {};
    uint16_t m_choppyReport[3] = {0, 0, 0};
    uint16_t m_choppyCumulative[3] = {0, 0, 0};
    uint16_t m_orbianDecodeInfo[6] = {0, 0, 0, 0, 0, 0};

    // E-model results of the last five-second step (construction values before).
    float m_fLossRate = 0.0f;
    float m_fAvgDelay = static_cast<float>(kDefaultMinDelayMs);
    std::atomic<float> m_fMosType0{4.5f};
    std::atomic<float> m_fMosType2{4.5f};
    std::atomic<float> m_fMosType1{4.5f};
    std::atomic<float> m_fMeanR{0.0f};
    std::atomic<uint32_t> m_usedDtxView{0};
    CAudioEMOS m_emos;
    CAudioJitterBufferMetric m_metric;

    uint32_t m_uInputPacketCount = 0;
    uint32_t m_uPrevInputPacketCount = 0;
    uint32_t m_ulOutputCallCount = 0;
    uint32_t m_ulPrevOutputCallCount = 0;
    uint32_t m_ulLastSecondTick = 0;
    uint32_t m_ulTimerTicks = 0;
    HistoryCounter<unsigned int> m_inputPerSecond{10};
    HistoryCounter<unsigned int> m_outputPerSecond{10};
    uint8_t m_ucConcealThreshold = kConcealThresholdMsPerSecond;
};

}  // namespace audio_jitter_buffer
