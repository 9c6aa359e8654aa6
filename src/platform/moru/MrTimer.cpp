/*
 * Keeps one process-wide table of timers, keyed by the address of the timer object, and calls each
 * sink when its due time is reached on the tick clock. The public classes only check arguments and
 * forward to the single TimerService. The timer thread and FireDue share one firing step, which
 * picks the earliest entry, updates it under the mutex and releases the mutex for the callback.
 * That step also records which timer is firing and on which thread, so that Cancel can wait for
 * it.
 */
#include "moru/MrTimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "moru/MrSystem.h"

namespace {

constexpr uint64_t kNoMock = ~0ULL;
// Keeps a runaway FireDue (tiny interval, big clock jump) finite.
constexpr int kMaxFiresPerCall = 1000000;

struct TimerEntry {
    CMrTimerWrapperIDSink* sink = nullptr;
    uint64_t intervalUs = 0;
    uint64_t dueUs = 0;
    uint32_t remaining = 0;  // 0: until cancelled
    uint64_t order = 0;      // ties on the due time fire in scheduling order
};

class TimerService {
public:
    static TimerService& Instance() {
        // Never destroyed: the timer thread may still run while statics go.
        static TimerService* s = new TimerService();
        return *s;
    }

    int Schedule(CMrTimerWrapperID* id, CMrTimerWrapperIDSink* sink, uint64_t intervalUs, uint32_t count) {
        std::unique_lock<std::mutex> lk(m_lock);
        // Reuses the entry when the timer is already scheduled, so every field is set again below.
        TimerEntry& e = m_timers[id];
        e.sink = sink;
        e.intervalUs = intervalUs;
        e.dueUs = low_tick_policy::now() + intervalUs;
        e.remaining = count;
        e.order = m_nextOrder++;
        if (!m_bThreadStarted) StartThreadLocked();
        // The new timer may be due before the one the thread is waiting for.
        m_cv.notify_all();
        return 0;
    }

    void Cancel(CMrTimerWrapperID* id) {
        std::unique_lock<std::mutex> lk(m_lock);
        // Erased before the wait, so a repeating timer has no entry left to fire from. The thread
        // check below lets OnTimer cancel its own timer without waiting for itself.
        m_timers.erase(id);
        // A call of this timer running elsewhere finishes before we return.
        m_doneCv.wait(lk, [&] { return m_firing != id || m_firingThread == std::this_thread::get_id(); });
    }

    bool IsScheduled(const CMrTimerWrapperID* id) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_timers.count(const_cast<CMrTimerWrapperID*>(id)) != 0;
    }

    void SetManual(bool manual) {
        std::lock_guard<std::mutex> g(m_lock);
        m_bManual = manual;
        m_cv.notify_all();
    }

    bool IsManual() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bManual;
    }

    // The clock is read again before each firing, so an OnTimer that advances the mock clock can
    // make more timers due within the same call.
    int FireDue() {
        std::unique_lock<std::mutex> lk(m_lock);
        int fired = 0;
        while (fired < kMaxFiresPerCall && FireOneLocked(lk, low_tick_policy::now())) ++fired;
        return fired;
    }

    int Count() {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(m_timers.size());
    }

