#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixAeMediaBlockList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "foundation/TavErrorCodes.h"

namespace {

// A pooled block holding `bytes` bytes of a counting pattern from `seed`.
CQixAeMediaBlock* MakeBlock(uint32_t bytes, uint16_t channels, uint16_t bits = 16, uint8_t seed = 0,
                            unsigned capacity = QIXAE_MEDIA_BLOCK_SIZE) {
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire(capacity);
    EXPECT_NE(nullptr, b);
    b->GetFormat().nChannels = channels;
    b->GetFormat().wBitsPerSample = bits;
    std::vector<uint8_t> data(bytes);
    for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i);
    EXPECT_EQ(0, b->Append(data.data(), bytes));
    return b;
}

}  // namespace

// The last release keeps a block (node and buffer) in its thread's cache, up
// to the cache's bound; the next Acquire there hands it out with every field
// at its initial value; a flush, or the end of the thread, gives it back to
// the two pools.
TEST(QixAeMediaBlock, LastReleaseGoesToTheThreadCacheThenThePools) {
    CQixAeMediaBlock::FlushThreadCache();
    const size_t freeBuffers = CQixAeMediaBlock::m_MemPool.GetFreeCount();

    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
    ASSERT_NE(nullptr, b);
    const uint32_t freeNodes = CQixAeMediaBlock::m_ObjPool.GetFreeCount();  // b's node is out
    EXPECT_EQ(1u, b->GetReference());
    EXPECT_EQ(12000u, b->GetCapacity());
    EXPECT_EQ(freeBuffers - 1, CQixAeMediaBlock::m_MemPool.GetFreeCount());
    // Blocks of other threads lie beside it in the pool: no shared line pair.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 128);
    // Leave marks in every field a producer sets.
    b->GetFormat().nChannels = 2;
    b->GetFormat().nSamplesPerSec = 48000;
    b->GetProperty()->dwEnerge = 5.0f;
    b->GetMultiMicInfo().uEnqueueTime = 9;
    const float p[5] = {1, 2, 3, 4, 5};
    b->SetDagcV2Parameters(p, 5, 3.0f, p);
    b->m_dwWord = 7;
    ASSERT_EQ(0, b->AdvanceWrite(100));
    ASSERT_EQ(0, b->AdvanceRead(10));
    b->AddReference();
    EXPECT_EQ(1u, b->ReleaseReference());
    EXPECT_EQ(0u, b->ReleaseReference());
    EXPECT_EQ(1u, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(freeBuffers - 1, CQixAeMediaBlock::m_MemPool.GetFreeCount());

    CQixAeMediaBlock* again = CQixAeMediaBlock::Acquire();
    ASSERT_EQ(b, again);
    EXPECT_EQ(0u, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(1u, again->GetReference());
    EXPECT_EQ(12000u, again->GetCapacity());
    EXPECT_EQ(again->GetStartPtr(), again->GetReadPtr());
    EXPECT_EQ(again->GetStartPtr(), again->GetWritePtr());
    EXPECT_EQ(1u, again->GetFormat().nChannels);
    EXPECT_EQ(0u, again->GetFormat().nSamplesPerSec);
    EXPECT_EQ(0.0f, again->GetProperty()->dwEnerge);
    EXPECT_EQ(0u, again->GetMultiMicInfo().uEnqueueTime);
    EXPECT_EQ(0, again->GetDagcParameterCount());
    EXPECT_EQ(0.0f, again->GetDagcParameters()[4]);
    EXPECT_FLOAT_EQ(1.0f, again->GetDagcGain());
    EXPECT_FLOAT_EQ(1.0f, again->GetDagcParametersV2()[4]);
    EXPECT_EQ(0u, again->m_dwWord);
    again->ReleaseReference();

    CQixAeMediaBlock::FlushThreadCache();
    EXPECT_EQ(0u, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());
    EXPECT_EQ(freeNodes + 1, CQixAeMediaBlock::m_ObjPool.GetFreeCount());

    // Past the bound, releases go straight to the pools.
    const unsigned kMore = CQixAeMediaBlock::kThreadCacheBlocks + 3;
    std::vector<CQixAeMediaBlock*> many;
    for (unsigned i = 0; i < kMore; ++i) many.push_back(CQixAeMediaBlock::Acquire());
    for (CQixAeMediaBlock* m : many) m->ReleaseReference();
    EXPECT_EQ(CQixAeMediaBlock::kThreadCacheBlocks, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(freeBuffers - CQixAeMediaBlock::kThreadCacheBlocks, CQixAeMediaBlock::m_MemPool.GetFreeCount());
    CQixAeMediaBlock::FlushThreadCache();
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());
}

// A block whose last release runs on a thread that then ends is back in the
// pools when the thread is gone; a block not made by Acquire is never cached.
TEST(QixAeMediaBlock, EndingThreadReturnsItsCacheAndForeignBlocksAreNotCached) {
    CQixAeMediaBlock::FlushThreadCache();
    const size_t freeBuffers = CQixAeMediaBlock::m_MemPool.GetFreeCount();
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
    ASSERT_NE(nullptr, b);
    unsigned cachedThere = 0;
    std::thread other([&] {
        // The thread's first last-release opens its cache: no allocation
        // (the exit flush is registered without one).
        qix_test::AudioThreadScope rt("first block release on a thread");
        b->ReleaseReference();
        cachedThere = CQixAeMediaBlock::ThreadCacheCount();
    });
    other.join();
    EXPECT_EQ(1u, cachedThere);
    EXPECT_EQ(0u, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());

    // A block built in a raw node by its holder (not through Acquire) goes
    // back to the pools by the object pool's rule.
    CQixAeMediaBlock* node = CQixAeMediaBlock::m_ObjPool.Get();
    ASSERT_NE(nullptr, node);
    CQixAeMediaBlock* raw = new (node) CQixAeMediaBlock();
    raw->AddReference();
    raw->ReleaseReference();
    EXPECT_EQ(0u, CQixAeMediaBlock::ThreadCacheCount());
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());
}

TEST(QixAeMediaBlock, LargeCapacityUsesItsOwnBuffer) {
    const size_t freeBuffers = CQixAeMediaBlock::m_MemPool.GetFreeCount();
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire(20000);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(20000u, b->GetCapacity());
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());
    std::vector<uint8_t> big(20000, 7);
    EXPECT_EQ(0, b->Append(big.data(), 20000));
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), b->AdvanceWrite(1));
    const unsigned cached = CQixAeMediaBlock::ThreadCacheCount();
    b->ReleaseReference();
    EXPECT_EQ(freeBuffers, CQixAeMediaBlock::m_MemPool.GetFreeCount());
    EXPECT_EQ(cached, CQixAeMediaBlock::ThreadCacheCount());  // only 12000-byte blocks are cached
}

