#include "moru/MrTrace.h"

#include "moru/MrTime.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

class StderrSink : public IMrTraceSink {
public:
    void OnTrace(int level, const char* module, const char* text, int length) override {
        MrWallTime now = mr_get_wall_time();
        time_t sec = static_cast<time_t>(now.sec);
        struct tm tmv;
        localtime_r(&sec, &tmv);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
        std::fprintf(stderr, "%s.%03d [%d] %s: %.*s\n", stamp, static_cast<int>(now.usec / 1000), level,
                     module ? module : "", length, text ? text : "");
    }
};

StderrSink g_stderrSink;
std::atomic<IMrTraceSink*> g_sink{&g_stderrSink};

thread_local int64_t t_jobId = 0;
thread_local char t_jobName[64] = {0};

}  // namespace

namespace mr_detail {
std::atomic<int> g_traceMask{2};
}

void set_external_trace_mask(int mask) { mr_detail::g_traceMask.store(mask, std::memory_order_relaxed); }

// Calls into a sink right now, counted per epoch: replacing the sink flips
// the epoch and waits only for calls of the old epoch, so a removed sink can
// be destroyed safely and busy writers cannot starve the swap.
std::atomic<int> g_epoch{0};
std::atomic<int> g_inFlight[2] = {{0}, {0}};
std::mutex g_swapLock;

// Longest line handed to a sink: the text of a 1024-byte line buffer.
constexpr int kMaxTraceText = 1023;

void util_adapter_trace(int level, const char* module, const char* text, int length) {
    if (!text || length <= 0) return;
    if (length > kMaxTraceText) length = kMaxTraceText;
    // Never read past the text's end, whatever length the caller gave.
    const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(length));
    if (nul) length = static_cast<int>(static_cast<const char*>(nul) - text);
    if (length == 0) return;
    // Count this call in the current epoch; retry if a swap flipped it meanwhile,
    // so the next swap's wait is sure to cover us.
    int e;
    for (;;) {
        int epoch = g_epoch.load();
        e = epoch & 1;
        g_inFlight[e].fetch_add(1);
        if (g_epoch.load() == epoch) break;
        g_inFlight[e].fetch_sub(1);
    }
    g_sink.load()->OnTrace(level, module, text, length);
    g_inFlight[e].fetch_sub(1);
}

int64_t cm_get_current_threadpool_job_id() { return t_jobId; }
const char* cm_get_current_threadpool_job_name() { return t_jobName; }
void cm_set_current_threadpool_job(int64_t id, const char* name) {
    t_jobId = id;
    std::snprintf(t_jobName, sizeof t_jobName, "%s", name ? name : "");
}

IMrTraceSink* mr_set_trace_sink(IMrTraceSink* sink) {
    std::lock_guard<std::mutex> g(g_swapLock);
    IMrTraceSink* prev = g_sink.exchange(sink ? sink : &g_stderrSink);
    int old = g_epoch.fetch_add(1) & 1;
    // Lines already inside the old sink finish before the caller may free it.
    while (g_inFlight[old].load() != 0) std::this_thread::yield();
    return prev == &g_stderrSink ? nullptr : prev;
}

void CMrCapturingTraceSink::OnTrace(int level, const char* module, const char* text, int length) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(Line{level, module ? module : "", std::string(text, static_cast<std::size_t>(length))});
}

std::vector<CMrCapturingTraceSink::Line> CMrCapturingTraceSink::Lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

std::size_t CMrCapturingTraceSink::Count(const std::string& needle) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::size_t n = 0;
    for (const auto& l : m_lines)
        if (l.text.find(needle) != std::string::npos) ++n;
    return n;
}

void CMrCapturingTraceSink::Clear() {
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
