#pragma once
// The adaptive jitter buffer of one remote audio stream: orders and delays
// received packets under a delay policy, hands out a packet, a concealment
// order or nothing per play-out frame, picks the play-out speed and keeps
// concealment and quality statistics.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jitterbuffer/ActiveSessionInfo.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "jitterbuffer/AudioEMOS.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"
#include "jitterbuffer/HistoryCounter.h"
#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"
#include "jitterbuffer/JitterBufferTimer.h"
#include "jitterbuffer/NetworkStatMonitor.h"
#include "jitterbuffer/PacketCacheBase.h"
#include "jitterbuffer/PacketStat.h"
#include "jitterbuffer/WindowStatistic.h"
#include "jitterbuffer/policy/PlaySpeedEstimation.h"
#include "moru/MrMutex.h"

class CQixAJBPolicy;
namespace audio_jitter_buffer {
class DelayEstimation;
class LevelControl;
class TrendEstimation;
class PacketCacheBySequence;
class PacketCacheByTimestamp;

struct tagOrbianDecodeInfo {
    uint16_t output;
    uint16_t primary;
    uint16_t bytes7;
    uint16_t bytes9;
    uint16_t bytes12;
    uint16_t lost;
};

// The statistics block: live, per-second snapshot and GetStatistics snapshot.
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

class CAudioJitterBuffer : public IQixAdaptiveJitterBuffer, public audio_jitter_buffer::JitterBufferTimerSink {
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
    int AdjustPlaytime(int ms) override;
    int SetDelay(int minDelay, int maxDelay) override;
    int GetDelay(int& minDelay, int& maxDelay) override;
    int GetBufferSize() override;
    int GetStatus(QIXAE_AJB_BUFFER_STATUS& status) override;
    int GetStatistics(QixAEAJBStatistics& stats) override;
    uint32_t GetEstimationDelay() override;
    int Reset() override;
    uint32_t GetPlayTime4AVsynch() override;
    void SetAvSyncAction(signed char action, signed char step, int offsetMs) override;
    int SetPlaybackCNGFlag(bool flag) override;
    void Start() override;
    void Stop() override;
    void SetFeatureToggle(JBFeature feature, bool on) override;
    int GetAJBEMOS(QIXAEEmos& out) override;

    // The 200 ms statistics tick.
    void OnTimer(audio_jitter_buffer::JitterBufferTimer* timer) override;

    // Configuration and feeds from the receive channel.
    void EnableReserveDelayForRTX(int value);
    void UpdateAudioE2EDelay(uint32_t minimum, uint32_t maximum, uint32_t average);
    void UpdateSNR(int nChannels, const void* samples, int len, bool planar, const void* second, int len2);
    void SetOpusFecFlag(bool flag) {
        CMrGuardRecursive g(m_lock);
        m_bOpusFecFlag = flag;
    }
    uint32_t GetOptBufferSize() const { return m_ulAverageDelay; }
    void GetPlaySpeed(bool playing, int extraMs, float& speed, QIXAE_AJB_GET_FRAME_TYPE frameType);
    float GetPlaySpeedForAvsync(float speed, unsigned length);

    uint32_t GetUsedDTXPacketNum() const { return m_stat.totalUsedDTXPacket; }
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
    int getMOSLQ() const { return static_cast<int>(m_fMosType2 * 10.0f); }
    int getMOSCQ() const { return static_cast<int>(m_fMosType0 * 10.0f); }
    int getRfactor() const { return static_cast<int>(m_fMeanR); }
    void SetJitterBufferStatisticsSink(IQixAudioJitterBufferStatisticsSink* sink) {
        CMrGuardRecursive g(m_lock);
        m_pStatisticsSink = sink;
    }
    void PrintJitterBufferStatistic();
    void UpdateMetricForIOPerSecond();
    void updateStatistics();
    void UpdateMetricForJitterBufferInfo();

    // Rules kept public so the receive channel's helpers and tests reach them.
    int UpdateDropStatByPacketLater(int n);
    void CalculateSilenceFromGatewayNum();
    void ResetWhenPayloadChange() { Reset(); }

    // Read-only views for the owner and for tests.
    audio_jitter_buffer::JitterBufferTimer* GetStatisticsTimer() { return &m_timer; }
    const audio_jitter_buffer::JitterBufferStatBlock& Stat() const { return m_stat; }
    const uint16_t* IoStat() const { return m_ioStat; }
    bool HasPlayed() const { return m_bHasPlayed; }
    bool FirstPlayed() const { return m_bFirstPlayed; }
    bool IsStarted() const { return m_bStarted.load(); }
    int PayloadType() const { return m_nPayloadType; }
    uint32_t FrameInterval() const { return m_ulFrameInterVal; }
    uint32_t TimestampInterval10ms() const { return m_ulTimestampInterval10ms; }
    uint32_t BufferSeq() const { return m_ulBufferSeq; }
    uint16_t LastPlaySeq() const { return m_usLastPlaySeq; }
    uint32_t AverageDelay() const { return m_ulAverageDelay; }
    uint32_t PLCCount() const { return m_ulPLCCount; }
    audio_jitter_buffer::PacketCacheBase* ActiveCache() const { return m_packetCache; }
    IQixJitterPolicy* ActivePolicy() const { return m_pActivePolicy; }
    const audio_jitter_buffer::AudioConcealmentInfo& ConcealmentInfo() const { return m_concealmentInfo; }
    const ActiveSessionInfo& ActiveSession() const { return m_activeSession; }
    const NetworkStatMonitor* NetworkMonitor() const { return m_networkStatMonitor; }
    const uint16_t* ChoppyCounts() const { return m_choppyCumulative; }
    bool IsUsable() const { return m_pActivePolicy && m_packetCache; }

