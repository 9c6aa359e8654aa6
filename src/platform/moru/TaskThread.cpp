#include "moru/TaskThread.h"

#include <new>

#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

// Waiter of a sent job; lives on the sender's stack.
struct SendWaiter {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    int result = MR_ERROR_FAILURE;
};

// Wakes the sender waiting on a job (none for a post) with its result.
void CompleteSend(SendWaiter* waiter, int result) {
    if (!waiter) return;
    std::lock_guard<std::mutex> g(waiter->lock);
    waiter->result = result;
    waiter->done = true;
    waiter->cv.notify_all();
}

// The thread CreateUserTaskThread hands out: also safe to delete directly,
// since it joins before its base part goes.
class CMrTaskThread : public ACmThread {
public:
    ~CMrTaskThread() override { StopAndJoin(); }
};

}  // namespace

MrThreadId MrGetCurrentThreadId() { return pthread_self(); }
bool IsEqualCurrentThread(MrThreadId id) { return pthread_equal(id, pthread_self()) != 0; }

// ---- queue ----

CMrEventQueue::CMrEventQueue() = default;

CMrEventQueue::~CMrEventQueue() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bStopped = true;
    }
    FreeAll();
}

void CMrEventQueue::SetOwnerThread(MrThreadId id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_owner = id;
    m_bHaveOwner.store(true);
}

bool CMrEventQueue::IsOwnerThread() const {
    if (!m_bHaveOwner.load()) return false;
    std::lock_guard<std::mutex> g(m_lock);
    return IsEqualCurrentThread(m_owner);
}

void CMrEventQueue::InsertLocked(ICmEvent* ev, int priority, void* sendWaiter) {
    // The loop waits only on an empty queue: wake it only then, so a burst of
    // posts costs no system call each.
    const bool wasEmpty = (m_pHead == nullptr);
    ev->m_nPriority = priority;
    ev->m_pNextInQueue = nullptr;
    ev->m_pSendWaiter = sendWaiter;
    if (!m_pHead) {
        m_pHead = m_pTail = ev;
    } else if (m_pTail->m_nPriority >= priority) {
        m_pTail->m_pNextInQueue = ev;
        m_pTail = ev;
    } else if (m_pHead->m_nPriority < priority) {
        ev->m_pNextInQueue = m_pHead;
        m_pHead = ev;
    } else {
        // After the last job of at least this priority.
        ICmEvent* p = m_pHead;
        while (p->m_pNextInQueue && p->m_pNextInQueue->m_nPriority >= priority) p = p->m_pNextInQueue;
        ev->m_pNextInQueue = p->m_pNextInQueue;
        p->m_pNextInQueue = ev;
    }
    ++m_count;
    if (wasEmpty) m_cv.notify_one();
}

int CMrEventQueue::PostEvent(ICmEvent* ev, int priority, int /*flags*/) {
    if (!ev) return MR_ERROR_NULL_POINTER;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_bStopped) {
            InsertLocked(ev, priority, nullptr);
            return MR_OK;
        }
    }
    ev->OnDestorySelf();
    return MR_ERROR_NOT_INITIALIZED;
}

int CMrEventQueue::SendEvent(ICmEvent* ev, int /*flags*/) {
    if (!ev) return MR_ERROR_NULL_POINTER;
    if (IsOwnerThread()) {
        int r = ev->OnEventFire();
        ev->OnDestorySelf();
        return r;
    }
    SendWaiter waiter;
    bool queued = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Without a thread to run it, a send would wait for ever. A send keeps
        // its place among normal-priority posts.
        if (!m_bStopped && m_bHaveOwner.load()) {
            queued = true;
            InsertLocked(ev, CM_EVENT_PRIORITY_NORMAL, &waiter);
        }
    }
    if (!queued) {
        ev->OnDestorySelf();
        return MR_ERROR_NOT_INITIALIZED;
    }
    std::unique_lock<std::mutex> lk(waiter.lock);
    waiter.cv.wait(lk, [&] { return waiter.done; });
    return waiter.result;
}

bool CMrEventQueue::PopLocked(ICmEvent** ev) {
    if (!m_pHead) return false;
    *ev = m_pHead;
    m_pHead = m_pHead->m_pNextInQueue;
    if (!m_pHead) m_pTail = nullptr;
    (*ev)->m_pNextInQueue = nullptr;
    --m_count;
    return true;
}

void CMrEventQueue::RunOne(ICmEvent* ev) {
    auto* waiter = static_cast<SendWaiter*>(ev->m_pSendWaiter);
    int r = ev->OnEventFire();
    ev->OnDestorySelf();
    CompleteSend(waiter, r);
}

void CMrEventQueue::RunLoop() {
    for (;;) {
        ICmEvent* ev = nullptr;
        {
            std::unique_lock<std::mutex> lk(m_lock);
            m_cv.wait(lk, [&] { return m_pHead != nullptr || m_bStopped; });
            if (!PopLocked(&ev)) return;  // stopped and drained
        }
        RunOne(ev);
    }
}

int CMrEventQueue::ProcessPending() {
    std::size_t n;
    {
        std::lock_guard<std::mutex> g(m_lock);
        n = m_count;
    }
    int ran = 0;
    for (; n > 0; --n) {
        ICmEvent* ev = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!PopLocked(&ev)) break;
        }
        RunOne(ev);
        ++ran;
    }
    return ran;
}

