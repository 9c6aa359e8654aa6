#include "foundation/QixAeMediaBlockList.h"

#include <cstring>

#include "foundation/TavErrorCodes.h"

namespace {

// Duplicates every sample of a mono run in place (from the back), or keeps
// the first sample of every stereo pair; returns the new byte length.
uint32_t WidenMonoToStereo(unsigned char* start, uint32_t bytes, uint32_t sampleBytes) {
    uint32_t samples = bytes / sampleBytes;
    for (uint32_t i = samples; i-- > 0;) {
        std::memmove(start + (2 * i + 1) * sampleBytes, start + i * sampleBytes, sampleBytes);
        std::memmove(start + 2 * i * sampleBytes, start + i * sampleBytes, sampleBytes);
    }
    return samples * 2 * sampleBytes;
}

uint32_t NarrowStereoToMono(unsigned char* start, uint32_t bytes, uint32_t sampleBytes) {
    uint32_t frames = bytes / (2 * sampleBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        std::memmove(start + i * sampleBytes, start + 2 * i * sampleBytes, sampleBytes);
    }
    return frames * sampleBytes;
}

}  // namespace

CQixAeMediaBlockList::~CQixAeMediaBlockList() { CleanList(); }

int CQixAeMediaBlockList::PushBack(CQixAeMediaBlock* block) {
    if (block == nullptr) return static_cast<int>(TAV_E_POINTER);
    block->AddReference();
    m_uTotalUnits += block->GetUnits();
    m_blocks.push_back(block);
    return 0;
}

int CQixAeMediaBlockList::AlignFirst() {
    if (m_blocks.empty()) return 0;
    CQixAeMediaBlock* first = m_blocks.front();
    if (first->m_pRead == first->m_pStart) return 0;
    m_blocks.pop_front();
    SubtractUnits(first->GetUnits());
    first->ReleaseReference();
    return 0;
}

void CQixAeMediaBlockList::CleanList() {
    for (std::size_t i = 0; i < m_blocks.size(); ++i) m_blocks.at(i)->ReleaseReference();
    m_blocks.clear();
    m_uTotalUnits = 0;
}

int CQixAeMediaBlockList::GetDataPtr(unsigned char*& data, unsigned int n, CQixAeMediaBlock*& block) {
    data = nullptr;
    block = nullptr;
    if (m_blocks.empty() || n == 0 || m_uTotalUnits < n) return 0;

    // What the blocks really hold bounds the request: the total runs ahead
    // of them when a producer consumed from a block after pushing it.
    uint32_t maxBpu = 1;
    uint64_t held = 0;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const CQixAeMediaBlock* b = m_blocks.at(i);
        held += b->GetUnits();
        if (b->BytesPerUnit() > maxBpu) maxBpu = b->BytesPerUnit();
    }
    if (held < n) {
        m_uTotalUnits = static_cast<uint32_t>(held);
        return static_cast<int>(TAV_E_POINTER);
    }

    CQixAeMediaBlock* first = m_blocks.front();
    const uint32_t firstUnits = first->GetUnits();
    if (firstUnits >= n) {
        data = first->m_pRead;
        if (firstUnits == n) {
            m_blocks.pop_front();  // the list's reference passes to the caller
            block = first;
        } else {
            // Units and the bytes they span are counted the same way, so the
            // advance always stays within the unread region.
            first->m_pRead += first->BytesPerUnit() * n;
            first->AddReference();
            block = first;
        }
        SubtractUnits(n);
        return 0;
    }

    // The first block is too short: assemble the run in one block. It must
    // hold n units at the widest layout of the list, whatever widening occurs.
    CQixAeMediaBlock* out = nullptr;
    const uint64_t needAtWidest = static_cast<uint64_t>(maxBpu) * n;
    if (first->m_pRead == first->m_pStart && first->GetSpace() >= first->BytesPerUnit() * n &&
        first->GetCapacity() >= needAtWidest) {
        out = first;
        m_blocks.pop_front();  // the list's reference passes to the caller
    } else {
        // n units at the widest layout: at most 2n bytes, whatever channel
        // count a block claims (units of other counts are bytes).
        if (needAtWidest > 0xFFFFFFFFull) return static_cast<int>(TAV_E_INVALIDARG);
        out = CQixAeMediaBlock::Acquire(static_cast<unsigned int>(needAtWidest));
        if (out == nullptr) return static_cast<int>(TAV_E_OUTOFMEMORY);
        out->m_format.nChannels = first->m_format.nChannels;
        out->m_format.wBitsPerSample = first->m_format.wBitsPerSample;
        uint32_t bytes = first->GetLength();
        if (bytes > out->GetSpace()) bytes = out->GetSpace();
        std::memcpy(out->m_pWrite, first->m_pRead, bytes);
        out->m_pWrite += bytes;
        m_blocks.pop_front();
        first->ReleaseReference();
    }
    SubtractUnits(firstUnits);
    uint32_t have = out->GetUnits();

    while (have < n && !m_blocks.empty()) {
        CQixAeMediaBlock* next = m_blocks.front();
        const uint16_t bits = out->m_format.wBitsPerSample;
        if (bits == 16 || bits == 32) {
            const uint32_t sampleBytes = bits / 8u;
            const uint32_t len = out->GetLength();
            if (out->m_format.nChannels == 1 && next->m_format.nChannels == 2 && out->GetSpace() >= len) {
                out->m_pWrite = out->m_pRead + WidenMonoToStereo(out->m_pRead, len, sampleBytes);
                out->m_format.nChannels = 2;
            } else if (out->m_format.nChannels == 2 && next->m_format.nChannels == 1) {
                out->m_pWrite = out->m_pRead + NarrowStereoToMono(out->m_pRead, len, sampleBytes);
                out->m_format.nChannels = 1;
            }
        }
        const uint32_t bpu = out->BytesPerUnit();
        uint32_t needBytes = bpu * (n - have);
        if (needBytes > out->GetSpace()) needBytes = out->GetSpace();
        const uint32_t nextUnitsBefore = next->GetUnits();
        const uint32_t avail = next->GetLength();
        if (avail > needBytes) {
            std::memcpy(out->m_pWrite, next->m_pRead, needBytes);
            out->m_pWrite += needBytes;
            next->m_pRead += needBytes;
            SubtractUnits(nextUnitsBefore - next->GetUnits());
            have = out->GetUnits();
            break;
        }
        std::memcpy(out->m_pWrite, next->m_pRead, avail);
        out->m_pWrite += avail;
        next->m_pRead += avail;
        m_blocks.pop_front();
        SubtractUnits(nextUnitsBefore);
        next->ReleaseReference();
        have = out->GetUnits();
        if (needBytes == 0) break;
    }

    if (m_blocks.empty()) m_uTotalUnits = 0;

    // The caller reads n units whatever the list held: pad a short run with
    // silence rather than hand out fewer bytes than asked.
    const uint32_t wanted = out->BytesPerUnit() * n;
    uint32_t len = out->GetLength();
    if (len < wanted) {
        uint32_t pad = wanted - len;
        if (pad > out->GetSpace()) pad = out->GetSpace();
        std::memset(out->m_pWrite, 0, pad);
        out->m_pWrite += pad;
    }
    data = out->m_pRead;
    block = out;
    return 0;
}
