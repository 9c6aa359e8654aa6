/*
 * Turns packet arrival times into playback times. JitterPolicy measures how far each packet strays
 * from its RTP spacing, derives an expected delay from the mean and spread of recent deviations,
 * smooths it and adds it to a reference packet's schedule. An optional reserve for retransmissions
 * can raise that delay, and an optional play base replaces the computed time altogether. The
 * history, its running sums and its increase and decrease counters must change together, because
 * the next packet's delay is read from them.
 */
#include "jitterbuffer/policy/DelayEstimation.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace audio_jitter_buffer {

namespace {
// Shared by all estimators in the process, so the summary trace appears once per 500 traced
// packets over all streams together.
std::atomic<uint32_t> g_delayEstimationStatLine{0};

// 1, 2, ..., 500, 1, ...: true when the step lands on 1.
bool NextStatLine() {
    uint32_t prev = g_delayEstimationStatLine.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        // A failed exchange reloads prev, so next is worked out again from the current value on
        // each try.
        next = prev >= 500 ? 1 : prev + 1;
    } while (!g_delayEstimationStatLine.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return next == 1;
}

// 16-bit wrap-around order: true when q is not older than maxSeq.
bool NotOlder(uint16_t q, uint16_t maxSeq) {
    // With maxSeq 65535 and q 2 the distances are 65533 and 3, so q counts as newer. Equal numbers
    // also give true.
    return static_cast<uint16_t>(maxSeq - q) >= static_cast<uint16_t>(q - maxSeq);
}
}  // namespace

uint32_t GetE2EDelayThresholdByAudioQualityStatus(AudioQualityStatusByAudioE2EDelay status) {
    switch (status) {
        case 0: return 150;
        case 1: return 300;
        case 2: return 400;
        default: return 0;
    }
}

DelayEstimation::DelayEstimation()
    : m_ulE2EDelayThreshold(GetE2EDelayThresholdByAudioQualityStatus(kE2EDelayFair)) {
    PrepareQixAEAJBStatistics(m_jitterInfo);
    m_expectedDelaySmoother.reset(new ExponentialSmoother(80, 0.997, 0.997, 0.999, 0.996, 100));
    m_jitterSmoother.reset(new ExponentialSmoother(0, 0.95, 0.95, 0.95, 0.95, 100));
    m_skewSmoother.reset(new ExponentialSmoother(0, 0.75, 0.75, 0.75, 0.75, 100));
    Reset();
    m_extraDelayFetcher.SetValue(kFeedbackLowDelay, m_nMinDelay);
    m_extraDelayFetcher.SetValue(kFeedbackHighDelay, 0);
    m_rtxDelayHistogram.reset(new DecayHistogramByTime(100));
}

DelayEstimation::~DelayEstimation() { QIXAE_TRACE(2, "~DelayEstimation()"); }

int DelayEstimation::TimestampDistance(uint32_t x, uint32_t y, uint32_t samplesPerMs) {
    // The signed difference survives timestamp wrap-around: x = 480 and y = 2^32 - 480 give 960,
    // which is 20 ms at 48 units per ms. Exactly half the range has no direction and yields 0, as
    // does a zero divisor.
    int32_t d = static_cast<int32_t>(x - y);
    if (d == INT32_MIN || d == 0 || samplesPerMs == 0) return 0;
    return d / static_cast<int32_t>(samplesPerMs);
}

int DelayEstimation::TimestampDistanceByRate(uint32_t x, uint32_t y) const {
    return TimestampDistance(x, y, m_ulSampleRate / 1000);
}

int DelayEstimation::calculateFrameDifference(uint32_t arrival, uint32_t timestamp,
                                              uint32_t previousArrival,
                                              uint32_t previousTimestamp) const {
    return static_cast<int32_t>(
        arrival - (previousArrival +
                   static_cast<uint32_t>(TimestampDistanceByRate(timestamp, previousTimestamp))));
}

