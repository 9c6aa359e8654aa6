#pragma once
// Classic adaptive delay policy: peak-averaged inter-arrival jitter, a
// smoothed arrival offset against a periodically renewed reference packet, a
// play-time base that rises at once and falls in small rate-limited steps, and
// a spike mode for bursts of large delay spikes.
#include <cstdint>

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
    int* m_pHistoryTimestamps = nullptr;
    int* m_pHistoryArrivals = nullptr;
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
