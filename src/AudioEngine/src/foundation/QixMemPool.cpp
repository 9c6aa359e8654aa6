/*
 * Maps between buffer addresses and small slot indices so that buffers can be lent out and taken
 * back without a lock. Alloc pops an index from the free stack and reads the buffer from its slot;
 * Free goes the other way, from address through the hash table to the slot, and pushes the index
 * again. The slot's state byte decides whether a return is accepted. Buffers enter the pool only
 * through Grow, which under the lock makes room in slots and table before it creates them. Slots
 * and table entries outlive DestroyMemPool, so a late Free can still find its buffer's state.
 */
#include "foundation/QixMemPool.h"

#include <cstdlib>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {

// The table masks off the low bits of the result, so the last shift folds the multiplied high bits
// down into them.
inline std::size_t HashOf(const unsigned char* p) {
    uint64_t x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// Segment s holds 64 << s slots and starts at index ((1 << s) - 1) * 64. With shift 6, index 200
// gives group 4, segment 2, and offset 200 - 192 = 8.
inline unsigned SegmentOf(uint32_t index, uint32_t& offset, unsigned shift) {
    const uint32_t group = (index >> shift) + 1;
    const unsigned seg = 31u - static_cast<unsigned>(__builtin_clz(group));
    offset = index - (((1u << seg) - 1u) << shift);
    return seg;
}

}  // namespace

CQixMemPool::CQixMemPool(unsigned int blockSize, unsigned int blockCount)
    : m_uBlockSize(blockSize), m_uBlockCount(blockCount) {
    (void)CreateMemPool();
}

// Segments and tables are freed only here because lock-free readers may use them at any earlier
// time.
CQixMemPool::~CQixMemPool() {
    if (DestroyMemPool() != 0) std::abort();
    for (auto& seg : m_segments) {
        delete[] seg.load(std::memory_order_relaxed);
        seg.store(nullptr, std::memory_order_relaxed);
    }
    for (Table* t = m_table.load(std::memory_order_relaxed); t != nullptr;) {
        Table* older = t->older;
        delete[] t->keys;
        delete[] t->values;
        delete t;
        t = older;
    }
}

// The index must lie within the allocated segments. Segments are not moved when the pool grows, so
// the returned reference stays valid until the destructor.
CQixMemPool::Slot& CQixMemPool::SlotAt(uint32_t index) const {
    uint32_t offset = 0;
    const unsigned seg = SegmentOf(index, offset, kSegmentShift);
    return m_segments[seg].load(std::memory_order_acquire)[offset];
}

bool CQixMemPool::Lookup(const unsigned char* buffer, uint32_t& index) const {
    const Table* t = m_table.load(std::memory_order_acquire);
    if (t == nullptr) return false;
    const uintptr_t key = reinterpret_cast<uintptr_t>(buffer);
    // Linear probing ends at the first empty key. That is sound because entries are not removed,
    // and the table is kept at most half full, so an empty place exists.
    for (std::size_t i = HashOf(buffer) & t->mask;; i = (i + 1) & t->mask) {
        const uintptr_t k = t->keys[i].load(std::memory_order_acquire);
        if (k == 0) return false;
        if (k == key) {
            index = t->values[i].load(std::memory_order_acquire);
            return true;
        }
    }
}

void CQixMemPool::EnsureSlots(uint32_t count) {
    while (m_slotCapacity < count) {
        uint32_t offset = 0;
        // The capacity always ends on a segment boundary, so the offset is 0 and the index names
        // the next segment: 0, 64 and 192 give segments of 64, 128 and 256 slots.
        const unsigned seg = SegmentOf(m_slotCapacity, offset, kSegmentShift);
        const uint32_t size = (1u << seg) << kSegmentShift;
        m_segments[seg].store(new Slot[size], std::memory_order_release);
        m_slotCapacity += size;
    }
}

