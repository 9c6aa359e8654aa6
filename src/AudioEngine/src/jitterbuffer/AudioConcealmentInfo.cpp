/*
 * Adds up one stream's lost and concealed packets, derives times from them by multiplying with the
 * packet length, and sorts gap lengths into buckets. Set the packet length before counting: it
 * starts at 0, and until then every derived time comes out as 0. Setting boundaries sizes the gap
 * buckets and clears the statistics, so it belongs before counting too. Counting calls then feed
 * the totals, and the queries copy the buckets out. Whole records are copied or summed with both
 * locks held, while single-record operations that lock go through Guard.
 */
#include "jitterbuffer/AudioConcealmentInfo.h"

#include <algorithm>
#include <thread>

namespace audio_jitter_buffer {

namespace {

// Returned by the array queries on failure; 0 means success.
constexpr unsigned kQueryFailed = 0xFFFFFFFFu;
constexpr size_t kBurstLossBuckets = 11;  // before any boundary is set

// Two-step query: a null out stores the element count in n, and a second call with an array copies
// at most n elements. With 2 asked for and 5 stored, the first 2 are copied. The copy step leaves
// n as the caller passed it.
template <class T, class Out>
unsigned Query(const std::vector<T>* vec, Out* out, unsigned long& n) {
    if (!vec) return kQueryFailed;
    if (!out) {
        n = vec->size();
        return 0;
    }
    // A zero capacity with a real array counts as a failure, not as an empty copy.
    if (n == 0) return kQueryFailed;
    unsigned long m = std::min<unsigned long>(n, vec->size());
    for (unsigned long i = 0; i < m; ++i) out[i] = static_cast<Out>((*vec)[i]);
    return 0;
}

// Takes both locks without an order between them, so two threads assigning
// in opposite directions cannot deadlock.
class DualLock {
public:
    // Blocks on one lock only while holding no other, and merely tries the second. If the try
    // fails, the first is released before the next round, so no thread waits while holding a lock
    // the other needs. Either pointer may be null.
    DualLock(const std::unique_ptr<CMrMutexThreadRecursive>& a, const std::unique_ptr<CMrMutexThreadRecursive>& b)
        : m_a(a.get()), m_b(b.get()) {
        // Both sides are the same record: lock once, and let the destructor unlock once.
        if (m_a == m_b) m_b = nullptr;
        for (;;) {
            if (m_a) m_a->Lock();
            // TryLock returns 0 when the lock was taken.
            if (!m_b || m_b->TryLock() == 0) return;
            if (m_a) m_a->UnLock();
            // The next round blocks on the lock that was just busy, instead of spinning on it.
            std::swap(m_a, m_b);
            std::this_thread::yield();
        }
    }
    ~DualLock() {
        if (m_b) m_b->UnLock();
        if (m_a) m_a->UnLock();
    }

private:
    CMrMutexThreadRecursive* m_a;
    CMrMutexThreadRecursive* m_b;
};

// Adds one gap of g packets and t ms to its bucket. Each boundary is an inclusive upper limit and
// the last bucket takes everything above: with boundaries 1, 3, 6, a gap of 2 goes to bucket 1 and
// a gap of 9 to bucket 3. Boundaries are expected in ascending order.
void AddBucket(const std::vector<int>& bounds, std::vector<unsigned>& counts, std::vector<unsigned>* times,
               unsigned g, unsigned t) {
    // No buckets have been set up yet; this also keeps size() - 1 below from wrapping.
    if (counts.empty()) return;
    size_t idx = bounds.size();
    for (size_t i = 0; i < bounds.size(); ++i) {
        // The comparison is made in 64-bit signed, since comparing unsigned with int directly
        // would turn a negative boundary into a huge one.
        if (static_cast<int64_t>(g) <= bounds[i] && (i == 0 || static_cast<int64_t>(g) > bounds[i - 1])) {
            idx = i;
            break;
        }
    }
    if (idx >= counts.size()) idx = counts.size() - 1;
    counts[idx] += 1;
    if (times && idx < times->size()) (*times)[idx] += t;
}

}  // namespace

// The record's own lock, skipped for a record its owner serialises.
class AudioConcealmentInfo::Guard {
public:
    explicit Guard(const AudioConcealmentInfo& r)
        : m_m(r.m_locking == Locking::Own ? r.m_pMutex.get() : nullptr) {
        if (m_m) m_m->Lock();
    }
    ~Guard() {
        if (m_m) m_m->UnLock();
    }
    // A copied guard would unlock the same mutex twice.
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CMrMutexThreadRecursive* m_m;
};

// The packet length and the configured flag are initialised here because reset() reads the flag
// before deciding whether to clear the length. The other counters get their first value from
// reset(). Gap buckets start empty; only the burst counts have a size from the start.
AudioConcealmentInfo::AudioConcealmentInfo(Locking locking)
    : m_ulPacketLength(0), m_bBucketConfigured(false), m_pBuckets(std::make_unique<Buckets>()),
      m_pMutex(std::make_unique<CMrMutexThreadRecursive>()), m_locking(locking) {
    m_pBuckets->burstCounts.assign(kBurstLossBuckets, 0);
    reset();
}

// Locks the source whatever its mode. The new record needs no lock, as no other thread can know it
// yet.
AudioConcealmentInfo::AudioConcealmentInfo(const AudioConcealmentInfo& other)
    : AudioConcealmentInfo(Locking::Own) {
    CMrGuardRecursive g(*other.m_pMutex);
    CopyFrom(other);
}

AudioConcealmentInfo::~AudioConcealmentInfo() = default;

// The caller holds the source's lock, and the target's too unless it is still being constructed.
// The mutex and locking mode are not copied, so an assigned-to record keeps its own mode.
void AudioConcealmentInfo::CopyFrom(const AudioConcealmentInfo& o) {
    m_ulTotalPackets = o.m_ulTotalPackets;
    m_ulTotalTime = o.m_ulTotalTime;
    m_ulConcealedPackets = o.m_ulConcealedPackets;
    m_ulLostPackets = o.m_ulLostPackets;
    m_ulConcealedTime = o.m_ulConcealedTime;
    m_ulMaxConcealedTime = o.m_ulMaxConcealedTime;
    m_ulPacketLength = o.m_ulPacketLength;
    m_ulLateByJB = o.m_ulLateByJB;
    m_ulEmptyByJB = o.m_ulEmptyByJB;
    m_ulOverflowByJB = o.m_ulOverflowByJB;
    m_ulTotalByJB = o.m_ulTotalByJB;
    m_ulConcealedNotByJB = o.m_ulConcealedPackets - o.m_ulTotalByJB;
    m_ulOthers = o.m_ulOthers;
    m_ulLateTimeByJB = o.m_ulLateTimeByJB;
    m_ulEmptyTimeByJB = o.m_ulEmptyTimeByJB;
    m_ulOverflowTimeByJB = o.m_ulOverflowTimeByJB;
    m_ulTotalTimeByJB = o.m_ulTotalTimeByJB;
    // Worked out from the source's totals rather than copied from its field, and held at 0 when
    // the jitter buffer's time is the larger: 100 ms concealed with 40 ms by the jitter buffer
    // gives 60, and 40 with 100 gives 0.
    m_ulConcealedTimeNotByJB =
        o.m_ulConcealedTime > o.m_ulTotalTimeByJB ? o.m_ulConcealedTime - o.m_ulTotalTimeByJB : 0;
    m_ulOthersLast = o.m_ulOthersLast;
    m_ulActiveSpeechTime = o.m_ulActiveSpeechTime;
    m_ulActiveSpeechConcealedTime = o.m_ulActiveSpeechConcealedTime;
    m_ulMaxActiveSpeechConcealedTime = o.m_ulMaxActiveSpeechConcealedTime;
    m_ulSilenceFromGatewayNum = o.m_ulSilenceFromGatewayNum;
    m_ulCNGPacketNum = o.m_ulCNGPacketNum;
    m_ulSilenceSuppressionNum = o.m_ulSilenceSuppressionNum;
    m_ulMaxSilenceSuppression = o.m_ulMaxSilenceSuppression;
    m_ulMaxUnderrunNum = o.m_ulMaxUnderrunNum;
    m_ulAbnormalConcealed = o.m_ulAbnormalConcealed;
    m_ulConcealOver60Ms = o.m_ulConcealOver60Ms;
    m_ulConcealOver120Ms = o.m_ulConcealOver120Ms;
    m_bBucketConfigured = o.m_bBucketConfigured;
    m_ulPLCPackets = o.m_ulPLCPackets;
    m_ulPLCTime = o.m_ulPLCTime;
    // Copies the contents, so each record keeps a Buckets object of its own.
    if (m_pBuckets && o.m_pBuckets) *m_pBuckets = *o.m_pBuckets;
}

AudioConcealmentInfo& AudioConcealmentInfo::operator=(const AudioConcealmentInfo& other) {
    if (this == &other) return *this;
    DualLock lock(m_pMutex, other.m_pMutex);
    CopyFrom(other);
    return *this;
}

// Adds only when both records have the same number of gap buckets; otherwise nothing changes, not
// even the plain totals. A fresh record has none, so give it the same number of boundaries before
// summing configured streams into it. Boundary values are not compared.
AudioConcealmentInfo& AudioConcealmentInfo::operator+=(const AudioConcealmentInfo& o) {
    DualLock lock(m_pMutex, o.m_pMutex);
    size_t mine = m_pBuckets ? m_pBuckets->concealCount.size() : 0;
    size_t theirs = o.m_pBuckets ? o.m_pBuckets->concealCount.size() : 0;
    if (mine != theirs) return *this;
    // Snapshot the source first: adding a record to itself doubles it.
    const AudioConcealmentInfo* src = &o;
    std::unique_ptr<AudioConcealmentInfo> copy;
    if (this == &o) {
        // The copy constructor takes this record's lock again while DualLock holds it, which works
        // only because the mutex is recursive.
        copy = std::make_unique<AudioConcealmentInfo>(o);
        src = copy.get();
    }
    // Counts and times are summed. The packet length and configured flag stay this record's own.
    m_ulTotalPackets += src->m_ulTotalPackets;
    m_ulTotalTime += src->m_ulTotalTime;
    m_ulConcealedPackets += src->m_ulConcealedPackets;
    m_ulLostPackets += src->m_ulLostPackets;
    m_ulConcealedTime += src->m_ulConcealedTime;
    m_ulLateByJB += src->m_ulLateByJB;
    m_ulEmptyByJB += src->m_ulEmptyByJB;
    m_ulOverflowByJB += src->m_ulOverflowByJB;
    m_ulTotalByJB += src->m_ulTotalByJB;
    m_ulConcealedNotByJB += src->m_ulConcealedNotByJB;
    m_ulOthers += src->m_ulOthers;
    m_ulLateTimeByJB += src->m_ulLateTimeByJB;
    m_ulEmptyTimeByJB += src->m_ulEmptyTimeByJB;
    m_ulOverflowTimeByJB += src->m_ulOverflowTimeByJB;
    m_ulTotalTimeByJB += src->m_ulTotalTimeByJB;
    m_ulConcealedTimeNotByJB += src->m_ulConcealedTimeNotByJB;
    m_ulOthersLast += src->m_ulOthersLast;
    m_ulActiveSpeechTime += src->m_ulActiveSpeechTime;
    m_ulActiveSpeechConcealedTime += src->m_ulActiveSpeechConcealedTime;
    m_ulSilenceFromGatewayNum += src->m_ulSilenceFromGatewayNum;
    m_ulCNGPacketNum += src->m_ulCNGPacketNum;
    m_ulSilenceSuppressionNum += src->m_ulSilenceSuppressionNum;
    m_ulAbnormalConcealed += src->m_ulAbnormalConcealed;
    m_ulConcealOver60Ms += src->m_ulConcealOver60Ms;
    m_ulConcealOver120Ms += src->m_ulConcealOver120Ms;
    m_ulPLCPackets += src->m_ulPLCPackets;
    m_ulPLCTime += src->m_ulPLCTime;
    // Maxima take the larger side, not the sum: 80 ms and 120 ms give 120 ms.
    m_ulMaxConcealedTime = std::max(m_ulMaxConcealedTime, src->m_ulMaxConcealedTime);
    m_ulMaxActiveSpeechConcealedTime = std::max(m_ulMaxActiveSpeechConcealedTime, src->m_ulMaxActiveSpeechConcealedTime);
    m_ulMaxSilenceSuppression = std::max(m_ulMaxSilenceSuppression, src->m_ulMaxSilenceSuppression);
    m_ulMaxUnderrunNum = std::max(m_ulMaxUnderrunNum, src->m_ulMaxUnderrunNum);
    if (m_pBuckets && src->m_pBuckets) {
        if (m_pBuckets != src->m_pBuckets) m_pBuckets->burstBounds = src->m_pBuckets->burstBounds;
        for (size_t i = 0; i < m_pBuckets->concealCount.size(); ++i) {
            m_pBuckets->concealCount[i] += src->m_pBuckets->concealCount[i];
            if (i < m_pBuckets->concealTime.size() && i < src->m_pBuckets->concealTime.size())
                m_pBuckets->concealTime[i] += src->m_pBuckets->concealTime[i];
        }
        // Burst counts may differ in length, since the check above covers only the gap buckets;
        // just the common part is added.
        size_t n = std::min(m_pBuckets->burstCounts.size(), src->m_pBuckets->burstCounts.size());
        for (size_t i = 0; i < n; ++i) m_pBuckets->burstCounts[i] += src->m_pBuckets->burstCounts[i];
    }
    return *this;
}

// Takes no lock, so locked operations call it while already holding theirs. Bucket sizes and
// boundaries survive; only their counts go to 0.
void AudioConcealmentInfo::reset() {
    // A configured packet length is a setting, not a statistic, and must outlive the reset.
    if (!m_bBucketConfigured) m_ulPacketLength = 0;
    m_ulPLCPackets = m_ulPLCTime = 0;
    m_ulTotalPackets = m_ulTotalTime = m_ulConcealedPackets = m_ulLostPackets = 0;
    m_ulConcealedTime = m_ulMaxConcealedTime = 0;
    m_ulLateByJB = m_ulEmptyByJB = m_ulOverflowByJB = m_ulTotalByJB = 0;
    m_ulConcealedNotByJB = m_ulOthers = 0;
    m_ulLateTimeByJB = m_ulEmptyTimeByJB = m_ulOverflowTimeByJB = m_ulTotalTimeByJB = 0;
    m_ulConcealedTimeNotByJB = m_ulOthersLast = 0;
    m_ulActiveSpeechTime = m_ulActiveSpeechConcealedTime = m_ulMaxActiveSpeechConcealedTime = 0;
    m_ulSilenceFromGatewayNum = m_ulCNGPacketNum = m_ulSilenceSuppressionNum = m_ulMaxSilenceSuppression = 0;
    m_ulMaxUnderrunNum = m_ulAbnormalConcealed = m_ulConcealOver60Ms = m_ulConcealOver120Ms = 0;
    if (m_pBuckets) {
        std::fill(m_pBuckets->concealCount.begin(), m_pBuckets->concealCount.end(), 0u);
        std::fill(m_pBuckets->concealTime.begin(), m_pBuckets->concealTime.end(), 0u);
        std::fill(m_pBuckets->burstCounts.begin(), m_pBuckets->burstCounts.end(), 0u);
    }
}

void AudioConcealmentInfo::Reset() {
    Guard g(*this);
    reset();
}

// One more than the number of boundaries once these are set, and 0 before.
unsigned AudioConcealmentInfo::size() const {
    return m_pBuckets ? static_cast<unsigned>(m_pBuckets->concealCount.size()) : 0;
}

void AudioConcealmentInfo::SetPacketLength(int ms) {
    if (!m_pBuckets) {
        SetBucketBoundryInMs(nullptr, 0, ms);
        return;
    }
    // Hands the record its own boundary array, which the callee recognises: it stores the new
    // length and stops, so counts and both sets of boundaries stay as they are.
    SetBucketBoundryInMs(m_pBuckets->boundsMs.data(), m_pBuckets->boundsMs.size(), ms);
}

void AudioConcealmentInfo::SetBucketBoundryInMs(const int* bounds, unsigned long count, int packetLengthMs) {
    Guard g(*this);
    // Lengths outside 1 to 500 ms become 20, so the stored length is never 0 when the boundaries
    // are divided by it.
    m_ulPacketLength = (packetLengthMs <= 0 || packetLengthMs > 500) ? 20u : static_cast<uint32_t>(packetLengthMs);
    // Must be set before resize_array(): its reset() would otherwise clear the packet length, and
    // the division below would be by zero.
    m_bBucketConfigured = true;
    if (!bounds || !m_pBuckets || bounds == m_pBuckets->boundsMs.data()) return;
    std::vector<int> ms(bounds, bounds + count);
    resize_array(static_cast<unsigned>(count + 1));
    m_pBuckets->boundsMs = ms;
    // Boundaries in ms become whole packets, rounded down: at 20 ms per packet, 60 gives 3 and 50
    // gives 2.
    m_pBuckets->boundsPackets.resize(count);
    for (unsigned long i = 0; i < count; ++i)
        m_pBuckets->boundsPackets[i] = ms[i] / static_cast<int>(m_ulPacketLength);
}

// Takes boundaries already counted in packets; those in ms are left alone.
void AudioConcealmentInfo::SetBucketBoundry(const int* bounds, unsigned long count) {
    Guard g(*this);
    if (!bounds || !m_pBuckets) return;
    m_pBuckets->boundsPackets.assign(bounds, bounds + count);
    // Set before the resize so that its reset() keeps the packet length.
    m_bBucketConfigured = true;
    resize_array(static_cast<unsigned>(count + 1));
}

// Changing the bucket count clears every statistic of the record, not just the buckets, since old
// counts would not fit new boundaries.
void AudioConcealmentInfo::resize_array(unsigned n) {
    if (m_pBuckets) {
        m_pBuckets->concealCount.resize(n, 0);
        m_pBuckets->concealTime.resize(n, 0);
    }
    reset();
}

void AudioConcealmentInfo::SetBurstLossBucketBoundary(const std::vector<unsigned>& bounds) {
    if (!m_pBuckets) return;
    m_pBuckets->burstBounds = bounds;
    m_bBucketConfigured = true;
    // One extra bucket takes values above the last boundary. Unlike the gap buckets, existing
    // counts are kept, and no reset follows.
    m_pBuckets->burstCounts.resize(bounds.size() + 1, 0);
}

// Adds to the running total, despite the name.
void AudioConcealmentInfo::SetAbnormalConcealed(unsigned ms) {
    Guard g(*this);
    m_ulAbnormalConcealed += ms;
}

unsigned AudioConcealmentInfo::GetAbnormalConcealed() {
    Guard g(*this);
    return m_ulAbnormalConcealed;
}

// Clears the two maxima alone, so they can be measured anew while the running totals go on.
void AudioConcealmentInfo::ResetMaxConcealTime() {
    Guard g(*this);
    m_ulMaxConcealedTime = 0;
    m_ulMaxActiveSpeechConcealedTime = 0;
}

unsigned AudioConcealmentInfo::GetBucketBoundries(int* out, unsigned long& n, int& packetLengthMs) {
    Guard g(*this);
    if (!m_pBuckets) return kQueryFailed;
    // The size query returns before packetLengthMs is written; only the copying call fills it.
    if (!out) {
        n = m_pBuckets->boundsMs.size();
        return 0;
    }
    if (n == 0) return kQueryFailed;
    unsigned long m = std::min<unsigned long>(n, m_pBuckets->boundsMs.size());
    for (unsigned long i = 0; i < m; ++i) out[i] = m_pBuckets->boundsMs[i];
    packetLengthMs = static_cast<int>(m_ulPacketLength);
    return 0;
}

unsigned AudioConcealmentInfo::GetConcealBuckets(unsigned* out, unsigned long& n) {
    Guard g(*this);
    return Query(m_pBuckets ? &m_pBuckets->concealCount : nullptr, out, n);
}

unsigned AudioConcealmentInfo::GetConcealTimeBuckets(unsigned* out, unsigned long& n) {
    Guard g(*this);
    return Query(m_pBuckets ? &m_pBuckets->concealTime : nullptr, out, n);
}

unsigned AudioConcealmentInfo::GetTimeBoundryInMs(int* out, unsigned long& n) {
    Guard g(*this);
    return Query(m_pBuckets ? &m_pBuckets->boundsMs : nullptr, out, n);
}

unsigned AudioConcealmentInfo::GetBoundry(int* out, unsigned long& n) {
    Guard g(*this);
    return Query(m_pBuckets ? &m_pBuckets->boundsPackets : nullptr, out, n);
}

// Replaces the caller's vector, taking on the record's length.
void AudioConcealmentInfo::GetBurstLossCount(std::vector<unsigned>& out) const {
    if (m_pBuckets) out = m_pBuckets->burstCounts;
}

// Adds into the caller's vector without growing it: size it first, as an empty one receives
// nothing.
void AudioConcealmentInfo::PlusBurstLossCount(std::vector<unsigned>& acc) const {
    if (!m_pBuckets) return;
    size_t n = std::min(acc.size(), m_pBuckets->burstCounts.size());
    for (size_t i = 0; i < n; ++i) acc[i] += m_pBuckets->burstCounts[i];
}

void AudioConcealmentInfo::IncreaseActiveSpeechConcealedTime(unsigned ms) {
    Guard g(*this);
    m_ulActiveSpeechConcealedTime += ms;
    // The maximum is the largest single ms passed in, so one call should carry one whole concealed
    // stretch.
    m_ulMaxActiveSpeechConcealedTime = std::max(m_ulMaxActiveSpeechConcealedTime, ms);
}

void AudioConcealmentInfo::IncreaseActiveSpeechTime(unsigned ms) {
    Guard g(*this);
    m_ulActiveSpeechTime += ms;
}

void AudioConcealmentInfo::IncreaseSilenceSuppressionNum(bool suppressed, unsigned value) {
    if (suppressed) ++m_ulSilenceSuppressionNum;
    // The maximum is updated even when suppressed is false.
    m_ulMaxSilenceSuppression = std::max(m_ulMaxSilenceSuppression, value);
}

// step is how far the stream advanced in packets, so 1 means no loss. With 20 ms packets, step 5
// and fecCount 1: total time grows by 100 ms, 4 packets are lost, and 3 remain concealed for 60
// ms. That raises the over-60 count, as the limit is inclusive, but not the over-120 one.
void AudioConcealmentInfo::IncreaseConcealmentCount(unsigned step, unsigned fecCount) {
    Guard g(*this);
    m_ulTotalTime += m_ulPacketLength * step;
    if (step < 2) return;
    m_ulLostPackets += step - 1;
    // Signed 64-bit, so a fecCount above the number lost gives a negative gap and ends here
    // instead of wrapping to a huge one.
    int64_t gap = static_cast<int64_t>(step) - 1 - static_cast<int64_t>(fecCount);
    if (gap < 1) return;
    uint32_t gu = static_cast<uint32_t>(gap);
    uint32_t t = m_ulPacketLength * gu;
    m_ulConcealedTime += t;
    m_ulConcealedPackets += gu;
    m_ulMaxConcealedTime = std::max(m_ulMaxConcealedTime, t);
    if (t >= 60) {
        ++m_ulConcealOver60Ms;
        // A gap of 120 ms or more counts in both totals.
        if (t >= 120) ++m_ulConcealOver120Ms;
    }
    if (m_pBuckets)
        AddBucket(m_pBuckets->boundsPackets, m_pBuckets->concealCount, &m_pBuckets->concealTime, gu, t);
}

// n replaces the earlier figure, so pass the total so far, not an increment.
void AudioConcealmentInfo::SetPLCStats(unsigned n) {
    Guard g(*this);
    m_ulPLCPackets = n;
    m_ulPLCTime = n * m_ulPacketLength;
}

// The arguments are increments since the last call, added to running totals.
void AudioConcealmentInfo::CountConcealByJB(unsigned late, unsigned empty, unsigned overflow, unsigned others) {
    Guard g(*this);
    m_ulOthers += others;
    m_ulLateByJB += late;
    m_ulEmptyByJB += empty;
    m_ulOverflowByJB += overflow;
    m_ulTotalByJB = m_ulLateByJB + m_ulEmptyByJB + m_ulOverflowByJB;
    // The comparison keeps the unsigned subtraction from wrapping: 10 lost and 4 dropped by the
    // jitter buffer puts the value 6 in a burst bucket, while equal totals add nothing.
    if (m_pBuckets && m_ulTotalByJB < m_ulLostPackets)
        notifyBucketChange(m_pBuckets->burstBounds, m_pBuckets->burstCounts, m_ulLostPackets - m_ulTotalByJB);
    m_ulOthersLast = m_ulOthers;
    // Times are recomputed from the full counts, not added to, so a changed packet length applies
    // to earlier drops as well.
    m_ulLateTimeByJB = m_ulPacketLength * m_ulLateByJB;
    m_ulEmptyTimeByJB = m_ulPacketLength * m_ulEmptyByJB;
    m_ulOverflowTimeByJB = m_ulPacketLength * m_ulOverflowByJB;
    m_ulTotalTimeByJB = m_ulPacketLength * m_ulTotalByJB;
}

// Raises one count per call. Limits are inclusive: with boundaries 1, 2, 5, a value of 4 raises
// count 2 and a value of 9 raises count 3, the last. Without boundaries, or without a spare count
// beyond them, the call does nothing.
void AudioConcealmentInfo::notifyBucketChange(const std::vector<unsigned>& bounds, std::vector<unsigned>& counts,
                                              unsigned value) {
    if (bounds.empty() || counts.size() <= bounds.size()) return;
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (value <= bounds[i] && (i == 0 || value > bounds[i - 1])) {
            counts[i] += 1;
            return;
        }
    }
    counts[bounds.size()] += 1;
}

void AudioConcealmentInfo::IncreaseTotalStats(unsigned n) {
    Guard g(*this);
    m_ulTotalPackets += n;
    m_ulTotalTime += n * m_ulPacketLength;
}

// Overwrites both totals, including any time IncreaseConcealmentCount() has added.
void AudioConcealmentInfo::SetTotalStats(unsigned n) {
    Guard g(*this);
    m_ulTotalPackets = n;
    m_ulTotalTime = n * m_ulPacketLength;
}

}  // namespace audio_jitter_buffer
