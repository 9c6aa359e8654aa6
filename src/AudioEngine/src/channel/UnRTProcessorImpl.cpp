/*
 * Runs a processor's control jobs and its snapshots on one dedicated thread, so the two never
 * overlap. Control calls queue a job and post the semaphore. Notify publishes a snapshot by
 * swapping slot indexes and posts only when no wake is pending. Each wake first drains the queued
 * jobs, then takes at most one snapshot. The closing flag, set by both shutdown paths before their
 * last job, makes both ends of the snapshot path drop data until CreateDispatcher clears it.
 */
#include "channel/UnRTProcessorImpl.h"

#include <cerrno>
#include <chrono>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace ulmarin {

namespace {
// Sits just above the two index bits, so one atomic word carries a slot number 0 to 2 and the new
// mark together.
constexpr uint32_t kNewSnapshot = 4;
constexpr uint32_t kSlotMask = 3;
}  // namespace

// The "urt-proc" thread: sleeps on the wrapper's semaphore and, on each wake,
// runs its queued control jobs and then the newest snapshot.
class UnRTProcessorImpl::Dispatcher : public ACmThread {
public:
    explicit Dispatcher(UnRTProcessorImpl* owner) : m_owner(owner) {}
    ~Dispatcher() override { StopAndJoin(); }

    void OnThreadRun() override {
        for (;;) {
            // A signal can interrupt the wait with EINTR; retrying keeps that from counting as a
            // wake.
            while (sem_wait(&m_owner->m_wake) != 0 && errno == EINTR) {
            }
            // Jobs run before the stop flag is read, so a job queued ahead of Stop still gets its
            // turn.
            GetEventQueue()->ProcessPending();
            if (GetStopFlag()) break;
            m_owner->RunPending();
        }
    }
    // The post follows the base Stop, so a thread asleep in sem_wait wakes up and finds the stop
    // flag; without it the join would wait forever.
    int Stop(CMrTimeValue* timeout = nullptr) override {
        int r = ACmThread::Stop(timeout);
        sem_post(&m_owner->m_wake);
        return r;
    }

private:
    UnRTProcessorImpl* m_owner;
};

UnRTProcessorImpl::UnRTProcessorImpl(AudioBusService* service) : m_service(service) { sem_init(&m_wake, 0, 0); }

UnRTProcessorImpl::~UnRTProcessorImpl() {
    // The bus destroys the dispatcher first; this is a guard for direct use.
    if (m_dispatcher != nullptr) DestroyDispatcher();
    m_processor.store(nullptr);
    m_service = nullptr;
    sem_destroy(&m_wake);
}

uint32_t UnRTProcessorImpl::CreateDispatcher() {
    if (m_dispatcher != nullptr) {
        QIXAE_TRACE(3, "UnRTProcessorImpl::CreateDispatcher(), already exist, dispatcher_ = "
                           << static_cast<const void*>(m_dispatcher));
        return TAV_E_POINTER;
    }
    auto* d = new (std::nothrow) Dispatcher(this);
    if (d == nullptr || d->Create("urt-proc") != MR_OK) {
        delete d;
        QIXAE_TRACE(0, "UnRTProcessorImpl::CreateDispatcher(), CreateUserTaskThread() fail.");
        return TAV_E_AUDIO_FAIL;
    }
    // Reopens a wrapper that an earlier ShutDown or Quiesce closed; until this store, Notify drops
    // its snapshots.
    m_closing.store(false, std::memory_order_release);
    m_dispatcher = d;
    QIXAE_TRACE(3, "UnRTProcessorImpl::CreateDispatcher(), dispatcher_ = " << static_cast<const void*>(d));
    return 0;
}

uint32_t UnRTProcessorImpl::DestroyDispatcher() {
    if (m_dispatcher == nullptr) return TAV_E_POINTER;
    m_dispatcher->Stop();
    // When the join fails the pointer is kept and nothing is freed, because the thread may still
    // be using the dispatcher.
    if (m_dispatcher->Join() != MR_OK) {
        QIXAE_TRACE(0, "UnRTProcessorImpl::DestroyDispatcher(), dispatcher_(" << static_cast<const void*>(m_dispatcher)
                                                                             << ")->Join() fail.");
        return TAV_E_AUDIO_FAIL;
    }
    delete m_dispatcher;
    m_dispatcher = nullptr;
    return 0;
}

void UnRTProcessorImpl::Wake() { sem_post(&m_wake); }

// Success means only that the job was queued; the processor's own result from OnStart is not
// passed back. The wake comes after the post so that the woken thread finds the job.
uint32_t UnRTProcessorImpl::Start() {
    if (m_dispatcher == nullptr) return TAV_E_AUDIO_FAIL;
    int r = m_dispatcher->GetEventQueue()->PostEvent(new CMrInvokeEvent<std::function<void()>>([this] {
        OnStart(m_service);
        QIXAE_TRACE(3, "UnRTProcessorImpl::OnStart() exit.");
    }));
    if (r != MR_OK) return TAV_E_AUDIO_FAIL;
    Wake();
    return 0;
}

uint32_t UnRTProcessorImpl::Reset() {
    if (m_dispatcher == nullptr) return TAV_E_AUDIO_FAIL;
    int r = m_dispatcher->GetEventQueue()->PostEvent(new CMrInvokeEvent<std::function<void()>>([this] {
        OnReset();
        QIXAE_TRACE(3, "UnRTProcessorImpl::OnReset() exit.");
    }));
    if (r != MR_OK) return TAV_E_AUDIO_FAIL;
    Wake();
    return 0;
}

