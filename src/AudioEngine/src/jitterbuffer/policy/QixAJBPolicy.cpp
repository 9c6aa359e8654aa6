/*
 * Computes a play-out time for each arriving RTP packet by comparing its arrival with its
 * timestamp, and adapts a delay base to the jitter it sees. The first packet becomes the
 * reference; each later one runs through the steps of JitterPolicy, which pass their figures along
 * in a Step and keep the lasting state in members. Spikes switch between a normal and a spike
 * mode, which changes how the offset behind the play time is formed. The members are used without
 * a lock, while the process-wide warning counters are atomic.
 */
#include "jitterbuffer/policy/QixAJBPolicy.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {
// Process-wide counters of the two rate-limited warnings: 0, 1, 2, 3, 4, 0, ...;
// the warning goes out when the value before the step is even.
std::atomic<uint32_t> g_spikeModeWarning{0};
std::atomic<uint32_t> g_peakElapsedWarning{0};
// Two lines that a stream with large delay spikes can raise on every packet.
QixAeHotPathCounter g_unhandledPeakTrace;
QixAeHotPathCounter g_spikeInSpikeModeTrace;
// Arrival ticks come in with the caller's packet record: a wrong clock there
// would otherwise raise an error line per packet.
QixAeHotPathCounter g_arrivalBackwardsTrace;

// Three of every five calls return true, for the previous values 0, 2 and 4. A failed exchange
// reloads prev, so next is worked out again on each turn. Relaxed order is enough because the
// counter guards no other data.
bool RateLimitedStep(std::atomic<uint32_t>& counter) {
    uint32_t prev = counter.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = prev >= 4 ? 0 : prev + 1;
    } while (!counter.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return (prev % 2) == 0;
}

// (delta / S) * 10 with delta read as signed; the product wraps in 32 bits.
int MsOf(uint32_t delta, uint32_t samplesPer10ms) {
    // Only whole 10 ms units count: 1200 units at 480 per 10 ms give 20 ms, not 25. A packet 960
    // units behind gives -20. The divisor must not be 0, which JitterPolicy checks on entry.
    const int32_t q = static_cast<int32_t>(delta) / static_cast<int32_t>(samplesPer10ms);
    return static_cast<int32_t>(static_cast<uint32_t>(q) * 10u);
}

// x - y in 32-bit wrap-around arithmetic.
int WrapSub(int x, int y) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y));
}

int ToInt(double v) {
    // Converting a double outside the int range is undefined in C++, so both ends are cut off
    // first.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}
}  // namespace

// One packet's figures, shared by the steps of JitterPolicy.
struct CQixAJBPolicy::Step {
    // JitterPolicy fills these first five fields by position, with the timestamp before the
    // sequence although its own parameters come the other way round. Reordering them breaks that
    // initialiser.
    uint32_t ssrc;
    uint32_t S;            // RTP units per 10 ms
    uint32_t a;            // arrival, ms
    uint32_t t;            // RTP timestamp
    uint16_t q;            // RTP sequence
    int D = 0;             // two-frame difference, ms
    int W = 0;             // difference against the oldest packet held, ms
    int I = 0;             // instant offset against the reference, ms
    int A = 0;             // adjustment target, ms
    int U = 0;             // RTP duration after the reference, ms
    int adjustMode = 0;
    uint32_t play = 0;     // play time before the minimum delay
    int newBase = 0;
};

// The extremes start at opposite ends, so the first average compared replaces both.
CQixAJBPolicy::CQixAJBPolicy() : m_nMaxJitter(INT32_MIN), m_nMinJitter(INT32_MAX) {
    QIXAE_TRACE(3, "[AJB.policy]:" << "CQixAJBPolicy::CQixAJBPolicy(),begin.");
    m_pHistoryTimestamps.reset(new int[m_nHistorySize]());
    m_pHistoryArrivals.reset(new int[m_nHistorySize]());
    QIXAE_TRACE(3, "[AJB.policy]:" << "CQixAJBPolicy::CQixAJBPolicy() end! *** Modified");
}

CQixAJBPolicy::~CQixAJBPolicy() {
    QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicy::~CQixAJBPolicy(),begin.");
    m_pHistoryTimestamps.reset();
    m_pHistoryArrivals.reset();
    QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicy::~CQixAJBPolicy() end!");
}

