#pragma once
// The media utility library's task thread, on which dump writers run: a named
// thread with an event queue (post with priority, synchronous send).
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
