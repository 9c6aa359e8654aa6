#pragma once
// Fixed-size node pool for objects of one class. Nodes live in chunks that
// double from the first chunk size up to the largest chunk size; they return
// to a free list and are never given back to the allocator before the pool
// itself goes. Taking a returned node and returning one are lock-free (a
// tagged index stack over per-node records kept beside the nodes); the
// recursive mutex serialises fresh nodes, growth, visits and teardown.
//
// Threads:
//  1. New, Get, Delete and Put: any thread, at once. A returned node is
//     taken again without lock or allocation. A node never handed out
//     before is taken under the lock, and a full chunk grows the pool (one
//     allocation of the next chunk size): the bounded exception of a
//     real-time caller, met only until the pool has held its high-water
//     mark of nodes.
//  2. Delete and Put refuse (level-0 trace) pointers that are no node of
//     this pool or a node not out, also when two threads race to return one.
//  3. SetCleanup, SetVisitor, ForEach, the size queries and the destructor:
//     control threads; they lock. The destructor runs when no other thread
//     uses the pool.
//
// Ownership: a node is the caller's from New/Get until Delete/Put; the pool
// owns the chunks and frees them when it goes (running the cleanup on
// every node ever made, if one is set).
//
//   ObjectPool<Sample> pool(32, 1000000);   // first chunk, largest chunk (nodes)
//   Sample* s = pool.New();                  // constructed; null on failure
//   pool.Delete(s);                          // destroyed and back on the free list
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TaggedIndexStack.h"
#include "moru/MrMutex.h"
#include "moru/MrTrace.h"

struct DefaultMemoryAllocator {
    static void* Allocate(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }
    static void Free(void* p) { ::operator delete(p); }
};

template <class T, class Allocator = DefaultMemoryAllocator>
class ObjectPool {
    static_assert(sizeof(T) >= sizeof(void*), "a node is at least a link wide");

public:
    // Per-node record: the free-list link and whether the node is out.
    struct alignas(64) NodeMeta {  // one cache line each: no false sharing between threads
        std::atomic<uint32_t> next{0};
        std::atomic<uint8_t> inUse{0};
    };
    struct Chunk {
        T* nodes = nullptr;         // first kNodeAlign boundary of nodesBlock
        void* nodesBlock = nullptr;  // what the allocator gave
        std::size_t count = 0;
        NodeMeta* meta = nullptr;
        void* metaBlock = nullptr;  // what the allocator gave; meta is its first line boundary
        std::atomic<Chunk*> next{nullptr};
        uint32_t base = 0;  // pool-wide index of the chunk's first node
    };

    ObjectPool(std::size_t firstChunk, std::size_t largestChunk) : m_largestChunk(largestChunk) {
        m_firstChunk.count = firstChunk;
        AllocateChunkArrays(m_firstChunk);
        if (m_firstChunk.nodes != nullptr && !AddToDirectory(&m_firstChunk)) FreeChunkArrays(m_firstChunk);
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
            Chunk* next = c->next.load(std::memory_order_relaxed);
            if (m_cleanup && c->nodes) {
                std::size_t used = (c == m_pCurrentChunk) ? m_used : c->count;
                for (std::size_t i = 0; i < used; ++i) m_cleanup(&c->nodes[i]);
            }
            if (c != &m_firstChunk) {
                FreeChunkArrays(*c);
                c->~Chunk();
                Allocator::Free(c);
            }
            c = next;
        }
        for (Chunk** d = m_dir.load(std::memory_order_relaxed); d != nullptr;) {
            Chunk** older = reinterpret_cast<Chunk**>(d[0]);
            Allocator::Free(d);
            d = older;
        }
        m_lock.UnLock();
        FreeChunkArrays(m_firstChunk);
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    virtual void ForEach() {
        CMrGuardRecursive g(m_lock);
        if (!m_visitor) return;
        for (Chunk* c = &m_firstChunk; c != nullptr; c = c->next.load(std::memory_order_relaxed)) {
            if (!c->nodes) continue;
            std::size_t n = (c == m_pLastChunk) ? m_used : c->count;
            for (std::size_t i = 0; i < n; ++i) m_visitor(&c->nodes[i]);
        }
    }

    // A node with T's default constructor run in it; null when none can be had.
    virtual T* New() {
        void* node = TakeNode("ObjectPool::New, cin:");
        return node ? new (node) T() : nullptr;
    }

    // A raw node; the caller constructs the object in place.
    virtual T* Get() { return static_cast<T*>(TakeNode("ObjectPool::Get, cin:")); }

