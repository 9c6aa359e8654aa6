#pragma once
// A wait/signal event between threads. Auto-reset by default: one Wait
// consumes one Signal, and a Signal given while nobody waits is kept for the
// next Wait. Manual reset: a Signal releases every waiter until Reset.
//
// Threads:
//  1. Signal and Reset: any thread. They take the event's own mutex briefly,
//     so an audio thread that signals may wait on a waiter that is just
//     waking; keep them off per-frame paths.
//  2. Wait and WaitMs: any thread that may block (never an audio thread).
//  3. Build and destroy on a control thread, with no waiter left.
//
// Ownership: nothing is handed out; the name is not kept.
//
//   CMrEventThread done;
//   worker: ...; done.Signal();
//   owner:  if (done.WaitMs(500) == MR_EVENT_TIMEOUT) ...
#include <condition_variable>
#include <mutex>

#include "moru/MrTime.h"

#define MR_EVENT_TIMEOUT 0x01C9C390

class CMrEventThread {
public:
    explicit CMrEventThread(bool manualReset = false, bool initialSignaled = false, const char* name = nullptr);
    CMrEventThread(const CMrEventThread&) = delete;
    CMrEventThread& operator=(const CMrEventThread&) = delete;

    int Signal();
    int Reset();
    // Waits for a signal; nullptr waits without limit. 0 when signalled,
    // MR_EVENT_TIMEOUT when the time ran out. With the mock clock set, the
    // limit is measured on the mock clock.
    int Wait(const CMrTimeValue* timeout = nullptr);
    // Same, with the limit in milliseconds (0..UINT32_MAX).
    int WaitMs(uint32_t ms);

private:
    bool m_bManualReset;
    bool m_bSignaled;
    std::mutex m_lock;
    std::condition_variable m_cv;
};