TEST(QixAeMediaBlock, UnitsCountPerChannelForMonoAndStereoOnly) {
    CQixAeMediaBlock* m = MakeBlock(960, 1);
    CQixAeMediaBlock* s = MakeBlock(960, 2);
    CQixAeMediaBlock* six = MakeBlock(960, 6);
    EXPECT_EQ(960u, m->GetUnits());
    EXPECT_EQ(480u, s->GetUnits());
    EXPECT_EQ(960u, six->GetUnits());
    m->ReleaseReference();
    s->ReleaseReference();
    six->ReleaseReference();
}

TEST(QixAeMediaBlockList, InBlockThenExactFit) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* b = MakeBlock(1920, 2);  // 960 units
    list.PushBack(b);
    b->ReleaseReference();
    EXPECT_EQ(960u, list.GetTotalUnits());

    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 480, out));
    EXPECT_EQ(b, out);
    EXPECT_EQ(b->GetStartPtr(), data);
    EXPECT_EQ(b->GetStartPtr() + 960, b->GetReadPtr());
    EXPECT_EQ(1u, list.GetCount());
    EXPECT_EQ(480u, list.GetTotalUnits());
    EXPECT_EQ(2u, b->GetReference());
    out->ReleaseReference();

    ASSERT_EQ(0, list.GetDataPtr(data, 480, out));
    EXPECT_EQ(b, out);
    EXPECT_EQ(b->GetStartPtr() + 960, data);
    EXPECT_EQ(0u, list.GetCount());
    EXPECT_EQ(0u, list.GetTotalUnits());
    EXPECT_EQ(1u, out->GetReference());
    out->ReleaseReference();
}

