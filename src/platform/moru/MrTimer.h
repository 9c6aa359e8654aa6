#pragma once
// Timers of the utility library. One timer thread fires every timer in real
// time; in manual mode (tests) nothing fires by itself and FireDue fires the
// timers due on the tick clock (the mock clock when set) on the caller's
// thread.
#include <cstdint>

#include "moru/MrTime.h"

class CMrTimerWrapperID;

class CMrTimerWrapperIDSink {
public:
    virtual ~CMrTimerWrapperIDSink() = default;
    virtual void OnTimer(CMrTimerWrapperID* timer) = 0;
};

class CMrTimerWrapperID {
public:
    CMrTimerWrapperID() = default;
    ~CMrTimerWrapperID();  // cancels
    CMrTimerWrapperID(const CMrTimerWrapperID&) = delete;
    CMrTimerWrapperID& operator=(const CMrTimerWrapperID&) = delete;

    // Calls sink->OnTimer(this) every interval, count times (0: until
    // cancelled). Scheduling again replaces the previous schedule. 0 on
    // success; -1 for a null sink or a zero interval.
    int Schedule(CMrTimerWrapperIDSink* sink, const CMrTimeValue& interval, uint32_t count = 0);
    // After Cancel returns no OnTimer call follows: a call running on another
    // thread is waited for (so do not hold a lock its OnTimer takes); from
    // inside OnTimer the timer just stops. Always 0.
    int Cancel(bool wait = false);
    bool IsScheduled() const;
};

class CMrTimerService {
public:
    // Manual mode stops the timer thread from firing; FireDue fires instead.
    static void SetManualMode(bool manual);
    static bool IsManualMode();
    // Fires, in due order, every expiry due at the current tick (repeating
    // timers several times when the clock moved several intervals). Returns
    // the number of OnTimer calls.
    static int FireDue();
    // Timers scheduled now.
    static int ScheduledCount();
};
