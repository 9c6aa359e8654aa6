#include "foundation/QixMemPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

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

// Threads take and return buffers at once; each writes its mark into what it
// holds and checks it before returning, so a buffer handed out twice shows.
TEST(QixMemPool, ConcurrentTakersNeverShareABuffer) {
    CQixMemPool pool(64, 4);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> clashes{0}, nulls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned char* held[3] = {};
            for (int r = 0; r < kRounds; ++r) {
                const int k = r % 3;
                if (held[k] != nullptr) {
                    if (held[k][0] != t + 1 || held[k][63] != t + 1) clashes++;
                    if (pool.Free(held[k], 64) != 0) clashes++;
                }
                held[k] = pool.Alloc(64);
                if (held[k] == nullptr) {
                    nulls++;
                    continue;
                }
                held[k][0] = held[k][63] = static_cast<unsigned char>(t + 1);
            }
            for (unsigned char* b : held)
                if (b) pool.Free(b, 64);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, clashes.load());
    EXPECT_EQ(0, nulls.load());
    // 4 threads x 3 held never need more than 4 + 10 + 10 buffers.
    EXPECT_LE(pool.GetBlockCount(), 24u);
    EXPECT_EQ(pool.GetBlockCount(), pool.GetFreeCount());
}

TEST(QixMemPool, BufferOutAtDestroyIsReleasedByItsFree) {
    CMrScopedTraceCapture capture(4);
    CQixMemPool pool(32, 2);
    unsigned char* out = pool.Alloc(32);
    unsigned char* back = pool.Alloc(32);
    EXPECT_EQ(0, pool.Free(back, 32));
    EXPECT_EQ(0, pool.DestroyMemPool());
    EXPECT_EQ(0u, pool.GetFreeCount());
    EXPECT_EQ(0, pool.Free(out, 32));  // released to the allocator, not pooled
    EXPECT_EQ(0u, pool.GetFreeCount());
    EXPECT_EQ(static_cast<int>(TAV_E_INVALIDARG), pool.Free(out, 32));
    EXPECT_EQ(0, pool.CreateMemPool());
    EXPECT_EQ(2u, pool.GetFreeCount());
    EXPECT_EQ(2u, pool.GetBlockCount());
}

// Two threads return the same buffer at once: exactly one return is taken.
TEST(QixMemPool, RacingDoubleFreeTakesOneReturn) {
    CMrScopedTraceCapture capture(-1);
    CQixMemPool pool(64, 2);
    std::atomic<unsigned char*> shared{nullptr};
    std::atomic<int> accepted{0}, round{0}, arrived{0};
    constexpr int kRounds = 500;
    auto racer = [&] {
        for (int r = 1; r <= kRounds; ++r) {
            while (round.load() < r) std::this_thread::yield();
            if (pool.Free(shared.load(), 64) == 0) accepted++;
            arrived++;
        }
    };
    std::thread a(racer), b(racer);
    for (int r = 1; r <= kRounds; ++r) {
        shared = pool.Alloc(64);
        arrived = 0;
        round = r;
        while (arrived.load() < 2) std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_EQ(kRounds, accepted.load());
    EXPECT_EQ(pool.GetBlockCount(), pool.GetFreeCount());
}

// Taking and returning pooled buffers neither allocates nor locks, also when
// buffers cross threads (returned on one, taken on another); only growth
// does, and the warm-up below leaves enough buffers for the steady state.
TEST(QixMemPool, TakeAndReturnAreRealTimeSafeOnceWarm) {
    CQixMemPool pool(256, 8);
    {
        qix_test::AudioThreadScope rt("memory pool, one thread");
        unsigned char* held[8];
        for (int r = 0; r < 1000; ++r) {
            for (auto& b : held) b = pool.Alloc(256);
            for (auto& b : held) ASSERT_EQ(0, pool.Free(b, 256));
        }
    }
    // One thread takes, the other returns, through a small ring.
    constexpr int kItems = 20000;
    constexpr unsigned kSlots = 4;  // never more than 4 out at once: within the 8 buffers
    std::atomic<unsigned char*> ring[kSlots] = {};
    qix_test::AudioThreadWatch watch("memory pool, two threads");
    std::thread taker([&] {
        qix_test::AudioThreadMark mark;
        for (int i = 0; i < kItems; ++i) {
            std::atomic<unsigned char*>& slot = ring[i % kSlots];
            while (slot.load(std::memory_order_acquire) != nullptr) {
            }
            slot.store(pool.Alloc(256), std::memory_order_release);
        }
    });
    std::thread returner([&] {
        qix_test::AudioThreadMark mark;
        for (int i = 0; i < kItems; ++i) {
            std::atomic<unsigned char*>& slot = ring[i % kSlots];
            unsigned char* b = nullptr;
            while ((b = slot.load(std::memory_order_acquire)) == nullptr) {
            }
            slot.store(nullptr, std::memory_order_release);
            pool.Free(b, 256);
        }
    });
    taker.join();
    returner.join();
    EXPECT_EQ(8u, pool.GetBlockCount());
    EXPECT_EQ(8u, pool.GetFreeCount());
}
