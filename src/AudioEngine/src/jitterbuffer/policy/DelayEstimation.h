#pragma once
// Delay-estimation policy: mean plus 3.5 standard deviations of the recent
// two-frame differences gives an expected delay, smoothed slowly into the
// stream's target delay; each packet plays at the reference packet's arrival
// plus its RTP distance from it plus that target. Retransmitted packets can
// reserve extra delay from the 80th percentile of their own lateness.
//
// Threads (as every IQixJitterPolicy):
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Calls after construction allocate nothing (construction allocates the
//     smoothers and the histogram). GetExtraDelay allocates (its fetcher's
//     history); no live path calls it.
//  3. The statistics line's 1-in-500 counter is a process-wide atomic.
//
// Ownership: the smoothers and the histogram are the policy's; the history
// returned by GetHistory is a view valid until the next JitterPolicy call.
//
//   DelayEstimation d;
//   d.SetDelay(30, 2200);                         // ms, clamped to 30..2200
//   d.JitterPolicy(ssrc, 480, arrivalMs, seq, ts, playMs, retransmitted);
//   int target = d.GetAverageDelay();             // ms, 30..2200, multiple of 10
#include <cstdint>
#include <cstddef>
#include <memory>

#include "jitterbuffer/policy/DecayHistogramByTime.h"
#include "jitterbuffer/policy/DynamicParameterFetcher.h"
#include "jitterbuffer/policy/ExponentialSmoother.h"
#include "jitterbuffer/policy/GetCurrentMs.h"
#include "jitterbuffer/policy/JitterPolicy.h"

namespace audio_jitter_buffer {

enum AudioQualityStatusByAudioE2EDelay { kE2EDelayGood = 0, kE2EDelayFair = 1, kE2EDelayPoor = 2 };

// 150, 300 and 400 ms for the statuses 0, 1 and 2; 0 otherwise.
uint32_t GetE2EDelayThresholdByAudioQualityStatus(AudioQualityStatusByAudioE2EDelay status);

struct PacketMeta {
    uint32_t rtpTimestamp = 0;
    uint32_t receivedTime = 0;
    uint16_t rtpSequence = 0;
    int twoFrameDifference = 0;
    bool isIncrease = false;
    bool isDecrease = false;
    uint32_t ssrc = 0;
};

// The recent packets, oldest first, in a fixed ring: the input path takes
// the receive channel's lock that play-out also takes, so it never allocates.
class PacketMetaHistory {
public:
    static constexpr size_t kCapacity = 101;
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const PacketMeta& front() const { return m_items[m_head]; }
    const PacketMeta& back() const { return (*this)[m_count - 1]; }
    const PacketMeta& operator[](size_t i) const { return m_items[(m_head + i) % kCapacity]; }
    // Drops the oldest when full (the caller trims before that happens).
    void push_back(const PacketMeta& m) {
        if (m_count == kCapacity) pop_front();
        m_items[(m_head + m_count) % kCapacity] = m;
        ++m_count;
    }
    void pop_front() {
        if (m_count == 0) return;
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }

private:
    PacketMeta m_items[kCapacity];
    size_t m_head = 0;
    size_t m_count = 0;
};

struct DelayEstimationStat {
    uint32_t abnormalSampleHZ = 0;
    uint32_t abnormalJitter = 0;
    uint32_t totalSampleHZChange = 0;
    uint32_t abnormalAvgDelay = 0;
    uint32_t totalModeChangeNum = 0;
};

struct DelayEstimationParameters {};
enum FeedbackType { kFeedbackLowDelay = 0, kFeedbackHighDelay = 1 };

class DelayEstimation : public IQixJitterPolicy {
public:
    DelayEstimation();
    ~DelayEstimation() override;
    DelayEstimation(const DelayEstimation&) = delete;
    DelayEstimation& operator=(const DelayEstimation&) = delete;

    uint32_t JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms, uint32_t receivedTime,
                          uint16_t rtpSequence, uint32_t rtpTimestamp, uint32_t& playbackTime,
                          bool retransmitted) override;
    uint32_t GetJitterInformation(QixAEAJBStatistics& out) override;
    uint32_t SetDelay(int minDelay, int maxDelay) override;
    uint32_t GetDelay(int& minDelay, int& maxDelay) override;
    uint32_t Reset() override;
    int GetAverageDelay() override;
    void UpdateE2EDelay(uint32_t a, uint32_t b, uint32_t c) override;
    void EnableReduceDelay(bool enable) override { m_bReduceDelay = enable; }
    void ResetFirstPacketArrivalFlag() override { m_bFirstPacketArrived = false; }

    // The jitter buffer's EnableReserveDelayForRTX lands here.
    void SetReserveDelayForRTX(bool enable) { m_bReserveDelayForRTX = enable; }
    bool IsReserveDelayForRTX() const { return m_bReserveDelayForRTX; }
    // Play-base scheduling; off in this system.
    void SetUsePlayBase(bool enable) { m_bUsePlayBase = enable; }

    // Copies the anomaly counters; returns totalModeChangeNum.
    uint32_t GetStat(DelayEstimationStat& out) const;

    int calculateFrameDifference(uint32_t arrival, uint32_t timestamp, uint32_t previousArrival,
                                 uint32_t previousTimestamp) const;
    // Extra delay chosen from end-to-end delay feedback (not used for the average delay).
    int GetExtraDelay(uint32_t now, uint32_t averageDelay, uint32_t e2eDelay);

    // Read-only views for traces and tests.
    double GetExpectedDelay() const { return m_dExpectedDelay; }
    size_t GetHistorySize() const { return m_history.size(); }
    const PacketMetaHistory& GetHistory() const { return m_history; }
    const PacketMeta& GetFirstPacket() const { return m_firstPacket; }
    int GetRtxReserveDelay() const { return m_nRtxReserveDelay; }
    uint32_t GetSampleRate() const { return m_ulSampleRate; }
    uint32_t GetIncreaseNum() const { return m_nIncreaseNum; }
    uint32_t GetDecreaseNum() const { return m_nDecreaseNum; }
    double GetHistoryMean() const { return m_dHistoryMean; }

private:
    // RTP units per 10 ms accepted: whole units per ms, up to 48 kHz.
    static constexpr uint32_t kMinSamplesPer10ms = 10;
    static constexpr uint32_t kMaxSamplesPer10ms = 480;
    // Expected and target delay bounds, ms.
    static constexpr int kMinDelayMs = 30;
    static constexpr int kMaxDelayMs = 2200;
    // A two-frame difference beyond this is taken as kAbnormalDifferenceMs (same sign).
    static constexpr int kMaxTwoFrameDifferenceMs = 2200;
    static constexpr int kAbnormalDifferenceMs = 30;
    // The history spans at most this much RTP time; the jitter window this many packets.
    static constexpr int kHistorySpanMs = 2000;
    static constexpr uint32_t kJitterWindowPackets = 101;
    // An expected delay above kIncreaseRatio (below kDecreaseRatio) x the smoothed one
    // marks the packet as raising (lowering) it; the smoother goes fast when more than
    // half of at least kMinHistoryForFastMode packets raise it, slow when more than half
    // lower it or from kSlowModeExpectedDelayMs on.
    static constexpr double kIncreaseRatio = 1.2;
    static constexpr double kDecreaseRatio = 0.8;
    static constexpr uint32_t kMinHistoryForFastMode = 31;
    static constexpr int kSlowModeExpectedDelayMs = 1101;
    // Retransmission reserve: the kRtxPercentile-th percentile of retransmitted
    // packets' lateness, when at least kMinRtxPerWindow came in the last window.
    static constexpr uint32_t kRtxWindowMs = 30000;
    static constexpr uint64_t kMinRtxPerWindow = 5;
    static constexpr int kRtxPercentile = 80;
    static constexpr int kMaxRtxReserveMs = 300;
    // A packet of the reference's stream within this RTP distance plays from the reference.
    static constexpr int kMaxReferenceDistanceMs = 4401;
    static constexpr uint32_t kReferenceRenewMs = 2000;
    // Play-base mode: spikes beyond max(2 x base, base + margin) count; this many in a
    // row switch to peak mode, which ends after the hold without one.
    static constexpr int64_t kPeakMarginMs = 750;
    static constexpr int kPeaksBeforePeakMode = 5;
    static constexpr uint32_t kPeakModeHoldMs = 2000;

    uint32_t OnFirstPacket(uint32_t ssrc, uint32_t a, uint16_t q, uint32_t t);
    void UpdateExpectedDelay(int expectedDelay, PacketMeta& meta);
    void UpdateRtxReserve(int twoFrameDifference, uint32_t a, bool retransmitted);
    void TracePacket(const PacketMeta& meta, int twoFrameDifference, int rtpDistanceMs, int durationMs);
    // Signed RTP distance in ms, per-ms divisor samplesPerMs (0 gives 0).
    static int TimestampDistance(uint32_t x, uint32_t y, uint32_t samplesPerMs);
    int TimestampDistanceByRate(uint32_t x, uint32_t y) const;
    void updateJitterInfoForStatistics(uint16_t seq, int diff);
    void updateHistoryJitter(PacketMeta meta);
    void removeFromStatistics(int x);
    int getCurrentExpectedDelay() const;
    void ResetJitterWindow();
    uint32_t UpdatePlayBase(uint32_t a, uint32_t t, int expected);

    uint32_t m_ulSampleRate = 48000;
    int m_nMinDelay = kMinDelayMs;
    int m_nMaxDelay = kMaxDelayMs;
    bool m_bUsePlayBase = false;
    PacketMetaHistory m_history;
    int m_nHistoryCount = 0;
    double m_dHistoryM2 = 0.0;
    double m_dHistoryMean = 0.0;
    PacketMeta m_lastPacket;
    PacketMeta m_firstPacket;
    QixAEAJBStatistics m_jitterInfo;
    bool m_bFirstPacketArrived = false;
    double m_dExpectedDelay = 30.0;
    int m_nPeakCount = 0;
    uint32_t m_ulLastPeakTime = 0;
    bool m_bPeakMode = false;
    int m_nSkewOffset = 0;
    double m_dPlayBase = 0.0;
    bool m_bSeqInited = false;
    uint16_t m_usMaxSeq = 0;
    std::unique_ptr<ExponentialSmoother> m_expectedDelaySmoother;
    std::unique_ptr<ExponentialSmoother> m_jitterSmoother;
    std::unique_ptr<ExponentialSmoother> m_skewSmoother;
    std::unique_ptr<DecayHistogramByTime> m_rtxDelayHistogram;
    DelayEstimationStat m_stat;
    uint32_t m_nIncreaseNum = 0;
    uint32_t m_nDecreaseNum = 0;
    int m_nRtxReserveDelay = 0;
    uint64_t m_ullRtxCount = 0;
    uint64_t m_ullRtxCountAtWindowStart = 0;
    uint64_t m_ullRtxInLastWindow = 0;
    uint32_t m_ulRtxWindowStart = 0;
    bool m_bReserveDelayForRTX = false;
    DynamicParameterFetcher<DelayEstimationParameters, FeedbackType> m_extraDelayFetcher;
    uint32_t m_ulE2EDelay[3] = {0, 0, 0};
    int extraDelayAdded = 0;
    uint32_t m_ulE2EDelayThreshold;
    double m_dStdFactor = 3.5;
    bool m_bReduceDelay = false;
    int m_nRtxBucketMs = 20;
};

}  // namespace audio_jitter_buffer
