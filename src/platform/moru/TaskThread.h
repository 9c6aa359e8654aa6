#pragma once
// Task threads with event queues.
//
// Threads:
//  1. PostEvent: any thread; it takes the queue's mutex for a short section
//     and allocates nothing beyond the job the caller built (so: not per
//     frame on an audio thread). SendEvent: any thread that may wait (it
//     blocks until the job ran), never an audio thread.
//  2. Jobs run on the queue's own thread, one at a time (RunLoop, and
//     ProcessPending for a queue without a thread). IsOwnerThread,
//     GetPendingCount, IsStopped: any thread.
//  3. ACmThread's Create, Stop, Join, Terminate, Destory: control threads
//     (Stop and Destory also from one of the thread's own jobs). OnThreadInit
//     and OnThreadRun run on the new thread.
//  4. GetThreadId, IsRunning, GetStopFlag, GetEventQueue: any thread, once
//     Create returned. GetName: not while Create runs on another thread.
//
// Ownership: a job belongs to the queue from PostEvent/SendEvent on (see
// MrEvent.h). GetEventQueue points into the thread object and lives as long
// as it. A thread from CreateUserTaskThread belongs to the caller, who ends it
// with Destory (or Stop, Join and delete; plain delete also stops and joins).
//
//   ACmThread* t = nullptr;
//   CreateUserTaskThread("a-cap-ctrl", &t);
//   t->GetEventQueue()->PostEvent(new CMrInvokeEvent([] { return work(); }));
//   t->Destory(0);
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

#include "moru/MrEvent.h"
#include "moru/MrTime.h"

// Results of the queue and thread calls.
#define MR_OK 0
#define MR_ERROR_FAILURE 0x01C9C381
#define MR_ERROR_NULL_POINTER 0x01C9C382
#define MR_ERROR_NOT_INITIALIZED 0x01C9C383  // the queue or thread is stopped or not started
#define MR_ERROR_WOULD_BLOCK 0x01C9C384      // joining the own thread
#define MR_ERROR_ALREADY_INITIALIZED 0x01C9C385

enum {
    CM_EVENT_PRIORITY_LOW = 0,
    CM_EVENT_PRIORITY_NORMAL = 128,
    CM_EVENT_PRIORITY_HIGH = 255,
};

using MrThreadId = pthread_t;
bool IsEqualCurrentThread(MrThreadId id);
MrThreadId MrGetCurrentThreadId();

// Jobs run one at a time, higher priority first and in order of posting
// among equal priorities. A posted job is owned by the queue from the call
// on: a refused job is freed at once.
class CMrEventQueue {
public:
    CMrEventQueue();
    ~CMrEventQueue();  // frees jobs never run
    CMrEventQueue(const CMrEventQueue&) = delete;
    CMrEventQueue& operator=(const CMrEventQueue&) = delete;

    // Queues the job and returns at once: 0, or an error (null job, queue
    // stopped). priority 0..255, higher first (CM_EVENT_PRIORITY_*); flags unused.
    int PostEvent(ICmEvent* ev, int priority = CM_EVENT_PRIORITY_NORMAL, int flags = 0);
    // Runs the job on the queue's thread and waits; returns the job's own
    // result, or an error when it could not run. On the queue's own thread
    // the job runs inline.
    int SendEvent(ICmEvent* ev, int flags = 0);

    // The thread that runs the queue (set by its task thread).
    void SetOwnerThread(MrThreadId id);
    bool IsOwnerThread() const;

    // Runs queued jobs until the queue is stopped and drained (the task
    // thread's loop). Returns when stopped.
    void RunLoop();
    // Runs the jobs queued now, without waiting; the number run.
    int ProcessPending();
    // Refuses later jobs; jobs already queued still run in RunLoop.
    void Stop();
    // Takes jobs again after Stop (a task thread created anew).
    void Reopen();
    bool IsStopped() const;
    std::size_t GetPendingCount() const;

private:
    void InsertLocked(ICmEvent* ev, int priority, void* sendWaiter);
    bool PopLocked(ICmEvent** ev);
    void RunOne(ICmEvent* ev);
    void FreeAll();

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    ICmEvent* m_pHead = nullptr;
    ICmEvent* m_pTail = nullptr;
    std::size_t m_count = 0;
    bool m_bStopped = false;
    std::atomic<bool> m_bHaveOwner{false};
    MrThreadId m_owner{};
};

// A thread with an event queue. Subclasses may replace OnThreadRun (the
// default runs the queue until Stop).
//
// Life cycle: Create, then Stop and Join (or Destory, which does both and
// deletes) before the object is destroyed. The base destructor runs only after
// a subclass's members are gone, so it cannot join in time for a subclass loop
// that still uses them: a subclass that may be destroyed while running stops
// and joins in its own destructor. The base destructor reports a thread found
// still unjoined (level-0 "UTIL" line) and then stops and joins it.
class ACmThread {
public:
    ACmThread();
    virtual ~ACmThread();
    ACmThread(const ACmThread&) = delete;
    ACmThread& operator=(const ACmThread&) = delete;

    // Starts the thread; its name is cut to 15 characters for the system.
    // 0 on success. The type and flag arguments are accepted and unused.
    int Create(const char* name, int type = 1, int flag = 1, bool join = false);
    virtual int OnThreadInit() { return 0; }
    virtual void OnThreadRun();
    // Asks the thread to end: the queue refuses new jobs, runs those already
    // queued, and the default loop returns. The timeout is not used.
    virtual int Stop(CMrTimeValue* timeout = nullptr);
    // Waits until OnThreadRun has returned; 0 on success (also when never
    // started), an error when called on the thread itself.
    int Join();
    // Ends the thread without waiting when called on itself, else as Stop
    // and Join. The object stays allocated.
    int Terminate();
    // Stops, joins and deletes this object (which must come from new). Called
    // on the thread itself (from one of its jobs), the object is deleted when
    // the thread ends instead, after the running job returned.
    int Destory(int reason = 0);

    void SetStop() { m_bStop.store(true); }
    bool GetStopFlag() const { return m_bStop.load(); }
    CMrEventQueue* GetEventQueue() { return &m_queue; }
    MrThreadId GetThreadId() const { return m_tid.load(std::memory_order_acquire); }
    const std::string& GetName() const { return m_name; }
    bool IsRunning() const { return m_bRunning.load(); }

protected:
    // Stop and Join for a subclass destructor; safe when never started, when
    // already joined, and on the thread itself (then only stops).
    void StopAndJoin();

private:
    void ThreadMain();

    std::string m_name;
    std::thread m_thread;
    std::mutex m_joinLock;
    std::mutex m_startLock;  // held by Create until the id is set
    std::atomic<MrThreadId> m_tid{};  // set by Create, read by any thread
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    bool m_bDeleteOnExit = false;  // set only on the thread itself
    CMrEventQueue m_queue;
};

// Creates and starts a named task thread running its event queue; 0 on success.
int CreateUserTaskThread(const char* name, ACmThread** out, int type = 1, int flag = 1, int stackSize = -1,
                         int priority = -1);
int CreateUserTaskThread(const char* name, ACmThread*& out, int type = 1, int flag = 1, int stackSize = -1,
                         int priority = -1);