// Returns 0, or an error before any state or output changes. The steps compare the packet with the
// previous one and with the reference, so both are replaced only at the end: saving the last
// arrival earlier would make the arrival difference 0, and renewing the reference earlier would do
// the same to the offset.
uint32_t CQixAJBPolicy::JitterPolicy(uint32_t ssrc, uint32_t samplesPer10ms, uint32_t receivedTime,
                                     uint16_t rtpSequence, uint32_t rtpTimestamp,
                                     uint32_t& playbackTime, bool /*retransmitted*/) {
    if (samplesPer10ms == 0 || samplesPer10ms > kMaxSamplesPer10ms) return TAV_E_AJB_OUT_OF_RANGE;
    Step st{ssrc, samplesPer10ms, receivedTime, rtpTimestamp, rtpSequence};
    if (!m_bFirstPacketArrived) {
        playbackTime = OnFirstPacket(st);
        return 0;
    }

    // 1. Count and two-frame difference.
    m_dwTotalReceivedCount += 1;
    // Positive when the packet came later than its timestamp spacing: 35 ms after the previous one
    // with 20 ms of RTP time between them gives 15.
    st.D = WrapSub(static_cast<int32_t>(st.a - m_dwLastArrivedTime), MsOf(st.t - m_dwLastRTPTimestamp, st.S));
    // 2.-4.
    UpdateHistory(st);
    CountLoss(st.q);
    const int descending = UpdatePeakJitter(st.D);
    // 5. Instant offset against the reference.
    st.I = WrapSub(static_cast<int32_t>(st.a - m_dwFirstArrivedTime), MsOf(st.t - m_dwFirstRTPTimeStamp, st.S));
    m_nCurOff = st.I;
    // 6. Interval statistics.
    if (m_nCurrentAvgJitter < m_nMinJitter) m_nMinJitter = m_nCurrentAvgJitter;
    if (m_nCurrentAvgJitter > m_nMaxJitter) m_nMaxJitter = m_nCurrentAvgJitter;
    // The fraction is dropped, so the average can stop short of its input: 90 against 100 gives
    // 90.5 and stays at 90.
    m_nAvgJitter = static_cast<int>(0.95f * m_nAvgJitter + 0.05f * m_nCurrentAvgJitter);
    // 7.
    if (m_AJBMode == 0) {
        DetectSpikesNormalMode(st);
    } else {
        DetectSpikesSpikeMode(st);
    }
    // 8.-10.
    DecidePlayTime(st);
    // The minimum delay is added last, so it shifts the output without feeding back into the base.
    playbackTime = st.play + static_cast<uint32_t>(m_nMinDelay);
    // 11.
    UpdatePlayTimeBase(st.newBase);
    TraceSummary(st, playbackTime);

    // 12. Keep for the next packet.
    m_dwLastRTPTimestamp = st.t;
    m_dwLastArrivedTime = st.a;
    m_nPreOff = m_nCurOff;
    m_bJitterDescending = descending;
    m_nPreviousJitter = st.D;

    // 13.
    RenewReference(st, playbackTime);
    return 0;
}

// Makes this packet the reference and restarts the statistics. The play-time base is used but not
// reset, so a base learned before Reset carries over to the new stream. The packet takes history
// slot 0, and the index moves on with the same wrap as in UpdateHistory, so even a single-slot
// ring ends up full.
uint32_t CQixAJBPolicy::OnFirstPacket(const Step& st) {
    m_bFirstPacketArrived = true;
    m_bHistoryFull = false;
    m_nHistoryIndex = 0;
    m_dwFirstRTPTimeStamp = m_dwLastRTPTimestamp = st.t;
    m_wFirstSequence = m_dwReceivedMaxSeq = st.q;
    m_dwFirstArrivedTime = m_dwLastArrivedTime = st.a;
    m_pHistoryTimestamps[0] = static_cast<int>(st.t);
    m_pHistoryArrivals[0] = static_cast<int>(st.a);
    const uint32_t playbackTime = st.a + static_cast<uint32_t>(m_nPlayTimeBase);
    m_dwFirstEstPlayTime = playbackTime;
    m_dwTotalReceivedCount = 1;
    m_nCurOff = m_nPreOff = 0;
    m_nMaxJitter = INT32_MIN;
    m_nMinJitter = INT32_MAX;
    m_nAvgJitter = 0;
    m_nLostCount = 0;
    m_nCurrentAvgJitter = 0;
    m_nPreviousJitter = 0;
    m_nHistoryIndex = 1;
    if (m_nHistoryIndex == m_nHistorySize) {
        m_bHistoryFull = true;
        m_nHistoryIndex = 0;
    }
    QIXAE_TRACE(3, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(), Rec ssrc:" << st.ssrc
                    << " first packet!, rtpSequce:" << st.q << " rtpTimestamp:" << st.t
                    << ", receivedTime:" << st.a << ", playbackTime:" << playbackTime);
    return playbackTime;
}