    virtual void Delete(T* object) {
        if (object == nullptr) return;
        uint32_t index = 0;
        NodeMeta* m = Claim(object, index);
        if (m == nullptr) return;
        object->~T();
        PushFree(index, *m);
    }

    virtual void Put(T* node) {
        if (node == nullptr) return;
        uint32_t index = 0;
        NodeMeta* m = Claim(node, index);
        if (m == nullptr) return;
        PushFree(index, *m);
    }

    void SetCleanup(std::function<void(T*)> f) {
        CMrGuardRecursive g(m_lock);
        m_cleanup = std::move(f);
    }
    void SetVisitor(std::function<void(T*)> f) {
        CMrGuardRecursive g(m_lock);
        m_visitor = std::move(f);
    }

    // Exact when no New, Get, Delete or Put is under way.
    uint32_t GetFreeCount() {
        return static_cast<uint32_t>(m_free.Count());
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
    static constexpr uint32_t kMaxNodes = 0xFFFFFFFEu;
    // Chunks start on a 128-byte boundary (a pair of cache lines, which the
    // neighbouring-line prefetch moves together), or T's own larger
    // alignment: a T whose size is a multiple of 128 then shares no line
    // pair with its neighbour, which another thread may be writing.
    static constexpr std::size_t kNodeAlign = alignof(T) > 128 ? alignof(T) : 128;

    static void* AlignUp(void* p, std::size_t align) {
        const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
        return reinterpret_cast<void*>((raw + align - 1) & ~static_cast<uintptr_t>(align - 1));
    }

    void AllocateChunkArrays(Chunk& c) {
        if (c.count == 0 || c.count > (SIZE_MAX - kNodeAlign) / sizeof(T) || c.count > kMaxNodes - m_nextBase) return;
        void* nodesBlock = Allocator::Allocate(c.count * sizeof(T) + kNodeAlign - 1);
        if (nodesBlock == nullptr) return;
        void* metaBlock = c.count > (SIZE_MAX - alignof(NodeMeta)) / sizeof(NodeMeta)
                              ? nullptr
                              : Allocator::Allocate(c.count * sizeof(NodeMeta) + alignof(NodeMeta) - 1);
        if (metaBlock == nullptr) {
            Allocator::Free(nodesBlock);
            return;
        }
        void* nodes = AlignUp(nodesBlock, kNodeAlign);
        std::memset(nodes, 0, c.count * sizeof(T));
        NodeMeta* m = static_cast<NodeMeta*>(AlignUp(metaBlock, alignof(NodeMeta)));
        for (std::size_t i = 0; i < c.count; ++i) new (&m[i]) NodeMeta();
        c.nodes = static_cast<T*>(nodes);
        c.nodesBlock = nodesBlock;
        c.meta = m;
        c.metaBlock = metaBlock;
    }

    static void FreeChunkArrays(Chunk& c) {
        if (c.nodesBlock) Allocator::Free(c.nodesBlock);
        if (c.metaBlock) Allocator::Free(c.metaBlock);  // NodeMeta is trivially destructible
        c.nodes = nullptr;
        c.nodesBlock = nullptr;
        c.meta = nullptr;
        c.metaBlock = nullptr;
    }

    // Under the lock: publishes a filled chunk so lock-free takers can map a
    // pool-wide index to it. Directories only grow; an old one stays until
    // the pool goes, as a taker may still read it. Entry 0 links the older.
    bool AddToDirectory(Chunk* c) {
        Chunk** dir = m_dir.load(std::memory_order_relaxed);
        const uint32_t n = m_dirCount.load(std::memory_order_relaxed);
        if (dir == nullptr || n + 1 >= m_dirCap) {
            const uint32_t cap = m_dirCap ? m_dirCap * 2 : 16;
            Chunk** grown = static_cast<Chunk**>(Allocator::Allocate(cap * sizeof(Chunk*)));
            if (grown == nullptr) return false;
            grown[0] = reinterpret_cast<Chunk*>(dir);
            for (uint32_t i = 0; i < n; ++i) grown[i + 1] = dir[i + 1];
            m_dirCap = cap;
            dir = grown;
            m_dir.store(dir, std::memory_order_release);
        }
        c->base = static_cast<uint32_t>(m_nextBase);
        m_nextBase += c->count;
        dir[n + 1] = c;
        m_dirCount.store(n + 1, std::memory_order_release);
        return true;
    }

    // The chunk holding pool-wide index i (from the free list, so published).
    Chunk* ChunkOf(uint32_t i) const {
        const uint32_t n = m_dirCount.load(std::memory_order_acquire);
        Chunk* const* dir = m_dir.load(std::memory_order_acquire) + 1;
        uint32_t lo = 0, hi = n;  // last chunk with base <= i
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (dir[mid]->base <= i) lo = mid; else hi = mid;
        }
        return dir[lo];
    }

