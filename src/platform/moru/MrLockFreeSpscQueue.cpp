/*
 * Passes pointers through a ring indexed by two counts that only grow. Each side publishes its own
 * count with a release store after touching the slot, and the other side's acquire load makes that
 * slot access visible.
 */
#include "moru/MrLockFreeSpscQueue.h"

#include <cstdint>
#include <new>

#include "moru/MrTrace.h"

CMrLockFreeSpscQueue::CMrLockFreeSpscQueue(std::size_t capacity) {
    std::size_t want = capacity == 0 ? 256 : capacity;
    // Keeps the array's byte size from overflowing; a larger request ends up without an array.
    if (want <= SIZE_MAX / sizeof(void*)) {
        try {
            m_pSlots = new (std::nothrow) void*[want];
        } catch (...) {
            m_pSlots = nullptr;
        }
    }
    if (!m_pSlots) {
        if (get_external_trace_mask() >= 0) {
            char buf[1024];
            CMrTextFormator f(buf, sizeof buf);
            f << "CMrLockFreeSpscQueue: Failed to allocate memory for capacity=" << static_cast<unsigned long long>(capacity);
            util_adapter_trace(0, "UTIL", buf, f.tell());
        }
        m_capacity = 0;
        return;
    }
    for (std::size_t i = 0; i < want; ++i) m_pSlots[i] = nullptr;
    m_capacity = want;
}

CMrLockFreeSpscQueue::~CMrLockFreeSpscQueue() { delete[] m_pSlots; }

bool CMrLockFreeSpscQueue::Push(void* item) {
    if (!m_pSlots) return false;
    uint64_t w = m_write.load(std::memory_order_relaxed);
    uint64_t r = m_read.load(std::memory_order_acquire);
    // With capacity 4, counts 6 and 2 mean full; once one item is popped, the next goes to slot 6
    // % 4 = 2.
    if (w - r >= m_capacity) return false;
    m_pSlots[w % m_capacity] = item;
    m_write.store(w + 1, std::memory_order_release);
    return true;
}

void* CMrLockFreeSpscQueue::Pop() {
    if (!m_pSlots) return nullptr;
    uint64_t r = m_read.load(std::memory_order_relaxed);
    uint64_t w = m_write.load(std::memory_order_acquire);
    if (r >= w) return nullptr;
    void* item = m_pSlots[r % m_capacity];
    m_read.store(r + 1, std::memory_order_release);
    return item;
}

std::size_t CMrLockFreeSpscQueue::Size() const {
    uint64_t w = m_write.load(std::memory_order_acquire);
    uint64_t r = m_read.load(std::memory_order_acquire);
    // Pushes and pops between the two loads can put r ahead of w, which counts as empty.
    uint64_t n = w >= r ? w - r : 0;
    return n < m_capacity ? static_cast<std::size_t>(n) : m_capacity;
}
