#pragma once
// The identity every trace line of one jitter buffer carries (call id and
// object address), shared by the buffer and the parts that trace for it.
//
// Rules:
//  1. The call id is atomic: the owner may set it on any thread while the
//     roads trace; the tag only points at it (the buffer owns both).
//  2. AJB_TRACE_TAG builds its line only when the level is enabled, in the
//     1024-byte trace buffer, and queues it on the trace ring: any thread.
//
//   AJB_TRACE_TAG(m_tag, 2, "CAudioJitterBuffer::Start()");
#include <atomic>
#include <cstdint>

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

struct JitterBufferTraceTag {
    const std::atomic<uint32_t>* callId;
    const void* owner;  // the buffer, printed as " [this=0x..]"
    uint32_t CallId() const { return callId->load(std::memory_order_relaxed); }
};

}  // namespace audio_jitter_buffer

// "[AJB buffer]: [Callid=..]<body> [cid=..] [this=0x..]" at `level`; the
// body is built only when the level is enabled.
#define AJB_TRACE_TAG(tag, level, body)                                                                      \
    QIXAE_TRACE(level, "[AJB buffer]:" << " [Callid=" << (tag).CallId() << "]" << body << " [cid="          \
                                       << (tag).CallId() << "]" << " [this=0x" << (tag).owner << "]")
