#pragma once
// A stack of equally sized byte buffers, so the audio threads can take and
// return media-block buffers without the general allocator. Requests larger
// than the block size bypass the pool.
#include <cstdint>
#include <unordered_map>
#include <vector>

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
    // Grows the pool; the caller holds the lock (Alloc does).
    int AddMemPoolItem(int count);
    int Free(unsigned char* buffer, unsigned int size);

    unsigned int GetBlockSize() const { return m_uBlockSize; }
    unsigned int GetBlockCount() const { return m_uBlockCount; }
    std::size_t GetFreeCount();

private:
    CMrMutexThreadRecursive m_lock;
    std::vector<unsigned char*> m_freeList;
    // Every buffer the pool made, with whether it sits in the free list, so a
    // foreign or doubly freed buffer never enters the stack.
    std::unordered_map<unsigned char*, bool> m_owned;
    unsigned int m_uBlockSize;
    unsigned int m_uBlockCount;
};
