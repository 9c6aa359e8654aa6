#pragma once
// Ordered list of media blocks that a codec channel buffers, handing out
// exactly the units one encoder frame needs, across block boundaries when it
// must. One channel thread owns a list; it has no lock.
#include <cstdint>
#include <list>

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
    void SubtractUnits(uint32_t units) { m_uTotalUnits = units > m_uTotalUnits ? 0 : m_uTotalUnits - units; }

    std::list<CQixAeMediaBlock*> m_blocks;  // one reference per entry
    uint32_t m_uTotalUnits = 0;
};
