/*
 * Implements a ring in which a slot's sequence number alone tells both sides whose turn it is. For
 * position p the slot reads p when free, p + 1 when published and p + capacity once consumed,
 * which is the free value for the next lap. With 4 slots, slot 0 goes 0, 1, 4, 5, 8.
 */
#include "diagnostics/metrics/MetricsRecordQueue.h"

#include <cstring>

namespace audio_metrics {

namespace {
std::size_t RoundUp(std::size_t n) {
    // Starts at 2 because with a single slot "published" and "free for the next lap" would be the
    // same number. 5 becomes 8.
    std::size_t c = 2;
    while (c < n && c < 65536) c <<= 1;
    return c;
}
}  // namespace

CMetricsRecordQueue::CMetricsRecordQueue(std::size_t capacity)
    : m_slots(new Slot[RoundUp(capacity)]), m_mask(RoundUp(capacity) - 1) {
    for (std::size_t i = 0; i <= m_mask; ++i) m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool CMetricsRecordQueue::Push(uint32_t type, uint32_t flags, const void* data, uint32_t size) {
    if (size > kMaxRecordBytes || (data == nullptr && size != 0)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    uint64_t pos = m_head.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &m_slots[pos & m_mask];
        const uint64_t seq = slot->sequence.load(std::memory_order_acquire);
        const int64_t diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
        if (diff == 0) {
            // On failure the exchange reloads pos, so the loop retries with the current head.
            if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (diff < 0) {
            // The slot still holds the record of the previous lap: full.
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = m_head.load(std::memory_order_relaxed);
        }
    }
    slot->record.type = type;
    slot->record.flags = flags;
    slot->record.size = size;
    if (size != 0) std::memcpy(slot->record.bytes, data, size);
    // Release makes the record visible before the sequence. Until this store, Pop stops here even
    // if later slots are ready.
    slot->sequence.store(pos + 1, std::memory_order_release);
    return true;
}

bool CMetricsRecordQueue::Pop(Record& out) {
    const uint64_t pos = m_tail.load(std::memory_order_relaxed);
    Slot& slot = m_slots[pos & m_mask];
    if (slot.sequence.load(std::memory_order_acquire) != pos + 1) return false;  // empty or not yet published
    out.type = slot.record.type;
    out.flags = slot.record.flags;
    out.size = slot.record.size;
    std::memcpy(out.bytes, slot.record.bytes, out.size);
    m_tail.store(pos + 1, std::memory_order_relaxed);
    slot.sequence.store(pos + m_mask + 1, std::memory_order_release);
    return true;
}

}  // namespace audio_metrics
