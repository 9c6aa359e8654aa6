#pragma once
// Internal to the pools (QixMemPool, ObjectPool) and the echo reference
// buffer's spare slot buffers: any thread pushes and pops at once,
// lock-free; the caller owns the per-index link records.
//
// Lock-free LIFO of 32-bit indices (a Treiber stack). The head word holds the
// top index + 1 (0 = empty) in its low half and a change count in its high
// half: a pop that raced with a pop and push of the same top sees another
// count and retries, so a stale "next" is never installed (ABA).
// The links live outside the pooled memory (the caller's per-index record),
// so a pop reading the link of a top another thread just took reads no user
// data.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qixae_detail {

// Spins a little longer after each lost exchange, so contending threads
// stop taking the head's cache line from each other in lock step.
class ExchangeBackoff {
public:
    void Pause() {
        for (unsigned i = 0; i < m_spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        }
        if (m_spins < 16) m_spins <<= 1;
    }

private:
    unsigned m_spins = 1;
};

class TaggedIndexStack {
public:
    // nextOf(index) returns the std::atomic<uint32_t>& link of that index.
    template <class NextOf>
    void Push(uint32_t index, NextOf&& nextOf) {
        uint64_t old = m_head.load(std::memory_order_relaxed);
        ExchangeBackoff backoff;
        for (;;) {
            nextOf(index).store(static_cast<uint32_t>(old), std::memory_order_relaxed);
            const uint64_t next = (((old >> 32) + 1) << 32) | (static_cast<uint64_t>(index) + 1);
            if (m_head.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed)) return;
            backoff.Pause();
        }
    }

    template <class NextOf>
    bool Pop(uint32_t& index, NextOf&& nextOf) {
        uint64_t old = m_head.load(std::memory_order_acquire);
        ExchangeBackoff backoff;
        for (;;) {
            const uint32_t top = static_cast<uint32_t>(old);
            if (top == 0) return false;
            const uint32_t below = nextOf(top - 1).load(std::memory_order_relaxed);
            const uint64_t next = (((old >> 32) + 1) << 32) | below;
            if (m_head.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_acquire)) {
                index = top - 1;
                return true;
            }
            backoff.Pause();
        }
    }

    bool Empty() const { return static_cast<uint32_t>(m_head.load(std::memory_order_acquire)) == 0; }

private:
    alignas(64) std::atomic<uint64_t> m_head{0};

public:
    // Entries on this stack, kept on the head's cache line.
    std::atomic<int64_t> m_count{0};
};
// One cache line per stack (the head's alignment pads it), so stacks of a
// striped set never share a line.
static_assert(sizeof(TaggedIndexStack) == 64, "one stack per cache line");

// A small, stable number per thread (0, 1, 2, ... in order of first use).
inline unsigned QixAeThreadOrdinal() {
    static std::atomic<unsigned> s_next{0};
    thread_local const unsigned ordinal = s_next.fetch_add(1, std::memory_order_relaxed);
    return ordinal;
}

// Free entries spread over a few stacks, one chosen by the calling thread,
// so threads that take and return at once do not all fight over one head.
// A thread takes from its own stack first (last returned first, as one
// stack would), then from the others; so an entry is found whenever one is
// free anywhere. Counts are per stack and summed on reading.
class StripedIndexStack {
public:
    static constexpr unsigned kStripes = 8;

    template <class NextOf>
    void Push(uint32_t index, NextOf&& nextOf) {
        TaggedIndexStack& s = m_stripes[QixAeThreadOrdinal() % kStripes];
        s.Push(index, nextOf);
        s.m_count.fetch_add(1, std::memory_order_relaxed);
    }

    template <class NextOf>
    bool Pop(uint32_t& index, NextOf&& nextOf) {
        const unsigned first = QixAeThreadOrdinal() % kStripes;
        for (unsigned k = 0; k < kStripes; ++k) {
            TaggedIndexStack& s = m_stripes[(first + k) % kStripes];
            if (s.Empty()) continue;
            if (s.Pop(index, nextOf)) {
                s.m_count.fetch_sub(1, std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    }

    // Exact when no push or pop is under way.
    std::size_t Count() const {
        int64_t n = 0;
        for (const auto& s : m_stripes) n += s.m_count.load(std::memory_order_acquire);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    TaggedIndexStack m_stripes[kStripes];
};

}  // namespace qixae_detail
