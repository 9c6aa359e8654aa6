#pragma once
// The slot lists inside a channel's shared region: a free list and a filled
// list of nodes, node i always carrying slot i.
//
// Region layout (32-bit little-endian words): free head, free tail, free
// busy byte, filled head, filled tail, filled busy byte; then per node next,
// previous, slot index; then the slots. Index -1 means none.
//
// Each list has one taker and one appender, in different processes (the
// writer takes free nodes and appends filled ones, the reader the other way
// round). Taking swaps the head forward; appending exchanges the tail and
// then links the old tail (or sets the head when the list was empty). A take
// that meets an append still linking its node sees the list as empty this
// once and finds the node on its next try: no node is dropped by a lost
// compare-and-swap.
//
// Rules:
//  1. Every index read from the region is checked against the node count
//     before it is used; a bad one makes the operation report kCorrupt and
//     changes nothing further.
//  2. One thread of this process at a time per list role (the channel
//     serialises its side).
//  3. The ring holds no memory of its own: Attach gets the mapped region,
//     which must stay mapped while the ring is used.
//
//   ipc::ring r; r.Attach(base, 32, 1080); if (created) r.Initialize();
//   int32_t k; if (r.Take(ipc::ring::kFree, &k) == ipc::ring::kOk) { fill(r.Slot(k)); r.Append(ipc::ring::kFilled, k); }
#include <cstddef>
#include <cstdint>

namespace ipc {

class ring {
public:
    enum List { kFree = 0, kFilled = 1 };
    enum Result { kOk = 0, kEmpty = 1, kCorrupt = 2 };

    // base: the mapped region, at least RegionBytes(nodes, slot_size) bytes.
    // nodes: 1..65536.
    void Attach(uint8_t* base, uint32_t nodes, std::size_t slot_size);
    void Detach();
    bool Attached() const { return m_base != nullptr; }

    // Lays out a fresh region: every node in the free list in order, the
    // filled list empty.
    void Initialize();
    // Header and node fields of an adopted region are in range.
    bool Validate() const;

    Result Take(List list, int32_t* node);
    Result Append(List list, int32_t node);

    uint8_t* Slot(int32_t node) const;
    uint32_t Nodes() const { return m_nodes; }

    // Test seams: the raw words of the region.
    int32_t Head(List list) const;
    int32_t Tail(List list) const;
    int32_t Next(int32_t node) const;
    // Fault injection (tests, the host's --garbage mode): writes one 32-bit
    // word of the list area (byte_offset below 24 + 12 * nodes, 4-aligned).
    void PokeWord(std::size_t byte_offset, int32_t value);

private:
    int32_t* Word(std::size_t byte_offset) const { return reinterpret_cast<int32_t*>(m_base + byte_offset); }
    int32_t* HeadWord(List l) const { return Word(l == kFree ? 0 : 12); }
    int32_t* TailWord(List l) const { return Word(l == kFree ? 4 : 16); }
    int32_t* BusyWord(List l) const { return Word(l == kFree ? 8 : 20); }
    int32_t* NextWord(int32_t i) const { return Word(24 + 12 * static_cast<std::size_t>(i)); }
    int32_t* PrevWord(int32_t i) const { return Word(28 + 12 * static_cast<std::size_t>(i)); }
    int32_t* SlotWord(int32_t i) const { return Word(32 + 12 * static_cast<std::size_t>(i)); }
    bool InRange(int32_t v) const { return v >= -1 && v < static_cast<int32_t>(m_nodes); }

    uint8_t* m_base = nullptr;
    uint32_t m_nodes = 0;
    std::size_t m_slotSize = 0;
};

}  // namespace ipc