void CMrEventQueue::Stop() {
    std::lock_guard<std::mutex> g(m_lock);
    m_bStopped = true;
    m_cv.notify_all();
}

void CMrEventQueue::Reopen() {
    std::lock_guard<std::mutex> g(m_lock);
    m_bStopped = false;
}

bool CMrEventQueue::IsStopped() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bStopped;
}

std::size_t CMrEventQueue::GetPendingCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_count;
}

void CMrEventQueue::FreeAll() {
    for (;;) {
        ICmEvent* ev = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!PopLocked(&ev)) return;
        }
        auto* waiter = static_cast<SendWaiter*>(ev->m_pSendWaiter);
        ev->OnDestorySelf();
        CompleteSend(waiter, MR_ERROR_NOT_INITIALIZED);
    }
}

// ---- thread ----

ACmThread::ACmThread() = default;

ACmThread::~ACmThread() {
    std::thread late;
    {
        std::lock_guard<std::mutex> g(m_joinLock);
        if (!m_thread.joinable()) return;
        late = std::move(m_thread);
    }
    // Late: a subclass part is already gone while its loop may still run.
    char buf[256];
    CMrTextFormator f(buf, sizeof buf);
    f << "ACmThread::~ACmThread, thread " << m_name.c_str()
      << " destroyed before Stop and Join; stopping and joining now [this=0x" << static_cast<const void*>(this) << "]";
    util_adapter_trace(0, "UTIL", buf, f.tell());
    SetStop();
    m_queue.Stop();
    // Joined outside the lock, so a job of the thread that calls Join or
    // Terminate meanwhile does not deadlock with us.
    if (std::this_thread::get_id() == late.get_id()) late.detach();
    else late.join();
}

void ACmThread::StopAndJoin() {
    Stop(nullptr);
    Join();
}

int ACmThread::Create(const char* name, int /*type*/, int /*flag*/, bool /*join*/) {
    std::lock_guard<std::mutex> g(m_joinLock);
    std::lock_guard<std::mutex> s(m_startLock);
    if (m_thread.joinable() || m_bRunning.load()) return MR_ERROR_ALREADY_INITIALIZED;
    m_name = name ? name : "";
    m_bStop.store(false);
    m_bRunning.store(true);
    m_queue.Reopen();  // a thread stopped and joined before may start again
    try {
        m_thread = std::thread(&ACmThread::ThreadMain, this);
    } catch (...) {
        m_bRunning.store(false);
        return MR_ERROR_FAILURE;
    }
    m_tid.store(m_thread.native_handle(), std::memory_order_release);
    m_queue.SetOwnerThread(m_thread.native_handle());
    return MR_OK;
}

void ACmThread::ThreadMain() {
    { std::lock_guard<std::mutex> g(m_startLock); }  // Create has set the id
    tav_set_thread_name(m_name.c_str());
    if (OnThreadInit() == 0) OnThreadRun();
    // Jobs still queued (a custom loop, or posts racing Stop) run here so no
    // sender waits for ever and no job leaks.
    m_queue.Stop();
    m_queue.ProcessPending();
    if (m_bDeleteOnExit) {
        delete this;  // Destory was called on this thread; it is detached
        return;
    }
    m_bRunning.store(false);
}

void ACmThread::OnThreadRun() { m_queue.RunLoop(); }

int ACmThread::Stop(CMrTimeValue* /*timeout*/) {
    SetStop();
    m_queue.Stop();
    return MR_OK;
}

int ACmThread::Join() {
    std::lock_guard<std::mutex> g(m_joinLock);
    if (!m_thread.joinable()) return MR_OK;
    if (std::this_thread::get_id() == m_thread.get_id()) return MR_ERROR_WOULD_BLOCK;
    m_thread.join();
    return MR_OK;
}

int ACmThread::Terminate() {
    Stop(nullptr);
    std::lock_guard<std::mutex> g(m_joinLock);
    if (!m_thread.joinable()) return MR_OK;
    if (std::this_thread::get_id() == m_thread.get_id()) {
        m_thread.detach();
        return MR_OK;
    }
    m_thread.join();
    return MR_OK;
}

int ACmThread::Destory(int /*reason*/) {
    Stop(nullptr);
    {
        std::lock_guard<std::mutex> g(m_joinLock);
        if (m_thread.joinable()) {
            if (std::this_thread::get_id() == m_thread.get_id()) {
                // Deleting now would pull the queue from under the running job.
                m_thread.detach();
                m_bDeleteOnExit = true;
                return MR_OK;
            }
            m_thread.join();
        }
    }
    delete this;
    return MR_OK;
}

int CreateUserTaskThread(const char* name, ACmThread** out, int type, int flag, int /*stackSize*/,
                         int /*priority*/) {
    if (!out) return MR_ERROR_NULL_POINTER;
    *out = nullptr;
    auto* t = new (std::nothrow) CMrTaskThread();
    if (!t) return MR_ERROR_FAILURE;
    int r = t->Create(name, type, flag, false);
    if (r != MR_OK) {
        delete t;
        return r;
    }
    *out = t;
    return MR_OK;
}

int CreateUserTaskThread(const char* name, ACmThread*& out, int type, int flag, int stackSize, int priority) {
    return CreateUserTaskThread(name, &out, type, flag, stackSize, priority);
}
