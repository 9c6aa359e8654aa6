/*
 * Implements serial queues and timer sources on ordinary threads, with a virtual clock as an
 * alternative to real time. Each queue owns a Worker, whose one thread runs posted blocks in
 * order; a timer does not run its handler itself but posts it to its target queue's Worker.
 * Real-time timers have a thread of their own, while virtual ones fire only inside AdvanceMs. The
 * Registry lists the workers and virtual sources that Drain and AdvanceMs go through. Where locks
 * nest, the Registry's is taken first and a timer's or worker's second; taking them the other way
 * round could deadlock.
 */
#include "screencapture/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

struct QixDispatchSourceType {
    int kind;
};
const QixDispatchSourceType g_timerType{1};
const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = &g_timerType;

namespace {

class Worker;

// Held by shared_ptr, so a queued handler run can still check for cancellation after the source
// has been deleted. The mutex guards the plain fields, including the thread handle.
struct TimerState {
    std::mutex mutex;
    dispatch_block_t handler;
    uint64_t intervalNs = 0;
    bool resumed = false;
    bool cancelled = false;
    bool virtualMode = false;
    uint64_t nextVirtualNs = 0;  // virtual clock
    std::thread thread;
    std::condition_variable cv;
    std::atomic<int> pending{0};  // handler runs queued and not yet finished
};

}  // namespace

struct QixDispatchObject {
    enum Kind { Queue, Source } kind;
    // Starts with the creator's reference. Global objects ignore the count, and the last release
    // destroys the others.
    std::atomic<long> refs{1};
    bool global = false;
    // Queue.
    std::string label;
    std::shared_ptr<Worker> worker;
    // Source.
    QixDispatchObject* target = nullptr;
    std::shared_ptr<TimerState> timer;
    explicit QixDispatchObject(Kind k) : kind(k) {}
};

namespace {

// One thread and a FIFO of blocks. The thread starts with the first Post, so a queue that is never
// used costs none. Once m_stop is set, new blocks are dropped but those already queued still run.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    explicit Worker(std::string name) : m_name(std::move(name)) {}
    ~Worker() { Shutdown(); }
    void Post(dispatch_block_t b) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_queue.push_back(std::move(b));
        ++m_posted;
        m_cv.notify_all();
    }
    // dispatch_sync asks without the lock, so the id is atomic.
    bool OnThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    bool IsOwnThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return OnThread();
    }
    // No new blocks; the thread ends once the queued ones have run (joined later by Shutdown).
    void Retire() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_cv.notify_all();
    }
    // Waits for the blocks posted up to now: with 5 posted and 3 done it returns at 5, even if a
    // sixth arrives meanwhile. It returns at once on the worker's own thread, where the current
    // block would otherwise wait for itself to finish, and it stops waiting when the worker is
    // stopped.
    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (OnThread()) return;
        uint64_t target = m_posted;
        m_idle.wait(lock, [&] { return m_done >= target || m_stop; });
    }
    void Shutdown() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
            m_idle.notify_all();
            // Moving the handle out under the lock leaves only one caller with a joinable thread.
            // The join comes after the lock is released, because the thread needs that lock to
            // finish its queue.
            t = std::move(m_thread);
        }
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) t.detach();
            else t.join();
        }
    }

private:
    void Run() {
        // Linux limits thread names to 15 characters and rejects longer ones, so the name is cut
        // rather than lost.
        std::string n = m_name.substr(0, 15);
        pthread_setname_np(pthread_self(), n.c_str());
        std::unique_lock<std::mutex> lock(m_mutex);
        m_threadId = std::this_thread::get_id();
        for (;;) {
            m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) break;  // stopped and drained
            dispatch_block_t b = std::move(m_queue.front());
            m_queue.pop_front();
            // Blocks run without the lock so that they can post to their own queue. m_done rises
            // only after the block returns, which is what WaitIdle relies on.
            lock.unlock();
            if (b) b();
            lock.lock();
            ++m_done;
            m_idle.notify_all();
        }
    }
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv, m_idle;
    std::deque<dispatch_block_t> m_queue;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    uint64_t m_posted = 0, m_done = 0;
    bool m_stop = false;
};

// The workers are weak references, so being listed does not keep a queue's thread alive.
// virtualSources holds raw pointers without a reference count; DestroyObject removes a source
// under this mutex before deleting it.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Worker>> workers;
    std::vector<std::shared_ptr<Worker>> retired;  // released queues finishing their blocks
    std::vector<std::weak_ptr<TimerState>> virtualTimers;
    std::vector<QixDispatchObject*> virtualSources;
    qixsim::dispatch::TimerMode mode = qixsim::dispatch::TimerMode::RealTime;
    std::atomic<size_t> liveQueues{0};
    uint64_t virtualNowNs = 0;
};
void JoinRetired();

