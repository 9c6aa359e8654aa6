#pragma once
// Clocks of the utility library. Every engine clock read goes through here so
// tests can drive time with the mock clock.
//
// Threads:
//  1. Every clock read: any thread, audio threads included (atomics and the
//     system clocks only; no lock, no allocation).
//  2. set_mock_time, advance_mock_time, clear_mock_time and the mock wall
//     clock: test threads; the change is seen by every thread at once.
//  3. SleepMsWithLoop blocks (without the mock clock): never on an audio thread.
//
// Ownership: values only.
//
//   set_mock_time(0);
//   advance_mock_time(20000);          // +20 ms on every mock-aware clock
//   uint64_t ms = get_tick_count();    // 20
#include <cstdint>

// Monotonic milliseconds; follows the mock clock when one is set.
uint64_t get_tick_count();
// High-precision milliseconds (same source as get_tick_count).
uint64_t get_tickcount_ms_HP();

// Mock time in microseconds (0..UINT64_MAX - 1); all ones (UINT64_MAX) when
// no mock time is set. advance_mock_time starts from 0 when none is set.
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

// Sleeps ms milliseconds; with the mock clock set, advances it instead.
void SleepMsWithLoop(uint32_t ms);

// A time span (seconds and microseconds) for timers, waits and stops. From
// seconds: 0..1e12 (negative and NaN give 0); from parts: negative parts
// give 0, microseconds carry into seconds. A value type.
class CMrTimeValue {
public:
    CMrTimeValue() = default;
    CMrTimeValue(double seconds) { Set(seconds); }
    CMrTimeValue(int seconds) { Set(static_cast<double>(seconds)); }
    CMrTimeValue(long sec, long usec) : m_sec(sec), m_usec(usec) { Normalize(); }

    void Set(double seconds) {
        if (!(seconds > 0)) seconds = 0;  // negative and NaN give zero
        if (seconds > 1e12) seconds = 1e12;
        m_sec = static_cast<long long>(seconds);
        m_usec = static_cast<long long>((seconds - static_cast<double>(m_sec)) * 1e6 + 0.5);
        Normalize();
    }
    long long GetSec() const { return m_sec; }
    long long GetUsec() const { return m_usec; }
    uint64_t GetTotalInUsec() const { return static_cast<uint64_t>(m_sec) * 1000000ULL + static_cast<uint64_t>(m_usec); }
    uint64_t GetTotalInMsec() const { return GetTotalInUsec() / 1000ULL; }

private:
    void Normalize() {
        if (m_sec < 0) m_sec = 0;
        if (m_usec < 0) m_usec = 0;
        m_sec += m_usec / 1000000;
        m_usec %= 1000000;
    }
    long long m_sec = 0;
    long long m_usec = 0;
};
