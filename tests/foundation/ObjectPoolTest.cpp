#include "foundation/ObjectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

namespace {

struct Node {
    Node() : value(42) { ++constructed; }
    ~Node() { ++destroyed; }
    uint64_t value;
    char pad[24];
    static int constructed;
    static int destroyed;
};
int Node::constructed = 0;
int Node::destroyed = 0;

// An allocator whose failures a test switches on.
struct FlakyAllocator {
    static std::atomic<bool> fail;
    static void* Allocate(std::size_t bytes) { return fail ? nullptr : ::operator new(bytes, std::nothrow); }
    static void Free(void* p) { ::operator delete(p); }
};
std::atomic<bool> FlakyAllocator::fail{false};

}  // namespace

TEST(ObjectPool, ChunksDoubleAndGrowthIsTraced) {
    CMrScopedTraceCapture capture(2);
    ObjectPool<Node> pool(32, 1000000);
    std::vector<Node*> nodes;
    for (int i = 0; i < 32; ++i) nodes.push_back(pool.New());
    EXPECT_EQ(32u, pool.GetCurrentChunkSize());
    EXPECT_EQ(0u, capture.Sink().Count("(per)x"));
    nodes.push_back(pool.New());  // the 33rd fresh node
    EXPECT_EQ(64u, pool.GetCurrentChunkSize());
    EXPECT_EQ(1u, pool.GetUsedInCurrentChunk());
    EXPECT_TRUE(capture.Sink().Contains("[ObjectPool]_AllocateNewNode for " + std::to_string(sizeof(Node)) +
                                        "(per)x64 [this=0x"));
    // Every tenth fresh node of a chunk is traced.
    EXPECT_EQ(3u, capture.Sink().Count("ObjectPool::New, cin:"));
    for (const auto& l : capture.Sink().Lines()) {
        if (l.text.find("ObjectPool") != std::string::npos) {
            EXPECT_EQ("KRO", l.module);
        }
    }
    std::set<Node*> distinct(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes.size(), distinct.size());
    for (Node* n : nodes) pool.Delete(n);
    EXPECT_EQ(33u, pool.GetFreeCount());
}

TEST(ObjectPool, ReusesLastFreedAndGetSkipsConstructor) {
    ObjectPool<Node> pool(4, 16);
    Node::constructed = Node::destroyed = 0;
    Node* a = pool.New();
    EXPECT_EQ(42u, a->value);
    EXPECT_EQ(1, Node::constructed);
    pool.Delete(a);
    EXPECT_EQ(1, Node::destroyed);
    EXPECT_EQ(1u, pool.GetFreeCount());
    Node* b = pool.Get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, Node::constructed);  // raw node
    EXPECT_EQ(1u, pool.GetUsedInCurrentChunk());
    pool.Put(b);
    EXPECT_EQ(1, Node::destroyed);  // Put does not destroy

    pool.Delete(nullptr);
    pool.Put(nullptr);
    EXPECT_EQ(1u, pool.GetFreeCount());
}

TEST(ObjectPool, RefusesDoubleReturnAndForeignPointers) {
    CMrScopedTraceCapture capture(0);
    ObjectPool<Node> pool(4, 16);
    Node* a = pool.New();
    Node* b = pool.New();
    pool.Delete(a);
    pool.Delete(a);  // a cycle in the free list would hand the node out twice
    Node outside;
    pool.Put(&outside);
    pool.Put(reinterpret_cast<Node*>(reinterpret_cast<char*>(b) + 1));
    EXPECT_EQ(1u, pool.GetFreeCount());
    EXPECT_EQ(3u, capture.Sink().Count("[ObjectPool]refused a node"));
    Node* c = pool.New();
    Node* d = pool.New();
    EXPECT_EQ(a, c);
    EXPECT_NE(c, d);
    pool.Delete(b);
    pool.Delete(c);
    pool.Delete(d);
}

TEST(ObjectPool, FailedGrowthGivesNullThenRecovers) {
    CMrScopedTraceCapture capture(0);
    ObjectPool<Node, FlakyAllocator> pool(2, 8);
    Node* a = pool.New();
    Node* b = pool.New();
    ASSERT_NE(nullptr, b);
    FlakyAllocator::fail = true;
    EXPECT_EQ(nullptr, pool.New());
    EXPECT_EQ(nullptr, pool.Get());
    EXPECT_TRUE(capture.Sink().Contains("[ObjectPool]_AllocateNewNode failed to allocate node for "));
    FlakyAllocator::fail = false;
    Node* c = pool.New();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(4u, pool.GetCurrentChunkSize());
    pool.Delete(a);
    pool.Delete(b);
    pool.Delete(c);
}

