/*
 * Drives timers in two ways. Most cases use manual mode, where FireDue runs the due expiries on
 * the calling thread against the mock clock, so counts and order are exact. The last case uses the
 * real timer thread and checks that Cancel waits for a callback in progress.
 */
#include "moru/MrTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "moru/MrEventThread.h"

namespace {

class CountingSink : public CMrTimerWrapperIDSink {
public:
    void OnTimer(CMrTimerWrapperID* timer) override {
        m_last = timer;
        m_calls.fetch_add(1);
        // The call is counted before the comparison, so m_cancelAt = 2 cancels from inside the
        // second call. Zero means never cancel.
        if (m_cancelAt && m_calls.load() == m_cancelAt) timer->Cancel(false);
    }
    std::atomic<int> m_calls{0};
    CMrTimerWrapperID* m_last = nullptr;
    int m_cancelAt = 0;
};

class ManualTimerTest : public ::testing::Test {
protected:
    // Both the mode and the clock are set before a test schedules anything, as due times are
    // reckoned from the mock time at Schedule.
    void SetUp() override {
        CMrTimerService::SetManualMode(true);
        set_mock_time(1000000);
    }
    void TearDown() override {
        clear_mock_time();
        CMrTimerService::SetManualMode(false);
    }
};

TEST_F(ManualTimerTest, RepeatingTimerFiresOncePerIntervalUntilCancelled) {
    CountingSink sink;
    CMrTimerWrapperID timer;
    ASSERT_EQ(timer.Schedule(&sink, CMrTimeValue(1.0), 0), 0);
    EXPECT_EQ(CMrTimerService::FireDue(), 0);
    // One microsecond short of the interval: the timer must not fire early.
    advance_mock_time(999999);
    EXPECT_EQ(CMrTimerService::FireDue(), 0);
    advance_mock_time(1);
    EXPECT_EQ(CMrTimerService::FireDue(), 1);
    EXPECT_EQ(sink.m_last, &timer);
    advance_mock_time(3000000);  // three intervals at once
    // Missed intervals are made up one call each. The clock goes from 2 s to 5 s, so the expiries
    // at 3, 4 and 5 s are all due.
    EXPECT_EQ(CMrTimerService::FireDue(), 3);
    EXPECT_EQ(sink.m_calls.load(), 4);
    EXPECT_EQ(timer.Cancel(false), 0);
    EXPECT_FALSE(timer.IsScheduled());
    advance_mock_time(10000000);
    EXPECT_EQ(CMrTimerService::FireDue(), 0);
    EXPECT_EQ(sink.m_calls.load(), 4);
}

TEST_F(ManualTimerTest, CountLimitsExpiriesAndBadArgumentsAreRefused) {
    CountingSink sink;
    CMrTimerWrapperID timer;
    ASSERT_EQ(timer.Schedule(&sink, CMrTimeValue(0.2), 2), 0);
    advance_mock_time(1000000);
    // Five intervals of 0.2 s fit in the second, but the count of 2 ends the timer after two
    // calls, and it then reports itself as not scheduled.
    EXPECT_EQ(CMrTimerService::FireDue(), 2);
    EXPECT_FALSE(timer.IsScheduled());
    EXPECT_NE(timer.Schedule(nullptr, CMrTimeValue(1.0)), 0);
    EXPECT_NE(timer.Schedule(&sink, CMrTimeValue(0.0)), 0);
}

TEST_F(ManualTimerTest, CancelFromInsideOnTimerStopsAtOnce) {
    CountingSink sink;
    sink.m_cancelAt = 2;
    CMrTimerWrapperID timer;
    timer.Schedule(&sink, CMrTimeValue(0.2), 0);
    advance_mock_time(2000000);  // ten intervals due
    // The return value counts calls made, not intervals due, so the eight left after the cancel
    // are missing from it.
    EXPECT_EQ(CMrTimerService::FireDue(), 2);
    EXPECT_EQ(sink.m_calls.load(), 2);
}

TEST_F(ManualTimerTest, TimersFireInDueOrderAndDestructionCancels) {
    std::vector<int> order;
    struct Tagged : CMrTimerWrapperIDSink {
        Tagged(std::vector<int>* o, int t) : out(o), tag(t) {}
        void OnTimer(CMrTimerWrapperID*) override { out->push_back(tag); }
        std::vector<int>* out;
        int tag;
    } a(&order, 1), b(&order, 2);
    CMrTimerWrapperID ta;
    {
        CMrTimerWrapperID tb;
        ta.Schedule(&a, CMrTimeValue(0.25), 1);
        tb.Schedule(&b, CMrTimeValue(0.1), 0);
        advance_mock_time(300000);
        // At 0.3 s, tb is due at 0.1, 0.2 and 0.3 s and ta once at 0.25 s. One FireDue merges them
        // by due time, giving 2, 2, 1, 2.
        CMrTimerService::FireDue();
    }
    EXPECT_EQ(order, (std::vector<int>{2, 2, 1, 2}));
    // Another second would bring ten more expiries of tb had its destructor not cancelled it; ta
    // has used up its single count.
    advance_mock_time(1000000);
    EXPECT_EQ(CMrTimerService::FireDue(), 0);
}

// A sink whose OnTimer is slow: Cancel on another thread must wait for it,
// so nothing runs after Cancel returns.
class SlowSink : public CMrTimerWrapperIDSink {
public:
    void OnTimer(CMrTimerWrapperID*) override {
        // Set before the signal, so a thread woken by m_entered knows that the call is under way.
        m_inside.store(true);
        m_entered.Signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_inside.store(false);
        m_calls.fetch_add(1);
    }
    CMrEventThread m_entered;
    std::atomic<bool> m_inside{false};
    std::atomic<int> m_calls{0};
};

TEST(RealTimerTest, FiresOnTimerThreadAndCancelWaitsForRunningCall) {
    CMrTimerService::SetManualMode(false);
    // Declared before the timer, so the timer is destroyed first and cannot call a dead sink.
    SlowSink sink;
    CMrTimerWrapperID timer;
    ASSERT_EQ(timer.Schedule(&sink, CMrTimeValue(0.001), 0), 0);
    // Returns while OnTimer is in its 30 ms sleep, so the Cancel below meets a running call.
    ASSERT_EQ(sink.m_entered.WaitMs(5000), 0);
    timer.Cancel(false);
    EXPECT_FALSE(sink.m_inside.load());
    int after = sink.m_calls.load();
    // Twenty times the 1 ms interval, long enough for a timer that is still alive to fire again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.m_calls.load(), after);
}

}  // namespace
