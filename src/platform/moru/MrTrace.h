#pragma once
// Trace of the utility library: the level mask, the line builder
// (CMrTextFormator) and the road from a line to the installed sink.
//
// A line never goes to its sink on the thread that traces it: util_adapter_trace
// copies it, with its time stamp, into a slot of a lock-free ring, and one
// writer thread ("mr-trace") hands the ring's lines to the sink in order. So a
// real-time thread that traces never waits on output.
//
// Threads:
//  1. get_external_trace_mask, CMrTextFormator and util_adapter_trace: any
//     thread, audio threads included. A traced line costs the formatting into
//     the caller's buffer (1024 bytes), one clock read, one slot claim (an
//     atomic compare-and-swap) and a copy of the text; nothing is allocated
//     and no lock is taken. An idle writer is woken by a semaphore post. When
//     the ring is full the line is dropped and counted (mr_trace_dropped_count);
//     the writer later reports "MrTrace: dropped N lines" (level 1, "UTIL").
//  2. The sink's OnTrace / OnTraceAt runs on the writer thread, or on the
//     thread inside mr_trace_flush / mr_set_trace_sink / the capturing sink's
//     readers; one call at a time, in ring order. Lines of one thread reach
//     the sink in the order they were traced.
//  3. The writer starts while the program's static objects are initialised
//     (never on an audio thread) and stops, after a last flush, when they are
//     destroyed at exit. Before it starts, after it stopped, and in the child
//     of a fork, the tracing thread drains the ring itself.
//  4. set_external_trace_mask, mr_set_trace_sink, mr_trace_flush,
//     CMrScopedTraceCapture and CMrCapturingTraceSink's readers: control
//     threads only (they take a lock and may wait for the writer's current
//     line). Called from inside a sink's OnTrace they do not wait.
//  5. cm_set_current_threadpool_job / cm_get_current_threadpool_job_*: the
//     calling thread's own identity only.
//
// Ownership: sinks stay the caller's. Once mr_set_trace_sink returned, the
// sink it replaced is never called again and may be destroyed. The texts given
// to OnTrace live only during the call. Lines() returns copies.
//
// Usage:
//   if (get_external_trace_mask() >= 2) {
//       char buf[1024];
//       CMrTextFormator f(buf, sizeof buf);
//       f << "CFoo::Start, rate=" << rate;
//       util_adapter_trace(2, "AudioEngine", buf, f.tell());
//   }
//   // tests:
//   CMrScopedTraceCapture cap(4);
//   ...
//   EXPECT_TRUE(cap.Sink().Contains("CFoo::Start"));   // flushes first
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "moru/MrTime.h"

namespace mr_detail {
extern std::atomic<int> g_traceMask;
}

// Levels: 0 error, 1 warning, 2 information, 3 detail, 4 per-packet detail.
// Inline, so a line gated off costs one relaxed load and a compare.
inline int get_external_trace_mask() { return mr_detail::g_traceMask.load(std::memory_order_relaxed); }
// mask: the highest level that is traced, -1 (nothing) .. 4 (everything).
void set_external_trace_mask(int mask);

// Queues one line for the sink (standard error with a time stamp by default).
// level 0..4; module is copied (cut to 31 characters); text is read up to
// length bytes or its terminator, whichever comes first, and cut to 1023
// characters. The time stamp is mr_get_wall_time() at this call (the mock wall
// clock when set).
void util_adapter_trace(int level, const char* module, const char* text, int length);

// Returns once every line queued before the call has reached the sink.
void mr_trace_flush();
// Lines dropped because the ring was full, since the process started.
uint64_t mr_trace_dropped_count();
// Lines the ring holds before it drops.
std::size_t mr_trace_ring_capacity();
// True while the writer thread delivers the lines (false before the statics
// are initialised, after exit began, in a forked child).
bool mr_trace_writer_running();

// Thread-pool job identity of the calling thread: 0 and "" outside a pool job.
int64_t cm_get_current_threadpool_job_id();
const char* cm_get_current_threadpool_job_name();
// Sets the calling thread's pool-job identity (the pool runner and tests use
// it). The name is copied, cut to 63 characters.
void cm_set_current_threadpool_job(int64_t id, const char* name);

class IMrTraceSink {
public:
    virtual ~IMrTraceSink() = default;
    virtual void OnTrace(int level, const char* module, const char* text, int length) = 0;
    // The same line with the time it was traced; by default it drops the time.
    virtual void OnTraceAt(int level, const char* module, const char* text, int length, const MrWallTime& time) {
        (void)time;
        OnTrace(level, module, text, length);
    }
};

// Installs a sink; nullptr restores the standard-error sink. Lines queued
// before the call still go to the previous sink. Returns the previous sink
// (nullptr for the standard-error sink).
IMrTraceSink* mr_set_trace_sink(IMrTraceSink* sink);

