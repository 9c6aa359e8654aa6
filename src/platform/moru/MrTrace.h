#pragma once
// Trace mask, line builder and sink of the utility library.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mr_detail {
extern std::atomic<int> g_traceMask;
}

// Levels: 0 error, 1 warning, 2 information, 3 detail, 4 per-packet detail.
// Inline, so a line gated off costs one relaxed load and a compare.
inline int get_external_trace_mask() { return mr_detail::g_traceMask.load(std::memory_order_relaxed); }
void set_external_trace_mask(int mask);

// Emits one line to the installed sink (standard error with a time stamp by default).
void util_adapter_trace(int level, const char* module, const char* text, int length);

// Thread-pool job identity of the calling thread: 0 and "" outside a pool job.
int64_t cm_get_current_threadpool_job_id();
const char* cm_get_current_threadpool_job_name();
// Sets the calling thread's pool-job identity (the pool runner and tests use it).
void cm_set_current_threadpool_job(int64_t id, const char* name);

class IMrTraceSink {
public:
    virtual ~IMrTraceSink() = default;
    virtual void OnTrace(int level, const char* module, const char* text, int length) = 0;
};

// Installs a sink; nullptr restores the standard-error sink. Returns the previous one.
IMrTraceSink* mr_set_trace_sink(IMrTraceSink* sink);

// Test seam: keeps every line it receives.
class CMrCapturingTraceSink : public IMrTraceSink {
public:
    struct Line {
        int level;
        std::string module;
        std::string text;
    };
    void OnTrace(int level, const char* module, const char* text, int length) override;
    std::vector<Line> Lines() const;
    std::size_t Count(const std::string& needle) const;  // lines containing needle
    bool Contains(const std::string& needle) const { return Count(needle) > 0; }
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

// Installs a capturing sink and a mask for the lifetime of the object.
class CMrScopedTraceCapture {
public:
    explicit CMrScopedTraceCapture(int mask = 4);
    ~CMrScopedTraceCapture();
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
// always NUL-terminated and cut when it does not fit.
class CMrTextFormator {
public:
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