TEST(QixAeMediaBlockList, NotEnoughGivesNothing) {
    CQixAeMediaBlockList list;
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    CQixAeMediaBlock* out = reinterpret_cast<CQixAeMediaBlock*>(1);
    EXPECT_EQ(0, list.GetDataPtr(data, 10, out));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(nullptr, out);
    CQixAeMediaBlock* b = MakeBlock(100, 1);
    list.PushBack(b);
    b->ReleaseReference();
    EXPECT_EQ(0, list.GetDataPtr(data, 101, out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(100u, list.GetTotalUnits());
    EXPECT_EQ(static_cast<int>(TAV_E_POINTER), list.PushBack(nullptr));
}

TEST(QixAeMediaBlockList, CrossBlockUsesFirstBlockWhenItHasRoom) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(300, 1, 16, 0);
    CQixAeMediaBlock* b = MakeBlock(300, 1, 16, 100);
    list.PushBack(a);
    list.PushBack(b);
    a->ReleaseReference();
    b->ReleaseReference();

    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 480, out));
    EXPECT_EQ(a, out);
    EXPECT_EQ(a->GetStartPtr(), data);
    EXPECT_EQ(480u, out->GetLength());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<uint8_t>(i), data[i]);
    for (int i = 0; i < 180; ++i) ASSERT_EQ(static_cast<uint8_t>(100 + i), data[300 + i]);
    EXPECT_EQ(1u, list.GetCount());
    EXPECT_EQ(b, list.Front());
    EXPECT_EQ(120u, b->GetUnits());
    EXPECT_EQ(120u, list.GetTotalUnits());
    out->ReleaseReference();
}

TEST(QixAeMediaBlockList, CrossBlockCopiesWhenFirstWasRead) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(300, 1, 16, 0);
    CQixAeMediaBlock* b = MakeBlock(300, 1, 16, 100);
    list.PushBack(a);
    list.PushBack(b);
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 100, out));  // a is now partly read
    out->ReleaseReference();
    ASSERT_EQ(0, list.GetDataPtr(data, 300, out));
    EXPECT_NE(a, out);
    EXPECT_NE(b, out);
    EXPECT_EQ(300u, out->GetLength());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(static_cast<uint8_t>(100 + i), data[i]);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t>(100 + i), data[200 + i]);
    EXPECT_EQ(1u, a->GetReference());  // only the test's own reference is left
    EXPECT_EQ(200u, list.GetTotalUnits());
    out->ReleaseReference();
    a->ReleaseReference();
    b->ReleaseReference();
}

TEST(QixAeMediaBlockList, MonoFollowedByStereoIsWidened) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(4, 1, 16, 0);   // two samples: {0,1} {2,3}
    CQixAeMediaBlock* b = MakeBlock(8, 2, 16, 50);  // 4 units
    list.PushBack(a);
    list.PushBack(b);
    a->ReleaseReference();
    b->ReleaseReference();
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 6, out));
    EXPECT_EQ(2u, out->GetFormat().nChannels);
    ASSERT_EQ(12u, out->GetLength());
    const uint8_t expected[12] = {0, 1, 0, 1, 2, 3, 2, 3, 50, 51, 52, 53};
    EXPECT_EQ(0, std::memcmp(expected, data, 12));
    EXPECT_EQ(2u, list.GetTotalUnits());
    out->ReleaseReference();
}

TEST(QixAeMediaBlockList, StereoFollowedByMonoIsNarrowed) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(8, 2, 16, 0);   // 4 units: L{0,1} R{2,3} L{4,5} R{6,7}
    CQixAeMediaBlock* b = MakeBlock(4, 1, 16, 50);  // 4 units
    list.PushBack(a);
    list.PushBack(b);
    a->ReleaseReference();
    b->ReleaseReference();
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 6, out));
    EXPECT_EQ(1u, out->GetFormat().nChannels);
    ASSERT_EQ(6u, out->GetLength());
    const uint8_t expected[6] = {0, 1, 4, 5, 50, 51};
    EXPECT_EQ(0, std::memcmp(expected, data, 6));
    EXPECT_EQ(2u, list.GetTotalUnits());
    out->ReleaseReference();
}

