/*
 * Hands captured media blocks to a dedicated encoding loop without making the pushing side wait.
 * PushPacket takes a reference and queues the block, Wake posts the semaphore, and OnThreadRun
 * pops until nothing is visible, encodes each block through the channel and gives the reference
 * back. In the list form three lists rotate from write to ready to read, and m_bHandOver tells the
 * pusher that the reader has taken the last ready list. On teardown Stop must join the loop before
 * ReleaseAll empties the queue, and the ring and semaphore go last.
 */
#include "codecchannel/QixAeRecordChannelEncoderThread.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "moru/MrSystem.h"
#include "moru/MrTime.h"

CQixAeEncoderThread::CQixAeEncoderThread(CQixAeRecordChannel* channel, uint32_t callId)
    : m_pChannel(channel), m_uCallId(callId), m_config(0xFFFFFFFFu), m_monitor("EncoderThread") {
    sem_init(&m_wake, 0, 0);
    m_config.InitTavConfig(callId, 0);
    // An absent toggle counts as off. Both toggles are read once, before the thread exists, so the
    // queue form cannot change while blocks are queued.
    m_bPerfMonitor = m_config.HaveFeatureToggle(kPerfMonitorToggle) &&
                     m_config.GetFeatureToggle(kPerfMonitorToggle).ToBool();
    m_bUseLockFree =
        m_config.HaveFeatureToggle(kLockFreeToggle) && m_config.GetFeatureToggle(kLockFreeToggle).ToBool();
    if (m_bUseLockFree) {
        m_pRing = new (std::nothrow) CMrLockFreeSpscQueue(kQueueCapacity);
        // The queue object can exist without its array, so both are checked. On failure the
        // pointer and the flag are reset together, because the other methods choose their branch
        // by the flag.
        if (m_pRing == nullptr || !m_pRing->HasArray()) {
            QIXAE_TRACE_THIS(0, "CQixAeEncoderThread::CQixAeEncoderThread Failed to allocate lock-free queue, "
                                "fallback to lock-based mode");
            delete m_pRing;
            m_pRing = nullptr;
            m_bUseLockFree = false;
        }
    }
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::CQixAeEncoderThread with UseLockFreeQueueFlag:"
                            << m_bUseLockFree << ", PerfMonitorEnabled:" << m_bPerfMonitor);
}

CQixAeEncoderThread::~CQixAeEncoderThread() {
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::~CQixAeEncoderThread begin");
    // The loop has to be joined first: ReleaseAll pops and walks the read list, which otherwise
    // belongs to the encoder thread.
    Stop();
    ReleaseAll();
    delete m_pRing;
    m_pRing = nullptr;
    m_droppedTotal.store(0);
    m_acceptedTotal.store(0);
    m_largestQueue = 0;
    sem_destroy(&m_wake);
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::~CQixAeEncoderThread end");
}

void CQixAeEncoderThread::Wake() {
    // A binary wake-up: one pending post is enough, the loop drains the
    // whole queue before it waits again.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel)) sem_post(&m_wake);
}

void CQixAeEncoderThread::WaitWake() {
    // sem_wait also returns nonzero when a signal interrupts it, so the wait is repeated until a
    // post has really been consumed.
    while (sem_wait(&m_wake) != 0) {
    }
    // A read-modify-write, not a store: a push whose exchange still saw the
    // flag set is then ordered before this one, so the drain that follows
    // sees its block (a plain store could miss it until the next push).
    m_wakePending.exchange(false, std::memory_order_acq_rel);
}

uint64_t CQixAeEncoderThread::QueueSize() const {
    if (m_bUseLockFree) return m_pRing != nullptr ? m_pRing->Size() : 0;
    // The three counters are loaded one after another without the lock, so during an exchange the
    // sum is an estimate, not an exact count.
    return static_cast<uint64_t>(m_readCount.load(std::memory_order_relaxed)) +
           m_readyCount.load(std::memory_order_relaxed) + m_writeCount.load(std::memory_order_relaxed);
}

