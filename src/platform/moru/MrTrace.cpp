#include "moru/MrTrace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

#include "moru/MrTraceRing.h"

namespace mr_detail {
std::atomic<int> g_traceMask{2};
}

namespace {

// ---- ring and writer state ----
//
// Everything here is constant-initialised, so lines traced by other static
// initialisers (before the writer starts) are kept and drained in order.

constexpr std::size_t kRingLines = 1024;
MrTraceSlot g_slots[kRingLines];
CMrTraceRing g_ring(g_slots, kRingLines);

// nullptr: the built-in standard-error sink (never destroyed, so lines traced
// while statics go down still print).
std::atomic<IMrTraceSink*> g_sink{nullptr};

// Serialises the ring's consumers (the writer, flushes, sink swaps) and so
// every sink call. Producers never take it.
std::mutex g_consumerLock;
uint64_t g_reportedDrops = 0;  // guarded by g_consumerLock
std::atomic<uint64_t> g_dropped{0};

enum WriterState : int { kNotStarted = 0, kRunning = 1, kStopped = 2 };
std::atomic<int> g_writerState{kNotStarted};
// What the writer is doing between passes, and so whether a producer wakes it:
// asleep (the ring was empty): the first line posts; napping (it just
// delivered lines and looks again shortly): only a backlog of a quarter of the
// ring posts, so a steady stream of lines costs its producers no system call.
enum WriterMode : int { kAwake = 0, kNapping = 1, kAsleep = 2 };
constexpr int kNapMs = 5;
constexpr int kSleepMs = 1000;  // a guard only: producers wake a sleeping writer
std::atomic<int> g_writerMode{kAwake};
std::atomic<bool> g_writerStop{false};
sem_t g_writerWake;

// Set while this thread is inside a sink call (it holds g_consumerLock).
thread_local bool t_inSink = false;

thread_local int64_t t_jobId = 0;
thread_local char t_jobName[64] = {0};

void WriteStderr(int level, const char* module, const char* text, int length, const MrWallTime& time) {
    time_t sec = static_cast<time_t>(time.sec);
    struct tm tmv;
    localtime_r(&sec, &tmv);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::fprintf(stderr, "%s.%03d [%d] %s: %.*s\n", stamp, static_cast<int>(time.usec / 1000), level,
                 module ? module : "", length, text ? text : "");
}

// Caller holds g_consumerLock.
void DeliverLocked(int level, const char* module, const char* text, int length, const MrWallTime& time) {
    IMrTraceSink* sink = g_sink.load(std::memory_order_acquire);
    t_inSink = true;
    if (sink) sink->OnTraceAt(level, module, text, length, time);
    else WriteStderr(level, module, text, length, time);
    t_inSink = false;
}

// One pass: hands every line claimed when the pass starts to the sink (so a
// pass ends even while producers keep tracing), then reports the lines dropped
// before the pass started, after the lines queued ahead of them. With `wait`
// set it waits (yielding) for a line whose producer is still copying it in;
// else the pass stops there. Caller holds g_consumerLock.
void DrainLocked(bool wait) {
    static MrTraceLine s_line;  // guarded by g_consumerLock
    const uint64_t dropped = g_dropped.load(std::memory_order_acquire);
    const uint64_t upTo = g_ring.Claimed();
    while (g_ring.Consumed() < upTo) {
        if (!g_ring.Pop(&s_line)) {
            if (!wait) return;
            std::this_thread::yield();
            continue;
        }
        DeliverLocked(s_line.level, s_line.module, s_line.text, s_line.length, s_line.time);
    }
    if (dropped != g_reportedDrops) {
        char buf[96];
        int n = std::snprintf(buf, sizeof buf, "MrTrace: dropped %llu lines",
                              static_cast<unsigned long long>(dropped - g_reportedDrops));
        g_reportedDrops = dropped;
        DeliverLocked(1, "UTIL", buf, n, mr_get_wall_time());
    }
}

// Every line whose trace call returned before this call reaches the sink.
void FlushAll() {
    if (t_inSink) return;  // the drain running on this thread delivers them
    std::lock_guard<std::mutex> g(g_consumerLock);
    DrainLocked(true);
}

void WakeWriter() {
    // The line was published sequentially consistent (CMrTraceRing::Push), as
    // the writer's mode store and check are: either the writer sees our line
    // before it falls asleep, or we see it asleep and post.
    const int mode = g_writerMode.load(std::memory_order_seq_cst);
    if (mode == kAwake) return;
    if (mode == kNapping && g_ring.Claimed() - g_ring.Consumed() < g_ring.Capacity() / 4) return;
    if (g_writerMode.exchange(kAwake) != kAwake) sem_post(&g_writerWake);
}

void WaitForWake(int ms) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (sem_timedwait(&g_writerWake, &until) != 0 && errno == EINTR) {
    }
}