uint32_t DelayEstimation::JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms,
                                       uint32_t receivedTime, uint16_t rtpSequence,
                                       uint32_t rtpTimestamp, uint32_t& playbackTime,
                                       bool retransmitted) {
    // Below 10 units per 10 ms the per-ms divisor would be 0: refuse those as well.
    if (samplesPer10ms < kMinSamplesPer10ms || samplesPer10ms > kMaxSamplesPer10ms) {
        // A refused packet changes nothing but this counter; playbackTime is left as the caller
        // had it.
        ++m_stat.abnormalSampleHZ;
        return TAV_E_AJB_OUT_OF_RANGE;
    }
    const uint32_t a = receivedTime;
    const uint32_t t = rtpTimestamp;
    const uint16_t q = rtpSequence;
    const uint32_t perMs = samplesPer10ms / 10;
    // The rate must be set before any TimestampDistanceByRate call below, which divides by it. 480
    // samples per 10 ms become 48000.
    if (samplesPer10ms * 100 != m_ulSampleRate) {
        ++m_stat.totalSampleHZChange;
        m_ulSampleRate = samplesPer10ms * 100;
    }
    if (!m_bFirstPacketArrived) {
        playbackTime = OnFirstPacket(ssrc, a, q, t);
        return 0;
    }

    // Positive when the packet came later than its timestamp spacing predicts: 25 ms after the
    // previous packet with timestamps 20 ms apart gives 5. Unsigned subtraction before the cast
    // keeps a tick wrap harmless.
    const int D = static_cast<int32_t>(
        a - m_lastPacket.receivedTime -
        static_cast<uint32_t>(TimestampDistance(t, m_lastPacket.rtpTimestamp, perMs)));
    updateJitterInfoForStatistics(q, D);

    PacketMeta meta;
    meta.rtpTimestamp = t;
    meta.receivedTime = a;
    meta.rtpSequence = q;
    meta.twoFrameDifference = D;
    meta.ssrc = ssrc;
    // Taken before this packet joins the history, so its own deviation affects the delay only from
    // the next packet on. UpdateExpectedDelay then sets the flags in meta that updateHistoryJitter
    // counts, which fixes the order of these calls.
    const int E = getCurrentExpectedDelay();
    UpdateExpectedDelay(E, meta);
    if (m_bReserveDelayForRTX) UpdateRtxReserve(D, a, retransmitted);
    updateHistoryJitter(meta);
    // Reads back the stored entry, whose difference may have been capped; D keeps the raw value
    // for the trace.
    meta = m_history.back();

    const int R = TimestampDistanceByRate(t, m_firstPacket.rtpTimestamp);
    // Scheduling from the reference removes arrival jitter: reference received at 1000, R = 40 and
    // delay 80 give 1120 whether the packet arrived at 1045 or 1060. Another SSRC or a distant
    // timestamp makes the reference meaningless, so the packet's own arrival is used instead.
    if (ssrc == m_firstPacket.ssrc && std::abs(R) < kMaxReferenceDistanceMs) {
        playbackTime = m_firstPacket.receivedTime + static_cast<uint32_t>(R) +
                       static_cast<uint32_t>(GetAverageDelay());
    } else {
        playbackTime = a + static_cast<uint32_t>(GetAverageDelay());
    }
    // Renewing the reference keeps clock drift between sender and receiver from piling up. A
    // reordered packet must not become the reference, and m_usMaxSeq already includes the current
    // packet, so an in-order one passes.
    if (a - m_firstPacket.receivedTime >= kReferenceRenewMs && m_bSeqInited && NotOlder(q, m_usMaxSeq)) {
        m_firstPacket = meta;
        QIXAE_TRACE(4, "DelayEstimation::JitterPolicy()" << ", reset first packet recvTime:" << a
                        << ", rtpSequence:" << q << ", rtpTimestamp:" << t);
    }
    // Runs after the renewal, so a packet that has just become the reference is measured against
    // itself, with distance and lateness 0.
    if (m_bUsePlayBase) playbackTime = UpdatePlayBase(a, t, E);

    TracePacket(meta, D, TimestampDistance(t, m_lastPacket.rtpTimestamp, perMs), R);
    // Must come after TracePacket, which still needs the previous packet's arrival time.
    m_lastPacket = meta;
    return 0;
}