// An empty job serves as a marker: jobs run in queue order, so once it has run the earlier ones
// have too.
bool UnRTProcessorImpl::Sync(const WaitPump& pump) {
    return m_dispatcher != nullptr && RunOnThreadAndWait(nullptr, pump);
}

bool UnRTProcessorImpl::RunOnThreadAndWait(std::function<void()> body, const WaitPump& pump) {
    {
        std::lock_guard<std::mutex> g(m_doneLock);
        // Cleared before the post; cleared later, it could wipe out the completion of a fast job
        // and leave the wait below without an end.
        m_jobDone = false;
    }
    int r = m_dispatcher->GetEventQueue()->PostEvent(new CMrInvokeEvent<std::function<void()>>([this, body] {
        if (body) body();
        std::lock_guard<std::mutex> g(m_doneLock);
        m_jobDone = true;
        m_doneCv.notify_all();
    }));
    if (r != MR_OK) return false;
    Wake();
    std::unique_lock<std::mutex> lk(m_doneLock);
    while (!m_jobDone) {
        if (pump) {
            // The processor may be waiting for a job of this very thread.
            lk.unlock();
            pump();
            lk.lock();
            if (m_jobDone) break;
            m_doneCv.wait_for(lk, std::chrono::milliseconds(1));
        } else {
            m_doneCv.wait(lk);
        }
    }
    return true;
}

uint32_t UnRTProcessorImpl::ShutDown(const WaitPump& pump) {
    if (m_dispatcher == nullptr) return TAV_E_POINTER;
    // Closing first means that no OnCall can follow OnShutDown: the job runs on the same thread as
    // RunPending, which checks the flag before each call.
    Close();
    RunOnThreadAndWait(
        [this] {
            OnShutDown();
            QIXAE_TRACE(2, "UnRTProcessorImpl::OnShutDown() exit.");
        },
        pump);
    return DestroyDispatcher();
}

uint32_t UnRTProcessorImpl::Quiesce(const WaitPump& pump) {
    if (m_dispatcher == nullptr) return TAV_E_POINTER;
    Close();
    RunOnThreadAndWait(nullptr, pump);  // a call in flight has ended once this runs
    return DestroyDispatcher();
}

// The three indexes are always a permutation of 0, 1 and 2, so writer and reader never hold the
// same slot. From back 0, middle 1, front 2, the first call stores 4 and takes back slot 1. A
// second call before any read stores 5, gets 4 back, counts one replacement and reuses slot 0.
void UnRTProcessorImpl::Notify(const AudioDataBlockAccessorArray& blocks) {
    if (m_closing.load(std::memory_order_acquire)) return;
    m_slots[m_back] = blocks;
    // Sequentially consistent with the reader's clear-then-check, so a
    // snapshot published while a wake is still pending is always seen.
    uint32_t prev = m_middle.exchange(m_back | kNewSnapshot, std::memory_order_seq_cst);
    if (prev & kNewSnapshot) m_replaced.fetch_add(1, std::memory_order_relaxed);
    m_back = prev & kSlotMask;
    if (!m_wakePending.exchange(true, std::memory_order_seq_cst)) sem_post(&m_wake);
}

void UnRTProcessorImpl::RunPending() {
    // Cleared before the check: a snapshot published earlier is seen by the load below, and a
    // later one posts a new wake.
    m_wakePending.store(false, std::memory_order_seq_cst);
    // Wakes for control jobs also arrive here; swapping without the new bit would hand an old slot
    // to the processor again.
    if ((m_middle.load(std::memory_order_seq_cst) & kNewSnapshot) == 0) return;
    // The old front goes back without the new bit, so the next Notify does not count it as
    // replaced.
    uint32_t prev = m_middle.exchange(m_front, std::memory_order_acq_rel);
    m_front = prev & kSlotMask;
    if (m_closing.load(std::memory_order_acquire)) return;
    OnCall(m_slots[m_front]);
}

uint32_t UnRTProcessorImpl::OnStart(AudioBusService* service) {
    IUnRTProcessor* p = GetProcessor();
    if (p == nullptr) {
        QIXAE_TRACE(2, "UnRTProcessorImpl::OnStart(), processor_ == nullptr ");
        return TAV_E_POINTER;
    }
    return p->OnStart(service);
}

uint32_t UnRTProcessorImpl::OnShutDown() {
    IUnRTProcessor* p = GetProcessor();
    if (p == nullptr) {
        QIXAE_TRACE(2, "UnRTProcessorImpl::OnShutDown(), processor_ == nullptr ");
        return TAV_E_POINTER;
    }
    return p->OnShutDown();
}

uint32_t UnRTProcessorImpl::OnReset() {
    IUnRTProcessor* p = GetProcessor();
    if (p == nullptr) {
        QIXAE_TRACE(0, "UnRTProcessorImpl::OnReset(), processor_ == nullptr ");
        return TAV_E_POINTER;
    }
    return p->OnReset();
}

uint32_t UnRTProcessorImpl::OnCall(AudioDataBlockAccessorArray blocks) {
    IUnRTProcessor* p = GetProcessor();
    if (p == nullptr) {
        QIXAE_TRACE(0, "UnRTProcessorImpl::OnCall(), processor_ == nullptr ");
        return TAV_E_POINTER;
    }
    // Counts only calls that reach a processor; snapshots arriving while none is set are left out.
    m_calls.fetch_add(1, std::memory_order_relaxed);
    return p->OnCall(blocks);
}

}  // namespace ulmarin
