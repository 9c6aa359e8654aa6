#pragma once
// A stack of equally sized byte buffers, so the audio threads can take and
// return media-block buffers without the general allocator. Requests larger
// than the block size bypass the pool.
//
// Alloc and Free of pooled buffers are lock-free (a tagged index stack); the
// recursive mutex serialises only growth, creation and destruction, which
// allocate. Every buffer the pool made has a slot with its state, found from
// the buffer's address through an insert-only hash table, so a foreign or
// already returned buffer never enters the stack.
//
// Threads:
//  1. Alloc and Free: any thread, at once. A pooled buffer is taken and
//     returned without lock or allocation; an Alloc that finds the pool
//     empty grows it by 10 buffers under the lock (the bounded exception of
//     a real-time caller: warm the pool at set-up so steady state never
//     grows). Sizes above the block size go to the general allocator.
//  2. A buffer returned on one thread is found by a taker on any other; a
//     thread takes back first what it returned last (per-thread stacks).
//  3. Create, Destroy and AddMemPoolItem: control threads; they lock and
//     allocate. The destructor runs when no other thread uses the pool.
//  4. Free refuses (TAV_E_INVALIDARG, level-0 trace) a buffer the pool did
//     not hand out or that is already back, also when two threads race to
//     return one buffer: exactly one return is taken.
//
// Ownership: Alloc hands the buffer to the caller until its Free; the pool
// frees what it holds when destroyed. A buffer that is out during
// DestroyMemPool is released to the allocator by its later Free.
//
//   CQixMemPool pool(12000, 50);                    // bytes per buffer, buffers
//   unsigned char* b = pool.Alloc(960);             // a 12000-byte pooled buffer
//   ...
//   pool.Free(b, 960);                              // the same size class as asked
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/TaggedIndexStack.h"
#include "moru/MrMutex.h"

class CQixMemPool {
public:
    CQixMemPool(unsigned int blockSize, unsigned int blockCount);
    ~CQixMemPool();
    CQixMemPool(const CQixMemPool&) = delete;
    CQixMemPool& operator=(const CQixMemPool&) = delete;

    int CreateMemPool();
    int DestroyMemPool();
    unsigned char* Alloc(unsigned int size);
    // Grows the pool by count buffers (takes the recursive lock itself).
    int AddMemPoolItem(int count);
    int Free(unsigned char* buffer, unsigned int size);

    unsigned int GetBlockSize() const { return m_uBlockSize; }
    unsigned int GetBlockCount() const { return m_uBlockCount.load(std::memory_order_relaxed); }
    // Exact when no Alloc or Free is under way.
    std::size_t GetFreeCount();

private:
    enum : uint8_t { kOut = 0, kFree = 1, kGone = 2, kOrphan = 3 };
    struct alignas(64) Slot {  // one cache line each: threads cycling buffers share none
        unsigned char* buffer = nullptr;
        std::atomic<uint32_t> next{0};
        std::atomic<uint8_t> state{kGone};
    };
    struct Table {
        std::size_t mask = 0;
        std::atomic<uintptr_t>* keys = nullptr;
        std::atomic<uint32_t>* values = nullptr;
        Table* older = nullptr;
    };
    // Slot segments double from 64 slots: index i lies in segment
    // floor(log2(i / 64 + 1)); 27 segments cover every 32-bit index.
    static constexpr unsigned kSegmentShift = 6;
    static constexpr unsigned kSegments = 27;
    static constexpr uint32_t kMaxSlots = 0x7FFFFFFFu;

    Slot& SlotAt(uint32_t index) const;
    bool Lookup(const unsigned char* buffer, uint32_t& index) const;
    // Under the lock: makes count buffers; the first goes to *take (handed
    // out at once) when take is given, the rest onto the stack.
    // countIn adds them to the block count.
    int Grow(unsigned int count, unsigned char** take, bool countIn);
    void EnsureSlots(uint32_t count);
    void EnsureTable(uint32_t entries);
    void Insert(unsigned char* buffer, uint32_t index);
    bool PopFree(unsigned char*& buffer);
    void PushFree(uint32_t index);

    CMrMutexThreadRecursive m_lock;
    qixae_detail::StripedIndexStack m_free;
    std::atomic<Slot*> m_segments[kSegments] = {};
    uint32_t m_slotCount = 0;     // slots in use (under the lock)
    uint32_t m_slotCapacity = 0;  // slots in allocated segments (under the lock)
    std::atomic<Table*> m_table{nullptr};
    uint32_t m_tableEntries = 0;  // under the lock
    unsigned int m_uBlockSize;
    std::atomic<unsigned int> m_uBlockCount;
};