void CQixAeEncoderThread::PushPacket(CQixAeMediaBlock* block) {
    if (m_bUseLockFree) {
        if (block == nullptr) return;
        // The reference and the time stamp come before the push, because the encoder thread may
        // pop, encode and release the block as soon as it is in the ring.
        block->AddReference();
        if (m_bPerfMonitor) block->GetMultiMicInfo().uEnqueueTime = mr_steady_now_ns();
        if (m_pRing != nullptr && m_pRing->PushT(block)) {
            m_acceptedTotal.fetch_add(1, std::memory_order_relaxed);
            Wake();
            return;
        }
        block->ReleaseReference();
        m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // List form: the exchange is only tried, so the capture thread never
    // waits for the consumer; a busy lock leaves it to the next push.
    if (m_queueLock.try_lock()) {
        // Example from an empty queue: push A only fills the write list; push B first moves {A} to
        // ready, then stores B in the empty list it got back; once the reader has taken {A}, push
        // C moves {B}. This runs before the null check, so a null push can still hand over waiting
        // blocks.
        if (m_bHandOver && m_pWrite->count != 0 && m_pReady->count == 0) {
            std::swap(m_pWrite, m_pReady);
            m_bHandOver = false;
            m_readyCount.store(m_pReady->count, std::memory_order_relaxed);
            m_writeCount.store(0, std::memory_order_relaxed);
            Wake();
        }
        m_queueLock.unlock();
    }
    if (block == nullptr) return;
    const uint32_t held = m_readCount.load(std::memory_order_relaxed) + m_readyCount.load(std::memory_order_relaxed) +
                          m_writeCount.load(std::memory_order_relaxed);
    // The limit covers all three lists together: 20 to read, 10 ready and 20 written make 50, and
    // the next block is refused. The second test keeps the index inside the array. A refused block
    // has no reference taken, so none is released.
    if (held < kQueueCapacity && m_pWrite->count < kQueueCapacity) {
        block->AddReference();
        if (m_bPerfMonitor) block->GetMultiMicInfo().uEnqueueTime = mr_steady_now_ns();
        m_pWrite->items[m_pWrite->count++] = block;
        m_writeCount.store(m_pWrite->count, std::memory_order_relaxed);
        m_acceptedTotal.fetch_add(1, std::memory_order_relaxed);
        Wake();
        return;
    }
    m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
}

CQixAeMediaBlock* CQixAeEncoderThread::PopPacket() {
    if (m_bUseLockFree) {
        if (m_pRing == nullptr) return nullptr;
        return m_pRing->PopT<CQixAeMediaBlock>();
    }
    // While the read list has entries no lock is needed, since the pusher never touches that list.
    // The lock is taken only to fetch the next one.
    if (m_pRead->head >= m_pRead->count) {
        std::lock_guard<std::mutex> g(m_queueLock);
        // Emptied before the swap, so the list that goes back into rotation as m_pReady has count
        // 0, which PushPacket requires before it exchanges again.
        m_pRead->head = 0;
        m_pRead->count = 0;
        if (m_pReady->count != 0) {
            std::swap(m_pRead, m_pReady);
            m_bHandOver = true;
            m_readyCount.store(0, std::memory_order_relaxed);
            m_readCount.store(m_pRead->count, std::memory_order_relaxed);
            // Posted by the consumer to itself: after this list is drained the next WaitWake
            // returns at once and PopPacket looks once more before the thread sleeps.
            Wake();
        }
        if (m_pRead->head >= m_pRead->count) return nullptr;
    }
    CQixAeMediaBlock* b = m_pRead->items[m_pRead->head];
    m_pRead->items[m_pRead->head++] = nullptr;
    m_readCount.store(m_pRead->count - m_pRead->head, std::memory_order_relaxed);
    return b;
}

void CQixAeEncoderThread::ReleaseAll() {
    if (m_pRing != nullptr) {
        while (CQixAeMediaBlock* b = m_pRing->PopT<CQixAeMediaBlock>()) b->ReleaseReference();
    }
    std::lock_guard<std::mutex> g(m_queueLock);
    for (BlockList& l : m_lists) {
        // Starts at head because the entries before it were popped and their references now belong
        // to the caller of PopPacket.
        for (uint32_t i = l.head; i < l.count; ++i) {
            if (l.items[i] != nullptr) l.items[i]->ReleaseReference();
            l.items[i] = nullptr;
        }
        l.head = 0;
        l.count = 0;
    }
    m_bHandOver = true;
    m_writeCount.store(0);
    m_readyCount.store(0);
    m_readCount.store(0);
}

int CQixAeEncoderThread::Stop(CMrTimeValue* /*timeValue*/) {
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::Stop, enter");
    if (!m_bStopRequested) {
        m_bStopRequested = true;
        m_bStop.store(true, std::memory_order_release);
        // Posts directly instead of through Wake, so a loop blocked in WaitWake returns and tests
        // m_bStop whatever m_wakePending says.
        sem_post(&m_wake);
        Join();
    }
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::Stop, leave");
    return 0;
}

int CQixAeEncoderThread::OnThreadInit() {
    // Copied from m_bStopRequested rather than cleared, so a Stop made before the thread started
    // still keeps the loop from running.
    m_bStop.store(m_bStopRequested, std::memory_order_release);
    if (SetCurrentThreadPriority(5) != 0) {
        QIXAE_TRACE_THIS(1, "CQixAeEncoderThread::OnThreadInit, SetCurrentThreadPriority failed");
    }
    if (m_bUseLockFree) {
        // The ring form discards blocks queued before the start; the list form below keeps them.
        if (m_pRing != nullptr) {
            while (CQixAeMediaBlock* b = m_pRing->PopT<CQixAeMediaBlock>()) b->ReleaseReference();
        }
        m_monitor.Reset();
    } else {
        std::lock_guard<std::mutex> g(m_queueLock);
        // Raising the flag while m_pReady still holds blocks overwrites nothing, since PushPacket
        // also tests that m_pReady is empty.
        m_bHandOver = true;
    }
    m_droppedTotal.store(0);
    m_largestQueue = 0;
    m_acceptedTotal.store(0);
    Wake();
    {
        std::lock_guard<std::mutex> g(m_startLock);
        m_bStarted = true;
    }
    m_startCv.notify_all();
    return 0;
}

void CQixAeEncoderThread::WaitUntilStarted() {
    std::unique_lock<std::mutex> g(m_startLock);
    m_startCv.wait(g, [this] { return m_bStarted; });
}

void CQixAeEncoderThread::OnThreadRun() {
    m_lastReportMs = 0;
    m_prevDropped = 0;
    m_prevAccepted = 0;
    // The flag is tested between blocks, so a stop leaves the remaining blocks queued for
    // ReleaseAll.
    while (!m_bStop.load(std::memory_order_acquire)) {
        CQixAeMediaBlock* b = PopPacket();
        const uint64_t t1 = m_bPerfMonitor ? mr_steady_now_ns() : 0;
        if (b == nullptr) {
            WaitWake();
            continue;
        }
        if (m_pChannel == nullptr) {
            b->ReleaseReference();
            continue;
        }
        const uint64_t t0 = m_bPerfMonitor ? b->GetMultiMicInfo().uEnqueueTime : 0;
        m_pChannel->BufferAndEncode(b);
        const uint64_t t2 = m_bPerfMonitor ? mr_steady_now_ns() : 0;
        b->ReleaseReference();

        const MrWallTime wt = mr_get_wall_time();
        const uint64_t nowMs = static_cast<uint64_t>(wt.sec) * 1000u + static_cast<uint64_t>(wt.usec) / 1000u;
        const uint64_t q = QueueSize();
        if (m_bPerfMonitor) {
            // The times are unsigned nanoseconds, so the order is tested before subtracting to
            // avoid a wrap. A difference of 2500000 gives 2500 microseconds.
            const double latency = t1 > t0 ? static_cast<double>(t1 - t0) / 1000.0 : 0.0;
            const double process = t2 > t1 ? static_cast<double>(t2 - t1) / 1000.0 : 0.0;
            m_monitor.Sample(latency, process, q, m_bUseLockFree);
            m_largestLatencyUs = std::max(m_largestLatencyUs, latency);
            m_latencySumUs += latency;
            ++m_latencyCount;
        }
        m_queueSizeSum += q;
        ++m_queueSamples;
        m_largestQueue = std::max(m_largestQueue, q);
        // Reached only after an encoded block, so an idle queue sends no report and the next one
        // covers the whole gap. With a last report at 5000, 6000 is too early and 6001 reports.
        if (nowMs > m_lastReportMs + 1000) ReportSecond(nowMs, q);
    }
    QIXAE_TRACE_THIS(2, "CQixAeEncoderThread::OnThreadRun, leave");
}

void CQixAeEncoderThread::ReportSecond(uint64_t nowMs, uint64_t queueSize) {
    const uint64_t dropped = m_droppedTotal.load(std::memory_order_relaxed);
    const uint64_t accepted = m_acceptedTotal.load(std::memory_order_relaxed);
    const uint64_t d = dropped - m_prevDropped;
    const uint64_t a = accepted - m_prevAccepted;
    // The ratio is against accepted blocks, not all arrivals: 5 dropped and 95 accepted give about
    // 0.053. With none accepted it is 0.
    const float rate = a != 0 ? static_cast<float>(d) / static_cast<float>(a) : 0.0f;
    const float avgRate = accepted != 0 ? static_cast<float>(dropped) / static_cast<float>(accepted) : 0.0f;
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[Statistics][Encodethread]" << "[CallID=" << m_uCallId
                                       << "]current buffer frames = " << queueSize << ",dropped = " << d
                                       << ",rate = " << rate << ",avgRate = " << avgRate
                                       << ",total Dropped = " << dropped << ",totCap = " << accepted
                                       << ", cap diff = " << a);
    if (m_pChannel != nullptr) {
        QixAEChannelMetricsInfo r{};
        r.noise_removal_status = -1;
        r.talker_mode_status = -1;
        // Queue dropped total: a 64-bit field at 0, little-endian halves.
        r.encode_drop = static_cast<uint32_t>(dropped);
        // A total of 4294967301 is split into 5 in encode_drop and 1 here.
        r.reserved4 = static_cast<uint32_t>(dropped >> 32);
        r.send_value = dropped;                     // queue dropped copy @24
        r.encoder_buffer = m_largestQueue;          // largest queue size @16
        r.send_flags = m_bUseLockFree ? 1 : 0;      // lock-free flag @160
        r.send_peaks[0] = m_queueSamples != 0 ? static_cast<double>(m_queueSizeSum) / m_queueSamples : 0.0;
        // Both latency figures stay 0 unless the performance monitor is on, as only then does the
        // loop collect them.
        r.send_peaks[1] = m_largestLatencyUs;
        r.send_peaks[2] = m_latencyCount != 0 ? m_latencySumUs / static_cast<double>(m_latencyCount) : 0.0;
        m_pChannel->SetChannelMetricsInfo(true, &r);
    }
    // Keeps the values loaded at the top instead of loading again, so a block counted by the
    // pusher meanwhile falls into the next report.
    m_prevDropped = dropped;
    m_prevAccepted = accepted;
    m_largestQueue = 0;
    m_queueSizeSum = 0;
    m_queueSamples = 0;
    m_largestLatencyUs = 0;
    m_latencySumUs = 0;
    m_latencyCount = 0;
    m_lastReportMs = nowMs;
}