TEST(ObjectPool, LargestChunkCapsGrowth) {
    ObjectPool<Node> pool(2, 5);
    std::vector<Node*> v;
    for (int i = 0; i < 2 + 4 + 5 + 1; ++i) v.push_back(pool.Get());
    EXPECT_EQ(5u, pool.GetCurrentChunkSize());  // 2, 4, 5, 5
    int visited = 0;
    pool.SetVisitor([&](Node*) { ++visited; });
    pool.ForEach();
    EXPECT_EQ(12, visited);
    for (Node* n : v) pool.Put(n);
}

// Nodes taken and returned from several threads while the pool grows: no
// node is held by two threads at once and every node comes back.
TEST(ObjectPool, ConcurrentTakeAndReturnAcrossGrowth) {
    struct Marked {
        std::atomic<int> owner{0};
        char pad[24];
    };
    ObjectPool<Marked> pool(2, 64);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Marked*> held;
            for (int r = 0; r < kRounds; ++r) {
                if (held.size() < static_cast<size_t>(1 + (r / 100) % 8)) {
                    Marked* m = pool.Get();
                    if (m == nullptr || m->owner.exchange(t + 1) != 0) {
                        clashes++;
                        continue;
                    }
                    held.push_back(m);
                } else {
                    Marked* m = held.back();
                    held.pop_back();
                    if (m->owner.exchange(0) != t + 1) clashes++;
                    pool.Put(m);
                }
            }
            for (Marked* m : held) {
                m->owner.store(0);
                pool.Put(m);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, clashes.load());
    std::size_t taken = 0;
    pool.SetVisitor([&](Marked*) { ++taken; });
    pool.ForEach();
    EXPECT_EQ(taken, pool.GetFreeCount());
    EXPECT_LE(taken, static_cast<std::size_t>(kThreads * 8 + 64));
}

// Returned nodes are taken again without allocation or lock (New/Delete and
// Get/Put); only fresh nodes and growth lock, which the warm-up covers.
TEST(ObjectPool, ReturnedNodesCycleRealTimeSafe) {
    ObjectPool<Node> pool(4, 16);
    Node* held[6];
    auto round = [&] {
        for (int i = 0; i < 3; ++i) held[i] = pool.New();
        for (int i = 3; i < 6; ++i) held[i] = pool.Get();
        for (int i = 0; i < 3; ++i) pool.Delete(held[i]);
        for (int i = 3; i < 6; ++i) pool.Put(held[i]);
    };
    round();  // warm-up: fresh nodes and one chunk of growth
    qix_test::AudioThreadScope rt("object pool");
    for (int r = 0; r < 1000; ++r) round();
    EXPECT_EQ(6u, pool.GetFreeCount());
}

// Nodes never handed out are taken without lock or allocation too, from a
// fresh pool's first chunk and from the chunks a reserve added ahead; the
// reserve grows by whole chunks and only the taker that finds none left
// grows the pool.
TEST(ObjectPool, FreshAndReservedNodesAreTakenWithoutLockOrAllocation) {
    CMrScopedTraceCapture capture(2);
    ObjectPool<Node> pool(4, 64);
    EXPECT_TRUE(pool.Reserve(4));  // the first chunk holds them already
    EXPECT_EQ(0u, capture.Sink().Count("(per)x"));
    EXPECT_TRUE(pool.Reserve(20));  // 4 + 8 + 16 nodes
    EXPECT_EQ(2u, capture.Sink().Count("(per)x"));
    EXPECT_EQ(28u, pool.GetFreshCount());
    std::vector<Node*> nodes;
    nodes.reserve(29);
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope rt("fresh nodes");
        for (int i = 0; i < 28; ++i) nodes.push_back(i % 2 ? pool.New() : pool.Get());
        counts = rt.Counts();
        rt.Dismiss();
    }
    EXPECT_EQ(0u, counts.allocs);
    EXPECT_EQ(0u, counts.frees);
    EXPECT_EQ(0u, counts.locks);
    EXPECT_EQ(16u, pool.GetCurrentChunkSize());
    EXPECT_EQ(16u, pool.GetUsedInCurrentChunk());
    EXPECT_EQ(0u, pool.GetFreshCount());
    EXPECT_EQ(28u, std::set<Node*>(nodes.begin(), nodes.end()).size());
    nodes.push_back(pool.New());  // none left: this take grows the pool
    EXPECT_EQ(3u, capture.Sink().Count("(per)x"));
    EXPECT_EQ(32u, pool.GetCurrentChunkSize());
    for (Node* n : nodes) pool.Delete(n);
    EXPECT_EQ(29u, pool.GetFreeCount());
    EXPECT_TRUE(pool.Reserve(40));  // free nodes count toward the reserve
    EXPECT_EQ(3u, capture.Sink().Count("(per)x"));
}
