#pragma once
// Fixed-size node pool for objects of one class. Nodes live in chunks that
// double from the first chunk size up to the largest chunk size; they return
// to a free list and are never given back to the allocator before the pool
// itself goes. Taking and returning nodes are lock-free: a returned node
// comes off a tagged index stack over per-node records kept beside the
// nodes, a node never handed out before off its chunk's atomic cursor. The
// recursive mutex serialises growth, visits and teardown.
//
// Threads:
//  1. New, Get, Delete and Put: any thread, at once, without lock or
//     allocation while the pool holds a node that is free or never handed
//     out. Only a pool that has none grows on the taking thread (under the
//     lock, one allocation of the next chunk size): real-time users keep a
//     reserve with Reserve, at set-up and then from an idle thread, so that
//     never happens on theirs.
//  2. Delete and Put refuse (level-0 trace) pointers that are no node of
//     this pool or a node not out, also when two threads race to return one.
//  3. Reserve, SetCleanup, SetVisitor, ForEach, the size queries and the
//     destructor: control or idle threads; they lock (Reserve allocates).
//     The destructor runs when no other thread uses the pool.
//
// Ownership: a node is the caller's from New/Get until Delete/Put; the pool
// owns the chunks and frees them when it goes (running the cleanup on
// every node ever made, if one is set).
//
//   ObjectPool<Sample> pool(32, 1000000);   // first chunk, largest chunk (nodes)
//   pool.Reserve(256);                       // set-up / idle thread: 256 takes without growth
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
        // Nodes handed out from the chunk for the first time; it runs past
        // count once the chunk is used up (claims beyond it find nothing).
        std::atomic<uint64_t> taken{0};
        std::size_t Used() const {
            const uint64_t t = taken.load(std::memory_order_acquire);
            return t < count ? static_cast<std::size_t>(t) : count;
        }
    };

    ObjectPool(std::size_t firstChunk, std::size_t largestChunk) : m_largestChunk(largestChunk) {
        m_firstChunk.count = firstChunk;
        AllocateChunkArrays(m_firstChunk);
        if (m_firstChunk.nodes != nullptr && !AddToDirectory(&m_firstChunk)) FreeChunkArrays(m_firstChunk);
        if (largestChunk != 0) {
            m_pLastChunk = &m_firstChunk;
            // A failed first chunk grows on first use.
            if (m_firstChunk.nodes != nullptr) m_fresh.store(&m_firstChunk, std::memory_order_release);
        }
    }

    ~ObjectPool() {
        m_lock.Lock();
        for (Chunk* c = &m_firstChunk; c != nullptr;) {
            Chunk* next = c->next.load(std::memory_order_relaxed);
            if (m_cleanup && c->nodes) {
                const std::size_t used = c->Used();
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
            const std::size_t n = c->Used();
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

    // Grows the pool by whole chunks until at least `nodes` nodes (free or
    // never handed out) can be taken without growth; true when they can.
    // Control or idle thread: it locks and allocates. Calling it with a
    // low-water mark from an idle thread keeps real-time takers from ever
    // growing the pool themselves.
    bool Reserve(std::size_t nodes) {
        CMrGuardRecursive g(m_lock);
        while (GetFreeCount() + GetFreshCount() < nodes) {
            if (!AllocateNewNode()) return false;
        }
        return true;
    }

    // Returned nodes on the free list. Exact when no New, Get, Delete or Put
    // is under way.
    uint32_t GetFreeCount() {
        return static_cast<uint32_t>(m_free.Count());
    }
    // Nodes never handed out yet, in the chunk being handed out from and the
    // ones after it (exact as GetFreeCount).
    std::size_t GetFreshCount() {
        std::size_t n = 0;
        for (Chunk* c = m_fresh.load(std::memory_order_acquire); c != nullptr;
             c = c->next.load(std::memory_order_acquire)) {
            n += c->count - c->Used();
        }
        return n;
    }
    // The chunk fresh nodes are handed out from: its node count, and how
    // many of them have been.
    std::size_t GetCurrentChunkSize() {
        CMrGuardRecursive g(m_lock);
        Chunk* c = m_fresh.load(std::memory_order_acquire);
        return c != nullptr ? c->count : 0;
    }
    std::size_t GetUsedInCurrentChunk() {
        CMrGuardRecursive g(m_lock);
        Chunk* c = m_fresh.load(std::memory_order_acquire);
        return c != nullptr ? c->Used() : 0;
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

    // A node never handed out before: claimed on the cursor of the chunk
    // being handed out from, which moves on to the next chunk when this one
    // is used up. Null when no chunk has one left.
    T* TakeFresh(const char* traceText) {
        for (Chunk* c = m_fresh.load(std::memory_order_acquire); c != nullptr;) {
            const uint64_t i = c->taken.fetch_add(1, std::memory_order_acq_rel);
            if (i < c->count) {
                c->meta[i].inUse.store(1, std::memory_order_release);
                const uint64_t used = i + 1;
                if (used % 10 == 0 && get_external_trace_mask() >= 2) {
                    char buf[QIXAE_TRACE_BUFFER];
                    CMrTextFormator f(buf, sizeof buf);
                    QixAeTracePrefix(f);
                    f << traceText << static_cast<unsigned long long>(used) << ", sizeof: "
                      << static_cast<unsigned long long>(sizeof(T)) << " [this=0x" << static_cast<const void*>(this)
                      << "]";
                    util_adapter_trace(2, "KRO", buf, f.tell());
                }
                return &c->nodes[i];
            }
            Chunk* next = c->next.load(std::memory_order_acquire);
            if (next == nullptr) return nullptr;
            m_fresh.compare_exchange_strong(c, next, std::memory_order_acq_rel, std::memory_order_acquire);
            c = m_fresh.load(std::memory_order_acquire);
        }
        return nullptr;
    }

    void* TakeNode(const char* traceText) {
        if (T* node = PopFree()) return node;
        if (T* node = TakeFresh(traceText)) return node;
        // Nothing left: grow here (what a reserve kept up from an idle
        // thread avoids on a real-time thread).
        CMrGuardRecursive g(m_lock);
        for (;;) {
            if (T* node = PopFree()) return node;             // returned meanwhile
            if (T* node = TakeFresh(traceText)) return node;  // grown meanwhile
            // Lock-free takers may use up the new chunk before this one
            // claims a node of it: grow again then.
            if (!AllocateNewNode()) return nullptr;
        }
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

    // Under the lock: appends the next chunk, whose nodes fresh takes reach
    // once the chunks before it are used up. False (with a level-0 trace)
    // when it cannot be allocated.
    bool AllocateNewNode() {
        std::size_t current = m_pLastChunk ? m_pLastChunk->count : m_firstChunk.count;
        std::size_t size;
        if (current < m_largestChunk) {
            size = current == 0 ? 1 : current * 2;
            if (size > m_largestChunk) size = m_largestChunk;
        } else {
            size = m_largestChunk;
        }
        void* mem = size ? Allocator::Allocate(sizeof(Chunk)) : nullptr;
        if (mem == nullptr) {
            TraceGrowth(0, "[ObjectPool]_AllocateNewNode failed to allocate node for ", size);
            return false;
        }
        Chunk* c = new (mem) Chunk();
        c->count = size;
        AllocateChunkArrays(*c);
        if (c->nodes != nullptr && !AddToDirectory(c)) FreeChunkArrays(*c);
        if (c->nodes == nullptr) {
            c->~Chunk();
            Allocator::Free(mem);
            TraceGrowth(0, "[ObjectPool]_AllocateNewNode failed to allocate memory for ", size);
            return false;
        }
        if (m_pLastChunk) m_pLastChunk->next.store(c, std::memory_order_release);
        m_pLastChunk = c;
        if (m_fresh.load(std::memory_order_acquire) == nullptr) m_fresh.store(c, std::memory_order_release);
        TraceGrowth(2, "[ObjectPool]_AllocateNewNode for ", size);
        return true;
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

    qixae_detail::StripedIndexStack m_free;
    Chunk m_firstChunk;
    std::atomic<Chunk*> m_fresh{nullptr};  // the chunk fresh nodes come from; null: none yet
    Chunk* m_pLastChunk = nullptr;         // under the lock
    uint64_t m_largestChunk;
    CMrMutexThreadRecursive m_lock;
    std::function<void(T*)> m_cleanup;
    std::function<void(T*)> m_visitor;
    std::atomic<Chunk**> m_dir{nullptr};
    std::atomic<uint32_t> m_dirCount{0};
    uint32_t m_dirCap = 0;       // under the lock
    uint64_t m_nextBase = 0;     // under the lock
};
