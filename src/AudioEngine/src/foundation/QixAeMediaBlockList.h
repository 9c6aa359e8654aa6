#pragma once
// Ordered list of media blocks that a codec channel buffers, handing out
// exactly the units one encoder frame needs, across block boundaries when it
// must. A unit is a byte of one channel for mono and stereo blocks and a byte
// for any other channel count.
//
// Threads:
//  1. One channel thread owns a list and makes every call; it has no lock.
//  2. Steady state is real-time safe: pushes reuse the list's ring (it grows
//     only past its high-water mark of blocks) and an assembled run of up to
//     12000 bytes comes from the thread's block cache or the pools. A run
//     larger than 12000 bytes (n units at two bytes per unit at most) is a
//     separate allocation.
//
// Ownership: PushBack takes a reference on the block (the caller keeps its
// own); every call that hands a block out gives the caller one reference,
// released once the data is consumed. The list releases its references in
// AlignFirst, CleanList and its destructor.
//
//   list.PushBack(block);                       // each captured 10 ms block
//   unsigned char* data = nullptr;
//   CQixAeMediaBlock* frame = nullptr;
//   if (list.GetDataPtr(data, 960, frame) == 0 && frame != nullptr) {
//       Encode(data, 960);                      // 960 units, contiguous
//       frame->ReleaseReference();
//   }
#include <cstdint>
#include <vector>

#include "foundation/QixAeMediaBlock.h"

class CQixAeMediaBlockList {
public:
    CQixAeMediaBlockList() = default;
    ~CQixAeMediaBlockList();
    CQixAeMediaBlockList(const CQixAeMediaBlockList&) = delete;
    CQixAeMediaBlockList& operator=(const CQixAeMediaBlockList&) = delete;

    // 0, or TAV_E_POINTER for null.
    int PushBack(CQixAeMediaBlock* block);
    // Hands out `units` units as one contiguous run. `block` carries a
    // reference for the caller, who releases it once `data` is consumed.
    // Results, outputs null unless 0 with a block:
    //   0 with null outputs: fewer units counted than asked;
    //   TAV_E_POINTER: the count ran ahead of what the blocks hold (a block
    //     was consumed after it was pushed); the count is set to the held
    //     units and nothing is handed out or allocated;
    //   TAV_E_INVALIDARG: a run longer than 4 GB; TAV_E_OUTOFMEMORY.
    int GetDataPtr(unsigned char*& data, unsigned int units, CQixAeMediaBlock*& block);
    // Drops the first block when it has been read from; returns 0.
    int AlignFirst();
    // Releases every block; the total becomes 0.
    void CleanList();

    uint32_t GetTotalUnits() const { return m_uTotalUnits; }
    std::size_t GetCount() const { return m_blocks.size(); }
    CQixAeMediaBlock* Front() const { return m_blocks.empty() ? nullptr : m_blocks.front(); }

private:
    // FIFO of block pointers in a ring that grows only past its high-water
    // mark, so a steady push/take cycle allocates nothing.
    class BlockRing {
    public:
        bool empty() const { return m_count == 0; }
        std::size_t size() const { return m_count; }
        CQixAeMediaBlock* front() const { return m_slots[m_head]; }
        CQixAeMediaBlock* at(std::size_t i) const { return m_slots[(m_head + i) % m_slots.size()]; }
        void push_back(CQixAeMediaBlock* b) {
            if (m_count == m_slots.size()) Grow();
            m_slots[(m_head + m_count) % m_slots.size()] = b;
            ++m_count;
        }
        void pop_front() {
            m_head = (m_head + 1) % m_slots.size();
            --m_count;
        }
        void clear() {
            m_head = 0;
            m_count = 0;
        }

    private:
        void Grow() {
            std::vector<CQixAeMediaBlock*> grown(m_slots.empty() ? 16 : m_slots.size() * 2);
            for (std::size_t i = 0; i < m_count; ++i) grown[i] = at(i);
            m_slots.swap(grown);
            m_head = 0;
        }
        std::vector<CQixAeMediaBlock*> m_slots;
        std::size_t m_head = 0;
        std::size_t m_count = 0;
    };

    void SubtractUnits(uint32_t units) { m_uTotalUnits = units > m_uTotalUnits ? 0 : m_uTotalUnits - units; }

    BlockRing m_blocks;  // one reference per entry
    uint32_t m_uTotalUnits = 0;
};
