#pragma once
// Test doubles of the engine's metrics and event sinks. Both keep a copy of
// every record they are handed, in storage reserved at construction, so the
// calls allocate nothing and may run inside an AudioThreadScope. Records
// beyond the capacity are counted in Dropped(), not kept.
//
//   #include "support/RecordingSinks.h"
//   qix_test::RecordingMetricsSink metrics;
//   chain.SetAudioMetricsDataSinkInst(&metrics);
//   ... run frames ...
//   auto recs = metrics.OfType(7);             // copies, in arrival order
//   ASSERT_EQ(recs.back().size, 96);
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/IQixAeEventSink.h"
#include "foundation/IQixAudioMetricsDataSink.h"

namespace qix_test {

struct RecordedItem {
    int32_t type = 0;
    int size = 0;          // bytes handed in (may exceed the kept bytes)
    uint8_t bytes[256] = {};

    template <class T>
    T As() const {
        T v{};
        std::memcpy(&v, bytes, sizeof(T) < sizeof(bytes) ? sizeof(T) : sizeof(bytes));
        return v;
    }
};

// Single writer at a time (one chain); readers after the writer stopped.
class RecordingStore {
public:
    explicit RecordingStore(size_t capacity) : m_items(capacity) {}

    int Keep(int32_t type, const void* data, int size) {
        const size_t i = m_count.load(std::memory_order_relaxed);
        if (i >= m_items.size()) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        RecordedItem& item = m_items[i];
        item.type = type;
        item.size = size;
        const size_t n = size <= 0 ? 0 : (static_cast<size_t>(size) < sizeof(item.bytes) ? size : sizeof(item.bytes));
        if (data != nullptr && n > 0) std::memcpy(item.bytes, data, n);
        m_count.store(i + 1, std::memory_order_release);
        return 0;
    }

    size_t Count() const { return m_count.load(std::memory_order_acquire); }
    size_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    const RecordedItem& At(size_t i) const { return m_items[i]; }
    std::vector<RecordedItem> OfType(int32_t type) const {
        std::vector<RecordedItem> out;
        for (size_t i = 0; i < Count(); ++i)
            if (m_items[i].type == type) out.push_back(m_items[i]);
        return out;
    }
    void Clear() {
        m_count.store(0, std::memory_order_release);
        m_dropped.store(0, std::memory_order_relaxed);
    }

private:
    std::vector<RecordedItem> m_items;
    std::atomic<size_t> m_count{0};
    std::atomic<size_t> m_dropped{0};
};

class RecordingMetricsSink : public IQixAudioMetricsDataSink, public RecordingStore {
public:
    explicit RecordingMetricsSink(size_t capacity = 8192) : RecordingStore(capacity) {}
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override {
        return Keep(type, data, size);
    }
};

class RecordingEventSink : public IQixAeEventSink, public RecordingStore {
public:
    explicit RecordingEventSink(size_t capacity = 1024) : RecordingStore(capacity) {}
    int OnAudioEngineEvent(QIXAEEventType type, const void* data, unsigned size) override {
        return Keep(type, data, static_cast<int>(size));
    }
    int GetAudioConfigData(QIXAEEventType, void*, unsigned& size) override {
        size = 0;
        return 0;
    }
};

}  // namespace qix_test