    uint32_t m_uCallId;

private:
    friend class CAudioJitterBufferTestPeer;
    using Sample = audio_jitter_buffer::CQixAERTPSample;

    // Construction helpers.
    IQixJitterPolicy* CreateJitterPolicy();
    audio_jitter_buffer::PacketCacheBase* CreatePacketCache(audio_jitter_buffer::PacketCacheMode mode);
    void SetupDelayTrendEstimation();

    // Input road.
    int InputPrimaryPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat);
    void CheckAndSwitchPacketCacheMode();
    int FindPayload(uint8_t payloadType);
    void ContinuousPacketDetect(uint16_t sequence, uint32_t timestamp, QIX_RtpMediaData* data);
    void ComputeInsert(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, uint32_t csi);
    void BufferOverflowCheck();
    void UpdateOpusPacketDuration(uint8_t, uint32_t) {}
    uint32_t UnitsPerMs() const { return m_ulTimestampInterval10ms * 100 / 1000; }

    // Rules.
    void NeedReset(uint16_t sequence, uint32_t timestamp, uint32_t csi, uint32_t ssrc, uint32_t now);
    bool DropPacketFromOldActiveSession(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t now);
    bool DropLaterByRtpSequence(uint16_t sequence);
    bool DropLaterByRtpTimestamp(uint32_t timestamp);
    bool IsCngFromWebrtcClient(uint16_t sequence, uint32_t timestamp, uint32_t payloadLength);
    bool DropSilentPacketFromGateway(Sample* sample);
    void CheckShouldPlayed(uint32_t now, Sample* first, int delta);
    bool ShouldRemoveDTXPacket(uint32_t now, Sample* sample);
    void CheckAndAdvanceLastPlaySequence(uint16_t sequence);
    void CheckAndReBuffer();
    void StartSinceLastStop(uint32_t now);
    void UpdateConcealmentInfo(uint16_t sequence, uint32_t ssrc);
    void UpdateOputputPacketInfo(const Sample* sample, QIXAE_AJB_GET_FRAME_TYPE frameType, int action);
    void CalculateActiveSpeechTime();
    void CalculateActiveSpeechConcealedTime(uint32_t now);

    // Statistics.
    void FiveSecondStep();
    std::string IoStatToStr() const;
    void CountPlaySpeed(float speed);

    mutable CMrMutexThreadRecursive m_lock;