private:
    TimerService() = default;

    std::map<CMrTimerWrapperID*, TimerEntry>::iterator EarliestLocked() {
        auto best = m_timers.end();
        // The map is ordered by address, not by due time, so each search walks all entries.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (best == m_timers.end() || it->second.dueUs < best->second.dueUs ||
                (it->second.dueUs == best->second.dueUs && it->second.order < best->second.order))
                best = it;
        }
        return best;
    }

    // Fires the earliest timer when due; the lock is released around OnTimer.
    bool FireOneLocked(std::unique_lock<std::mutex>& lk, uint64_t now) {
        auto it = EarliestLocked();
        if (it == m_timers.end() || it->second.dueUs > now) return false;
        // Copied out because the entry may be erased below, and OnTimer may cancel or reschedule
        // it.
        CMrTimerWrapperID* id = it->first;
        CMrTimerWrapperIDSink* sink = it->second.sink;
        // The last call removes the entry before OnTimer runs, so the sink can schedule the timer
        // again from inside it. A count of 3 goes to 2, then 1, then is erased: three calls. A
        // count of 0 is left as it is and repeats.
        if (it->second.remaining == 1) {
            m_timers.erase(it);
        } else {
            if (it->second.remaining > 1) --it->second.remaining;
            // Counted from the old due time, not from now, so late firing adds no drift. With an
            // interval of 200000 and the first due time at 200000, a clock at 650000 gives three
            // calls and leaves 800000 as the next due time.
            it->second.dueUs += it->second.intervalUs;
        }
        // Set before the unlock; otherwise a Cancel could slip in between and return while OnTimer
        // is about to start.
        m_firing = id;
        m_firingThread = std::this_thread::get_id();
        lk.unlock();
        sink->OnTimer(id);
        lk.lock();
        // From here on the timer is not dereferenced, so OnTimer may have destroyed it.
        m_firing = nullptr;
        m_firingThread = std::thread::id();
        m_doneCv.notify_all();
        return true;
    }

    void StartThreadLocked() {
        m_bThreadStarted = true;
        try {
            std::thread([this] { Run(); }).detach();
        } catch (...) {
            // The entry stays in the table, and the next Schedule tries to start the thread again.
            m_bThreadStarted = false;
        }
    }

    // Holds the mutex except while waiting and during OnTimer.
    void Run() {
        tav_set_thread_name("mr-timer");
        std::unique_lock<std::mutex> lk(m_lock);
        for (;;) {
            if (m_bManual || m_timers.empty()) {
                m_cv.wait_for(lk, std::chrono::milliseconds(100));
                continue;
            }
            uint64_t now = low_tick_policy::now();
            if (FireOneLocked(lk, now)) continue;
            auto it = EarliestLocked();
            if (it == m_timers.end()) continue;
            // Cannot wrap: FireOneLocked just returned false for this same now without releasing
            // the mutex, so the earliest due time lies after it.
            uint64_t waitUs = it->second.dueUs - now;
            // On the mock clock the due time moves only when a test advances
            // it, so check back often.
            if (get_mock_time() != kNoMock && waitUs > 2000) waitUs = 2000;
            m_cv.wait_for(lk, std::chrono::microseconds(waitUs));
        }
    }

    // Guards every field below. m_cv wakes the timer thread; m_doneCv wakes a Cancel waiting for a
    // call to end.
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::condition_variable m_doneCv;
    std::map<CMrTimerWrapperID*, TimerEntry> m_timers;
    uint64_t m_nextOrder = 0;
    bool m_bManual = false;
    bool m_bThreadStarted = false;
    CMrTimerWrapperID* m_firing = nullptr;
    std::thread::id m_firingThread;
};

}  // namespace

// Waits like Cancel, so the object outlives an OnTimer running on another thread.
CMrTimerWrapperID::~CMrTimerWrapperID() { Cancel(false); }

int CMrTimerWrapperID::Schedule(CMrTimerWrapperIDSink* sink, const CMrTimeValue& interval, uint32_t count) {
    uint64_t us = interval.GetTotalInUsec();
    // Negative and NaN spans arrive here as 0. A zero interval would never move the due time
    // forward, so the timer would stay due for good.
    if (!sink || us == 0) return -1;
    return TimerService::Instance().Schedule(this, sink, us, count);
}

// The argument changes nothing: a call running on another thread is waited for either way.
int CMrTimerWrapperID::Cancel(bool /*wait*/) {
    TimerService::Instance().Cancel(this);
    return 0;
}

bool CMrTimerWrapperID::IsScheduled() const { return TimerService::Instance().IsScheduled(this); }

void CMrTimerService::SetManualMode(bool manual) { TimerService::Instance().SetManual(manual); }
bool CMrTimerService::IsManualMode() { return TimerService::Instance().IsManual(); }
int CMrTimerService::FireDue() { return TimerService::Instance().FireDue(); }
int CMrTimerService::ScheduledCount() { return TimerService::Instance().Count(); }
