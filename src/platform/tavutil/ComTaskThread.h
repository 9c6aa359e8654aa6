#pragma once
// The media utility library's task thread, on which dump writers run: a named
// thread with an event queue (post with priority, synchronous send).
//
// Threads:
//  1. Create, Stop, Join, Terminate and Destory come from the owner's thread
//     (Destory may also come from a job on the thread itself).
//  2. GetEventQueue and posting may come from any thread; jobs run on the
//     task thread in priority order; SendEvent waits for its job (run inline
//     when called on the task thread).
//  3. Not for real-time threads: posting locks the queue (and the caller
//     allocates the job).
//
// Ownership: the thread object is the owner's; the queue belongs to the thread
// and is null before it starts and after it stops (never keep the pointer
// across a stop). Posted events are owned by the queue once posted.
//
//   KROUTIL::ComTaskThread t;
//   if (t.Create("ulmarin-dump") == 0) t.GetEventQueue()->PostEvent(event);
//   t.Stop();
//   t.Join();
#include "moru/TaskThread.h"

namespace KROUTIL {

class ComTaskThread : public ACmThread {
public:
    ComTaskThread() = default;
    // Stops and joins here, before the base part goes, so the running thread
    // never sees a half-destroyed object.
    ~ComTaskThread() override;

    // Starts the thread under name (cut to 15 characters for the system); the
    // two flags are accepted as the callers pass them (1, 1). 0 on success.
    int Create(const char* name, int flag1 = 1, int flag2 = 1);
    // The queue while the thread runs, else null.
    CMrEventQueue* GetEventQueue();

    // Makes the next count Create calls fail (tests).
    static void FailNextCreates(int count);
};

}  // namespace KROUTIL
