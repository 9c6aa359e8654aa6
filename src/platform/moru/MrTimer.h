#pragma once
// Timers of the utility library. One timer thread fires every timer in real
// time; in manual mode (tests) nothing fires by itself and FireDue fires the
// timers due on the tick clock (the mock clock when set) on the caller's
// thread.
//
// Threads:
//  1. Schedule, Cancel, IsScheduled, and the service calls: control threads
//     (they take the timer service's mutex; Schedule allocates, the first one
//     starts the timer thread "mr-timer").
//  2. OnTimer runs on the timer thread, or in manual mode on the thread
//     calling FireDue; one call at a time.
//  3. Cancel waits for an OnTimer of the same timer running on another
//     thread; from inside OnTimer it just stops the timer.
//
// Ownership: the sink stays the caller's and must live until Cancel (or the
// timer's destruction) returned. The timer object must not move.
//
//   class Tick : public CMrTimerWrapperIDSink { void OnTimer(CMrTimerWrapperID*) override; };
//   m_timer.Schedule(&m_tick, CMrTimeValue(0.2));   // every 200 ms until cancelled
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

    // Calls sink->OnTimer(this) every interval (> 0 us), count times (0:
    // until cancelled). Scheduling again replaces the previous schedule. 0 on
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
