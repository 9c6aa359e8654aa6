// libFuzzer driver: media blocks of any claimed layout (channel count, bits,
// fill, read position) into a codec channel's block list, and runs of any
// length taken out. Each run handed out must hold the units asked for within
// its block; every byte of it is read.
#include <cstdint>

#include "FuzzSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixAeMediaBlockList.h"

namespace {

constexpr size_t kMaxOps = 400;

CQixAeMediaBlock* MakeBlock(qix_fuzz::ByteReader& in) {
    static const unsigned kCapacities[] = {QIXAE_MEDIA_BLOCK_SIZE, 1920, 960, 1, 64};
    const uint32_t c = in.Below(6);
    const unsigned capacity = c < 5 ? kCapacities[c] : 1u + in.U16();
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire(capacity);
    if (!b) return nullptr;
    static const uint16_t kChannels[] = {1, 2, 1, 2, 6, 0};
    const uint32_t ch = in.Below(7);
    b->SetFormatChannels(ch < 6 ? kChannels[ch] : in.U16());
    static const uint16_t kBits[] = {16, 32, 8, 24};
    b->GetFormat().wBitsPerSample = kBits[in.Below(4)];
    // Filled up to the room it has, with a pattern; some of it already read.
    uint32_t fill = in.Bool() ? b->GetSpace() : in.U16();
    if (fill > b->GetSpace()) fill = b->GetSpace();
    const uint8_t pattern = in.U8();
    for (uint32_t i = 0; i < fill; ++i) b->GetWritePtr()[i] = static_cast<uint8_t>(pattern + i);
    b->AdvanceWrite(fill);
    if (in.Below(4) == 0) b->AdvanceRead(in.U16() % (fill + 1));
    return b;
}

void Take(qix_fuzz::ByteReader& in, CQixAeMediaBlockList& list) {
    uint32_t units;
    switch (in.Below(4)) {
        case 0: units = list.GetTotalUnits(); break;
        case 1: units = in.U32(); break;
        default: units = in.U16(); break;
    }
    unsigned char* data = nullptr;
    CQixAeMediaBlock* block = nullptr;
    const int r = list.GetDataPtr(data, units, block);
    if (r != 0 || !block) {
        QIX_FUZZ_CHECK(data == nullptr && block == nullptr);
        return;
    }
    QIX_FUZZ_CHECK(data != nullptr);
    // The caller reads `units` units of the block's layout from data.
    const uint64_t bytes = static_cast<uint64_t>(block->BytesPerUnit()) * units;
    QIX_FUZZ_CHECK(data >= block->GetStartPtr());
    QIX_FUZZ_CHECK(data <= block->GetWritePtr());
    QIX_FUZZ_CHECK(bytes <= static_cast<uint64_t>(block->GetWritePtr() - data));
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    block->ReleaseReference();
}

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    CQixAeMediaBlockList list;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(8)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                CQixAeMediaBlock* b = MakeBlock(in);
                if (b) {
                    list.PushBack(b);
                    b->ReleaseReference();
                }
                break;
            }
            case 4:
            case 5:
                Take(in, list);
                break;
            case 6:
                list.AlignFirst();
                break;
            default:
                if (in.Below(4) == 0) list.CleanList();
                list.PushBack(nullptr);
                break;
        }
    }
    list.CleanList();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    Run(data, size);
    // Blocks cached by this thread go back to the pools between inputs.
    CQixAeMediaBlock::FlushThreadCache();
    return 0;
}