void CQixMemPool::EnsureTable(uint32_t entries) {
    Table* cur = m_table.load(std::memory_order_relaxed);
    const std::size_t need = static_cast<std::size_t>(entries) * 2;  // load at most one half
    if (cur != nullptr && cur->mask + 1 >= need) return;
    // The size must stay a power of two for the mask to work. For example, 50 entries need 100
    // places and get 128; 70 need 140 and get 256.
    std::size_t cap = 64;
    while (cap < need) cap <<= 1;
    Table* t = new Table;
    try {
        t->keys = new std::atomic<uintptr_t>[cap];
        t->values = new std::atomic<uint32_t>[cap];
    } catch (...) {
        // Both array pointers start null, so this also holds when the allocation of keys was the
        // one that failed.
        delete[] t->keys;
        delete t;
        throw;
    }
    t->mask = cap - 1;
    for (std::size_t i = 0; i < cap; ++i) {
        t->keys[i].store(0, std::memory_order_relaxed);
        t->values[i].store(0, std::memory_order_relaxed);
    }
    if (cur != nullptr) {
        for (std::size_t i = 0; i <= cur->mask; ++i) {
            const uintptr_t k = cur->keys[i].load(std::memory_order_relaxed);
            if (k == 0) continue;
            std::size_t j = HashOf(reinterpret_cast<unsigned char*>(k)) & t->mask;
            while (t->keys[j].load(std::memory_order_relaxed) != 0) j = (j + 1) & t->mask;
            t->values[j].store(cur->values[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
            t->keys[j].store(k, std::memory_order_relaxed);
        }
    }
    // Readers that still hold an older table see a subset of the entries,
    // never freed memory: old tables live as long as the pool.
    t->older = cur;
    // Publishing comes last, with release order, so a reader that loads the new table sees all
    // copied entries.
    m_table.store(t, std::memory_order_release);
}

void CQixMemPool::Insert(unsigned char* buffer, uint32_t index) {
    Table* t = m_table.load(std::memory_order_relaxed);
    const uintptr_t key = reinterpret_cast<uintptr_t>(buffer);
    std::size_t i = HashOf(buffer) & t->mask;
    for (;; i = (i + 1) & t->mask) {
        const uintptr_t k = t->keys[i].load(std::memory_order_relaxed);
        if (k == key) {
            // An address the allocator gave back after a destroy and handed out again.
            t->values[i].store(index, std::memory_order_release);
            return;
        }
        if (k == 0) break;
    }
    t->values[i].store(index, std::memory_order_relaxed);
    // The key is stored after its value, so a reader that finds the key also finds the index.
    t->keys[i].store(key, std::memory_order_release);
    ++m_tableEntries;
}

int CQixMemPool::Grow(unsigned int count, unsigned char** take, bool countIn) {
    CMrGuardRecursive guard(m_lock);
    // Written as a subtraction so that a huge count cannot wrap the sum past the limit.
    if (count > kMaxSlots - m_slotCount) return static_cast<int>(TAV_E_OUTOFMEMORY);
    // Room first, so a failing allocation leaves every made buffer registered.
    EnsureSlots(m_slotCount + count);
    EnsureTable(m_tableEntries + count);
    for (unsigned int i = 0; i < count; ++i) {
        unsigned char* b = new unsigned char[m_uBlockSize];
        const uint32_t index = m_slotCount++;
        Slot& s = SlotAt(index);
        s.buffer = b;
        Insert(b, index);
        if (countIn) m_uBlockCount.fetch_add(1, std::memory_order_relaxed);
        // Only the first buffer meets this test, provided the caller passes a null *take.
        if (take != nullptr && *take == nullptr) {
            s.state.store(kOut, std::memory_order_relaxed);
            *take = b;
        } else {
            s.state.store(kFree, std::memory_order_relaxed);
            // The push makes the index visible to lock-free takers, so buffer, table entry and
            // state must be set before it.
            PushFree(index);
        }
    }
    return 0;
}

void CQixMemPool::PushFree(uint32_t index) {
    m_free.Push(index, [this](uint32_t i) -> std::atomic<uint32_t>& { return SlotAt(i).next; });
}

bool CQixMemPool::PopFree(unsigned char*& buffer) {
    uint32_t index = 0;
    if (!m_free.Pop(index, [this](uint32_t i) -> std::atomic<uint32_t>& { return SlotAt(i).next; })) return false;
    Slot& s = SlotAt(index);
    // Marked out before the caller gets the buffer, since Free accepts only that state.
    s.state.store(kOut, std::memory_order_release);
    buffer = s.buffer;
    return true;
}

int CQixMemPool::CreateMemPool() {
    if (m_uBlockSize == 0 || m_uBlockCount.load(std::memory_order_relaxed) == 0) {
        m_uBlockCount.store(0, std::memory_order_relaxed);
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    CMrGuardRecursive guard(m_lock);
    // The block count already holds these buffers.
    return Grow(m_uBlockCount.load(std::memory_order_relaxed), nullptr, false);
}

int CQixMemPool::DestroyMemPool() {
    CMrGuardRecursive guard(m_lock);
    uint32_t index = 0;
    // Popping gives this thread sole hold of an index, so its buffer can be deleted while others
    // pop.
    while (m_free.Pop(index, [this](uint32_t i) -> std::atomic<uint32_t>& { return SlotAt(i).next; })) {
            Slot& s = SlotAt(index);
        s.state.store(kGone, std::memory_order_release);
        delete[] s.buffer;
    }
    for (uint32_t i = 0; i < m_slotCount; ++i) {
        Slot& s = SlotAt(i);
        uint8_t expected = kOut;
        // A buffer that is out stays with its holder; its Free releases it.
        s.state.compare_exchange_strong(expected, kOrphan, std::memory_order_acq_rel);
    }
    return 0;
}

int CQixMemPool::AddMemPoolItem(int count) {
    if (count <= 0) return static_cast<int>(TAV_E_INVALIDARG);
    return Grow(static_cast<unsigned int>(count), nullptr, true);
}

unsigned char* CQixMemPool::Alloc(unsigned int size) {
    if (size > m_uBlockSize) return new unsigned char[size];
    unsigned char* b = nullptr;
    if (PopFree(b)) return b;
    // The lock is recursive because Grow takes it again.
    CMrGuardRecursive guard(m_lock);
    if (PopFree(b)) return b;  // another thread returned or grew meanwhile
    // The grown buffer goes straight to this caller, so a lock-free taker
    // cannot empty the stack between growth and our pop.
    if (Grow(10, &b, true) != 0) return nullptr;
    return b;
}

int CQixMemPool::Free(unsigned char* buffer, unsigned int size) {
    if (buffer == nullptr) return static_cast<int>(TAV_E_POINTER);
    // The size must be in the same class as the one given to Alloc: larger requests have no slot
    // and go straight back to the allocator.
    if (size > m_uBlockSize) {
        delete[] buffer;
        return 0;
    }
    uint32_t index = 0;
    if (Lookup(buffer, index)) {
        Slot& s = SlotAt(index);
        uint8_t expected = kOut;
        // When two threads return one buffer, only one exchange succeeds; the other leaves the
        // state it found in expected, which the next test reads.
        if (s.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
            PushFree(index);
            return 0;
        }
        if (expected == kOrphan && s.state.compare_exchange_strong(expected, kGone, std::memory_order_acq_rel)) {
            delete[] buffer;  // out while the pool was destroyed
            return 0;
        }
    }
    // A buffer the pool did not make, or one already returned: taking it
    // would hand it out twice or as a larger buffer than it is.
    QIXAE_TRACE_THIS(0, "CQixMemPool::Free refused a buffer not out of this pool, buffer="
                            << static_cast<const void*>(buffer) << ", size=" << size);
    return static_cast<int>(TAV_E_INVALIDARG);
}

std::size_t CQixMemPool::GetFreeCount() {
    return m_free.Count();
}
