#include "foundation/QixMemPool.h"

#include <cstdlib>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

CQixMemPool::CQixMemPool(unsigned int blockSize, unsigned int blockCount)
    : m_uBlockSize(blockSize), m_uBlockCount(blockCount) {
    (void)CreateMemPool();
}

CQixMemPool::~CQixMemPool() {
    if (DestroyMemPool() != 0) std::abort();
}

int CQixMemPool::CreateMemPool() {
    if (m_uBlockSize == 0 || m_uBlockCount == 0) {
        m_uBlockCount = 0;
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    CMrGuardRecursive guard(m_lock);
    m_freeList.reserve(m_uBlockCount);
    m_owned.reserve(m_uBlockCount);
    for (unsigned int i = 0; i < m_uBlockCount; ++i) {
        unsigned char* b = new unsigned char[m_uBlockSize];
        m_freeList.push_back(b);
        m_owned.emplace(b, true);
    }
    return 0;
}

int CQixMemPool::DestroyMemPool() {
    CMrGuardRecursive guard(m_lock);
    for (unsigned char* b : m_freeList) {
        m_owned.erase(b);
        delete[] b;
    }
    m_freeList.clear();
    // Buffers still out are no longer ours; their holders release them.
    m_owned.clear();
    return 0;
}

int CQixMemPool::AddMemPoolItem(int count) {
    if (count <= 0) return static_cast<int>(TAV_E_INVALIDARG);
    m_uBlockCount += static_cast<unsigned int>(count);
    // Room for every buffer up front, so Free never reallocates.
    m_freeList.reserve(m_uBlockCount);
    for (int i = 0; i < count; ++i) {
        unsigned char* b = new unsigned char[m_uBlockSize];
        m_freeList.push_back(b);
        m_owned.emplace(b, true);
    }
    return 0;
}

unsigned char* CQixMemPool::Alloc(unsigned int size) {
    if (size > m_uBlockSize) return new unsigned char[size];
    CMrGuardRecursive guard(m_lock);
    if (m_freeList.empty()) {
        AddMemPoolItem(10);
        if (m_freeList.empty()) return nullptr;
    }
    unsigned char* b = m_freeList.back();
    if (b == nullptr) return nullptr;
    m_freeList.pop_back();
    m_owned[b] = false;
    return b;
}

int CQixMemPool::Free(unsigned char* buffer, unsigned int size) {
    if (buffer == nullptr) return static_cast<int>(TAV_E_POINTER);
    if (size > m_uBlockSize) {
        delete[] buffer;
        return 0;
    }
    CMrGuardRecursive guard(m_lock);
    auto it = m_owned.find(buffer);
    if (it == m_owned.end() || it->second) {
        // A buffer the pool did not make, or one already returned: taking it
        // would hand it out twice or as a larger buffer than it is.
        QIXAE_TRACE_THIS(0, "CQixMemPool::Free refused a buffer not out of this pool, buffer="
                                << static_cast<const void*>(buffer) << ", size=" << size);
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    it->second = true;
    m_freeList.push_back(buffer);
    return 0;
}

std::size_t CQixMemPool::GetFreeCount() {
    CMrGuardRecursive guard(m_lock);
    return m_freeList.size();
}
