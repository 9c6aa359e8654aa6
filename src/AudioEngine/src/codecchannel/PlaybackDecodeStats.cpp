/*
 * Gathers receive-side figures in running sums and extremes, then hands them out and clears them
 * at the end of each period. The delay class closes a period by elapsed time and keeps the last
 * result in atomics for other threads. The cost class closes it by counting Step calls, with Add
 * supplying the costs in between.
 */
#include "codecchannel/PlaybackDecodeStats.h"

#include "foundation/AeTrace.h"

bool CQixAePlaybackE2EDelay::Add(uint64_t nowMs, int64_t clockDelta, uint64_t captureMs, uint32_t receivedMs,
                                 Window& out) {
    if (captureMs == 0) return false;
    // The offset moves the capture time onto the local clock: now 100000, offset 5000 and capture
    // 94800 give 200 ms. A capture time 50 ms ahead of now wraps to 4294967246 and is rejected by
    // the limit below.
    const uint32_t delay = static_cast<uint32_t>(nowMs - (static_cast<uint64_t>(clockDelta) + captureMs));
    if (delay > kMaxDelayMs || clockDelta == 0) return false;
    ++m_count;
    m_total += delay;
    // Time the packet has spent here since arrival. Both ticks are 32-bit, so the difference
    // survives a wrap of the counter.
    const uint32_t wait = static_cast<uint32_t>(nowMs) - receivedMs;
    // Takes the local wait out of the delay: 200 ms with a 60 ms wait adds 140. A longer wait than
    // delay adds nothing, though the sample still counts in the average.
    if (delay >= wait) m_totalTransmit += delay - wait;
    // Both at zero marks a fresh window; seeding both from the sample keeps the minimum from
    // sticking at 0.
    if (m_max == 0 && m_min == 0) {
        m_max = delay;
        m_min = delay;
    } else if (delay > m_max) {
        m_max = delay;
    } else if (delay < m_min) {
        m_min = delay;
    }
    // The report time starts at 0, so the first accepted sample closes a window at once if the
    // tick is already 30000 or more.
    const uint64_t gap = nowMs - m_lastReportMs;
    QIXAE_TRACE_HOT(m_sampleTrace, 4,
                    "audio End to end delay = " << delay << ", uNtpDelta = " << static_cast<long long>(clockDelta)
                                                << ", uCaptureTick = " << static_cast<unsigned long long>(captureMs)
                                                << ", now = " << static_cast<unsigned long long>(nowMs)
                                                << ", m_uDelayCount = " << m_count
                                                << ", m_lTotalE2EDelay = " << static_cast<unsigned long long>(m_total)
                                                << ", m_uMaxE2EDelay = " << m_max << ", m_uMinE2EDelay = " << m_min
                                                << " , m_lTotalE2ETransmitDelay:"
                                                << static_cast<unsigned long long>(m_totalTransmit)
                                                << ", lTimeGap = " << static_cast<unsigned long long>(gap));
    if (gap < kWindowMs) return false;
    m_lastReportMs = nowMs;
    // The count is at least 1 here, because this sample has just been added.
    out.average = static_cast<uint32_t>(m_total) / m_count;
    out.averageTransmit = static_cast<uint32_t>(m_totalTransmit) / m_count;
    out.minimum = m_min;
    out.maximum = m_max;
    m_lastMin.store(out.minimum, std::memory_order_relaxed);
    m_lastMax.store(out.maximum, std::memory_order_relaxed);
    m_lastAvg.store(out.average, std::memory_order_relaxed);
    m_lastAvgTransmit.store(out.averageTransmit, std::memory_order_relaxed);
    m_count = 0;
    m_total = 0;
    m_totalTransmit = 0;
    m_min = 0;
    m_max = 0;
    return true;
}

// Returns zeros until a first window has closed.
CQixAePlaybackE2EDelay::Window CQixAePlaybackE2EDelay::Last() const {
    Window w;
    w.minimum = m_lastMin.load(std::memory_order_relaxed);
    w.maximum = m_lastMax.load(std::memory_order_relaxed);
    w.average = m_lastAvg.load(std::memory_order_relaxed);
    w.averageTransmit = m_lastAvgTransmit.load(std::memory_order_relaxed);
    return w;
}

void CQixAePlaybackDecodeCost::Add(uint16_t costUs, bool dred) {
    const int16_t c = static_cast<int16_t>(costUs);
    if (dred) {
        m_dredSum += costUs;
        if (c > m_dredMax) m_dredMax = c;
        ++m_dredCount;
    } else {
        m_otherSum += costUs;
        if (c > m_otherMax) m_otherMax = c;
        ++m_otherCount;
    }
}

bool CQixAePlaybackDecodeCost::Step(uint32_t& dredCount, int16_t& dredMax, int16_t& otherMax, int32_t& dredAvg,
                                    int32_t& otherAvg) {
    if (m_calls < kReportCalls) {
        ++m_calls;
        return false;
    }
    dredCount = m_dredCount;
    dredMax = m_dredMax;
    otherMax = m_otherMax;
    // A kind with no decodes reports 0 instead of dividing by zero; fractions are dropped, so 1001
    // over 2 gives 500.
    dredAvg = m_dredCount == 0 ? 0 : m_dredSum / static_cast<int32_t>(m_dredCount);
    otherAvg = m_otherCount == 0 ? 0 : m_otherSum / static_cast<int32_t>(m_otherCount);
    m_dredSum = m_otherSum = 0;
    m_dredCount = m_otherCount = 0;
    m_dredMax = m_otherMax = 0;
    // Restarts at 1, like the initial value: 499 calls return false and the 500th reports.
    // Starting at 0 would stretch the period to 501.
    m_calls = 1;
    return true;
}