TEST(QixAeMediaBlockList, ManyChannelsNeverHandOutLessThanAsked) {
    // Six channels count units as bytes; a request of n units spans n bytes,
    // never six times as many.
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(600, 6);
    list.PushBack(a);
    a->ReleaseReference();
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 200, out));
    EXPECT_EQ(a->GetStartPtr() + 200, a->GetReadPtr());
    EXPECT_EQ(400u, list.GetTotalUnits());
    out->ReleaseReference();
}

// A producer that consumes from a block after pushing it leaves the total
// above what the blocks hold. A request within the total but beyond the held
// data fails with TAV_E_POINTER (nothing handed out, nothing allocated, the
// total set back to the held units); the next request within them succeeds.
TEST(QixAeMediaBlockList, RequestBeyondTheHeldDataFailsClearly) {
    struct Case {
        uint16_t channels;
        uint32_t bytesPerBlock;
        uint32_t readAfterPush;
        uint32_t request;
        uint32_t heldUnits;
    };
    const Case cases[] = {
        {1, 100, 90, 150, 110},        // mono: 100 + 10 units held, 200 counted
        {65535, 12000, 11990, 20000, 12010},  // 65535 claimed channels: units are bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        CQixAeMediaBlockList list;
        CQixAeMediaBlock* a = MakeBlock(c.bytesPerBlock, c.channels, 16, 1);
        CQixAeMediaBlock* b = MakeBlock(c.bytesPerBlock, c.channels, 16, 1);
        list.PushBack(a);
        list.PushBack(b);
        ASSERT_EQ(0, b->AdvanceRead(c.readAfterPush));
        unsigned char* data = reinterpret_cast<unsigned char*>(1);
        CQixAeMediaBlock* out = reinterpret_cast<CQixAeMediaBlock*>(1);
        {
            qix_test::AudioThreadScope rt("list request beyond the held data");
            EXPECT_EQ(static_cast<int>(TAV_E_POINTER), list.GetDataPtr(data, c.request, out));
        }
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(2u, list.GetCount());
        EXPECT_EQ(c.heldUnits, list.GetTotalUnits());
        ASSERT_EQ(0, list.GetDataPtr(data, c.heldUnits, out));
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.heldUnits * a->BytesPerUnit(), out->GetLength());
        EXPECT_EQ(0u, list.GetCount());
        out->ReleaseReference();
        a->ReleaseReference();
        b->ReleaseReference();
    }
}

// The run is sized by what the blocks hold: n units at the widest layout
// (two bytes per unit at most), never the channel count a block claims.
// 65535 claimed channels and 60000 units once asked the pool for ~4 GB.
TEST(QixAeMediaBlockList, ClaimedChannelCountNeverSizesTheRun) {
    for (uint16_t channels : {uint16_t(6), uint16_t(255), uint16_t(65535)}) {
        SCOPED_TRACE(channels);
        CQixAeMediaBlockList list;
        std::vector<CQixAeMediaBlock*> blocks;
        for (int i = 0; i < 5; ++i) {
            blocks.push_back(MakeBlock(12000, channels, 16, static_cast<uint8_t>(i * 7)));
            list.PushBack(blocks.back());
        }
        ASSERT_EQ(60000u, list.GetTotalUnits());
        unsigned char* data = nullptr;
        CQixAeMediaBlock* out = nullptr;
        ASSERT_EQ(0, list.GetDataPtr(data, 60000, out));
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(60000u, out->GetCapacity());
        ASSERT_EQ(60000u, out->GetLength());
        for (uint32_t i = 0; i < 60000; ++i) {
            const uint8_t want = static_cast<uint8_t>((i / 12000) * 7 + i % 12000);
            if (data[i] != want) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
        EXPECT_EQ(0u, list.GetTotalUnits());
        out->ReleaseReference();
        for (CQixAeMediaBlock* b : blocks) b->ReleaseReference();
    }
}

// Blocks of differing unit sizes (stereo, then six channels) can leave the
// run short although the count was right: it is padded with silence to n
// units rather than handed out shorter than asked.
TEST(QixAeMediaBlockList, MixedUnitSizesArePaddedNotOverRead) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(8, 2, 16, 1);  // 4 units of 2 bytes
    CQixAeMediaBlock* b = MakeBlock(8, 6, 16, 9);  // 8 units of 1 byte
    list.PushBack(a);
    list.PushBack(b);
    a->ReleaseReference();
    b->ReleaseReference();
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    ASSERT_EQ(0, list.GetDataPtr(data, 12, out));
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(24u, out->GetLength());
    const uint8_t expected[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, std::memcmp(expected, data, 24));
    EXPECT_EQ(0u, list.GetCount());
    EXPECT_EQ(0u, list.GetTotalUnits());
    out->ReleaseReference();
}

