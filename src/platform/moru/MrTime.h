#pragma once
// Clocks of the utility library. Every engine clock read goes through here so
// tests can drive time with the mock clock.
#include <cstdint>

// Monotonic milliseconds; follows the mock clock when one is set.
uint64_t get_tick_count();
// High-precision milliseconds (same source as get_tick_count).
uint64_t get_tickcount_ms_HP();

// Mock time in microseconds; all ones (UINT64_MAX) when no mock time is set.
uint64_t get_mock_time();
void set_mock_time(uint64_t us);
void advance_mock_time(uint64_t us);
void clear_mock_time();

// Microsecond tick policies: the mock time when set, else the steady clock.
struct low_tick_policy {
    static uint64_t now();
};
struct tick_policy {
    static uint64_t now();
};

// Steady clock in nanoseconds (mock-aware: mock microseconds x 1000 when set).
uint64_t mr_steady_now_ns();

// Wall clock as (seconds, microseconds) since the epoch; a mock wall clock,
// when set, is returned instead so RTP and QoE time stamps are deterministic.
struct MrWallTime {
    int64_t sec;
    int64_t usec;
};
MrWallTime mr_get_wall_time();
void mr_set_mock_wall_time(int64_t sec, int64_t usec);
void mr_clear_mock_wall_time();

// Sleeps; with the mock clock set, advances it instead of sleeping.
void SleepMsWithLoop(uint32_t ms);