Registry& R() {
    // Never destroyed; released queues still finishing are joined at exit.
    static Registry* r = [] {
        auto* reg = new Registry();
        std::atexit(JoinRetired);
        return reg;
    }();
    return *r;
}

// Retain and release skip this object and LiveQueues does not count it. It has a single worker, so
// its blocks run one after another like those of any other queue here.
QixDispatchObject* GlobalQueue() {
    static QixDispatchObject* q = [] {
        auto* o = new QixDispatchObject(QixDispatchObject::Queue);
        o->global = true;
        o->label = "com.apple.root.default-qos";
        o->worker = std::make_shared<Worker>("qixsim-global");
        std::lock_guard<std::mutex> lock(R().mutex);
        R().workers.push_back(o->worker);
        return o;
    }();
    return q;
}

// Queues one run of the timer's handler on its target queue's worker, counted
// so virtual time can wait for it. Takes shared parts, not the source: a
// source released meanwhile leaves them alive.
void FireTimer(const std::shared_ptr<TimerState>& timer, const std::shared_ptr<Worker>& worker) {
    dispatch_block_t handler;
    {
        std::lock_guard<std::mutex> lock(timer->mutex);
        if (timer->cancelled || !timer->resumed || !timer->handler) return;
        // Copied so that it runs without the timer's lock; a handler may then cancel or change its
        // own timer, both of which take that lock.
        handler = timer->handler;
    }
    timer->pending++;
    worker->Post([timer, handler] {
        bool run;
        {
            std::lock_guard<std::mutex> lock(timer->mutex);
            // Checked again when the block runs, so a cancel made while it waited in the queue
            // suppresses the handler. A suspend does not: a run already queued still takes place.
            run = !timer->cancelled;
        }
        if (run) handler();
        timer->pending--;
    });
}

// The source outlives this thread (DestroyObject joins it), and keeps its
// target queue retained.
void TimerLoop(QixDispatchObject* source, std::shared_ptr<TimerState> timer) {
    pthread_setname_np(pthread_self(), "qixsim-timer");
    const std::shared_ptr<Worker> worker = source->target->worker;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(timer->mutex);
    while (!timer->cancelled && timer->resumed) {
        // The first deadline is the present, so the first tick comes at once. The wait returns
        // true only when the timer was cancelled or suspended.
        if (timer->cv.wait_until(lock, next, [&] { return timer->cancelled || !timer->resumed; })) break;
        lock.unlock();
        FireTimer(timer, worker);
        lock.lock();
        // Counted from the previous deadline, not from now, so small delays do not add up. The
        // interval is read on each round, which lets a change take effect without a restart; 0
        // means 1 ms.
        next += std::chrono::nanoseconds(timer->intervalNs ? timer->intervalNs : NSEC_PER_MSEC);
        auto now = std::chrono::steady_clock::now();
        // Limits catching up. With a 10 ms interval, a 60 ms stall is made good by ticks in quick
        // succession, but after 250 ms the backlog is dropped and the schedule restarts from now.
        if (next < now - std::chrono::milliseconds(100)) next = now;
    }
}

