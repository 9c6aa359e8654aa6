#pragma once
// The jitter buffer's wrapping 32-bit millisecond clock: the mock clock when
// one is set, else the utility library's monotonic tick.
//
// Threads: any thread; one atomic load (or the tick), no lock, no allocation.
// A ScopedClockOverride makes the calling thread alone read a fixed time
// while it lives: the render thread replays a queued packet at the time it
// arrived, and a queued tick at the time it was due.
//
//   uint32_t now = audio_jitter_buffer::GetCurrentMs();   // ms, wraps after ~49 days
//   { ScopedClockOverride at(arrivalMs); ... }             // GetCurrentMs() == arrivalMs here
#include <cstdint>

namespace audio_jitter_buffer {

uint32_t GetCurrentMs();

class ScopedClockOverride {
public:
    explicit ScopedClockOverride(uint32_t ms);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    bool m_prevActive;
    uint32_t m_prevMs;
};

}  // namespace audio_jitter_buffer
