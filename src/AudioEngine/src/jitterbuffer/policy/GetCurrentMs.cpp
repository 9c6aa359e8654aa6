#include "jitterbuffer/policy/GetCurrentMs.h"

#include "moru/MrTime.h"

namespace audio_jitter_buffer {

namespace {
// Plain values in static TLS: no constructor, no exit record, nothing the
// runtime allocates on an audio thread's first use.
__attribute__((tls_model("initial-exec"))) thread_local bool t_overrideActive = false;
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_overrideMs = 0;
}  // namespace

uint32_t GetCurrentMs() {
    if (t_overrideActive) return t_overrideMs;
    uint64_t us = get_mock_time();
    if (us == UINT64_MAX) us = tick_policy::now();
    return static_cast<uint32_t>(us / 1000);
}

ScopedClockOverride::ScopedClockOverride(uint32_t ms) : m_prevActive(t_overrideActive), m_prevMs(t_overrideMs) {
    t_overrideActive = true;
    t_overrideMs = ms;
}

ScopedClockOverride::~ScopedClockOverride() {
    t_overrideActive = m_prevActive;
    t_overrideMs = m_prevMs;
}

}  // namespace audio_jitter_buffer