void WriterMain() {
    pthread_setname_np(pthread_self(), "mr-trace");
    for (;;) {
        const uint64_t before = g_ring.Consumed();
        {
            std::lock_guard<std::mutex> g(g_consumerLock);
            DrainLocked(false);
        }
        if (g_writerStop.load(std::memory_order_acquire)) break;
        const int mode = g_ring.Consumed() != before ? kNapping : kAsleep;
        g_writerMode.store(mode, std::memory_order_seq_cst);
        if (mode == kAsleep && (g_ring.NextPublished() || g_writerStop.load(std::memory_order_acquire))) {
            g_writerMode.store(kAwake, std::memory_order_relaxed);
            continue;
        }
        WaitForWake(mode == kNapping ? kNapMs : kSleepMs);
        g_writerMode.store(kAwake, std::memory_order_relaxed);
    }
}

// Keeps the consumer lock consistent across fork; the child has no writer
// and drains on its tracing threads.
void AtForkPrepare() { g_consumerLock.lock(); }
void AtForkParent() { g_consumerLock.unlock(); }
void AtForkChild() {
    g_consumerLock.unlock();
    g_writerMode.store(kAwake);
    g_writerState.store(kStopped);
}

// Starts the writer while statics are initialised and stops it, after a last
// flush, while they are destroyed.
class TraceWriter {
public:
    TraceWriter() {
        if (sem_init(&g_writerWake, 0, 0) != 0) return;
        // The time zone is loaded once here, before the writer's first
        // localtime_r: otherwise the writer and another thread may both load
        // it first, which the C library serialises with a lock the thread
        // sanitizer cannot see.
        tzset();
        try {
            m_thread = std::thread(WriterMain);
        } catch (...) {
            return;  // lines keep draining on the tracing threads
        }
        pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild);
        g_writerState.store(kRunning, std::memory_order_release);
    }
    ~TraceWriter() {
        if (!m_thread.joinable()) return;
        g_writerStop.store(true, std::memory_order_release);
        sem_post(&g_writerWake);
        m_thread.join();
        // From here on tracing threads drain; the flush takes what is left.
        g_writerState.store(kStopped, std::memory_order_release);
        FlushAll();
    }

private:
    std::thread m_thread;
};

TraceWriter g_writer;

}  // namespace

void set_external_trace_mask(int mask) { mr_detail::g_traceMask.store(mask, std::memory_order_relaxed); }

void util_adapter_trace(int level, const char* module, const char* text, int length) {
    if (!text || length <= 0) return;
    if (length > MrTraceLine::kMaxText) length = MrTraceLine::kMaxText;
    // Never read past the text's end, whatever length the caller gave.
    const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(length));
    if (nul) length = static_cast<int>(static_cast<const char*>(nul) - text);
    if (length == 0) return;
    const bool queued = g_ring.Push(level, module, text, length, mr_get_wall_time());
    if (!queued) g_dropped.fetch_add(1, std::memory_order_release);
    if (g_writerState.load(std::memory_order_acquire) == kRunning) {
        if (queued) WakeWriter();
        return;
    }
    // No writer (static initialisation, exit, a forked child): drain here.
    if (t_inSink) return;
    std::lock_guard<std::mutex> g(g_consumerLock);
    DrainLocked(false);
}

void mr_trace_flush() { FlushAll(); }

bool mr_trace_writer_running() { return g_writerState.load(std::memory_order_acquire) == kRunning; }

uint64_t mr_trace_dropped_count() { return g_dropped.load(std::memory_order_relaxed); }

std::size_t mr_trace_ring_capacity() { return g_ring.Capacity(); }

int64_t cm_get_current_threadpool_job_id() { return t_jobId; }
const char* cm_get_current_threadpool_job_name() { return t_jobName; }
void cm_set_current_threadpool_job(int64_t id, const char* name) {
    t_jobId = id;
    std::snprintf(t_jobName, sizeof t_jobName, "%s", name ? name : "");
}

IMrTraceSink* mr_set_trace_sink(IMrTraceSink* sink) {
    if (t_inSink) {
        // From inside a sink call this thread holds the consumer lock already;
        // the next line goes to the new sink.
        return g_sink.exchange(sink, std::memory_order_acq_rel);
    }
    std::lock_guard<std::mutex> g(g_consumerLock);
    // Lines queued before the swap still reach the old sink.
    DrainLocked(true);
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

void CMrCapturingTraceSink::OnTrace(int level, const char* module, const char* text, int length) {
    OnTraceAt(level, module, text, length, MrWallTime{0, 0});
}

void CMrCapturingTraceSink::OnTraceAt(int level, const char* module, const char* text, int length,
                                      const MrWallTime& time) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(Line{level, module ? module : "", std::string(text, static_cast<std::size_t>(length)), time});
}

