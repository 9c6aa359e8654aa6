#pragma once
// CAudioMetricsJitterBufferSink: the jitter buffer's statistics sink that
// hands its five-second metrics record to the metrics store and keeps the
// buffer's latest E-model scores. A downstream sink (the receive channel's)
// may be chained; it gets every call after the store.
//
// Threads:
//  1. Construction and destruction: control thread, while no jitter buffer
//     reports to this sink (detach it with SetJitterBufferStatisticsSink(nullptr)
//     or stop the buffer first).
//  2. onJitterBufferStatisticsDataChanged / ReportJitterBufferMetrics: the
//     jitter buffer's timer thread (once a second / every five seconds). The
//     metrics record goes to the store's whole-call setter under its short
//     lock; nothing allocates.
//  3. LastMosLQx10 / LastMosCQx10 / Reports: any thread (relaxed atomics).
//
// Ownership: the store and the downstream sink stay the caller's and must
// outlive this sink. Records passed in are copied.
//
//   CAudioMetrics metrics(48000);
//   CAudioMetricsJitterBufferSink sink(metrics);
//   jitterBuffer.SetJitterBufferStatisticsSink(&sink);
//   ...
//   jitterBuffer.SetJitterBufferStatisticsSink(nullptr);
#include <atomic>
#include <cstdint>

#include "jitterbuffer/AudioJitterBufferMetric.h"
#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"

class CAudioMetrics;

class CAudioMetricsJitterBufferSink final : public IQixAudioJitterBufferStatisticsSink {
public:
    // next: null for none.
    explicit CAudioMetricsJitterBufferSink(CAudioMetrics& metrics, IQixAudioJitterBufferStatisticsSink* next = nullptr);
    CAudioMetricsJitterBufferSink(const CAudioMetricsJitterBufferSink&) = delete;
    CAudioMetricsJitterBufferSink& operator=(const CAudioMetricsJitterBufferSink&) = delete;
    ~CAudioMetricsJitterBufferSink() = default;

    // Keeps the scores (MOS x 10) and forwards; the downstream result, else 0.
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& statistics, int mosLQx10,
                                            int mosCQx10) override;
    // Stores the 33 words after nType and nReserved as the store's jitter-buffer
    // summary, then forwards; the downstream result, else 0.
    int ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx& metrics) override;

    // The last scores reported (MOS x 10; -1 before the first report).
    int LastMosLQx10() const { return m_mosLQx10.load(std::memory_order_relaxed); }
    int LastMosCQx10() const { return m_mosCQx10.load(std::memory_order_relaxed); }
    // Metrics records handed to the store.
    uint32_t Reports() const { return m_reports.load(std::memory_order_relaxed); }

    // Words of the record the store keeps.
    static constexpr int kStoreWords = 33;

private:
    CAudioMetrics& m_metrics;
    IQixAudioJitterBufferStatisticsSink* const m_next;
    std::atomic<int> m_mosLQx10{-1};
    std::atomic<int> m_mosCQx10{-1};
    std::atomic<uint32_t> m_reports{0};
};