    uint32_t m_ulBufferSeq = 0;
    uint16_t m_usLastPlaySeq = 0;
    bool m_bHasPlayed = false;
    int m_nMinDelay = 60;
    int m_nMaxDelay = 2500;
    int m_nAVSyncMaxDelay = 250;
    int m_nPayloadType = -1;
    uint32_t m_ulTimestampInterval10ms = 10;
    uint32_t m_ulFrameInterVal = 20;
    uint32_t m_ulFrameTimestampInterval = 20;
    uint32_t m_ulPreRecvFrameTC = 0;
    uint32_t m_ulPreRecvFrameTimestamp = 0;
    uint16_t m_usPreRecvFrameSeq = 0;
    uint16_t m_usPreRecvMaxFrameSeq = 0;
    uint32_t m_ulTimestampInterval100ms = 100;
    bool m_bBufferSeqStarted = false;
    int m_nAdjustPlayTime = 0;
    int m_nAdjustmentTimeForAVSync = 0;
    uint32_t m_ulAvSyncDtxTick = 0;
    uint32_t m_ulMapLastEstPlayTime = 0;
    uint32_t m_ulLastPlayTimestamp = 0xFFFFFFFFu;
    bool m_bPrevMarker = false;
    uint32_t m_ulLastResetTC = 0;
    uint32_t m_ulPLCCount = 0;
    uint32_t m_uSilentFromGatewayCount = 0;
    uint32_t m_bSilentFromGateway = 0;
    uint32_t m_ulLastPlayTick = 0;
    audio_jitter_buffer::JitterBufferTimer m_timer;
    uint32_t m_ulTimerTicks = 0;
    uint32_t m_ulReduceDelayTicks = 0;
    uint32_t m_ulAverageDelay = 60;
    bool m_bFirstPlayed = false;
    CAudioEMOS* m_emos = nullptr;
    audio_jitter_buffer::AudioConcealmentInfo m_concealmentInfo;
    uint16_t m_orbianDecodeInfo[6] = {0, 0, 0, 0, 0, 0};
    bool m_bLastRtpSequenceValid = false;
    uint16_t m_ullastRtpSequence = 0;
    uint16_t m_usMaxInsertSequence = 0;
    float m_fLossRate = 0.0f;
    float m_fAvgDelay = 60.0f;
    float m_fMosType0 = 4.5f;
    float m_fMosType2 = 4.5f;
    float m_fMosType1 = 4.5f;
    float m_fMeanR = 0.0f;
    uint8_t m_ucPrevPayloadType = 250;
    bool m_bPlaybackCNGFlag = true;
    uint32_t m_uPLCPacketCount = 0;
    std::atomic<bool> m_bStarted{false};
    uint32_t m_uInputPacketCount = 0;
    uint32_t m_uPrevInputPacketCount = 0;
    uint32_t m_ulOutputCallCount = 0;
    uint32_t m_ulPrevOutputCallCount = 0;
    uint32_t m_ulLastSecondTick = 0;
    uint32_t m_uTotalInputPacketCount = 0;
    audio_jitter_buffer::CAudioJitterBufferMetric m_metric;
    uint32_t m_ulReduceDelayWindowSeconds = 30;
    audio_jitter_buffer::ReduceJBDelayMetricsTag m_reduceDelayMetrics;
    IQixAudioJitterBufferStatisticsSink* m_pStatisticsSink = nullptr;
    audio_jitter_buffer::JitterBufferStatBlock m_stat;
    audio_jitter_buffer::JitterBufferStatBlock m_statPerSecond;
    audio_jitter_buffer::JitterBufferStatBlock m_statLastQuery;
    audio_jitter_buffer::PacketStat m_concealSnapshot;
    uint64_t m_ullSlowSpeedFramesAtLastConceal = 0;
    uint16_t m_ioStat[31] = {};
    uint16_t m_choppyReport[3] = {0, 0, 0};
    uint16_t m_choppyCumulative[3] = {0, 0, 0};
    bool m_bPrevFrameIsCngFromWebrtc = false;
    bool m_bPrevFrameIsCng = false;
    uint32_t m_ulPrevPayloadSize = 0;
    bool enableDelayEstimation = true;
    bool enableCacheByRtpTimestamp = true;
    bool m_bCacheModeSwitched = false;
    bool m_bOptimizeDelay = false;
    bool m_bReviseSlowDown = false;
    bool m_bMultiMicProximityGroup = false;
    bool m_bEnableRxDTXForG711 = false;
    bool m_bEnablePLCForGateway = false;
    bool m_bAudioWaitVideoSync = false;
    audio_jitter_buffer::PlaySpeedEstimation m_playSpeedEstimation;
    int m_nAvSyncOffsetMs = 0;
    signed char m_cAvSyncAction = 0;
    signed char m_cAvSyncStep = 0;
    uint32_t m_nAvSyncSpeedCount = 0;
    uint32_t m_ulAvSyncSmoothedLength = 0;
    audio_jitter_buffer::TrendEstimation* m_trendEstimation = nullptr;
    audio_jitter_buffer::PacketCacheBase* m_packetCache = nullptr;
    audio_jitter_buffer::PacketCacheBySequence* m_sequenceCache = nullptr;
    audio_jitter_buffer::PacketCacheByTimestamp* m_timestampCache = nullptr;
    uint32_t m_ulStopTick = 0;
    bool m_bPauseSincePrevPacket = false;
    uint32_t m_uSeenStopCount = 0;
    IQixJitterPolicy* m_pActivePolicy = nullptr;
    audio_jitter_buffer::DelayEstimation* delayEstimation = nullptr;
    CQixAJBPolicy* jitterPolicy = nullptr;
    uint8_t m_ucConcealThreshold = 50;
    uint32_t m_uNetworkStatWindow = 10;
    audio_jitter_buffer::HistoryCounter<unsigned int> m_inputPerSecond{10};
    audio_jitter_buffer::HistoryCounter<unsigned int> m_outputPerSecond{10};
    ActiveSessionInfo m_activeSession{500};
    ActiveSessionInfo m_previousSession{500};
    struct LastOutput {
        uint16_t sequence = 0;
        uint32_t csi = 0;
        uint32_t ssrc = 0;
        uint32_t tick = 0;
        uint32_t refTimestamp = 0;
    } m_lastOutput;
    NetworkStatMonitor* m_networkStatMonitor = nullptr;
    std::vector<audio_jitter_buffer::CQixAERTPSample*> m_fecScratch;
    // Arrays for FEC payload copies, allocated off the render thread (at
    // construction and on the input road); each one handed out is the
    // caller's, who frees it with delete[].
    static constexpr unsigned kFecCopyStock = 16;
    uint8_t* m_fecCopyStock[kFecCopyStock] = {};
    unsigned m_fecCopyStockCount = 0;
    void RefillFecCopyStock();
    audio_jitter_buffer::LevelControl* m_levelControl = nullptr;
    uint32_t m_ulLastInputBurstTC = 0;
    uint32_t m_lastNoDataPlayTick = 0;
    uint32_t m_ulGapRecoveryTick = 0;
    int m_nSpeechState = 0;
    bool m_bOpusFecFlag = false;
};
