/*
 * Races eight threads for one lazily built instance, then checks that the global cleanup destroys
 * it and a later call builds another. Two atomic counters record the life of the instances.
 */
#include "moru/MrSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_built{0};
std::atomic<int> g_destroyed{0};

class Registry {
public:
    int value = 0;

private:
    // Constructor and destructor are private, so the singleton template needs this friendship to
    // build and destroy the instance.
    friend class CMrSingletonT<Registry>;
    Registry() { g_built.fetch_add(1); }
    ~Registry() { g_destroyed.fetch_add(1); }
};

TEST(MrSingleton, OneInstanceAcrossThreadsAndCleanupDestroysIt) {
    std::vector<std::thread> ts;
    // Sized before the threads start, so each writes its own element without a lock.
    std::vector<Registry*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { seen[i] = CMrSingletonT<Registry>::Instance(); });
    for (auto& t : ts) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(g_built.load(), 1);
    CMrCleanUpBase::CleanupAll();
    EXPECT_EQ(g_destroyed.load(), 1);
    // A later use builds a fresh one.
    EXPECT_NE(CMrSingletonT<Registry>::Instance(), nullptr);
    EXPECT_EQ(g_built.load(), 2);
}

TEST(MrSingleton, SingletonMutexIsRecursive) {
    CMrMutexThreadRecursive* m = MrGetSingletonMutex();
    ASSERT_EQ(m->Lock(), 0);
    EXPECT_EQ(m->Lock(), 0);
    m->UnLock();
    m->UnLock();
}

}  // namespace
