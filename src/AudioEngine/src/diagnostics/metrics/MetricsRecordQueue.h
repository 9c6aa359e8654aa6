#pragma once
// Bounded queue of metrics records between the threads that report them (the
// device engines' I/O threads above all) and the one thread that hands them
// to the metrics store. Each slot holds one record copied in whole (type,
// flags and up to kMaxRecordBytes bytes); the slots are allocated once.
//
// Each slot carries a sequence number: a producer claims a position by
// compare-and-swap on the head, copies the record in and publishes the slot
// by storing the next sequence; the consumer takes the slot whose sequence
// says it is published and frees it for the next lap.
//
// Threads:
//  1. Push: any number of threads at once; lock-free, allocation-free, never
//     waits. A full queue (or a record above kMaxRecordBytes) refuses the
//     record at once and counts it (Dropped).
//  2. Drain: one consumer at a time (the caller serialises them).
//  3. Dropped, Capacity: any thread.
//  4. Construct and destroy on a control thread, when no side uses it.
//
// Ownership: records are copied in and out; nothing is kept by pointer.
//
//   audio_metrics::CMetricsRecordQueue q(512);
//   I/O thread:  q.Push(2, 0, &record, sizeof record);
//   idle thread: q.Drain([](uint32_t type, uint32_t flags, const void* data, uint32_t size) { ... });
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio_metrics {

class CMetricsRecordQueue {
public:
    static constexpr uint32_t kMaxRecordBytes = 128;

    // capacity: slots, rounded up to a power of two, 2..65536.
    explicit CMetricsRecordQueue(std::size_t capacity);
    CMetricsRecordQueue(const CMetricsRecordQueue&) = delete;
    CMetricsRecordQueue& operator=(const CMetricsRecordQueue&) = delete;

    // Copies size bytes (0..kMaxRecordBytes) of data; false when refused.
    bool Push(uint32_t type, uint32_t flags, const void* data, uint32_t size);

    // Hands every published record, oldest first, to f(type, flags, data,
    // size) and frees its slot; the number handed. data lives during the call.
    template <class F>
    std::size_t Drain(F&& f) {
        std::size_t n = 0;
        Record r;
        while (Pop(r)) {
            f(r.type, r.flags, static_cast<const void*>(r.bytes), r.size);
            ++n;
        }
        return n;
    }

    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return m_mask + 1; }

private:
    struct Record {
        uint32_t type = 0;
        uint32_t flags = 0;
        uint32_t size = 0;
        alignas(16) unsigned char bytes[kMaxRecordBytes];
    };
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        Record record;
    };
    bool Pop(Record& out);

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_mask = 0;
    alignas(64) std::atomic<uint64_t> m_head{0};
    alignas(64) std::atomic<uint64_t> m_tail{0};
    alignas(64) std::atomic<uint64_t> m_dropped{0};
};

}  // namespace audio_metrics