uint32_t DelayEstimation::OnFirstPacket(uint32_t ssrc, uint32_t a, uint16_t q, uint32_t t) {
    m_bFirstPacketArrived = true;
    m_firstPacket.rtpTimestamp = t;
    m_firstPacket.receivedTime = a;
    m_firstPacket.rtpSequence = q;
    m_firstPacket.twoFrameDifference = 0;
    m_firstPacket.ssrc = ssrc;
    // Set before the statistics update below, so the packet has sequence distance 0 and counts
    // neither as a gap nor as reordered.
    m_usMaxSeq = q;
    m_bSeqInited = true;
    m_lastPacket = m_firstPacket;
    const uint32_t playbackTime = a + static_cast<uint32_t>(GetAverageDelay());
    updateJitterInfoForStatistics(q, 0);
    updateHistoryJitter(m_lastPacket);
    return playbackTime;
}

// The smoother follows the current expected delay E: fast while most recent
// packets raised it, slow while most lowered it or when it is very large.
void DelayEstimation::UpdateExpectedDelay(int E, PacketMeta& meta) {
    const double P = m_dExpectedDelay;
    // Both limits are relative to the smoothed delay before this update. A packet between them
    // gets neither flag and adds to neither counter.
    meta.isIncrease = E > static_cast<int>(kIncreaseRatio * P);
    meta.isDecrease = !meta.isIncrease && E < static_cast<int>(kDecreaseRatio * P);
    const uint32_t n = static_cast<uint32_t>(m_history.size());
    int mode = 0;
    // The counters cover packets already in the history, not the current one. The size condition
    // stops a handful of packets from choosing the fast mode.
    if (n >= kMinHistoryForFastMode && m_nIncreaseNum > n / 2) {
        mode = 1;
    } else if (m_nDecreaseNum > n / 2) {
        mode = 2;
    }
    // Comes last so that a very large delay overrides the majority vote.
    if (E >= kSlowModeExpectedDelayMs) mode = 2;
    m_dExpectedDelay = m_expectedDelaySmoother->Update(E, mode);
}

// Retransmitted packets' lateness goes into the histogram; its 80th
// percentile is the reserve while enough of them came in the last window.
void DelayEstimation::UpdateRtxReserve(int D, uint32_t a, bool retransmitted) {
    if (retransmitted) {
        ++m_ullRtxCount;
        // AddSample ignores negative buckets and those from 100 up. A packet early by less than
        // one bucket still lands in bucket 0, because the division truncates towards zero.
        m_rtxDelayHistogram->AddSample(D / m_nRtxBucketMs, a);
    }
    if (m_ulRtxWindowStart == 0) m_ulRtxWindowStart = a;
    // The window closes only when a packet arrives, so a pause lengthens it. The count is the
    // difference of the running total since the window began.
    if (a - m_ulRtxWindowStart >= kRtxWindowMs) {
        m_ullRtxInLastWindow = m_ullRtxCount - m_ullRtxCountAtWindowStart;
        m_ullRtxCountAtWindowStart = m_ullRtxCount;
        m_ulRtxWindowStart = a;
    }
    // An empty histogram gives -1 and thus a negative reserve, which GetAverageDelay ignores
    // because it only takes a reserve larger than the delay.
    m_nRtxReserveDelay = m_ullRtxInLastWindow >= kMinRtxPerWindow
                             ? m_rtxDelayHistogram->GetPercentile(kRtxPercentile) * m_nRtxBucketMs
                             : 0;
}

void DelayEstimation::TracePacket(const PacketMeta& meta, int D, int rtpDistanceMs, int durationMs) {
    const int avgDelay = GetAverageDelay();
    QIXAE_TRACE(4, "DelayEstimation::JitterPolicy()" << ", rtpSSRC:" << meta.ssrc << ", rtpSequence:"
                    << meta.rtpSequence << ", rtpTimestamp:" << meta.rtpTimestamp << ", rtpTimeStampDiff:"
                    << rtpDistanceMs
                    << ", RL:" << static_cast<int32_t>(meta.receivedTime - m_lastPacket.receivedTime)
                    << ", receivedTime:" << meta.receivedTime << ", duration:" << durationMs
                    << ", twoFrameDifference:" << D << ", avgJitter:" << m_jitterInfo.nAvgJitter
                    << ", averageDelay:" << avgDelay);
    if (!NextStatLine()) return;
    const int statDelay = GetAverageDelay();
    QIXAE_TRACE(2, "DelayEstimation::JitterPolicy()"
                    << ", minJitter:" << m_jitterInfo.nMinJitter
                    << ", maxJitter:" << m_jitterInfo.nMaxJitter
                    << ", avgJitter:" << m_jitterInfo.nAvgJitter
                    << ", lossNum:" << m_jitterInfo.nLostCount << ", averageDelay:" << statDelay
                    << ", m_stat " << "abnormalSampleHZ:" << m_stat.abnormalSampleHZ
                    << ", abnormalJitter:" << m_stat.abnormalJitter
                    << ", totalSampleHZChange:" << m_stat.totalSampleHZChange
                    << ", abnormalAvgDelay:" << m_stat.abnormalAvgDelay
                    << ", totalModeChangeNum:" << m_stat.totalModeChangeNum);
}

