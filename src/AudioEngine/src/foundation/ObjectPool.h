#pragma once
// Fixed-size node pool for objects of one class. Nodes live in chunks that
// double from the first chunk size up to the largest chunk size; they return
// to a free list and are never given back to the allocator before the pool
// itself goes. Every operation holds the pool's recursive mutex.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/AeTrace.h"
#include "moru/MrMutex.h"
#include "moru/MrTrace.h"

struct DefaultMemoryAllocator {
    static void* Allocate(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }
    static void Free(void* p) { ::operator delete(p); }
};

template <class T, class Allocator = DefaultMemoryAllocator>
class ObjectPool {
    static_assert(sizeof(T) >= sizeof(void*), "a free node keeps its link in its first bytes");

public:
    struct Chunk {
        T* nodes = nullptr;
        std::size_t count = 0;
        uint8_t* inUse = nullptr;  // one flag per node: handed out and not returned
        Chunk* next = nullptr;
    };

    ObjectPool(std::size_t firstChunk, std::size_t largestChunk) : m_largestChunk(largestChunk) {
        m_firstChunk.count = firstChunk;
        AllocateChunkArrays(m_firstChunk);
        if (largestChunk != 0) {
            m_pCurrentNodes = m_firstChunk.nodes;
            m_chunkSize = m_firstChunk.nodes ? firstChunk : 0;  // a failed first chunk grows on first use
            m_pCurrentChunk = &m_firstChunk;
            m_pLastChunk = &m_firstChunk;
        }
    }

