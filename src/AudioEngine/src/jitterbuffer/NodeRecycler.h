#pragma once
// Node storage for the caches' maps and lists: a node given back is kept for
// the next insertion, so a buffer in steady state (one packet in, one out)
// does not go to the heap on the packet and frame roads. Nodes come in chunks
// of 128 and are returned to the heap only when the container goes.
//
// Rules:
//  1. One recycler per container, shared by the container's allocator copies;
//     no lock: the container's owner serialises its use (the jitter buffer's
//     lock).
//  2. A chunk is allocated when the free list is empty (warm-up or a larger
//     buffer than ever before): the bounded exception to "no allocation".
//
//   std::map<K, V, std::less<K>, RecyclingAllocator<std::pair<const K, V>>> m;
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace audio_jitter_buffer {

class NodeRecycler {
public:
    NodeRecycler() = default;
    NodeRecycler(const NodeRecycler&) = delete;
    NodeRecycler& operator=(const NodeRecycler&) = delete;
    ~NodeRecycler() {
        for (void* c : m_chunks) ::operator delete(c);
    }

    void* Get(std::size_t bytes) {
        if (m_nodeBytes == 0) m_nodeBytes = Round(bytes);
        if (Round(bytes) != m_nodeBytes) return ::operator new(bytes);  // not a node (never for node containers)
        if (!m_free) Grow();
        FreeNode* n = m_free;
        m_free = n->next;
        return n;
    }
    void Put(void* p, std::size_t bytes) {
        if (!p) return;
        if (Round(bytes) != m_nodeBytes) {
            ::operator delete(p);
            return;
        }
        FreeNode* n = static_cast<FreeNode*>(p);
        n->next = m_free;
        m_free = n;
    }

private:
    struct FreeNode {
        FreeNode* next;
    };
    static constexpr std::size_t kChunkNodes = 128;
    static std::size_t Round(std::size_t b) {
        const std::size_t a = alignof(std::max_align_t);
        if (b < sizeof(FreeNode)) b = sizeof(FreeNode);
        return (b + a - 1) / a * a;
    }
    void Grow() {
        // The chunk list is reserved ahead so adding a chunk costs one allocation.
        if (m_chunks.size() == m_chunks.capacity()) m_chunks.reserve(m_chunks.empty() ? 8 : m_chunks.size() * 2);
        char* c = static_cast<char*>(::operator new(m_nodeBytes * kChunkNodes));
        m_chunks.push_back(c);
        for (std::size_t i = kChunkNodes; i-- > 0;) {
            FreeNode* n = reinterpret_cast<FreeNode*>(c + i * m_nodeBytes);
            n->next = m_free;
            m_free = n;
        }
    }

    std::size_t m_nodeBytes = 0;
    FreeNode* m_free = nullptr;
    std::vector<char*> m_chunks;
};

// Allocator of one container: every copy and rebind shares the container's
// recycler. Single-element requests are nodes; larger ones go to the heap.
template <class T>
class RecyclingAllocator {
public:
    using value_type = T;

    RecyclingAllocator() : m_recycler(std::make_shared<NodeRecycler>()) {}
    // No move: a moved-from container must still be able to allocate.
    RecyclingAllocator(const RecyclingAllocator&) noexcept = default;
    RecyclingAllocator& operator=(const RecyclingAllocator&) noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>& o) noexcept : m_recycler(o.m_recycler) {}

    // A copied container gets a free list of its own.
    RecyclingAllocator select_on_container_copy_construction() const { return RecyclingAllocator(); }

    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(m_recycler->Get(sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        m_recycler->Put(p, sizeof(T));
    }

    template <class U>
    bool operator==(const RecyclingAllocator<U>& o) const noexcept {
        return m_recycler == o.m_recycler;
    }
    template <class U>
    bool operator!=(const RecyclingAllocator<U>& o) const noexcept {
        return m_recycler != o.m_recycler;
    }

private:
    template <class U>
    friend class RecyclingAllocator;
    std::shared_ptr<NodeRecycler> m_recycler;
};

}  // namespace audio_jitter_buffer
