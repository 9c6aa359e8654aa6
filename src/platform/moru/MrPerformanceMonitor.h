#pragma once
// Queue-latency, processing-time and queue-size statistics of one worker,
// reported every 10 s of steady time (the mock clock when set) while samples
// keep arriving.
//
// Threads:
//  1. Every call, getters included: the one worker thread it measures. It is
//     not locked. Sample allocates nothing; its report is one trace line,
//     queued to the trace writer.
//
// Ownership: GetName returns a reference to the monitor's own text, valid
// while the monitor lives.
//
//   MrPerformanceMonitor mon("decode");
//   mon.Sample(queuedUs, tookUs, queue.Size(), true);   // per job
#include <cstdint>
#include <string>

class MrPerformanceMonitor {
public:
    explicit MrPerformanceMonitor(const char* name);

    // Adds one sample (latency and processing in us, >= 0; queue size in
    // items); when 10 s passed since the last report, writes the
    // report (level 2, module "UTIL") and starts the next period.
    void Sample(double queueLatencyUs, double processUs, uint64_t queueSize, bool lockFree);
    // Zeroes the statistics and restarts the report clock.
    void Reset();

    const std::string& GetName() const { return m_name; }
    uint64_t GetCount() const { return m_count; }
    double GetLatencySum() const { return m_latencySum; }
    double GetLatencyMax() const { return m_latencyMax; }
    double GetProcessSum() const { return m_processSum; }
    double GetProcessMax() const { return m_processMax; }
    uint64_t GetSizeSum() const { return m_sizeSum; }
    uint64_t GetSizeMax() const { return m_sizeMax; }

    static constexpr uint64_t kReportPeriodNs = 10ULL * 1000 * 1000 * 1000;

private:
    void Report(bool lockFree) const;
    void Zero();

    std::string m_name;
    uint64_t m_lastReportNs;
    uint64_t m_count = 0;
    double m_latencySum = 0, m_latencyMax = 0;
    double m_processSum = 0, m_processMax = 0;
    uint64_t m_sizeSum = 0, m_sizeMax = 0;
};