void DelayEstimation::ResetJitterWindow() { PrepareQixAEAJBStatistics(m_jitterInfo); }

void DelayEstimation::updateJitterInfoForStatistics(uint16_t seq, int diff) {
    QixAEAJBStatistics& j = m_jitterInfo;
    // The window is measured in packets, received plus lost. Only the reported figures restart;
    // the highest sequence number and the smoother carry on.
    if (static_cast<uint32_t>(j.nReceivedCount) + static_cast<uint32_t>(j.nLostCount) >= kJitterWindowPackets) {
        ResetJitterWindow();
    }
    j.nReceivedCount += 1;
    if (!m_bSeqInited) {
        m_usMaxSeq = seq;
        m_bSeqInited = true;
        return;
    }
    // The shorter way round the 16-bit circle tells direction. With maximum 100, packet 103 has
    // fwd 3 and adds 2 losses; 101 arriving afterwards has back 2 and takes one away again. A
    // repeat of the maximum has both distances 0 and changes neither.
    const uint16_t fwd = static_cast<uint16_t>(seq - m_usMaxSeq);
    const uint16_t back = static_cast<uint16_t>(m_usMaxSeq - seq);
    if (back < fwd) {
        if (j.nLostCount > 0) j.nLostCount -= 1;
    } else if (fwd < back) {
        m_usMaxSeq = seq;
        if (fwd >= 2) j.nLostCount += fwd - 1;
    }
    // Widening first matters because the absolute value of the smallest int does not fit in an
    // int.
    const int64_t absDiff = std::llabs(static_cast<long long>(diff));
    const uint32_t J = static_cast<uint32_t>(absDiff);
    m_jitterSmoother->Update(static_cast<double>(J), 0);
    j.nCurrentJitter = static_cast<int32_t>(J);
    j.nAvgJitter = static_cast<int32_t>(m_jitterSmoother->Value());
    // Compared as unsigned, a minimum of -1 is the largest value, so the first jitter replaces it.
    if (J < static_cast<uint32_t>(j.nMinJitter)) j.nMinJitter = static_cast<int32_t>(J);
    if (J > static_cast<uint32_t>(j.nMaxJitter)) j.nMaxJitter = static_cast<int32_t>(J);
}

void DelayEstimation::updateHistoryJitter(PacketMeta meta) {
    if (meta.isIncrease) {
        ++m_nIncreaseNum;
    } else if (meta.isDecrease) {
        ++m_nDecreaseNum;
    }
    // Outliers are replaced by a fixed value of the same sign, so one long stall cannot dominate
    // the mean and spread. The replacement is what gets stored, and removeFromStatistics later
    // takes out that same number.
    if (meta.twoFrameDifference > kMaxTwoFrameDifferenceMs) {
        meta.twoFrameDifference = kAbnormalDifferenceMs;
        ++m_stat.abnormalJitter;
    } else if (meta.twoFrameDifference < -kMaxTwoFrameDifferenceMs) {
        meta.twoFrameDifference = -kAbnormalDifferenceMs;
        ++m_stat.abnormalJitter;
    }
    m_history.push_back(meta);

    const double x = meta.twoFrameDifference;
    m_nHistoryCount = (m_nHistoryCount > 0 ? m_nHistoryCount : 0) + 1;
    // Running mean and sum of squared deviations, with no pass over the history. For 10 then 20:
    // the mean goes 10, 15 and the sum 0, 50, so the variance is 50 / 2 = 25. The last step needs
    // the old delta and the new mean together.
    const double delta = x - m_dHistoryMean;
    m_dHistoryMean += delta / m_nHistoryCount;
    m_dHistoryM2 += (x - m_dHistoryMean) * delta;

    while (!m_history.empty()) {
        const PacketMeta& oldest = m_history.front();
        // Dropping at the capacity itself leaves a free slot for the next push_back. Otherwise
        // entries leave by age, measured in RTP time rather than arrival time.
        bool drop = m_history.size() >= PacketMetaHistory::kCapacity;
        if (!drop && m_ulSampleRate != 0) {
            drop = TimestampDistanceByRate(meta.rtpTimestamp, oldest.rtpTimestamp) >= kHistorySpanMs;
        }
        if (!drop) break;
        // The counters and sums must give up the entry before pop_front, which ends the life of
        // the reference.
        if (oldest.isIncrease && m_nIncreaseNum > 0) --m_nIncreaseNum;
        if (oldest.isDecrease && m_nDecreaseNum > 0) --m_nDecreaseNum;
        removeFromStatistics(oldest.twoFrameDifference);
        m_history.pop_front();
    }
}