TEST(QixAeMediaBlockList, AlignFirstDropsOnlyAReadBlock) {
    CQixAeMediaBlockList list;
    CQixAeMediaBlock* a = MakeBlock(100, 1);
    CQixAeMediaBlock* b = MakeBlock(100, 1);
    list.PushBack(a);
    list.PushBack(b);
    a->ReleaseReference();
    b->ReleaseReference();
    EXPECT_EQ(0, list.AlignFirst());
    EXPECT_EQ(2u, list.GetCount());
    unsigned char* data = nullptr;
    CQixAeMediaBlock* out = nullptr;
    list.GetDataPtr(data, 30, out);
    out->ReleaseReference();
    EXPECT_EQ(170u, list.GetTotalUnits());
    EXPECT_EQ(0, list.AlignFirst());
    EXPECT_EQ(1u, list.GetCount());
    EXPECT_EQ(100u, list.GetTotalUnits());
    list.CleanList();
    EXPECT_EQ(0u, list.GetCount());
    EXPECT_EQ(0u, list.GetTotalUnits());
}

// Blocks made on some threads and released on others all come back: no node
// or buffer is lost or handed out twice.
TEST(QixAeMediaBlockStress, BlocksCrossThreadsWithoutLoss) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    constexpr size_t kSlots = 64;
    std::atomic<CQixAeMediaBlock*> slots[kSlots];
    for (auto& s : slots) s.store(nullptr);
    std::atomic<int> produced{0}, consumed{0}, corrupt{0};

    // Warm up so the baseline counts include every node ever created.
    const size_t buffersBefore = CQixAeMediaBlock::m_MemPool.GetFreeCount();
    const size_t blockCountBefore = CQixAeMediaBlock::m_MemPool.GetBlockCount();

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
                if (b == nullptr) {
                    corrupt++;
                    continue;
                }
                uint32_t tag = static_cast<uint32_t>(p * kPerProducer + i);
                b->Append(&tag, sizeof tag);
                b->m_dwWord = tag;
                size_t slot = (tag * 2654435761u) % kSlots;
                for (;;) {
                    CQixAeMediaBlock* expected = nullptr;
                    if (slots[slot].compare_exchange_weak(expected, b)) break;
                    slot = (slot + 1) % kSlots;
                    std::this_thread::yield();
                }
                produced++;
            }
        });
    }
    for (int c = 0; c < kProducers; ++c) {
        threads.emplace_back([&, c] {
            size_t slot = static_cast<size_t>(c);
            while (consumed.load() < kProducers * kPerProducer) {
                CQixAeMediaBlock* b = slots[slot].exchange(nullptr);
                slot = (slot + 1) % kSlots;
                if (b == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                uint32_t tag = 0;
                std::memcpy(&tag, b->GetReadPtr(), sizeof tag);
                if (tag != b->m_dwWord || b->GetLength() != sizeof tag) corrupt++;
                b->ReleaseReference();
                consumed++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(kProducers * kPerProducer, produced.load());
    EXPECT_EQ(kProducers * kPerProducer, consumed.load());
    EXPECT_EQ(0, corrupt.load());
    // Every buffer is back: the free count rose exactly by the growth.
    const size_t grown = CQixAeMediaBlock::m_MemPool.GetBlockCount() - blockCountBefore;
    EXPECT_EQ(buffersBefore + grown, CQixAeMediaBlock::m_MemPool.GetFreeCount());
}

TEST(QixAeMediaBlockPoolFactory, OneInstanceWithItsOwnPools) {
    CQixAeMediaBlockPoolFactory* f = CQixAeMediaBlockPoolFactory::Instance();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(f, CQixAeMediaBlockPoolFactory::Instance());
    EXPECT_EQ(12000u, f->MemPool().GetBlockSize());
    EXPECT_EQ(50u, f->MemPool().GetBlockCount());
    EXPECT_EQ(32u, f->ObjPool().GetCurrentChunkSize());
    EXPECT_NE(&f->MemPool(), &CQixAeMediaBlock::m_MemPool);
}

// The encoder's per-frame cycle (blocks in, one frame out, exact, split and
// across blocks) neither allocates nor locks once the pools and the list are
// warm: the blocks come from the thread's cache.
TEST(QixAeMediaBlockList, SteadyFrameCycleIsRealTimeSafe) {
    CQixAeMediaBlockList list;
    auto cycle = [&list](uint32_t units) {
        for (int i = 0; i < 2; ++i) {
            CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
            ASSERT_NE(nullptr, b);
            b->GetFormat().wBitsPerSample = 16;
            b->AdvanceWrite(960);
            list.PushBack(b);
            b->ReleaseReference();
        }
        unsigned char* data = nullptr;
        CQixAeMediaBlock* out = nullptr;
        while (list.GetTotalUnits() >= units) {
            ASSERT_EQ(0, list.GetDataPtr(data, units, out));
            ASSERT_NE(nullptr, out);
            out->ReleaseReference();
        }
        list.CleanList();
    };
    for (uint32_t units : {960u, 480u, 1920u}) cycle(units);  // warm-up
    qix_test::AudioThreadScope rt("media-block frame cycle");
    for (int r = 0; r < 50; ++r)
        for (uint32_t units : {960u, 480u, 1920u}) cycle(units);
}

// Past the thread cache, blocks take the pools' path (blocks made on one
// thread and released on another do): once the pools hold enough, that
// path neither allocates nor locks either.
TEST(QixAeMediaBlock, PoolPathIsRealTimeSafeOnceWarm) {
    constexpr int kHeld = 40;
    CQixAeMediaBlock* held[kHeld];
    auto round = [&held] {
        for (auto& b : held) b = CQixAeMediaBlock::Acquire();
        for (auto& b : held) b->ReleaseReference();
    };
    round();  // warm-up: may grow either pool
    qix_test::AudioThreadScope rt("media-block pool path");
    for (int r = 0; r < 100; ++r) round();
}

// After ReservePools(n) a thread with an empty cache acquires n blocks whose
// nodes and buffers were never handed out before (the first blocks of a
// call) without lock or allocation; the reserve then grows both pools again.
TEST(QixAeMediaBlock, ReservedPoolsServeNewBlocksWithoutLockOrAllocation) {
    constexpr unsigned kBlocks = 300;
    ASSERT_TRUE(CQixAeMediaBlock::ReservePools(kBlocks));
    const std::size_t nodesBefore = CQixAeMediaBlock::m_ObjPool.GetFreeCount() +
                                    CQixAeMediaBlock::m_ObjPool.GetFreshCount();
    EXPECT_GE(nodesBefore, kBlocks);
    EXPECT_GE(CQixAeMediaBlock::m_MemPool.GetFreeCount(), kBlocks);
    std::vector<CQixAeMediaBlock*> held(kBlocks, nullptr);
    qix_test::RtCounts counts;
    std::thread audio([&] {
        qix_test::AudioThreadScope rt("acquires from the reserve");
        for (auto& b : held) b = CQixAeMediaBlock::Acquire();
        counts = rt.Counts();
        rt.Dismiss();
    });
    audio.join();
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    for (CQixAeMediaBlock* b : held) ASSERT_NE(b, nullptr);
    EXPECT_LT(CQixAeMediaBlock::m_MemPool.GetFreeCount(), kBlocks);
    EXPECT_TRUE(CQixAeMediaBlock::ReservePools(kBlocks));  // the idle thread's top-up
    EXPECT_GE(CQixAeMediaBlock::m_MemPool.GetFreeCount(), kBlocks);
    EXPECT_GE(CQixAeMediaBlock::m_ObjPool.GetFreeCount() + CQixAeMediaBlock::m_ObjPool.GetFreshCount(), kBlocks);
    for (CQixAeMediaBlock* b : held) b->ReleaseReference();  // this thread's cache, then the pools
    CQixAeMediaBlock::FlushThreadCache();
}
