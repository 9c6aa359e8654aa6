// The render-side intake of the jitter buffer: queued packets, the tick
// handed to the render thread, the frame section and the readers' view.
#include "jitterbuffer/AudioJitterBufferIntake.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/JitterBufferConstants.h"
#include "jitterbuffer/policy/GetCurrentMs.h"

using namespace audio_jitter_buffer;

#define AJB_TRACE(level, body) AJB_TRACE_TAG(m_traceTag, level, body)

namespace {
QixAeHotPathCounter g_intakeFullCounter;
// A render thread that pulled within this is taken as rendering (real ms).
constexpr int64_t kRenderActiveMs = 100;
// How long a control call waits for the render thread's frame boundary.
constexpr int64_t kHandoverWaitMs = 100;

// Steady real time, so the mock clock and ScopedClockOverride cannot distort the activity window
// or the handover timeout.
int64_t RealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// ---------------------------------------------------------------- entries

CAudioJitterBuffer::RenderEntry::RenderEntry(CAudioJitterBuffer& jb) : m_jb(jb) {
    // A call nested in this thread's open section only borrows it: m_section stays false, so the
    // destructor neither publishes nor unlocks.
    if (jb.InRenderSection()) {
        m_held = true;
        return;
    }
    if (!jb.m_intake) {
        jb.m_lock.Lock();
    } else if (jb.m_lock.TryLock() != 0) {
        // Held() stays false here and no lock is owned, so the caller must test it before touching
        // buffer state.
        return;
    }
    m_held = true;
    m_section = true;
    // Written only under the lock. Relaxed order is enough because a thread can find its own id
    // here only if it stored it itself.
    jb.m_renderOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    jb.m_renderDepth.store(1, std::memory_order_relaxed);
    if (jb.m_intake) {
        jb.ApplyIntakeLocked();
        jb.ServeHandoverLocked();
    }
}

CAudioJitterBuffer::RenderEntry::~RenderEntry() {
    if (!m_section) return;
    if (m_jb.m_intake) m_jb.PublishViewLocked();
    // Depth and owner are cleared before the unlock; cleared later, they could erase the mark of
    // the next thread to open a section.
    m_jb.m_renderDepth.store(0, std::memory_order_relaxed);
    m_jb.m_renderOwner.store(std::thread::id(), std::memory_order_relaxed);
    m_jb.m_lock.UnLock();
}

CAudioJitterBuffer::ControlEntry::ControlEntry(const CAudioJitterBuffer& jb, bool applyQueued)
    : m_jb(const_cast<CAudioJitterBuffer&>(jb)) {
    // Called from inside the render thread's own section (a reset decided
    // on its road): it already holds the buffer.
    if (m_jb.InRenderSection()) return;
    m_jb.m_lock.Lock();
    // Other control calls leave the queued packets to the render thread.
    if (applyQueued && m_jb.m_intake) m_jb.ApplyIntakeLocked();
}

CAudioJitterBuffer::ControlEntry::~ControlEntry() {
    if (m_jb.InRenderSection()) return;
    if (m_jb.m_intake) m_jb.PublishViewLocked();
    m_jb.m_lock.UnLock();
}

void CAudioJitterBuffer::MarkRenderFrame() {
    m_intake->lastFrameRealMs.store(RealMs(), std::memory_order_relaxed);
}

// handoverState runs 0 idle, 1 posted, 3 claimed, 2 done. The acquire on the claim pairs with the
// release that posted it, so handoverFn and handoverArg are readable once the exchange succeeds.
void CAudioJitterBuffer::ServeHandoverLocked() {
    Intake& in = *m_intake;
    int posted = 1;
    // Claimed first, so a caller that gives up waiting cannot run it as well.
    if (!in.handoverState.compare_exchange_strong(posted, 3, std::memory_order_acq_rel)) return;
    in.handoverFn(in.handoverArg);
    in.handoverState.store(2, std::memory_order_release);
}

// Runs fn exactly once, on one of two threads. With the last frame 20 ms ago the work is posted
// for the render thread; with the last frame 150 ms ago it runs here under the lock at once.
void CAudioJitterBuffer::RunExclusive(void (*fn)(void*), void* arg) {
    // Inside its own section the render thread would wait for itself if it posted, so it runs fn
    // directly and ControlEntry takes no lock.
    if (!m_intake || InRenderSection()) {
        ControlEntry g(*this);
        fn(arg);
        return;
    }
    Intake& in = *m_intake;
    // There is a single fn/arg pair, so a second control caller waits here until the first has
    // finished with it.
    std::lock_guard<std::mutex> callers(in.handoverLock);
    const int64_t start = RealMs();
    if (start - in.lastFrameRealMs.load(std::memory_order_relaxed) < kRenderActiveMs) {
        in.handoverFn = fn;
        in.handoverArg = arg;
        in.handoverState.store(1, std::memory_order_release);
        // The timeout covers only the wait for a claim. Once the state leaves 1, the caller stays
        // until 2 however long fn takes, because arg may point into its own stack frame, as it
        // does from Exclusive.
        while (RealMs() - start < kHandoverWaitMs && in.handoverState.load(std::memory_order_acquire) == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        int posted = 1;
        // Not taken in time: withdraw it (unless the render thread just took it).
        if (in.handoverState.compare_exchange_strong(posted, 0, std::memory_order_acq_rel)) {
            ControlEntry g(*this);
            fn(arg);
            return;
        }
        while (in.handoverState.load(std::memory_order_acquire) != 2) std::this_thread::yield();
        in.handoverState.store(0, std::memory_order_relaxed);
        return;
    }
    ControlEntry g(*this);
    fn(arg);
}

bool CAudioJitterBuffer::BeginRenderFrame() {
    if (InRenderSection()) {
        // Nested sections only count up. Each true result needs its own EndRenderFrame; a false
        // one needs none.
        m_renderDepth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (!m_intake) {
        m_lock.Lock();
    } else if (m_lock.TryLock() != 0) {
        // Still a render thread that pulls: control callers hand their work
        // over instead of locking again, or a caller polling the statistics
        // would starve every frame.
        MarkRenderFrame();
        return false;
    }
    m_renderOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_renderDepth.store(1, std::memory_order_relaxed);
    if (m_intake) {
        // Queued packets go in first, so handed-over work such as a statistics query sees the
        // buffer with them applied.
        ApplyIntakeLocked();
        ServeHandoverLocked();
        MarkRenderFrame();
    }
    return true;
}

void CAudioJitterBuffer::EndRenderFrame() {
    if (!InRenderSection()) return;
    // fetch_sub returns the depth before the subtraction: 2 means an outer section is still open,
    // 1 means this call closes the last one and must publish and unlock.
    if (m_renderDepth.fetch_sub(1, std::memory_order_relaxed) != 1) return;
    if (m_intake) PublishViewLocked();
    m_renderOwner.store(std::thread::id(), std::memory_order_relaxed);
    m_lock.UnLock();
}

// ---------------------------------------------------------------- set-up and counters

bool CAudioJitterBuffer::EnableRenderSideIntake() {
    CMrGuardRecursive g(m_lock);
    if (m_intake) return true;
    std::unique_ptr<Intake> in(new (std::nothrow) Intake());
    if (!in || !in->Usable()) {
        AJB_TRACE(0, "CAudioJitterBuffer::EnableRenderSideIntake(), no memory for the intake");
        return false;
    }
    // Every slot starts in the free list and then circulates: free, filled by a producer, queued,
    // applied, free again. No slot is allocated after this point.
    for (unsigned i = 0; i < Intake::kSlots; ++i) in->free.Push(&in->slots[i]);
    m_intake = std::move(in);
    PublishViewLocked();
    AJB_TRACE(2, "CAudioJitterBuffer::EnableRenderSideIntake(), slots:" << Intake::kSlots);
    return true;
}

uint32_t CAudioJitterBuffer::IntakeDropped() const {
    return m_intake ? m_intake->dropped.load(std::memory_order_relaxed) : 0;
}

uint32_t CAudioJitterBuffer::RenderFramesSkipped() const {
    return m_intake ? m_intake->framesSkipped.load(std::memory_order_relaxed) : 0;
}

uint32_t CAudioJitterBuffer::TicksSkipped() const {
    return m_intake ? m_intake->ticksSkipped.load(std::memory_order_relaxed) : 0;
}

// Includes the packet being applied at the moment, since the count drops only after
// InputPacketLocked returns.
uint32_t CAudioJitterBuffer::IntakeQueued() const {
    return m_intake ? m_intake->inFlight.load(std::memory_order_acquire) : 0;
}

// ---------------------------------------------------------------- network side

int CAudioJitterBuffer::QueueInput(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    Intake& in = *m_intake;
    // Serialises producers among themselves only. It is not m_lock, so the network thread does not
    // wait here for a render frame.
    std::lock_guard<std::mutex> producers(in.producerLock);
    Intake::Slot* s = in.free.PopT<Intake::Slot>();
    if (s == nullptr) {
        in.dropped.fetch_add(1, std::memory_order_relaxed);
        QIXAE_TRACE_HOT(g_intakeFullCounter, 1,
                        "[AJB buffer]:" << "CAudioJitterBuffer::InputPacket(), intake full, rtpSequence:"
                                        << data->wSequence << " [this=0x" << static_cast<const void*>(this) << "]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    // Stamped on arrival, so time spent in the queue is not mistaken for network delay.
    s->arrivalMs = GetCurrentMs();
    s->record = *data;
    // The caller's payload pointer must not outlive this call; it is replaced by the slot's own
    // copy when the packet is applied.
    s->record.pPayload = nullptr;
    s->hasPayload = data->pPayload != nullptr;
    // A payload the sample cannot hold is refused when applied, from its length alone.
    if (s->hasPayload && data->dwPayloadLen > 0 && data->dwPayloadLen < CQixAERTPSample::kMaxPayload)
        std::memcpy(s->payload, data->pPayload, data->dwPayloadLen);
    s->hasNetStat = netStat != nullptr;
    if (netStat) s->netStat = *netStat;
    // Counted before the push, so the consumer's decrement cannot come first and wrap the unsigned
    // count.
    in.inFlight.fetch_add(1, std::memory_order_release);
    // Never full: the ring has a place for every slot.
    in.queued.Push(s);
    return 0;
}

// ---------------------------------------------------------------- lock holder

void CAudioJitterBuffer::ApplyIntakeLocked() {
    Intake& in = *m_intake;
    // The input road may reset the buffer, which enters again: one pass at a time.
    if (m_bApplyingIntake) return;
    m_bApplyingIntake = true;
    // Read once per pass: a tick marked while packets are being applied waits for the next pass.
    // The acquire makes tickDueMs readable.
    const bool tickDue = in.tickState.load(std::memory_order_acquire) == 1;
    bool ticked = !tickDue;
    for (;;) {
        if (in.held == nullptr) in.held = in.queued.PopT<Intake::Slot>();
        if (in.held == nullptr) break;
        Intake::Slot* s = in.held;
        // A tick due before this packet arrived runs first, as it would have.
        if (!ticked && static_cast<int32_t>(s->arrivalMs - in.tickDueMs) > 0) {
            // The signed difference survives a wrap of the 32-bit clock: a tick due at 0xFFFFFFF0
            // and an arrival at 0x10 differ by 32, so the tick runs first. On equal times the
            // packet goes first.
            RunDueTickLocked();
            ticked = true;
        }
        in.held = nullptr;
        {
            // The input road sees the arrival time as now: a packet queued at 1000 and applied at
            // 1015 is processed at 1000. The block ends the override before the next packet or
            // tick.
            ScopedClockOverride at(s->arrivalMs);
            s->record.pPayload = s->hasPayload ? s->payload : nullptr;
            InputPacketLocked(&s->record, s->hasNetStat ? &s->netStat : nullptr);
        }
        s->record.pPayload = nullptr;
        // Lets go of the shared data now instead of holding it until the slot is filled again.
        s->record.pDredData.reset();
        in.inFlight.fetch_sub(1, std::memory_order_release);
        in.free.Push(s);
    }
    // No queued packet arrived after the due time, so the tick closes the pass: due at 1200, it
    // follows packets from 1180 and 1190.
    if (!ticked) RunDueTickLocked();
    m_bApplyingIntake = false;
}

// tickState passes the tick record between threads: 0 belongs to the timer, 1 to the lock holder,
// 2 to the timer again with reports to deliver.
void CAudioJitterBuffer::RunDueTickLocked() {
    Intake& in = *m_intake;
    if (in.tickState.load(std::memory_order_acquire) != 1) return;
    in.tickReports = TickReports{};
    in.tickSink = nullptr;
    // After Stop the tick still moves to state 2, with empty reports and no sink, so the timer
    // side can free it.
    if (m_bStarted.load()) {
        ScopedClockOverride at(in.tickDueMs);
        TickLocked(in.tickReports);
        // Captured under the lock, because Deliver runs later on the timer thread without it.
        in.tickSink = m_pStatisticsSink;
    }
    in.tickState.store(2, std::memory_order_release);
}

void CAudioJitterBuffer::OnTimerQueued() {
    Intake& in = *m_intake;
    // Delivery comes first because it returns state 2 to 0, which lets this call mark a new tick.
    // Reports therefore go out one timer period after their tick was marked.
    DeliverQueuedTick();
    if (in.tickState.load(std::memory_order_acquire) != 0) {
        // The render thread did not run the last tick (no frames): skipped.
        in.ticksSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Must be set before the release store below, which hands it to the render thread.
    in.tickDueMs = GetCurrentMs();
    in.tickState.store(1, std::memory_order_release);
}

void CAudioJitterBuffer::DeliverQueuedTick() {
    Intake& in = *m_intake;
    if (in.tickState.load(std::memory_order_acquire) != 2) return;
    Deliver(in.tickReports, in.tickSink);
    // Released only after Deliver returns, so no new tick can overwrite the reports while they are
    // being read.
    in.tickState.store(0, std::memory_order_release);
}

void CAudioJitterBuffer::PublishViewLocked() {
    ReaderView v;
    FillViewLocked(v);
    m_intake->view.Store(v);
}

void CAudioJitterBuffer::FillViewLocked(ReaderView& v) const {
    // Zeroed first, so with an empty cache haveFirst is 0 and the two first-packet times are 0;
    // readers must test the flag, as 0 is also a possible timestamp.
    v = ReaderView{};
    v.bufferSize = GetBufferSizeLocked();
    v.payloadType = m_nPayloadType;
    v.hasPlayed = m_bHasPlayed ? 1 : 0;
    v.firstPlayed = m_bFirstPlayed ? 1 : 0;
    v.cacheReady = m_packetCache ? 1 : 0;
    v.frameInterval = m_ulFrameInterVal;
    v.averageDelay = m_ulAverageDelay;
    v.mapLastEstPlayTime = m_ulMapLastEstPlayTime;
    if (Sample* f = m_packetCache ? m_packetCache->GetFirstPacket() : nullptr) {
        v.haveFirst = 1;
        v.firstEstPlayTime = f->GetEstimatedPlaybackTime();
        v.firstRtpTimestamp = f->GetRTPTimestamp();
    }
    v.lastPlayTimestamp = m_ulLastPlayTimestamp;
    v.timestampInterval10ms = m_ulTimestampInterval10ms;
    // Stands when no policy is active; minDelay and maxDelay are then 0.
    v.delayResult = static_cast<int32_t>(TAV_E_AJB_NO_POLICY);
    if (m_pActivePolicy) {
        int mn = 0, mx = 0;
        v.delayResult = static_cast<int32_t>(m_pActivePolicy->GetDelay(mn, mx));
        v.minDelay = mn;
        v.maxDelay = mx;
    }
    m_statistics.GetEmos(v.emos);
    const uint16_t* c = m_statistics.ChoppyCumulative();
    std::copy(c, c + 3, v.choppy);
}

bool CAudioJitterBuffer::LoadView(ReaderView& out) const {
    // False means direct mode: out is untouched and the caller has to read the live state under
    // the lock.
    if (!m_intake) return false;
    out = m_intake->view.Load();
    return true;
}
