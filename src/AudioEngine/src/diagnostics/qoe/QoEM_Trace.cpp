/*
 * Passes text to the shared sink, or prints it to stdout when none is set, holding one mutex
 * throughout so that the sink cannot be exchanged during a call.
 */
#include "diagnostics/qoe/QoEM_Trace.h"

#include <cstdio>

namespace QoEM {

std::atomic<int> QoEM_Trace::m_traceLevel{0};
QoEM_TraceSink* QoEM_Trace::m_pTraceSink = nullptr;
// Recursive, so a sink that traces from inside its own callback does not deadlock on its thread.
std::recursive_mutex QoEM_Trace::m_mutex;

QoEM_Trace::~QoEM_Trace() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_pTraceSink = nullptr;
}

int QoEM_Trace::SetTraceSink(QoEM_TraceSink* sink, unsigned level) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_pTraceSink = sink;
    m_traceLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    return 0;
}

int QoEM_Trace::SetTraceLevel(unsigned level) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_traceLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    return 0;
}

void QoEM_Trace::Clear() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_pTraceSink = nullptr;
    m_traceLevel.store(0, std::memory_order_relaxed);
}

void QoEM_Trace::trace(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Text of level 0 passes even when the trace level is 0, so callers that want silence then
    // have to test Level() > 0 themselves.
    if (m_traceLevel.load(std::memory_order_relaxed) < level || !text) return;
    if (m_pTraceSink) {
        m_pTraceSink->OnQoEMTrace(level, text);
    } else {
        std::printf("%s\n", text);
    }
}

void QoEM_Trace::errMsg(int level, const char* text) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!text) return;
    if (m_pTraceSink) {
        m_pTraceSink->OnQoEMError(level, text);
    } else {
        std::printf("%s\n", text);
    }
}

}  // namespace QoEM