// 2. History ring: the difference against the oldest packet held.
void CQixAJBPolicy::UpdateHistory(Step& st) {
    if (!m_bHistoryFull) {
        m_pHistoryTimestamps[m_nHistoryIndex] = static_cast<int>(st.t);
        m_pHistoryArrivals[m_nHistoryIndex] = static_cast<int>(st.a);
        if (m_nHistoryIndex == m_nHistorySize - 1) {
            m_bHistoryFull = true;
            m_nHistoryIndex = 0;
        } else {
            ++m_nHistoryIndex;
        }
        // Until the ring is full there is no fixed distance to look back over, so the difference
        // to the previous packet stands in.
        st.W = st.D;
        return;
    }
    // Once the ring is full, the slot about to be overwritten holds the oldest packet, so it must
    // be read before the new values go in.
    const uint32_t slotArrival = static_cast<uint32_t>(m_pHistoryArrivals[m_nHistoryIndex]);
    const uint32_t slotTs = static_cast<uint32_t>(m_pHistoryTimestamps[m_nHistoryIndex]);
    const int iat = static_cast<int32_t>(st.a - slotArrival);
    const int tsDiff = MsOf(st.t - slotTs, st.S);
    st.W = WrapSub(iat, tsDiff);
    QIXAE_TRACE(4, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(), pkt IAT(" << iat << " ms),"
                    << "pkt timestamp diff(" << tsDiff << " ms)," << "twoPktDifference(" << st.W
                    << " ms)");
    m_pHistoryTimestamps[m_nHistoryIndex] = static_cast<int>(st.t);
    m_pHistoryArrivals[m_nHistoryIndex] = static_cast<int>(st.a);
    const int sinceLast = static_cast<int32_t>(st.a - m_dwLastArrivedTime);
    // A clock running backwards is only logged; the packet is still processed.
    if (sinceLast < 0) {
        QIXAE_TRACE_HOT(g_arrivalBackwardsTrace, 0, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(), timer reserved! time diff:"
                        << sinceLast << "Packet diff:" << sinceLast);
    }
    m_nHistoryIndex = (m_nHistoryIndex + 1 == m_nHistorySize) ? 0 : m_nHistoryIndex + 1;
}

// 3. Loss accounting in wrap-around order.
void CQixAJBPolicy::CountLoss(uint16_t q) {
    // The shorter way round the 16-bit circle decides the order. After 65534, sequence 1 is 3
    // ahead and adds 2 losses, for 65535 and 0. An older number takes one loss back, never below
    // 0. A repeat of the highest number gives 0 both ways and changes nothing.
    const uint16_t fwd = static_cast<uint16_t>(q - m_dwReceivedMaxSeq);
    const uint16_t back = static_cast<uint16_t>(m_dwReceivedMaxSeq - q);
    if (back < fwd) {
        if (m_nLostCount > 0) m_nLostCount -= 1;
    } else if (fwd < back) {
        m_dwReceivedMaxSeq = q;
        if (fwd >= 2) m_nLostCount += fwd - 1u;
    }
}

// 4. Peak-averaged jitter: a local peak of the two-frame difference inside
// the handled range joins the average. Returns the new descending state.
int CQixAJBPolicy::UpdatePeakJitter(int D) {
    // A peak is recognised one packet late: differences of 10, 52, 30 reveal 52 when 30 arrives.
    // If 52 is inside the handled range, an average of 20 becomes (300 + 52) / 16 = 22. Equal
    // differences keep the previous direction, so a plateau counts once, when it falls.
    const int P = m_nPreviousJitter;
    const int descending = (D < P || (D == P && m_bJitterDescending == 1)) ? 1 : 0;
    if (D < P && m_bJitterDescending == 0 && P >= kMinAveragedPeakMs && P <= kMaxAveragedPeakMs) {
        m_nCurrentAvgJitter = static_cast<int>(static_cast<int>(15.0 * m_nCurrentAvgJitter + P) * 0.0625);
    } else if (P >= kUnhandledPeakMs) {
        QIXAE_TRACE_HOT(g_unhandledPeakTrace, 1, "[AJB policy]:" << "CQixAJBPolicyTrain::JitterPolicy, cannot be handle m_nPreviousJitter=" << P);
    }
    return descending;
}

