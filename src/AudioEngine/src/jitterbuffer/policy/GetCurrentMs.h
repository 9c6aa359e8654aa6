#pragma once
// The jitter buffer's wrapping 32-bit millisecond clock: the mock clock when
// one is set, else the utility library's monotonic tick.
//
// Threads: any thread; one atomic load (or the tick), no lock, no allocation.
//
//   uint32_t now = audio_jitter_buffer::GetCurrentMs();   // ms, wraps after ~49 days
#include <cstdint>

namespace audio_jitter_buffer {

uint32_t GetCurrentMs();

}  // namespace audio_jitter_buffer
