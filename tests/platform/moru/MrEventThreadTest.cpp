/*
 * Checks how a signal is kept, used up and timed out in both reset modes. The timed case runs on
 * the mock clock, which the test thread moves while another thread waits.
 */
#include "moru/MrEventThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(MrEventThread, AutoResetRemembersASignalGivenWhileNobodyWaits) {
    CMrEventThread ev(false, false, nullptr);
    ev.Signal();
    EXPECT_EQ(ev.Wait(nullptr), 0);
    CMrTimeValue zero(0.0);
    EXPECT_EQ(ev.Wait(&zero), MR_EVENT_TIMEOUT);  // consumed
}

TEST(MrEventThread, ManualResetStaysSignalledUntilReset) {
    CMrEventThread ev(true, true);
    EXPECT_EQ(ev.WaitMs(0), 0);
    EXPECT_EQ(ev.WaitMs(0), 0);
    ev.Reset();
    EXPECT_EQ(ev.WaitMs(0), MR_EVENT_TIMEOUT);
}

TEST(MrEventThread, WakesAWaiterOnAnotherThread) {
    CMrEventThread ev;
    int r = -1;
    std::thread waiter([&] { r = ev.Wait(); });
    // May run before or after the other thread starts to wait; the remembered signal makes both
    // orders end the same. r is a plain int, so it is read only after the join.
    ev.Signal();
    waiter.join();
    EXPECT_EQ(r, 0);
}

TEST(MrEventThread, TimedWaitFollowsTheMockClock) {
    set_mock_time(0);
    CMrEventThread ev;
    std::atomic<int> r{-1};
    std::thread waiter([&] { r.store(ev.WaitMs(1000)); });
    // The wait ends only when the mock clock has moved a second past its start.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.load() == -1 && std::chrono::steady_clock::now() < giveUp) {
        // Each pass adds 0.1 s, so ten passes after the wait has begun cover its 1000 ms.
        advance_mock_time(100000);
        std::this_thread::yield();
    }
    if (r.load() == -1) ev.Signal();  // never hang the suite
    waiter.join();
    EXPECT_EQ(r, MR_EVENT_TIMEOUT);
    clear_mock_time();
}

}  // namespace