    ~ObjectPool() {
        m_lock.Lock();
        for (Chunk* c = &m_firstChunk; c != nullptr;) {
            Chunk* next = c->next;
            if (m_cleanup && c->nodes) {
                std::size_t used = (c == m_pCurrentChunk) ? m_used : c->count;
                for (std::size_t i = 0; i < used; ++i) m_cleanup(&c->nodes[i]);
            }
            if (c != &m_firstChunk) {
                FreeChunkArrays(*c);
                Allocator::Free(c);
            }
            c = next;
        }
        m_lock.UnLock();
        FreeChunkArrays(m_firstChunk);
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    virtual void ForEach() {
        CMrGuardRecursive g(m_lock);
        if (!m_visitor) return;
        for (Chunk* c = &m_firstChunk; c != nullptr; c = c->next) {
            if (!c->nodes) continue;
            std::size_t n = (c == m_pLastChunk) ? m_used : c->count;
            for (std::size_t i = 0; i < n; ++i) m_visitor(&c->nodes[i]);
        }
    }

    // A node with T's default constructor run in it; null when none can be had.
    virtual T* New() {
        CMrGuardRecursive g(m_lock);
        void* node = TakeNode("ObjectPool::New, cin:");
        return node ? new (node) T() : nullptr;
    }

    // A raw node; the caller constructs the object in place.
    virtual T* Get() {
        CMrGuardRecursive g(m_lock);
        return static_cast<T*>(TakeNode("ObjectPool::Get, cin:"));
    }

    virtual void Delete(T* object) {
        if (object == nullptr) return;
        CMrGuardRecursive g(m_lock);
        uint8_t* flag = FindInUseFlag(object);
        if (flag == nullptr) return;
        object->~T();
        PushFree(object, flag);
    }

    virtual void Put(T* node) {
        if (node == nullptr) return;
        CMrGuardRecursive g(m_lock);
        uint8_t* flag = FindInUseFlag(node);
        if (flag == nullptr) return;
        PushFree(node, flag);
    }

    void SetCleanup(std::function<void(T*)> f) {
        CMrGuardRecursive g(m_lock);
        m_cleanup = std::move(f);
    }
    void SetVisitor(std::function<void(T*)> f) {
        CMrGuardRecursive g(m_lock);
        m_visitor = std::move(f);
    }

    uint32_t GetFreeCount() {
        CMrGuardRecursive g(m_lock);
        return m_uFreeCount;
    }
    std::size_t GetCurrentChunkSize() {
        CMrGuardRecursive g(m_lock);
        return m_chunkSize;
    }
    std::size_t GetUsedInCurrentChunk() {
        CMrGuardRecursive g(m_lock);
        return m_used;
    }

private:
    void AllocateChunkArrays(Chunk& c) {
        if (c.count == 0 || c.count > SIZE_MAX / sizeof(T)) return;
        void* nodes = Allocator::Allocate(c.count * sizeof(T));
        if (nodes == nullptr) return;
        void* flags = Allocator::Allocate(c.count);
        if (flags == nullptr) {
            Allocator::Free(nodes);
            return;
        }
        std::memset(nodes, 0, c.count * sizeof(T));
        std::memset(flags, 0, c.count);
        c.nodes = static_cast<T*>(nodes);
        c.inUse = static_cast<uint8_t*>(flags);
    }

    static void FreeChunkArrays(Chunk& c) {
        if (c.nodes) Allocator::Free(c.nodes);
        if (c.inUse) Allocator::Free(c.inUse);
        c.nodes = nullptr;
        c.inUse = nullptr;
    }

    void* TakeNode(const char* traceText) {
        if (m_pFreeList != nullptr) {
            T* node = m_pFreeList;
            std::memcpy(&m_pFreeList, static_cast<void*>(node), sizeof(T*));
            --m_uFreeCount;
            if (uint8_t* flag = FindInUseFlag(node, /*expectInUse=*/false)) *flag = 1;
            return node;
        }
        if (m_used >= m_chunkSize) AllocateNewNode();
        if (m_pCurrentNodes == nullptr) return nullptr;
        T* node = &m_pCurrentNodes[m_used];
        m_pCurrentChunk->inUse[m_used] = 1;
        ++m_used;
        if (m_used % 10 == 0 && get_external_trace_mask() >= 2) {
            char buf[QIXAE_TRACE_BUFFER];
            CMrTextFormator f(buf, sizeof buf);
            QixAeTracePrefix(f);
            f << traceText << static_cast<unsigned long long>(m_used) << ", sizeof: "
              << static_cast<unsigned long long>(sizeof(T)) << " [this=0x" << static_cast<const void*>(this)
              << "]";
            util_adapter_trace(2, "KRO", buf, f.tell());
        }
        return node;
    }

    void TraceGrowth(int level, const char* text, std::size_t size) {
        if (get_external_trace_mask() < level) return;
        char buf[QIXAE_TRACE_BUFFER];
        CMrTextFormator f(buf, sizeof buf);
        QixAeTracePrefix(f);
        f << text << static_cast<unsigned long long>(sizeof(T)) << "(per)x" << static_cast<unsigned long long>(size)
          << " [this=0x" << static_cast<const void*>(this) << "]";
        util_adapter_trace(level, "KRO", buf, f.tell());
    }

    void AllocateNewNode() {
        std::size_t current = m_pCurrentChunk ? m_pCurrentChunk->count : m_firstChunk.count;
        std::size_t size;
        if (current < m_largestChunk) {
            size = current == 0 ? 1 : current * 2;
            if (size > m_largestChunk) size = m_largestChunk;
        } else {
            size = m_largestChunk;
        }
        void* mem = size ? Allocator::Allocate(sizeof(Chunk)) : nullptr;
        if (mem == nullptr) {
            m_pCurrentNodes = nullptr;
            TraceGrowth(0, "[ObjectPool]_AllocateNewNode failed to allocate node for ", size);
            return;
        }
        Chunk* c = new (mem) Chunk();
        c->count = size;
        AllocateChunkArrays(*c);
        if (c->nodes == nullptr) {
            Allocator::Free(mem);
            m_pCurrentNodes = nullptr;
            TraceGrowth(0, "[ObjectPool]_AllocateNewNode failed to allocate memory for ", size);
            return;
        }
        if (m_pLastChunk) m_pLastChunk->next = c;
        m_pLastChunk = c;
        m_pCurrentChunk = c;
        m_pCurrentNodes = c->nodes;
        m_used = 0;
        m_chunkSize = size;
        TraceGrowth(2, "[ObjectPool]_AllocateNewNode for ", size);
    }

    // The in-use flag of a node of this pool, or null (with a level-0 trace)
    // for a pointer that is no node of ours or a node in the wrong state: a
    // second return of one node would hand it out twice.
    uint8_t* FindInUseFlag(const T* p, bool expectInUse = true) {
        const char* addr = reinterpret_cast<const char*>(p);
        for (Chunk* c = &m_firstChunk; c != nullptr; c = c->next) {
            if (!c->nodes) continue;
            const char* base = reinterpret_cast<const char*>(c->nodes);
            if (addr < base || addr >= base + c->count * sizeof(T)) continue;
            std::size_t off = static_cast<std::size_t>(addr - base);
            if (off % sizeof(T) != 0) break;
            uint8_t* flag = &c->inUse[off / sizeof(T)];
            if ((*flag != 0) != expectInUse) break;
            return flag;
        }
        if (expectInUse && get_external_trace_mask() >= 0) {
            char buf[QIXAE_TRACE_BUFFER];
            CMrTextFormator f(buf, sizeof buf);
            QixAeTracePrefix(f);
            f << "[ObjectPool]refused a node that is not out of this pool, node=" << static_cast<const void*>(p)
              << " [this=0x" << static_cast<const void*>(this) << "]";
            util_adapter_trace(0, "KRO", buf, f.tell());
        }
        return nullptr;
    }

    void PushFree(T* node, uint8_t* flag) {
        *flag = 0;
        std::memcpy(static_cast<void*>(node), &m_pFreeList, sizeof(T*));
        m_pFreeList = node;
        ++m_uFreeCount;
    }

    T* m_pCurrentNodes = nullptr;
    T* m_pFreeList = nullptr;
    uint64_t m_used = 0;
    uint64_t m_chunkSize = 0;
    Chunk m_firstChunk;
    Chunk* m_pCurrentChunk = nullptr;
    Chunk* m_pLastChunk = nullptr;
    uint64_t m_largestChunk;
    CMrMutexThreadRecursive m_lock;
    std::function<void(T*)> m_cleanup;
    std::function<void(T*)> m_visitor;
    uint32_t m_uFreeCount = 0;
};