// 7. Spike detection while in normal mode: a spike is |W| at or above either
// the base plus the margin or twice the base.
void CQixAJBPolicy::DetectSpikesNormalMode(const Step& st) {
    // In 64 bits the absolute value of the smallest int and twice the base both fit.
    const int64_t absW = std::llabs(static_cast<long long>(st.W));
    const int64_t B = m_nPlayTimeBase;
    // Either bound is enough, so the lower one decides. If the margin were 60, a base of 100 would
    // make 160 a spike here, while spike mode would ask for 200.
    if (absW >= B + m_nSpikeMargin || absW >= 2 * B) {
        m_dwLastPeakTime = st.a;
        if (!m_bSpikeDetected) {
            m_bSpikeDetected = true;
            m_nSpikeNum = 1;
            QIXAE_TRACE(4, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(),warning!first spike,not change to spike mode yet!");
            return;
        }
        m_nSpikeNum += 1;
        // The first spike only sets the flag and a count of 1; the mode changes on the packet that
        // brings the count to exactly this value.
        if (m_nSpikeNum == kSpikesForSpikeMode) {
            if (RateLimitedStep(g_spikeModeWarning)) {
                QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(),warning, ssrc:" << st.ssrc
                                << " spikes,change to spike mode!" << ", m_nSpikeNum:" << m_nSpikeNum
                                << ", m_AJBMode:" << m_AJBMode);
            }
            m_AJBMode = 1;
        } else {
            QIXAE_TRACE(4, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(),warning!" << m_nSpikeNum
                            << " spikes,not change to spike mode yet!");
        }
        if (m_nSpikeNum >= kSpikeCountWrap) m_nSpikeNum = 0;
        return;
    }
    // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps.
    const uint32_t elapsed = st.a - m_dwLastPeakTime;
    if (elapsed > m_dwPeakHoldTime && m_bSpikeDetected) {
        m_bSpikeDetected = false;
        m_nSpikeNum = 0;
        m_AJBMode = 0;
        if (RateLimitedStep(g_peakElapsedWarning)) {
            QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(),warning!(" << elapsed
                            << " ms) elapsed since last peak! too int time elapsed since last peak,reset spike related data. m_AJBMode:"
                            << m_AJBMode);
        }
    }
}

