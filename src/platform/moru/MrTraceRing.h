#pragma once
// Bounded multi-producer ring of trace lines, the road between the threads
// that trace and the trace writer (see MrTrace.h).
//
// Each slot carries a turn counter: even when free for the lap of the
// position that maps to it, odd when it holds that lap's line. A producer
// claims a position by compare-and-swap on the head and publishes the slot by
// storing the odd turn; the consumer copies the line out and frees the slot
// for the next lap. Lines claimed in order by one thread are published and
// consumed in that order.
//
// Threads:
//  1. Push: any number of threads at once; lock-free, allocation-free, never
//     waits (a full ring refuses the line at once).
//  2. Pop, NextPublished: one consumer at a time (the caller serialises them).
//  3. Claimed, Consumed: any thread (a snapshot).
//
// Ownership: the slots are the caller's storage and must outlive the ring;
// the ring keeps no pointer into any line it was given.
//
//   static MrTraceSlot s_slots[256];
//   static CMrTraceRing s_ring(s_slots, 256);   // constant-initialised
//   s_ring.Push(2, "UTIL", text, n, mr_get_wall_time());
//   MrTraceLine line;
//   while (s_ring.Pop(&line)) sink.OnTraceAt(...);
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "moru/MrTime.h"

// A copy of one line: its text is NUL-terminated and length characters long.
struct MrTraceLine {
    static constexpr int kMaxText = 1023;    // characters of the 1024-byte line
    static constexpr int kMaxModule = 31;

    int level = 0;
    int length = 0;
    MrWallTime time{0, 0};
    char module[kMaxModule + 1] = {};
    char text[kMaxText + 1] = {};
};

struct MrTraceSlot {
    std::atomic<uint64_t> turn{0};
    MrTraceLine line;
};

class CMrTraceRing {
public:
    // capacity: slots given, a power of two (1..2^20); slots start free
    // (turn 0, as zero-initialised storage has it).
    constexpr CMrTraceRing(MrTraceSlot* slots, std::size_t capacity)
        : m_slots(slots), m_mask(capacity - 1), m_shift(Log2(capacity)) {}
    CMrTraceRing(const CMrTraceRing&) = delete;
    CMrTraceRing& operator=(const CMrTraceRing&) = delete;

    // Copies the line (module cut to 31, text to length <= 1023 characters).
    // False when the ring is full: the line is not kept.
    bool Push(int level, const char* module, const char* text, int length, const MrWallTime& time);
    // Copies the oldest line out and frees its slot. False when that line is
    // not published yet (or the ring is empty).
    bool Pop(MrTraceLine* out);
    // True when Pop would give a line now. Its read of the slot and Push's
    // publication are sequentially consistent, for sleep/wake hand-shakes.
    bool NextPublished() const;

    // Positions claimed by producers (lines queued, including those still
    // being copied in) and positions consumed, since the start.
    uint64_t Claimed() const { return m_head.load(std::memory_order_acquire); }
    uint64_t Consumed() const { return m_tail.load(std::memory_order_acquire); }
    std::size_t Capacity() const { return m_mask + 1; }

private:
    static constexpr unsigned Log2(std::size_t n) { return n <= 1 ? 0 : 1 + Log2(n >> 1); }
    uint64_t Lap(uint64_t pos) const { return pos >> m_shift; }

    MrTraceSlot* m_slots;
    std::size_t m_mask;
    unsigned m_shift;
    alignas(64) std::atomic<uint64_t> m_head{0};
    alignas(64) std::atomic<uint64_t> m_tail{0};
};
