#pragma once
// The jitter buffer's wrapping 32-bit millisecond clock: the mock clock when
// one is set, else the utility library's monotonic tick.
#include <cstdint>

namespace audio_jitter_buffer {

uint32_t GetCurrentMs();

}  // namespace audio_jitter_buffer