// 7. In spike mode a spike needs both bounds; twice the hold time without one ends it.
void CQixAJBPolicy::DetectSpikesSpikeMode(const Step& st) {
    const int64_t absW = std::llabs(static_cast<long long>(st.W));
    const int64_t B = m_nPlayTimeBase;
    if (absW >= B + m_nSpikeMargin && absW >= 2 * B) {
        m_nSpikeNum += 1;
        if (m_nSpikeNum >= kSpikeCountWrap) m_nSpikeNum = 0;
        QIXAE_TRACE_HOT(g_spikeInSpikeModeTrace, 2, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy,a spike detected,now in spike mode!, m_nSpikeNum:"
                        << m_nSpikeNum << ", m_AJBMode:" << m_AJBMode);
        m_dwLastPeakTime = st.a;
        return;
    }
    const uint32_t elapsed = st.a - m_dwLastPeakTime;
    // The higher spike bound and the doubled hold time work as hysteresis: spike mode is left only
    // after a longer quiet stretch than the one that clears the count in normal mode.
    if (elapsed > 2 * m_dwPeakHoldTime && m_bSpikeDetected) {
        m_bSpikeDetected = false;
        m_AJBMode = 0;
        m_nSpikeNum = 0;
        QIXAE_TRACE(1, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy,(" << elapsed
                        << " ms) elapsed since last peak!Logout spike mode." << ", m_AJBMode:" << m_AJBMode);
    }
}

// 8.-10. Arrival offset, adjustment target, duration after the reference
// (multiplied by 10 first), play time and the new base.
void CQixAJBPolicy::DecidePlayTime(Step& st) {
    // In spike mode the averaged jitter replaces the smoothed offset, so a single late packet does
    // not pull the play time along.
    if (m_AJBMode == 1) {
        m_nCurOff = m_nCurrentAvgJitter;
    } else {
        m_nCurOff = ToInt(0.25f * st.I + 0.75f * m_nPreOff);
    }
    // An offset of 40 after a previous 20 smooths to 25; with an average jitter of 10 the target
    // is 25 + 25 = 50.
    st.A = ToInt(m_nCurOff + 2.5 * m_nCurrentAvgJitter);
    if (st.A > m_nMaxDelay) st.A = m_nMaxDelay;

    // The smaller of the two distances tells whether the packet lies after or before the
    // reference, even across the 32-bit timestamp wrap. Multiplying first keeps single
    // milliseconds: 240 units at 480 per 10 ms give 5, where MsOf would give 0. The product is
    // read as signed, so the distance must stay below about 214 million units.
    const uint32_t d1 = st.t - m_dwFirstRTPTimeStamp;
    const uint32_t d2 = m_dwFirstRTPTimeStamp - st.t;
    if (d1 < d2) {
        st.U = static_cast<int32_t>(d1 * 10u) / static_cast<int32_t>(st.S);
    } else {
        st.U = -(static_cast<int32_t>(d2 * 10u) / static_cast<int32_t>(st.S));
    }

    const uint32_t R = m_dwFirstArrivedTime;
    const int base = m_nPlayTimeBase;
    // An early packet plays on the base. Otherwise, with a target of 50, a base of 60 gives 75 and
    // the packet stays on the base, whose new value 59.98 is cut to 59. A base of 30 gives only
    // 37.5, so this packet plays on the target at once, while the new base of 30.25 stays 30.
    if (st.I < 0) {
        st.adjustMode = 0;
        st.play = R + static_cast<uint32_t>(st.U) + static_cast<uint32_t>(base);
        st.newBase = ToInt(0.975 * base + 0.025 * st.A);
    } else if (1.25 * base > st.A) {
        st.adjustMode = 1;
        st.play = R + static_cast<uint32_t>(st.U) + static_cast<uint32_t>(base);
        st.newBase = ToInt(0.998 * base + 0.002 * st.A);
    } else {
        st.adjustMode = 2;
        st.play = R + static_cast<uint32_t>(st.U) + static_cast<uint32_t>(st.A);
        st.newBase = ToInt(0.9875 * base + 0.0125 * st.A);
    }
}

// 11. The base rises at once and falls by one step per run of packets below it.
void CQixAJBPolicy::UpdatePlayTimeBase(int newBase) {
    if (newBase < m_nPlayTimeBase) {
        // The new base only gives the direction here; the fall itself comes in fixed steps. The
        // old count is tested, so the step comes one packet after kPacketsBeforeDecrease lower
        // ones. The first few steps are small and later ones large, until a packet at or above the
        // base resets both counts.
        const int before = m_nBelowTargetCount++;
        if (before >= kPacketsBeforeDecrease) {
            DecreasePlaybase(m_nPlayTimeBase, m_nDecreaseCount < kSmallDecreaseSteps ? kSmallDecreaseMs : kLargeDecreaseMs);
            ++m_nDecreaseCount;
            m_nBelowTargetCount = 0;
        }
    } else {
        m_nPlayTimeBase = newBase;
        m_nBelowTargetCount = 0;
        m_nDecreaseCount = 0;
    }
    if (m_nPlayTimeBase <= 0) m_nPlayTimeBase = 0;
    // A maximum lowered through SetDelay reaches the base here, with the next packet.
    if (m_nPlayTimeBase > m_nMaxDelay) m_nPlayTimeBase = m_nMaxDelay;
}

void CQixAJBPolicy::TraceSummary(const Step& st, uint32_t playbackTime) {
    const uint32_t a = st.a, t = st.t, S = st.S;
    // Has to run before the last arrival and timestamp are replaced, as two of the printed
    // differences use them; the base printed is already the updated one.
    QIXAE_TRACE(4, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(), rtpSSRC:" << st.ssrc << ", rtpSequence:" << st.q
                    << ", rtpTimestamp:" << t << ", rtpTimeStampDiff:"
                    << static_cast<int32_t>((t - m_dwLastRTPTimestamp) * 10u) / static_cast<int32_t>(S)
                    << ", RL:" << static_cast<int32_t>(a - m_dwLastArrivedTime)
                    << ", rtp-TS-ellips:" << MsOf(t - m_dwFirstRTPTimeStamp, S)
                    << ", RF:" << static_cast<int32_t>(a - m_dwFirstArrivedTime)
                    << ", RF-ellips:"
                    << WrapSub(static_cast<int32_t>(a - m_dwFirstArrivedTime),
                               static_cast<int32_t>((t - m_dwFirstRTPTimeStamp) / S * 10u))
                    << ", receivedTime:" << a << ", playbackTime:" << playbackTime
                    << ", playDelay:" << static_cast<int32_t>(playbackTime - a)
                    << ", playTimeBase:" << m_nPlayTimeBase << ", duration:" << st.U
                    << ", twoFrameDifference:" << st.D << ", adjustTime:" << st.A << ", instantOff:" << st.I
                    << ", minDelay:" << m_nMinDelay << ", curOff:" << m_nCurOff << ", PreOff:" << m_nPreOff
                    << ", minJitter:" << m_nMinJitter << ", maxJitter:" << m_nMaxJitter
                    << ", avgJitter:" << m_nAvgJitter << ", currentAvgJitter:" << m_nCurrentAvgJitter
                    << ", jitterMode:" << m_AJBMode << ", adjustMode:" << st.adjustMode
                    << ", SamplesPer10MS:" << S << ", m_dwReceivedMaxSeq:" << m_dwReceivedMaxSeq
                    << ", avgDelay:" << GetAverageDelay());
}

// 13. Reference renewal every so many packets or after a while, never to a
// packet older than the highest seen.
void CQixAJBPolicy::RenewReference(const Step& st, uint32_t playbackTime) {
    const uint16_t fwdNow = static_cast<uint16_t>(st.q - m_dwReceivedMaxSeq);
    const uint16_t backNow = static_cast<uint16_t>(m_dwReceivedMaxSeq - st.q);
    // An arrival before the reference wraps to a huge unsigned value and so counts as due as well.
    // If a late packet is skipped once the time is up, the next one in order renews the reference.
    const bool due = m_dwTotalReceivedCount % kReferencePackets == 0 || st.a - m_dwFirstArrivedTime >= kReferenceMs;
    // CountLoss has already moved the highest sequence to an in-order packet, so both distances
    // are 0 for it and it passes.
    if (!due || backNow < fwdNow) return;
    const uint32_t oldArrival = m_dwFirstArrivedTime;
    const uint16_t oldSeq = m_wFirstSequence;
    m_dwFirstArrivedTime = st.a;
    m_dwFirstRTPTimeStamp = st.t;
    m_dwFirstEstPlayTime = playbackTime;
    m_wFirstSequence = st.q;
    QIXAE_TRACE(3, "[AJB.policy]:" << "CQixAJBPolicy::JitterPolicy(), received 50 packets, m_dwFirstArrivedTime change to "
                    << st.a << ", m_dwFirstRTPTimeStamp change to " << st.t << ", m_wFirstSequence:" << st.q
                    << ", m_dwFirstEstPlayTime change to " << playbackTime
                    << ", m_dwTotalReceivedCount:" << static_cast<unsigned long long>(m_dwTotalReceivedCount)
                    << ", nReceivedTimeDiff:" << (st.a - oldArrival)
                    << ", nRtpSeqDiff:" << static_cast<uint16_t>(st.q - oldSeq));
}

uint32_t CQixAJBPolicy::DecreasePlaybase(int& playBase, int step) {
    // The full step is tested before any cap, so a base of 3 with a step of 5 stays as it is and
    // the error is returned. JitterPolicy's caller never sees that error, since UpdatePlayTimeBase
    // ignores it.
    if (playBase - step < 0) {
        QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicyTavModified::DecreasePlaybase, currentplyabase is small than changed,  currentplaybase: "
                        << playBase << ", changed:" << step);
        return TAV_E_AJB_OUT_OF_RANGE;
    }
    // Small bases come down in smaller steps.
    if (playBase >= kFullStepBaseMs) {
        playBase -= step;
    } else if (playBase >= kMidStepBaseMs) {
        playBase -= std::min(step, kMidStepCapMs);
    } else {
        playBase -= std::min(step, kLowStepCapMs);
    }
    return 0;
}

