/*
 * Breaks the real-time rule on purpose to prove that the harness notices. A scope or watch is
 * opened, the code under it allocates, frees or locks, and the test either reads Counts() or
 * expects the failure raised when the object goes out of scope. Tests that expect nonzero counts
 * end with Dismiss(), since the scope would otherwise fail them as well.
 */
#include "support/AudioThreadHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Keeps the compiler from removing the allocations under test.
void* volatile g_sink = nullptr;

void NewAndDelete() {
    int* p = new int(7);
    g_sink = p;
    delete p;
}

TEST(AudioThreadHarness, CleanScopePasses) {
    qix_test::AudioThreadScope rt("clean");
    int local[64];
    for (int i = 0; i < 64; ++i) local[i] = i;
    g_sink = local;
    EXPECT_TRUE(rt.Counts().Clean());
}

TEST(AudioThreadHarness, OperatorNewAndDeleteFailTheScope) {
    // The scope lives inside the checked statement, so its destructor reports while the failure is
    // being caught.
    EXPECT_NONFATAL_FAILURE(
        {
            qix_test::AudioThreadScope rt("new");
            NewAndDelete();
        },
        "1 allocation(s), 1 free(s)");
}

TEST(AudioThreadHarness, MallocFamilyIsCountedWhereTheHeapIsOurs) {
    if (!qix_test::MallocCounted()) GTEST_SKIP() << "the sanitizer owns malloc in this build";
    qix_test::AudioThreadScope rt("malloc");
    void* p = std::malloc(16);
    g_sink = p;
    p = std::realloc(p, 4096);
    g_sink = p;
    std::free(p);
    void* q = std::calloc(4, 4);
    g_sink = q;
    std::free(q);
    const qix_test::RtCounts c = rt.Counts();
    EXPECT_EQ(c.allocs, 3u);  // malloc, realloc, calloc
    EXPECT_EQ(c.frees, 3u);   // realloc's old block, two frees
    rt.Dismiss();
}

TEST(AudioThreadHarness, MutexLockIsCountedTryLockIsNot) {
    if (!qix_test::LocksCounted()) GTEST_SKIP() << "the thread sanitizer owns mutexes in this build";
    std::mutex m;
    qix_test::AudioThreadScope rt("mutex");
    m.lock();
    m.unlock();
    // The mutex is free here, so this succeeds; the one lock counted below is m.lock().
    ASSERT_TRUE(m.try_lock());
    m.unlock();
    EXPECT_EQ(rt.Counts().locks, 1u);
    rt.Dismiss();
}

TEST(AudioThreadHarness, OnlyMarkedThreadsCount) {
    qix_test::AudioThreadWatch watch("unmarked worker");
    std::thread t([] {
        // This allocates, but the thread carries no mark, so the watch stays clean.
        std::vector<int> v(100, 1);
        g_sink = v.data();
    });
    t.join();
    EXPECT_TRUE(watch.Counts().Clean());
}

TEST(AudioThreadHarness, MarkedWorkerThreadFailsTheWatch) {
    EXPECT_NONFATAL_FAILURE(
        {
            qix_test::AudioThreadWatch watch("device callback");
            std::thread t([] {
                // Marks the thread it is constructed on, hence inside the lambda and before the
                // allocation.
                qix_test::AudioThreadMark mark;
                NewAndDelete();
            });
            t.join();
        },
        "device callback: not real-time safe");
}

}  // namespace