// Test seam: keeps every line it receives. The readers (Lines, Count,
// Contains) and Clear flush the ring first, so they see every line traced
// before them.
class CMrCapturingTraceSink : public IMrTraceSink {
public:
    struct Line {
        int level;
        std::string module;
        std::string text;
        MrWallTime time{0, 0};
    };
    void OnTrace(int level, const char* module, const char* text, int length) override;
    void OnTraceAt(int level, const char* module, const char* text, int length, const MrWallTime& time) override;
    std::vector<Line> Lines() const;
    std::size_t Count(const std::string& needle) const;  // lines containing needle
    bool Contains(const std::string& needle) const { return Count(needle) > 0; }
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

// Installs a capturing sink and a mask (-1..4) for the lifetime of the object;
// built and destroyed on the same control thread.
class CMrScopedTraceCapture {
public:
    explicit CMrScopedTraceCapture(int mask = 4);
    ~CMrScopedTraceCapture();
    CMrScopedTraceCapture(const CMrScopedTraceCapture&) = delete;
    CMrScopedTraceCapture& operator=(const CMrScopedTraceCapture&) = delete;
    CMrCapturingTraceSink& Sink() { return m_sink; }

private:
    CMrCapturingTraceSink m_sink;
    IMrTraceSink* m_previous;
    int m_previousMask;
};

class CMrString : public std::string {
public:
    using std::string::string;
    CMrString() = default;
    CMrString(const std::string& s) : std::string(s) {}
};

// Hexadecimal switch for CMrTextFormator: `f << CMrOrdix(true) << v << CMrOrdix(false)`.
struct CMrOrdix {
    explicit CMrOrdix(bool hex) : m_bHex(hex) {}
    bool m_bHex;
};

// Appends into a caller's fixed buffer and never writes past it; the text is
// always NUL-terminated and cut when it does not fit. Used by one thread at a
// time; allocates nothing.
class CMrTextFormator {
public:
    // size: bytes of buffer, terminator included.
    CMrTextFormator(char* buffer, std::size_t size);

    CMrTextFormator& operator<<(const char* s);
    CMrTextFormator& operator<<(char* s) { return *this << static_cast<const char*>(s); }
    CMrTextFormator& operator<<(const std::string& s);
    CMrTextFormator& operator<<(std::string_view s) { Append(s.data(), s.size()); return *this; }
    CMrTextFormator& operator<<(char c);
    CMrTextFormator& operator<<(bool v);
    // In hexadecimal a negative value shows its own width (an int -1 is ffffffff).
    CMrTextFormator& operator<<(int v) { return m_bHex ? AppendUnsigned(static_cast<unsigned>(v)) : AppendSigned(v); }
    CMrTextFormator& operator<<(long v) { return AppendSigned(v); }
    CMrTextFormator& operator<<(long long v) { return AppendSigned(v); }
    CMrTextFormator& operator<<(short v) {
        return m_bHex ? AppendUnsigned(static_cast<unsigned short>(v)) : AppendSigned(v);
    }
    CMrTextFormator& operator<<(unsigned v) { return AppendUnsigned(v); }
    CMrTextFormator& operator<<(unsigned long v) { return AppendUnsigned(v); }
    CMrTextFormator& operator<<(unsigned long long v) { return AppendUnsigned(v); }
    CMrTextFormator& operator<<(unsigned short v) { return AppendUnsigned(v); }
    CMrTextFormator& operator<<(unsigned char v) { return AppendUnsigned(v); }
    CMrTextFormator& operator<<(signed char v) { return AppendSigned(v); }
    CMrTextFormator& operator<<(float v);   // 6 significant digits
    CMrTextFormator& operator<<(double v);  // 6 significant digits
    CMrTextFormator& operator<<(const void* p);  // hexadecimal address without "0x"
    CMrTextFormator& operator<<(const CMrOrdix& o) { m_bHex = o.m_bHex; return *this; }

    operator char*() { return m_buffer; }
    const char* c_str() const { return m_buffer; }
    int tell() const { return static_cast<int>(m_length); }
    void reset();

private:
    CMrTextFormator& AppendSigned(long long v);
    CMrTextFormator& AppendUnsigned(unsigned long long v);
    void Append(const char* s, std::size_t n);

    char* m_buffer;
    std::size_t m_size;
    std::size_t m_length = 0;
    bool m_bHex = false;
};

// Entry line at construction and exit line at destruction, when enabled.
// A stack object of one thread; level 0..4.
class CMrUtilFuncTracer {
public:
    CMrUtilFuncTracer(bool enabled, int level, const char* module, const char* entryText,
                      const char* exitText = nullptr);
    ~CMrUtilFuncTracer();
    CMrUtilFuncTracer(const CMrUtilFuncTracer&) = delete;
    CMrUtilFuncTracer& operator=(const CMrUtilFuncTracer&) = delete;

private:
    bool m_bEnabled;
    int m_level;
    const char* m_module;
    char m_text[512];
    uint64_t m_startUs;
};