// Callers set cancelled or clear resumed first, as the loop ends only on one of those and the join
// would otherwise not return. It waits for the timer's thread, not for handler runs already posted
// to the queue.
void StopTimerThread(const std::shared_ptr<TimerState>& timer) {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(timer->mutex);
        timer->cv.notify_all();
        t = std::move(timer->thread);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

// A source is torn down in order: cancel, join the timer thread, leave the Registry, then release
// the target. The thread reads the target queue when it starts, so that queue must outlast the
// join.
void DestroyObject(QixDispatchObject* o) {
    if (o->kind == QixDispatchObject::Source) {
        {
            std::lock_guard<std::mutex> lock(o->timer->mutex);
            o->timer->cancelled = true;
        }
        StopTimerThread(o->timer);
        {
            std::lock_guard<std::mutex> lock(R().mutex);
            auto& v = R().virtualSources;
            v.erase(std::remove(v.begin(), v.end(), o), v.end());
        }
        if (o->target) dispatch_release(o->target);
    } else {
        R().liveQueues--;
        std::shared_ptr<Worker> w = std::move(o->worker);
        // Blocks already queued still run; the worker's thread ends when they
        // have and is joined by the next Drain (a release may come from a
        // block of this very queue, which cannot join its own thread).
        // Listed and stopped under one lock: a Drain that finds the worker
        // stopped also finds it among the retired and joins it.
        std::lock_guard<std::mutex> lock(R().mutex);
        w->Retire();
        R().retired.push_back(std::move(w));
    }
    delete o;
}

void JoinRetired() {
    std::vector<std::shared_ptr<Worker>> done;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        auto& v = R().retired;
        for (auto it = v.begin(); it != v.end();) {
            // A block of a retired queue can get here through Drain. Its own worker stays listed
            // for a later call, since a thread cannot join itself.
            if ((*it)->IsOwnThread()) {
                ++it;
                continue;
            }
            done.push_back(std::move(*it));
            it = v.erase(it);
        }
    }
    // Joined after the Registry lock is released, because the remaining blocks may create or
    // release queues and need that lock.
    for (auto& w : done) w->Shutdown();
}

}  // namespace

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
    auto* q = new QixDispatchObject(QixDispatchObject::Queue);
    q->label = label ? label : "";
    q->worker = std::make_shared<Worker>(q->label.empty() ? "qixsim-queue" : q->label);
    std::lock_guard<std::mutex> lock(R().mutex);
    auto& ws = R().workers;
    // Drops the entries of destroyed workers, so the list does not grow with each queue ever
    // created.
    ws.erase(std::remove_if(ws.begin(), ws.end(), [](const std::weak_ptr<Worker>& w) { return w.expired(); }), ws.end());
    ws.push_back(q->worker);
    R().liveQueues++;
    return q;
}

dispatch_queue_t dispatch_get_global_queue(intptr_t, uintptr_t) { return GlobalQueue(); }

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    return queue && queue->kind == QixDispatchObject::Queue ? queue->label.c_str() : "";
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (!queue || queue->kind != QixDispatchObject::Queue || !block) return;
    queue->worker->Post(std::move(block));
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
    if (!queue || queue->kind != QixDispatchObject::Queue || !block) return;
    // Already on this queue's thread: posting and waiting would block the only thread that could
    // run the block. It runs at once, ahead of blocks still queued.
    if (queue->worker->OnThread()) {
        block();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Capturing the locals by reference works because this function does not return until done is
    // set. Notifying under the lock keeps the waiter from leaving and destroying cv during the
    // call.
    queue->worker->Post([&] {
        block();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, uintptr_t, dispatch_queue_t queue) {
    if (type != DISPATCH_SOURCE_TYPE_TIMER) return nullptr;
    auto* s = new QixDispatchObject(QixDispatchObject::Source);
    // A missing queue, or an object that is not one, falls back to the global queue. The new
    // source is idle until dispatch_resume.
    s->target = queue && queue->kind == QixDispatchObject::Queue ? queue : GlobalQueue();
    dispatch_retain(s->target);
    s->timer = std::make_shared<TimerState>();
    return s;
}

// Only the interval is used; start time and leeway are ignored, and the first tick follows the
// resume directly.
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t, uint64_t interval, uint64_t) {
    if (!source || source->kind != QixDispatchObject::Source) return;
    std::lock_guard<std::mutex> lock(source->timer->mutex);
    source->timer->intervalNs = interval;
}

void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler) {
    if (!source || source->kind != QixDispatchObject::Source) return;
    std::lock_guard<std::mutex> lock(source->timer->mutex);
    source->timer->handler = std::move(handler);
}

// Final: a cancelled timer cannot be resumed. On return no new runs are being queued and those
// still waiting will skip the handler, but one that has already begun may still be running.
void dispatch_source_cancel(dispatch_source_t source) {
    if (!source || source->kind != QixDispatchObject::Source) return;
    {
        std::lock_guard<std::mutex> lock(source->timer->mutex);
        source->timer->cancelled = true;
    }
    StopTimerThread(source->timer);
}

long dispatch_source_testcancel(dispatch_source_t source) {
    if (!source || source->kind != QixDispatchObject::Source) return 0;
    std::lock_guard<std::mutex> lock(source->timer->mutex);
    return source->timer->cancelled ? 1 : 0;
}

dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta) {
    struct timespec now;
    if (!when) {
        clock_gettime(CLOCK_REALTIME, &now);
        when = &now;
    }
    // A negative delta works through unsigned wrap-around: 1000 plus uint64_t(-400) gives 600.
    return uint64_t(when->tv_sec) * NSEC_PER_SEC + uint64_t(when->tv_nsec) + uint64_t(delta);
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) { return when + uint64_t(delta); }