void DelayEstimation::removeFromStatistics(int value) {
    if (m_nHistoryCount <= 0) return;
    // Clearing the last value directly avoids dividing by zero below and discards leftover
    // rounding error.
    if (m_nHistoryCount == 1) {
        m_nHistoryCount = 0;
        m_dHistoryMean = 0.0;
        m_dHistoryM2 = 0.0;
        return;
    }
    const double x = value;
    m_nHistoryCount -= 1;
    // Undoes one addition. Removing 10 from {10, 20}, with mean 15 and sum 50, gives mean 15 - (10
    // - 15) / 1 = 20 and sum 50 - (10 - 20) * (10 - 15) = 0.
    const double newMean = m_dHistoryMean - (x - m_dHistoryMean) / m_nHistoryCount;
    m_dHistoryM2 -= (x - newMean) * (x - m_dHistoryMean);
    m_dHistoryMean = newMean;
}

int DelayEstimation::getCurrentExpectedDelay() const {
    int v = 0;
    if (m_nHistoryCount > 0) {
        // Rounding in the running sums can leave M2 a hair below zero.
        const double m2 = m_dHistoryM2 > 0.0 ? m_dHistoryM2 : 0.0;
        const double sigma = std::sqrt(m2 / m_nHistoryCount);
        // Mean deviation plus a multiple of the standard deviation: a wider spread asks for more
        // delay. Both parts lose their fraction, and the total is then rounded down to tens, so 87
        // becomes 80.
        v = static_cast<int>(static_cast<int>(sigma) * m_dStdFactor +
                             static_cast<int>(m_dHistoryMean));
    }
    v = v / 10 * 10;
    if (v <= kMinDelayMs) v = kMinDelayMs;
    if (v > kMaxDelayMs) v = kMaxDelayMs;
    return v;
}

int DelayEstimation::GetAverageDelay() {
    int d = static_cast<int>(m_dExpectedDelay);
    if (m_bReserveDelayForRTX) {
        const int reserve = m_nRtxReserveDelay < kMaxRtxReserveMs ? m_nRtxReserveDelay : kMaxRtxReserveMs;
        // The reserve is a floor under the expected delay, not an addition: delay 90 and reserve
        // 120 give 120.
        if (reserve > d) d = reserve;
    }
    // A limit is returned as set, while a delay between the limits is rounded down to tens. The
    // counter counts calls rather than packets, so calls made for the trace add to it too.
    if (d < m_nMinDelay) {
        ++m_stat.abnormalAvgDelay;
        return m_nMinDelay;
    }
    if (d > m_nMaxDelay) {
        ++m_stat.abnormalAvgDelay;
        return m_nMaxDelay;
    }
    return d / 10 * 10;
}

