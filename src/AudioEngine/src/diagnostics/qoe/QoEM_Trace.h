#pragma once
// Trace access of the QoE monitor: one process-wide sink and level shared by
// every monitor, serialised by one mutex.
//
// Threads:
//  1. trace, errMsg, SetTraceSink, SetTraceLevel: any thread; the sink is
//     called under the trace mutex, so it must only enqueue.
//  2. Level() is a relaxed atomic read for the callers' "build the text only
//     when tracing" tests.
//
// Ownership: the sink is not owned; the monitor's destructor clears it.
//
//   if (QoEM::QoEM_Trace::Level() > 0) QoEM::QoEM_Trace::trace(0, "text");
#include <atomic>
#include <mutex>

#include "diagnostics/qoe/QoEM_Types.h"

namespace QoEM {

class QoEM_Trace : public IQoEM_Trace {
public:
    QoEM_Trace() = default;
    ~QoEM_Trace() override;

    int SetTraceSink(QoEM_TraceSink* sink, unsigned level) override;
    int SetTraceLevel(unsigned level) override;

    // Written when the level is at least `level`; without a sink to stdout.
    static void trace(int level, const char* text);
    // Always written.
    static void errMsg(int level, const char* text);
    static int Level() { return m_traceLevel.load(std::memory_order_relaxed); }
    static void Clear();

private:
    static std::atomic<int> m_traceLevel;
    static QoEM_TraceSink* m_pTraceSink;
    static std::recursive_mutex m_mutex;
};

}  // namespace QoEM
