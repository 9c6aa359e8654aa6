#pragma once
// The engine's trace lines: gated by the external mask, built in a 1024-byte
// buffer with the pool-job prefixes, and handed to the sink with module
// "AudioEngine".
//
// Threads and ownership:
//  1. Any thread. A line whose level the mask gates off costs one relaxed
//     load and a compare; nothing in the body is evaluated.
//  2. An enabled line is formatted on the calling thread into a 1024-byte
//     stack buffer (longer lines are cut) and handed to the utility
//     library's trace path, which copies it; nothing is kept.
//  3. Per-frame code traces through QIXAE_TRACE_HOT (first 5 calls, then
//     every 1000th) or not at all; a QixAeHotPathCounter is lock-free and
//     may be shared by threads.
//
//   QIXAE_TRACE(2, "[Audio]" << "CFoo::Bar, rate=" << rate);
//   QIXAE_TRACE_THIS(1, "CFoo::Bar failed, ret=" << ret);          // + " [this=0x...]"
//   QIXAE_TRACE_CID(2, callId, "CFoo::Bar started");               // + " [cid=..] [this=0x..]"
//   QIXAE_TRACE_CALLID(2, callId, "[Audio]" << "CFoo::Bar");       // " [Callid=..]" first, then as _CID
//   static QixAeHotPathCounter s_cnt; QIXAE_TRACE_HOT(s_cnt, 3, "...");  // first 5, then every 1000th
#include "moru/MrTrace.h"

#include <atomic>
#include <cstdint>

#define QIXAE_TRACE_MODULE "AudioEngine"
#define QIXAE_TRACE_BUFFER 1024

// "[JobId=" when the current pool job has an id, "[Job=" when it has a name.
inline void QixAeTracePrefix(CMrTextFormator& f) {
    int64_t id = cm_get_current_threadpool_job_id();
    if (id != 0) f << "[JobId=" << static_cast<long long>(id) << "] ";
    const char* name = cm_get_current_threadpool_job_name();
    if (name != nullptr && name[0] != '\0') f << "[Job=" << name << "] ";
}

// First 5 calls, then every 1000th; the count wraps from 10000 back to 5.
class QixAeHotPathCounter {
public:
    bool Next() {
        uint32_t c = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (c >= 10000) m_count.store(5, std::memory_order_relaxed);
        return c <= 5 || c % 1000 == 0;
    }
    // Starts over (a channel does at every Start).
    void Reset() { m_count.store(0, std::memory_order_relaxed); }
    uint32_t Count() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_count{0};
};

#define QIXAE_TRACE_EMIT(level, body, tail)                                   \
    do {                                                                      \
        if (get_external_trace_mask() >= (level)) {                           \
            char qix_trace_buf_[QIXAE_TRACE_BUFFER];                          \
            CMrTextFormator qix_trace_f_(qix_trace_buf_, sizeof qix_trace_buf_); \
            QixAeTracePrefix(qix_trace_f_);                                   \
            qix_trace_f_ << body tail;                                        \
            util_adapter_trace((level), QIXAE_TRACE_MODULE, qix_trace_buf_,   \
                               qix_trace_f_.tell());                          \
        }                                                                     \
    } while (0)

#define QIXAE_NO_TAIL
#define QIXAE_TRACE(level, body) QIXAE_TRACE_EMIT(level, body, QIXAE_NO_TAIL)
#define QIXAE_TRACE_THIS(level, body) \
    QIXAE_TRACE_EMIT(level, body, << " [this=0x" << static_cast<const void*>(this) << "]")
#define QIXAE_TRACE_CID(level, cid, body)                                                  \
    QIXAE_TRACE_EMIT(level, body, << " [cid=" << (cid) << "]" << " [this=0x"              \
                                   << static_cast<const void*>(this) << "]")
// Lines that name the call up front: " [Callid=" before the tags and the
// message, " [cid=" and " [this=0x" after it.
#define QIXAE_TRACE_CALLID(level, cid, body)                                                   \
    QIXAE_TRACE_EMIT(level, " [Callid=" << (cid) << "]" << body,                               \
                     << " [cid=" << (cid) << "]" << " [this=0x" << static_cast<const void*>(this) << "]")
#define QIXAE_TRACE_HOT(counter, level, body)      \
    do {                                           \
        if ((counter).Next()) QIXAE_TRACE(level, body); \
    } while (0)
#define QIXAE_TRACE_HOT_THIS(counter, level, body)      \
    do {                                                \
        if ((counter).Next()) QIXAE_TRACE_THIS(level, body); \
    } while (0)