uint32_t DelayEstimation::GetJitterInformation(QixAEAJBStatistics& out) {
    const QixAEAJBStatistics& j = m_jitterInfo;
    // -1 stands for a figure not measured yet and is reported as 0.
    auto figure = [](int32_t v) { return v == -1 ? 0 : v; };
    out.nReceivedCount = j.nReceivedCount;
    out.nLostCount = j.nLostCount;
    out.nMaxJitter = figure(j.nMaxJitter);
    out.nMinJitter = figure(j.nMinJitter);
    out.nAvgJitter = figure(j.nAvgJitter);
    out.nCurrentJitter = figure(j.nCurrentJitter);
    // With either count at 0 the caller's dLossRatio stays as it was. 95 received and 5 lost give
    // 0.05.
    if (j.nReceivedCount != 0 && j.nLostCount != 0) {
        out.dLossRatio = static_cast<double>(j.nLostCount) /
                         (static_cast<double>(j.nReceivedCount) + static_cast<double>(j.nLostCount));
    }
    return 0;
}

uint32_t DelayEstimation::SetDelay(int minDelay, int maxDelay) {
    // Refused before either limit changes. Clamping both values to one range cannot reverse their
    // order, so the minimum stays at or below the maximum.
    if (minDelay > maxDelay) return TAV_E_AJB_INVALID_DELAY;
    auto clamp = [](int v) { return v < kMinDelayMs ? kMinDelayMs : (v >= kMaxDelayMs ? kMaxDelayMs : v); };
    m_nMinDelay = clamp(minDelay);
    m_nMaxDelay = clamp(maxDelay);
    QIXAE_TRACE(2, "DelayEstimation::SetDelay()" << ", nMinDelay:" << m_nMinDelay
                    << ", nMaxDelay:" << m_nMaxDelay);
    return 0;
}

uint32_t DelayEstimation::GetDelay(int& minDelay, int& maxDelay) {
    minDelay = m_nMinDelay;
    maxDelay = m_nMaxDelay;
    return 0;
}

// Makes the next packet a new reference and leaves peak mode. The history, expected delay, play
// base and statistics survive, so the new start uses the delay learned so far.
uint32_t DelayEstimation::Reset() {
    QIXAE_TRACE(2, "DelayEstimation::Reset()");
    m_bFirstPacketArrived = false;
    m_bSeqInited = false;
    m_usMaxSeq = 0;
    m_bPeakMode = false;
    m_nPeakCount = 0;
    m_ulLastPeakTime = 0;
    m_nSkewOffset = 0;
    if (m_skewSmoother) m_skewSmoother->Restart();
    return 0;
}

void DelayEstimation::UpdateE2EDelay(uint32_t a, uint32_t b, uint32_t c) {
    m_ulE2EDelay[0] = a;
    m_ulE2EDelay[1] = b;
    m_ulE2EDelay[2] = c;
}

uint32_t DelayEstimation::GetStat(DelayEstimationStat& out) const {
    out = m_stat;
    return m_stat.totalModeChangeNum;
}

