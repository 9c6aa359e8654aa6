#pragma once
// Bounded single-producer single-consumer ring of pointers. The producer
// advances only the write count and the consumer only the read count; the
// two live on separate cache lines so the sides never write the same line.
#include <atomic>
#include <cstddef>
#include <cstdint>

class alignas(64) CMrLockFreeSpscQueue {
public:
    // A capacity of 0 is taken as 256. When the array cannot be allocated the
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