std::vector<CMrCapturingTraceSink::Line> CMrCapturingTraceSink::Lines() const {
    mr_trace_flush();
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

std::size_t CMrCapturingTraceSink::Count(const std::string& needle) const {
    mr_trace_flush();
    std::lock_guard<std::mutex> g(m_lock);
    std::size_t n = 0;
    for (const auto& l : m_lines)
        if (l.text.find(needle) != std::string::npos) ++n;
    return n;
}

void CMrCapturingTraceSink::Clear() {
    mr_trace_flush();
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
}

CMrScopedTraceCapture::CMrScopedTraceCapture(int mask)
    : m_previous(mr_set_trace_sink(&m_sink)), m_previousMask(get_external_trace_mask()) {
    set_external_trace_mask(mask);
}

CMrScopedTraceCapture::~CMrScopedTraceCapture() {
    set_external_trace_mask(m_previousMask);
    mr_set_trace_sink(m_previous);
}

CMrTextFormator::CMrTextFormator(char* buffer, std::size_t size) : m_buffer(buffer), m_size(size) {
    if (m_buffer && m_size) m_buffer[0] = '\0';
}

void CMrTextFormator::reset() {
    m_length = 0;
    if (m_buffer && m_size) m_buffer[0] = '\0';
}

void CMrTextFormator::Append(const char* s, std::size_t n) {
    if (!m_buffer || m_size == 0) return;
    std::size_t room = m_size - 1 - m_length;
    if (n > room) n = room;
    std::memcpy(m_buffer + m_length, s, n);
    m_length += n;
    m_buffer[m_length] = '\0';
}

CMrTextFormator& CMrTextFormator::operator<<(const char* s) {
    if (!s) s = "(null)";
    Append(s, std::strlen(s));
    return *this;
}

CMrTextFormator& CMrTextFormator::operator<<(const std::string& s) {
    Append(s.data(), s.size());
    return *this;
}

CMrTextFormator& CMrTextFormator::operator<<(char c) {
    Append(&c, 1);
    return *this;
}

CMrTextFormator& CMrTextFormator::operator<<(bool v) { return *this << (v ? "true" : "false"); }

CMrTextFormator& CMrTextFormator::AppendSigned(long long v) {
    char tmp[32];
    int n = m_bHex ? std::snprintf(tmp, sizeof tmp, "%llx", static_cast<unsigned long long>(v))
                   : std::snprintf(tmp, sizeof tmp, "%lld", v);
    Append(tmp, static_cast<std::size_t>(n));
    return *this;
}

CMrTextFormator& CMrTextFormator::AppendUnsigned(unsigned long long v) {
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, m_bHex ? "%llx" : "%llu", v);
    Append(tmp, static_cast<std::size_t>(n));
    return *this;
}

CMrTextFormator& CMrTextFormator::operator<<(float v) { return *this << static_cast<double>(v); }

CMrTextFormator& CMrTextFormator::operator<<(double v) {
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%g", v);
    Append(tmp, static_cast<std::size_t>(n));
    return *this;
}

CMrTextFormator& CMrTextFormator::operator<<(const void* p) {
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    Append(tmp, static_cast<std::size_t>(n));
    return *this;
}

CMrUtilFuncTracer::CMrUtilFuncTracer(bool enabled, int level, const char* module, const char* entryText,
                                     const char* exitText)
    : m_bEnabled(enabled), m_level(level), m_module(module ? module : "UTIL"), m_startUs(0) {
    m_text[0] = '\0';
    if (!m_bEnabled) return;
    // The function's text and its parameter text both go on either line, so
    // the exit line names the function and the entry line its arguments.
    const char* fn = entryText ? entryText : "";
    if (exitText && exitText[0] != '\0' && std::strcmp(exitText, fn) != 0)
        std::snprintf(m_text, sizeof m_text, "%s%s%s", fn, fn[0] ? " " : "", exitText);
    else
        std::snprintf(m_text, sizeof m_text, "%s", fn);
    m_startUs = low_tick_policy::now();
    if (get_external_trace_mask() < m_level) return;
    char line[1024];
    CMrTextFormator f(line, sizeof line);
    f << "Enter: " << m_text;
    util_adapter_trace(m_level, m_module, line, f.tell());
}

CMrUtilFuncTracer::~CMrUtilFuncTracer() {
    if (!m_bEnabled || get_external_trace_mask() < m_level) return;
    char line[1024];
    CMrTextFormator f(line, sizeof line);
    f << "Leave: " << m_text << ", cost(us)=" << static_cast<unsigned long long>(low_tick_policy::now() - m_startUs);
    util_adapter_trace(m_level, m_module, line, f.tell());
}
