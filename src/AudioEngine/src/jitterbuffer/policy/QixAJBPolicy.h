#pragma once
// Classic adaptive delay policy: peak-averaged inter-arrival jitter, a
// smoothed arrival offset against a periodically renewed reference packet, a
// play-time base that rises at once and falls in small rate-limited steps, and
// a spike mode for bursts of large delay spikes.
//
// Threads (as every IQixJitterPolicy):
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Calls after construction allocate nothing (construction allocates the
//     history).
//  3. The two rate-limited warnings count process-wide in atomics.
//
// Ownership: nothing returned is owned by the caller; the history arrays are
// the policy's.
//
//   CQixAJBPolicy p;
//   p.SetDelay(30, 2500);                         // ms, each at most 5000
//   p.JitterPolicy(ssrc, 160, arrivalMs, seq, ts, playMs, false);
#include <cstdint>
#include <memory>

#include "jitterbuffer/policy/JitterPolicy.h"

class CQixAJBPolicy : public IQixJitterPolicy {
public:
    CQixAJBPolicy();
    ~CQixAJBPolicy() override;
    CQixAJBPolicy(const CQixAJBPolicy&) = delete;
    CQixAJBPolicy& operator=(const CQixAJBPolicy&) = delete;

    uint32_t JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms, uint32_t receivedTime,
                          uint16_t rtpSequence, uint32_t rtpTimestamp, uint32_t& playbackTime,
                          bool retransmitted) override;
    uint32_t GetJitterInformation(QixAEAJBStatistics& out) override;
    uint32_t SetDelay(int minDelay, int maxDelay) override;
    uint32_t GetDelay(int& minDelay, int& maxDelay) override;
    uint32_t Reset() override;
    int GetAverageDelay() override;
    void UpdateE2EDelay(uint32_t, uint32_t, uint32_t) override {}
    void EnableReduceDelay(bool) override {}
    void ResetFirstPacketArrivalFlag() override {}

    virtual uint32_t ResetJitterStatistics();

    // Lowers playBase by at most step (less for small bases); refuses with
    // TAV_E_AJB_OUT_OF_RANGE when playBase < step.
    uint32_t DecreasePlaybase(int& playBase, int step);

    // Read-only views for the buffer's traces and for tests.
    int GetPlayTimeBase() const { return m_nPlayTimeBase; }
    int GetCurrentAvgJitter() const { return m_nCurrentAvgJitter; }
    int GetMode() const { return m_AJBMode; }
    uint32_t GetLostCount() const { return m_nLostCount; }
    uint16_t GetFirstSequence() const { return m_wFirstSequence; }
    uint32_t GetFirstArrivedTime() const { return m_dwFirstArrivedTime; }
    int GetCurOff() const { return m_nCurOff; }

private:
    // RTP units per 10 ms accepted (48 kHz is 480).
    static constexpr uint32_t kMaxSamplesPer10ms = 480;
    // Local peaks of the two-frame difference, ms, that join the average jitter;
    // from kUnhandledPeakMs on a peak is reported and left out.
    static constexpr int kMinAveragedPeakMs = 21;
    static constexpr int kMaxAveragedPeakMs = 3499;
    static constexpr int kUnhandledPeakMs = 3501;
    // Spikes in a row that switch to spike mode; the count wraps at kSpikeCountWrap.
    static constexpr int kSpikesForSpikeMode = 6;
    static constexpr int kSpikeCountWrap = 16;
    // The base falls one step after this many packets below it (on the next one):
    // kSmallDecreaseSteps steps of kSmallDecreaseMs, then kLargeDecreaseMs.
    static constexpr int kPacketsBeforeDecrease = 30;
    static constexpr int kSmallDecreaseSteps = 5;
    static constexpr int kSmallDecreaseMs = 10;
    static constexpr int kLargeDecreaseMs = 20;
    // DecreasePlaybase: full steps from this base, ms; below, steps capped.
    static constexpr int kFullStepBaseMs = 401;
    static constexpr int kMidStepBaseMs = 201;
    static constexpr int kMidStepCapMs = 20;
    static constexpr int kLowStepCapMs = 10;
    // The reference packet is renewed every kReferencePackets packets or after kReferenceMs.
    static constexpr uint64_t kReferencePackets = 100;
    static constexpr uint32_t kReferenceMs = 2000;
    static constexpr int kMaxSetDelayMs = 5000;

    struct Step;
    uint32_t OnFirstPacket(const Step& st);
    void UpdateHistory(Step& st);
    void CountLoss(uint16_t q);
    int UpdatePeakJitter(int twoFrameDifference);
    void DetectSpikesNormalMode(const Step& st);
    void DetectSpikesSpikeMode(const Step& st);
    void DecidePlayTime(Step& st);
    void UpdatePlayTimeBase(int newBase);
    void TraceSummary(const Step& st, uint32_t playbackTime);
    void RenewReference(const Step& st, uint32_t playbackTime);

    int m_nHistorySize = 2;
    int m_nSpikeNum = 0;
    uint32_t m_dwLastPeakTime = 0;
    uint32_t m_dwPeakHoldTime = 1000;
    bool m_bSpikeDetected = false;
    int m_nMaxJitter;
    int m_nMinJitter;
    int m_nAvgJitter = 0;
    uint64_t m_dwTotalReceivedCount = 0;
    uint64_t m_dwLastReportedCount = 0;
    uint32_t m_nLostCount = 0;
    uint16_t m_dwReceivedMaxSeq = 0;
    uint32_t m_dwLastRTPTimestamp = 0;
    uint32_t m_dwLastArrivedTime = 0;
    std::unique_ptr<int[]> m_pHistoryTimestamps;
    std::unique_ptr<int[]> m_pHistoryArrivals;
    int m_nHistoryIndex = 0;
    bool m_bHistoryFull = false;
    bool m_bFirstPacketArrived = false;
    uint16_t m_wFirstSequence = 0;
    uint32_t m_dwFirstRTPTimeStamp = 0;
    uint32_t m_dwFirstArrivedTime = 0;
    uint32_t m_dwFirstEstPlayTime = 0;
    int m_nPreviousJitter = 0;
    int m_nCurrentAvgJitter = 0;
    int m_bJitterDescending = 0;
    int m_nCurOff = 0;
    int m_nPreOff = 0;
    int m_AJBMode = 0;
    int m_nMinDelay = 30;
    int m_nMaxDelay = 2500;
    int m_nPlayTimeBase = 0;
    int m_nBelowTargetCount = 0;
    int m_nDecreaseCount = 0;
    int m_nSpikeMargin = 750;
};
