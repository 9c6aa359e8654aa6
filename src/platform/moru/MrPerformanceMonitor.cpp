/*
 * Accumulates sums and maxima per job and turns them into one trace line per period. No timer is
 * involved: the Sample call that finds the period over reports, its own values included, and then
 * clears the statistics.
 */
#include "moru/MrPerformanceMonitor.h"

#include "moru/MrTime.h"
#include "moru/MrTrace.h"

MrPerformanceMonitor::MrPerformanceMonitor(const char* name)
    : m_name(name ? name : ""), m_lastReportNs(mr_steady_now_ns()) {}

void MrPerformanceMonitor::Zero() {
    m_count = 0;
    m_latencySum = m_latencyMax = 0;
    m_processSum = m_processMax = 0;
    m_sizeSum = m_sizeMax = 0;
}

void MrPerformanceMonitor::Reset() {
    Zero();
    m_lastReportNs = mr_steady_now_ns();
}

void MrPerformanceMonitor::Sample(double queueLatencyUs, double processUs, uint64_t queueSize, bool lockFree) {
    ++m_count;
    m_latencySum += queueLatencyUs;
    if (queueLatencyUs > m_latencyMax) m_latencyMax = queueLatencyUs;
    m_processSum += processUs;
    if (processUs > m_processMax) m_processMax = processUs;
    m_sizeSum += queueSize;
    if (queueSize > m_sizeMax) m_sizeMax = queueSize;
    uint64_t now = mr_steady_now_ns();
    if (now - m_lastReportNs < kReportPeriodNs) return;
    // Report divides by m_count, so it must not be called with zero samples.
    if (m_count != 0) Report(lockFree);
    Zero();
    // The period restarts even when Report wrote nothing because of the trace mask, so those
    // statistics are dropped.
    m_lastReportNs = now;
}

void MrPerformanceMonitor::Report(bool lockFree) const {
    if (get_external_trace_mask() < 2) return;
    const double n = static_cast<double>(m_count);
    char buf[1024];
    CMrTextFormator f(buf, sizeof buf);
    f << "MrPerformanceMonitor::Report() Name:" << m_name << " with lockfree:" << lockFree << " Stats (" << 10
      << "s): Count=" << static_cast<unsigned long long>(m_count) << " | QueueLatency(us): Avg=" << m_latencySum / n
      << "  Max=" << m_latencyMax << " | Process(us): Avg=" << m_processSum / n << "  Max=" << m_processMax
      << " | Queue Size: Avg=" << static_cast<unsigned long long>(m_sizeSum / m_count)
      << " Max Size=" << static_cast<unsigned long long>(m_sizeMax);
    util_adapter_trace(2, "UTIL", buf, f.tell());
}