uint32_t CQixAJBPolicy::GetJitterInformation(QixAEAJBStatistics& out) {
    out.nReceivedCount = static_cast<int32_t>(m_nLostCount);
    out.nLostCount = static_cast<int32_t>(m_nLostCount);
    // Without a compared packet since the last call the extremes still hold their start values, so
    // all three figures are reported as 0. One negative figure blanks the other two as well.
    const bool invalid = m_nMaxJitter < 0 || m_nMinJitter < 0 || m_nAvgJitter < 0 ||
                         m_nMaxJitter == INT32_MAX || m_nMinJitter == INT32_MAX ||
                         m_nAvgJitter == INT32_MAX;
    out.nMaxJitter = invalid ? 0 : m_nMaxJitter;
    out.nMinJitter = invalid ? 0 : m_nMinJitter;
    out.nAvgJitter = invalid ? 0 : m_nAvgJitter;
    double ratio = 0.0;
    // Only packets since the previous call count: 5 lost and 95 received give 0.05. Both tests
    // keep the division away from an empty interval.
    if (m_dwTotalReceivedCount > m_dwLastReportedCount && m_nLostCount != 0) {
        const double received = static_cast<double>(m_dwTotalReceivedCount - m_dwLastReportedCount);
        ratio = m_nLostCount / (m_nLostCount + received);
    }
    out.dLossRatio = ratio;
    // Reading ends the interval, so a second call right after sees no losses and no extremes. The
    // running averages are kept.
    m_nMaxJitter = INT32_MIN;
    m_nMinJitter = INT32_MAX;
    m_dwLastReportedCount = m_dwTotalReceivedCount;
    m_nLostCount = 0;
    return 0;
}

