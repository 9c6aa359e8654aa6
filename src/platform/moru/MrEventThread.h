#pragma once
// A wait/signal event between threads. Auto-reset by default: one Wait
// consumes one Signal, and a Signal given while nobody waits is kept for the
// next Wait.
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
    // Same, with the limit in milliseconds.
    int WaitMs(uint32_t ms);

private:
    bool m_bManualReset;
    bool m_bSignaled;
    std::mutex m_lock;
    std::condition_variable m_cv;
};
