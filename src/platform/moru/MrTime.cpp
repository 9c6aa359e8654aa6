/*
 * Serves tick and wall clock reads, each from a mock value when one is set and from the system
 * otherwise. The two mocks are independent: setting or advancing the tick mock leaves the wall
 * clock alone, and the reverse. Tick reads in milliseconds, microseconds and nanoseconds share the
 * one tick mock, so they move together.
 */
#include "moru/MrTime.h"

#include <atomic>
#include <chrono>
#include <sys/time.h>
#include <thread>

namespace {
// All ones marks "no mock", because 0 is a valid mock time that tests start from.
constexpr uint64_t kNoMock = ~0ULL;
std::atomic<uint64_t> g_mockUs{kNoMock};
std::atomic<bool> g_mockWall{false};
std::atomic<int64_t> g_mockWallUs{0};

uint64_t steadyUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

uint64_t get_mock_time() { return g_mockUs.load(std::memory_order_acquire); }
void set_mock_time(uint64_t us) { g_mockUs.store(us, std::memory_order_release); }
void advance_mock_time(uint64_t us) {
    // A failed exchange reloads cur, so the sum is worked out again from the newest value.
    uint64_t cur = g_mockUs.load(std::memory_order_acquire);
    // Two threads advancing at once must both count.
    while (!g_mockUs.compare_exchange_weak(cur, (cur == kNoMock ? 0 : cur) + us, std::memory_order_acq_rel)) {
    }
}
void clear_mock_time() { g_mockUs.store(kNoMock, std::memory_order_release); }

uint64_t low_tick_policy::now() {
    uint64_t m = get_mock_time();
    return m != kNoMock ? m : steadyUs();
}
uint64_t tick_policy::now() { return low_tick_policy::now(); }

// Whole milliseconds, rounded down: 20999 us reads as 20.
uint64_t get_tick_count() { return low_tick_policy::now() / 1000; }
uint64_t get_tickcount_ms_HP() { return low_tick_policy::now() / 1000; }

uint64_t mr_steady_now_ns() {
    uint64_t m = get_mock_time();
    if (m != kNoMock) return m * 1000;
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

MrWallTime mr_get_wall_time() {
    if (g_mockWall.load(std::memory_order_acquire)) {
        int64_t us = g_mockWallUs.load(std::memory_order_acquire);
        return MrWallTime{us / 1000000, us % 1000000};
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return MrWallTime{static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
}

void mr_set_mock_wall_time(int64_t sec, int64_t usec) {
    // The value is stored before the flag, so a reader that sees the flag set also sees this
    // value. Microseconds past a million carry over: (1, 1500000) is read back as (2, 500000).
    g_mockWallUs.store(sec * 1000000 + usec, std::memory_order_release);
    g_mockWall.store(true, std::memory_order_release);
}
void mr_clear_mock_wall_time() { g_mockWall.store(false, std::memory_order_release); }

void SleepMsWithLoop(uint32_t ms) {
    if (get_mock_time() != kNoMock) {
        // Widened before multiplying: 5000000 ms is 5000000000 us, more than 32 bits hold.
        advance_mock_time(static_cast<uint64_t>(ms) * 1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