uint32_t CQixAJBPolicy::SetDelay(int minDelay, int maxDelay) {
    // Both values are checked before either is stored, so a failed call leaves the old pair in
    // force.
    if (minDelay > kMaxSetDelayMs || maxDelay > kMaxSetDelayMs) return TAV_E_AJB_INVALID_DELAY;
    m_nMinDelay = minDelay;
    m_nMaxDelay = maxDelay;
    QIXAE_TRACE(2, "[AJB.policy]:" << "CQixAJBPolicy::SetDelay, m_nMinDelay = " << minDelay
                    << ", nMaxDelay = " << maxDelay);
    return 0;
}

uint32_t CQixAJBPolicy::GetDelay(int& minDelay, int& maxDelay) {
    minDelay = m_nMinDelay;
    maxDelay = m_nMaxDelay;
    return 0;
}

int CQixAJBPolicy::GetAverageDelay() {
    return static_cast<int32_t>(static_cast<uint32_t>(m_nMinDelay) + static_cast<uint32_t>(m_nPlayTimeBase));
}

// Clearing the first-packet flag sends the next packet to OnFirstPacket, which sets a new
// reference. The delay limits and the play-time base are kept.
uint32_t CQixAJBPolicy::Reset() {
    m_nMaxJitter = INT32_MIN;
    m_nMinJitter = INT32_MAX;
    m_nCurOff = m_nPreOff = 0;
    m_AJBMode = 0;
    m_nBelowTargetCount = 0;
    m_nAvgJitter = 0;
    m_dwTotalReceivedCount = 0;
    m_dwLastReportedCount = 0;
    m_nLostCount = 0;
    m_dwReceivedMaxSeq = 0;
    m_dwLastRTPTimestamp = 0;
    m_nHistoryIndex = 0;
    m_bHistoryFull = false;
    m_bFirstPacketArrived = false;
    m_wFirstSequence = 0;
    m_dwFirstRTPTimeStamp = 0;
    m_dwFirstArrivedTime = 0;
    m_dwFirstEstPlayTime = 0;
    for (int i = 0; i < m_nHistorySize; ++i) {
        m_pHistoryTimestamps[i] = 0;
        m_pHistoryArrivals[i] = 0;
    }
    QIXAE_TRACE(3, "[AJB.policy]:" << "CQixAJBPolicy::Reset(), after reset m_nPlayTimeBase:" << m_nPlayTimeBase);
    return 0;
}

// Only the previous difference and the offsets go back to 0, so smoothing starts afresh;
// reference, history, loss count and averages stay.
uint32_t CQixAJBPolicy::ResetJitterStatistics() {
    m_nPreviousJitter = 0;
    m_nCurOff = 0;
    m_nPreOff = 0;
    QIXAE_TRACE(4, "[AJB.policy]:" << "CQixAJBPolicy,JitterStatistics() Reset!");
    return 0;
}