    T* PopFree() {
        Chunk* chunk = nullptr;
        uint32_t offset = 0;
        uint32_t index = 0;
        auto nextOf = [&](uint32_t i) -> std::atomic<uint32_t>& {
            chunk = ChunkOf(i);
            offset = i - chunk->base;
            return chunk->meta[offset].next;
        };
        if (!m_free.Pop(index, nextOf)) return nullptr;
        chunk->meta[offset].inUse.store(1, std::memory_order_release);
        return &chunk->nodes[offset];
    }

    void* TakeNode(const char* traceText) {
        if (T* node = PopFree()) return node;
        CMrGuardRecursive g(m_lock);
        if (T* node = PopFree()) return node;  // returned meanwhile
        if (m_used >= m_chunkSize) AllocateNewNode();
        if (m_pCurrentNodes == nullptr) return nullptr;
        T* node = &m_pCurrentNodes[m_used];
        m_pCurrentChunk->meta[m_used].inUse.store(1, std::memory_order_release);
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
        if (c->nodes != nullptr && !AddToDirectory(c)) FreeChunkArrays(*c);
        if (c->nodes == nullptr) {
            c->~Chunk();
            Allocator::Free(mem);
            m_pCurrentNodes = nullptr;
            TraceGrowth(0, "[ObjectPool]_AllocateNewNode failed to allocate memory for ", size);
            return;
        }
        if (m_pLastChunk) m_pLastChunk->next.store(c, std::memory_order_release);
        m_pLastChunk = c;
        m_pCurrentChunk = c;
        m_pCurrentNodes = c->nodes;
        m_used = 0;
        m_chunkSize = size;
        TraceGrowth(2, "[ObjectPool]_AllocateNewNode for ", size);
    }

    // Marks a node of this pool as returned and gives its record, or null
    // (with a level-0 trace) for a pointer that is no node of ours or a node
    // not out: a second return of one node would hand it out twice.
    NodeMeta* Claim(const T* p, uint32_t& index) {
        const char* addr = reinterpret_cast<const char*>(p);
        const uint32_t n = m_dirCount.load(std::memory_order_acquire);
        Chunk* const* dir = m_dir.load(std::memory_order_acquire);
        for (uint32_t i = n; dir != nullptr && i > 0; --i) {  // newest first: most nodes live there
            const Chunk* c = dir[i];
            const char* base = reinterpret_cast<const char*>(c->nodes);
            if (addr < base || addr >= base + c->count * sizeof(T)) continue;
            const std::size_t off = static_cast<std::size_t>(addr - base);
            if (off % sizeof(T) != 0) break;
            NodeMeta& m = c->meta[off / sizeof(T)];
            uint8_t expected = 1;
            if (!m.inUse.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) break;
            index = c->base + static_cast<uint32_t>(off / sizeof(T));
            return &m;
        }
        if (get_external_trace_mask() >= 0) {
            char buf[QIXAE_TRACE_BUFFER];
            CMrTextFormator f(buf, sizeof buf);
            QixAeTracePrefix(f);
            f << "[ObjectPool]refused a node that is not out of this pool, node=" << static_cast<const void*>(p)
              << " [this=0x" << static_cast<const void*>(this) << "]";
            util_adapter_trace(0, "KRO", buf, f.tell());
        }
        return nullptr;
    }

    void PushFree(uint32_t index, NodeMeta& m) {
        m_free.Push(index, [&m](uint32_t) -> std::atomic<uint32_t>& { return m.next; });
    }

    T* m_pCurrentNodes = nullptr;
    qixae_detail::StripedIndexStack m_free;
    uint64_t m_used = 0;
    uint64_t m_chunkSize = 0;
    Chunk m_firstChunk;
    Chunk* m_pCurrentChunk = nullptr;
    Chunk* m_pLastChunk = nullptr;
    uint64_t m_largestChunk;
    CMrMutexThreadRecursive m_lock;
    std::function<void(T*)> m_cleanup;
    std::function<void(T*)> m_visitor;
    std::atomic<Chunk**> m_dir{nullptr};
    std::atomic<uint32_t> m_dirCount{0};
    uint32_t m_dirCap = 0;       // under the lock
    uint64_t m_nextBase = 0;     // under the lock
};
