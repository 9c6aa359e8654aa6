#pragma once
// Ordered list of media blocks that a codec channel buffers, handing out
// exactly the units one encoder frame needs, across block boundaries when it
// must. One channel thread owns a list; it has no lock.
#include <cstdint>
#include <vector>

#include "foundation/QixAeMediaBlock.h"

class CQixAeMediaBlockList {
public:
    CQixAeMediaBlockList() = default;
    ~CQixAeMediaBlockList();
    CQixAeMediaBlockList(const CQixAeMediaBlockList&) = delete;
    CQixAeMediaBlockList& operator=(const CQixAeMediaBlockList&) = delete;

    int PushBack(CQixAeMediaBlock* block);
    // Hands out `units` units as one contiguous run. `block` carries a
    // reference for the caller, who releases it once `data` is consumed.
    // Not enough buffered: 0 with both outputs null.
    int GetDataPtr(unsigned char*& data, unsigned int units, CQixAeMediaBlock*& block);
    int AlignFirst();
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
