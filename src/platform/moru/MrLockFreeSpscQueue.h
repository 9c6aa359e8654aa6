#pragma once
// Bounded single-producer single-consumer ring of pointers. The producer
// advances only the write count and the consumer only the read count; the
// two live on separate cache lines so the sides never write the same line.
//
// Threads:
//  1. Push: one producer thread at a time. Pop: one consumer thread at a
//     time. Both are lock-free and allocate nothing (fit for audio threads).
//  2. Size, Capacity, HasArray: any thread (Size is a snapshot).
//  3. Construct (it allocates the array) and destroy on a control thread,
//     when neither side uses the queue.
//
// Ownership: items are the caller's pointers. The queue never frees them,
// also not those still queued when it is destroyed.
//
//   CMrLockFreeSpscQueue q(64);
//   producer: if (!q.PushT(block)) release(block);
//   consumer: while (Block* b = q.PopT<Block>()) use(b);
#include <atomic>
#include <cstddef>
#include <cstdint>

class alignas(64) CMrLockFreeSpscQueue {
public:
    // capacity: items, 0 (taken as 256) .. SIZE_MAX / sizeof(void*). When the array cannot be allocated the
    // capacity becomes 0 (every push fails, every pop gives null) and a
    // level-0 "UTIL" trace says so.
    explicit CMrLockFreeSpscQueue(std::size_t capacity = 0);
    ~CMrLockFreeSpscQueue();
    CMrLockFreeSpscQueue(const CMrLockFreeSpscQueue&) = delete;
    CMrLockFreeSpscQueue& operator=(const CMrLockFreeSpscQueue&) = delete;

    bool HasArray() const { return m_pSlots != nullptr; }
    std::size_t Capacity() const { return m_capacity; }

    // Producer: false when full or without an array (the item is not kept).
    bool Push(void* item);
    // Consumer: nullptr when empty or without an array.
    void* Pop();
    // min(capacity, write count - read count); exact only on either side.
    std::size_t Size() const;

    template <class T>
    bool PushT(T* item) { return Push(static_cast<void*>(item)); }
    template <class T>
    T* PopT() { return static_cast<T*>(Pop()); }

private:
    alignas(64) std::atomic<uint64_t> m_write{0};
    alignas(64) std::atomic<uint64_t> m_read{0};
    alignas(64) void** m_pSlots = nullptr;
    std::size_t m_capacity = 0;
};