void dispatch_resume(dispatch_object_t object) {
    if (!object || object->kind != QixDispatchObject::Source) return;
    auto timer = object->timer;
    bool virt;
    uint64_t now;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        // The mode is read at resume and kept by the timer, so a later SetTimerMode affects it
        // only after a suspend and another resume.
        virt = R().mode == qixsim::dispatch::TimerMode::Virtual;
        now = R().virtualNowNs;
        if (virt && std::find(R().virtualSources.begin(), R().virtualSources.end(), object) == R().virtualSources.end())
            R().virtualSources.push_back(object);
    }
    std::lock_guard<std::mutex> lock(timer->mutex);
    // Resumes are not counted: a second one on a running timer does nothing, and a single suspend
    // stops it.
    if (timer->resumed || timer->cancelled) return;
    timer->nextVirtualNs = now;  // the first fire is at once
    timer->resumed = true;
    timer->virtualMode = virt;
    if (!virt) timer->thread = std::thread(TimerLoop, object, timer);
}

void dispatch_suspend(dispatch_object_t object) {
    if (!object || object->kind != QixDispatchObject::Source) return;
    {
        std::lock_guard<std::mutex> lock(object->timer->mutex);
        // A virtual source stays in the Registry's list, where AdvanceMs passes over it while this
        // is false. Resuming makes it due at once instead of continuing the old schedule.
        object->timer->resumed = false;
    }
    StopTimerThread(object->timer);
}

void dispatch_retain(dispatch_object_t object) {
    if (object && !object->global) object->refs++;
}

void dispatch_release(dispatch_object_t object) {
    if (!object || object->global) return;
    // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and destroys
    // the object.
    if (object->refs.fetch_sub(1) == 1) DestroyObject(object);
}

namespace qixsim {
namespace dispatch {

void SetTimerMode(TimerMode mode) {
    std::lock_guard<std::mutex> lock(R().mutex);
    R().mode = mode;
}

void AdvanceMs(uint64_t ms) {
    // Fires due ticks in time order across all virtual timers, waiting for
    // each tick's handler before the next, so runs repeat exactly.
    uint64_t target;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        target = R().virtualNowNs + ms * NSEC_PER_MSEC;
    }
    for (;;) {
        QixDispatchObject* due = nullptr;
        std::shared_ptr<TimerState> dueTimer;
        std::shared_ptr<Worker> dueWorker;
        {
            std::lock_guard<std::mutex> lock(R().mutex);
            // One past the target, so a tick exactly on it still fires: a 10 ms timer resumed at 0
            // fires at 0, 10 and 20 in AdvanceMs(20). With the strict comparison below, equal
            // times go to the source listed first.
            uint64_t best = target + 1;
            for (auto* s : R().virtualSources) {
                std::lock_guard<std::mutex> tl(s->timer->mutex);
                const auto& t = *s->timer;
                if (t.resumed && !t.cancelled && t.virtualMode && t.nextVirtualNs < best) {
                    best = t.nextVirtualNs;
                    due = s;
                }
            }
            if (due) {
                // The clock moves to the tick before its handler runs, so a timer resumed from the
                // handler starts at that time and can still fire within this advance.
                R().virtualNowNs = best;
                std::lock_guard<std::mutex> tl(due->timer->mutex);
                due->timer->nextVirtualNs += due->timer->intervalNs ? due->timer->intervalNs : NSEC_PER_MSEC;
                // Shared copies are taken because the source may be released as soon as the locks
                // are dropped.
                dueTimer = due->timer;
                dueWorker = due->target->worker;
            } else {
                R().virtualNowNs = target;
            }
        }
        if (!due) break;
        FireTimer(dueTimer, dueWorker);
        Drain();
    }
    Drain();
}

void Drain() {
    for (int round = 0; round < 3; ++round) {  // blocks may post to other queues
        std::vector<std::shared_ptr<Worker>> ws;
        {
            std::lock_guard<std::mutex> lock(R().mutex);
            for (auto& w : R().workers)
                if (auto s = w.lock()) ws.push_back(s);
        }
        // Waits on copies without the Registry lock, which running blocks may need. A block that A
        // posts to B after B was waited for is picked up in the next round.
        for (auto& w : ws) w->WaitIdle();
    }
    JoinRetired();
}

// A queue counts until its last reference goes, including the one a timer source holds on its
// target; blocks still finishing after that do not keep it in the count.
size_t LiveQueues() { return R().liveQueues.load(); }

}  // namespace dispatch
}  // namespace qixsim