uint32_t DelayEstimation::UpdatePlayBase(uint32_t a, uint32_t t, int expected) {
    int j = 0;
    if (m_history.size() >= 3) {
        // The current packet is already the last entry, so this one is two packets earlier. With
        // fewer than three entries the deviation counts as 0.
        const PacketMeta& entry = m_history[m_history.size() - 3];
        j = static_cast<int32_t>(
            a - (entry.receivedTime +
                 static_cast<uint32_t>(TimestampDistanceByRate(t, entry.rtpTimestamp))));
    }
    const int64_t absJ = std::llabs(static_cast<long long>(j));
    const int64_t B = static_cast<int64_t>(m_dPlayBase);
    const int64_t twoB = 2 * B;
    const int64_t bMargin = B + kPeakMarginMs;
    if (m_bPeakMode) {
        // Inside peak mode the larger of the two limits applies, outside it the smaller. Only a
        // peak refreshes the hold time, so the mode ends at the first smaller deviation after more
        // than kPeakModeHoldMs without one.
        if (absJ >= (twoB > bMargin ? twoB : bMargin)) {
            ++m_nPeakCount;
            m_ulLastPeakTime = a;
        } else if (a - m_ulLastPeakTime > kPeakModeHoldMs) {
            m_bPeakMode = false;
            m_nPeakCount = 0;
            m_ulLastPeakTime = 0;
            ++m_stat.totalModeChangeNum;
        }
    } else if (absJ < (twoB < bMargin ? twoB : bMargin)) {
        m_nPeakCount = 0;
    } else {
        const int before = m_nPeakCount++;
        // Uses the count before this peak, so the mode starts at peak number kPeaksBeforePeakMode
        // + 1 in a row; one ordinary packet in between restarts the count.
        if (before >= kPeaksBeforePeakMode) {
            m_bPeakMode = true;
            m_ulLastPeakTime = a;
            ++m_stat.totalModeChangeNum;
        }
    }

    const int R = TimestampDistanceByRate(t, m_firstPacket.rtpTimestamp);
    // Lateness against the reference: received at 1000, R = 40 and arrival at 1050 give 10.
    const int K = static_cast<int32_t>(
        a - (m_firstPacket.receivedTime + static_cast<uint32_t>(R)));
    if (!m_bPeakMode) {
        m_nSkewOffset = static_cast<int>(m_skewSmoother->Update(K, 0));
    } else {
        // The skew smoother is not fed during peaks, so it keeps the level from before them.
        m_nSkewOffset = expected;
    }
    const uint32_t U = static_cast<uint32_t>(R < 0 ? -static_cast<int64_t>(R) : R);
    const uint32_t ref = m_firstPacket.receivedTime;
    double target = 2.5 * expected + m_nSkewOffset;
    // Expected delay 80 and offset 10 give 2.5 * 80 + 10 = 210, cut to m_nMaxDelay if that is
    // lower.
    int A = target > m_nMaxDelay ? m_nMaxDelay : static_cast<int>(target);
    const double base = m_dPlayBase;
    uint32_t play;
    double newBase;
    // An early packet plays at the current base, which moves 2.5 percent towards the target. A
    // base above 80 percent of the target is also used as it is but moves only 0.2 percent.
    // Otherwise the target applies at once and the base follows by 1.25 percent: base 100 and
    // target 200 play with 200 and leave a base of 101.
    if (K < 0) {
        play = ref + U + static_cast<uint32_t>(static_cast<int64_t>(base));
        newBase = static_cast<int>(0.975 * base + 0.025 * A);
    } else if (1.25 * base > A) {
        play = ref + U + static_cast<uint32_t>(static_cast<int64_t>(base));
        newBase = static_cast<int>(0.998 * base + 0.002 * A);
    } else {
        play = ref + U + static_cast<uint32_t>(A);
        newBase = static_cast<int>(0.9875 * base + 0.0125 * A);
    }
    if (newBase < 0) newBase = 0;
    if (newBase > m_nMaxDelay) newBase = m_nMaxDelay;
    m_dPlayBase = newBase;
    // The minimum delay is added on top, after the base and target have been limited.
    return static_cast<uint32_t>(m_nMinDelay) + play;
}

int DelayEstimation::GetExtraDelay(uint32_t now, uint32_t averageDelay, uint32_t e2eDelay) {
    FeedbackType type;
    // A non-zero end-to-end delay takes precedence over the average. With a threshold of 300,
    // values below 240 ask for the low-delay setting, 240 to 300 keep the present extra delay and
    // larger ones ask for the high-delay setting. Without it, averages of 0 and 100 to 150 keep
    // it.
    if (e2eDelay != 0) {
        if (e2eDelay < 0.8 * m_ulE2EDelayThreshold) {
            type = kFeedbackLowDelay;
        } else if (e2eDelay <= m_ulE2EDelayThreshold) {
            return extraDelayAdded;
        } else {
            type = kFeedbackHighDelay;
        }
    } else if (averageDelay >= 1 && averageDelay <= 99) {
        type = kFeedbackLowDelay;
    } else if (averageDelay == 0 || averageDelay <= 150) {
        return extraDelayAdded;
    } else {
        type = kFeedbackHighDelay;
    }
    bool changed = false;
    const int value = m_extraDelayFetcher.Fetch(type, now, changed);
    // The fetcher decides when a new value takes effect; until it reports a change the earlier
    // extra delay stays in force.
    if (changed) {
        QIXAE_TRACE(2, "DelayEstimation::GetAverageDelay, update extraDelayAdded from "
                        << extraDelayAdded << " to " << value << ", e2eDelay:" << e2eDelay
                        << ",m_avgDelay:" << averageDelay);
        extraDelayAdded = value;
    }
    return extraDelayAdded;
}

}  // namespace audio_jitter_buffer
