#include "jitterbuffer/policy/GetCurrentMs.h"

#include "moru/MrTime.h"

namespace audio_jitter_buffer {

uint32_t GetCurrentMs() {
    uint64_t us = get_mock_time();
    if (us == UINT64_MAX) us = tick_policy::now();
    return static_cast<uint32_t>(us / 1000);
}

}  // namespace audio_jitter_buffer
