#include "foundation/QixMemPool.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

TEST(QixMemPool, BlockSizeBoundsThePool) {
    CQixMemPool pool(12000, 50);
    unsigned char* pooled = pool.Alloc(12000);
    ASSERT_NE(nullptr, pooled);
    EXPECT_EQ(49u, pool.GetFreeCount());
    unsigned char* big = pool.Alloc(12001);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(49u, pool.GetFreeCount());  // not from the pool
    big[12000] = 1;
    EXPECT_EQ(0, pool.Free(big, 12001));   // back to the general allocator
    EXPECT_EQ(49u, pool.GetFreeCount());
    EXPECT_EQ(0, pool.Free(pooled, 12000));
    EXPECT_EQ(50u, pool.GetFreeCount());
}

TEST(QixMemPool, GrowsByTenAndReusesLastFreed) {
    CQixMemPool pool(64, 50);
    std::vector<unsigned char*> out;
    for (int i = 0; i < 50; ++i) out.push_back(pool.Alloc(64));
    EXPECT_EQ(50u, pool.GetBlockCount());
    EXPECT_EQ(0u, pool.GetFreeCount());
    out.push_back(pool.Alloc(10));
    ASSERT_NE(nullptr, out.back());
    EXPECT_EQ(60u, pool.GetBlockCount());
    EXPECT_EQ(9u, pool.GetFreeCount());

    unsigned char* b = out[7];
    EXPECT_EQ(0, pool.Free(b, 64));
    EXPECT_EQ(b, pool.Alloc(64));  // last in, first out
    for (unsigned char* p : out) EXPECT_EQ(0, pool.Free(p, 64));
    EXPECT_EQ(60u, pool.GetFreeCount());
}

TEST(QixMemPool, RefusesNullForeignAndDoubleFree) {
    CMrScopedTraceCapture capture(4);
    CQixMemPool pool(128, 2);
    EXPECT_EQ(static_cast<int>(TAV_E_POINTER), pool.Free(nullptr, 10));
    EXPECT_EQ(2u, pool.GetFreeCount());

    // A small foreign buffer would later be handed out as a 128-byte one.
    unsigned char foreign[16];
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), pool.Free(foreign, sizeof foreign));
    EXPECT_EQ(2u, pool.GetFreeCount());

    unsigned char* b = pool.Alloc(128);
    EXPECT_EQ(0, pool.Free(b, 128));
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), pool.Free(b, 128));  // second return
    EXPECT_EQ(2u, pool.GetFreeCount());
    unsigned char* x = pool.Alloc(1);
    unsigned char* y = pool.Alloc(1);
    EXPECT_NE(x, y);
    EXPECT_TRUE(capture.Sink().Contains("CQixMemPool::Free refused"));
    pool.Free(x, 1);
    pool.Free(y, 1);
}

TEST(QixMemPool, ZeroSizesStartEmptyAndGrowOnUse) {
    CQixMemPool pool(32, 0);
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), pool.CreateMemPool());
    EXPECT_EQ(0u, pool.GetFreeCount());
    unsigned char* b = pool.Alloc(32);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(10u, pool.GetBlockCount());
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), pool.AddMemPoolItem(0));
    pool.Free(b, 32);
}
