/*
 * Sits in the jitter buffer's statistics chain: it keeps the latest MOS values, copies each
 * metrics report into the metrics store and passes both kinds of call on to the next sink, whose
 * result it returns. Without a next sink the result is 0.
 */
#include "diagnostics/metrics/AudioMetricsJitterBufferSink.h"

#include <cstddef>
#include <cstring>

#include "diagnostics/metrics/AudioMetrics.h"

using audio_jitter_buffer::QixAEJitterBufMetricsInfoEx;

// ReportJitterBufferMetrics copies kStoreWords words starting at this member, so a change in the
// structure's size must stop the build rather than shift or overrun the copy.
static_assert(sizeof(QixAEJitterBufMetricsInfoEx) - offsetof(QixAEJitterBufMetricsInfoEx, fDupInsertSequenceRatio) ==
                  CAudioMetricsJitterBufferSink::kStoreWords * sizeof(uint32_t),
              "the store keeps every word after nType and nReserved");

CAudioMetricsJitterBufferSink::CAudioMetricsJitterBufferSink(CAudioMetrics& metrics,
                                                             IQixAudioJitterBufferStatisticsSink* next)
    : m_metrics(metrics), m_next(next) {}

int CAudioMetricsJitterBufferSink::onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& statistics,
                                                                       int mosLQx10, int mosCQx10) {
    m_mosLQx10.store(mosLQx10, std::memory_order_relaxed);
    m_mosCQx10.store(mosCQx10, std::memory_order_relaxed);
    return m_next != nullptr ? m_next->onJitterBufferStatisticsDataChanged(statistics, mosLQx10, mosCQx10) : 0;
}

int CAudioMetricsJitterBufferSink::ReportJitterBufferMetrics(const QixAEJitterBufMetricsInfoEx& metrics) {
    uint32_t words[kStoreWords];
    // A byte copy keeps each field's bit pattern, whatever its type, without reading the structure
    // through a uint32_t pointer.
    std::memcpy(words, reinterpret_cast<const unsigned char*>(&metrics) +
                           offsetof(QixAEJitterBufMetricsInfoEx, fDupInsertSequenceRatio),
                sizeof words);
    m_metrics.SetMetricsInfofromJitterBuf(words);
    m_reports.fetch_add(1, std::memory_order_relaxed);
    return m_next != nullptr ? m_next->ReportJitterBufferMetrics(metrics) : 0;
}
