// The slot lists of a channel region, on private memory: layout, hand-over
// between a taker and an appender racing on the same list, and refusal of
// indices a peer could have written.
#include "device/IpcRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "device/IpcProtocol.h"

namespace {

constexpr uint8_t kCanary = 0x5A;

// A region of n nodes with 8-byte slots and a canary tail.
struct Region {
    explicit Region(uint32_t n, std::size_t slot = 8) : nodes(n), bytes(ipc::RegionBytes(n, slot)) {
        words.assign((bytes + 64) / 4 + 1, 0);
        std::memset(Tail(), kCanary, 64);
        r.Attach(Base(), n, slot);
        r.Initialize();
    }
    uint8_t* Base() { return reinterpret_cast<uint8_t*>(words.data()); }
    uint8_t* Tail() { return Base() + bytes; }
    bool CanaryIntact() {
        for (int i = 0; i < 64; ++i)
            if (Tail()[i] != kCanary) return false;
        return true;
    }
    uint32_t nodes;
    std::size_t bytes;
    std::vector<int32_t> words;
    ipc::ring r;
};

int CountList(ipc::ring& r, ipc::ring::List l) {
    int n = 0;
    for (int32_t i = r.Head(l); i != -1 && n <= static_cast<int>(r.Nodes()); i = r.Next(i)) ++n;
    return n;
}

TEST(IpcRing, FreshLayoutAndFifoHandOver) {
    Region g(4);
    ipc::ring& r = g.r;
    EXPECT_EQ(r.Head(ipc::ring::kFree), 0);
    EXPECT_EQ(r.Tail(ipc::ring::kFree), 3);
    EXPECT_EQ(r.Head(ipc::ring::kFilled), -1);
    EXPECT_EQ(r.Tail(ipc::ring::kFilled), -1);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r.Next(i), i < 3 ? i + 1 : -1);
    EXPECT_TRUE(r.Validate());

    // One packet through: its node ends at the free list's tail.
    int32_t k = -1;
    ASSERT_EQ(r.Take(ipc::ring::kFree, &k), ipc::ring::kOk);
    EXPECT_EQ(k, 0);
    ASSERT_EQ(r.Append(ipc::ring::kFilled, k), ipc::ring::kOk);
    EXPECT_EQ(r.Head(ipc::ring::kFilled), 0);
    int32_t got = -1;
    ASSERT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kEmpty);
    ASSERT_EQ(r.Append(ipc::ring::kFree, got), ipc::ring::kOk);
    EXPECT_EQ(r.Head(ipc::ring::kFree), 1);
    EXPECT_EQ(r.Tail(ipc::ring::kFree), 0);

    // Wrap several times round: order is kept, nothing is lost.
    for (int round = 0; round < 10; ++round) {
        std::vector<int32_t> sent;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(r.Take(ipc::ring::kFree, &k), ipc::ring::kOk);
            ASSERT_EQ(r.Append(ipc::ring::kFilled, k), ipc::ring::kOk);
            sent.push_back(k);
        }
        EXPECT_EQ(r.Take(ipc::ring::kFree, &k), ipc::ring::kEmpty);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kOk);
            EXPECT_EQ(got, sent[i]);
            ASSERT_EQ(r.Append(ipc::ring::kFree, got), ipc::ring::kOk);
        }
    }
    EXPECT_EQ(CountList(r, ipc::ring::kFree), 4);
}

// The appender has swapped the tail but not linked its node yet: the taker
// sees an empty list once, and both nodes come out after the link.
TEST(IpcRing, TakeMeetingAnUnfinishedAppendLosesNoNode) {
    Region g(3);
    ipc::ring& r = g.r;
    int32_t a, b;
    ASSERT_EQ(r.Take(ipc::ring::kFree, &a), ipc::ring::kOk);  // 0
    ASSERT_EQ(r.Take(ipc::ring::kFree, &b), ipc::ring::kOk);  // 1
    ASSERT_EQ(r.Append(ipc::ring::kFilled, a), ipc::ring::kOk);
    // Half an append of b: tail exchanged, node b's next reset, a not linked.
    r.PokeWord(24 + 12 * b, -1);
    r.PokeWord(16, b);
    int32_t got = -1;
    EXPECT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kEmpty);
    EXPECT_EQ(r.Head(ipc::ring::kFilled), a);
    r.PokeWord(24 + 12 * a, b);  // the append completes
    ASSERT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kOk);
    EXPECT_EQ(got, a);
    ASSERT_EQ(r.Take(ipc::ring::kFilled, &got), ipc::ring::kOk);
    EXPECT_EQ(got, b);
    EXPECT_EQ(r.Head(ipc::ring::kFilled), -1);
    EXPECT_EQ(r.Tail(ipc::ring::kFilled), -1);
}

// A writer and a reader thread pass packets through a tiny ring, so both
// lists keep crossing the empty / one-node edge where a lost swap would drop
// a node. Every node must survive and the order must hold.
TEST(IpcRing, RacingTakerAndAppenderKeepEveryNode) {
    for (uint32_t nodes : {1u, 2u, 3u}) {
        Region g(nodes, sizeof(uint32_t));
        ipc::ring& r = g.r;
        constexpr uint32_t kPackets = 20000;
        std::atomic<bool> stuck{false};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto move = [&](ipc::ring::List from, ipc::ring::List to, const std::function<void(uint8_t*)>& f) {
            int32_t k = -1;
            while (r.Take(from, &k) != ipc::ring::kOk) {
                if (stuck.load() || std::chrono::steady_clock::now() > deadline) {
                    stuck.store(true);
                    return false;
                }
                std::this_thread::yield();
            }
            f(r.Slot(k));
            EXPECT_EQ(r.Append(to, k), ipc::ring::kOk);
            return true;
        };
        std::thread writer([&] {
            for (uint32_t i = 0; i < kPackets; ++i) {
                if (!move(ipc::ring::kFree, ipc::ring::kFilled, [i](uint8_t* s) { std::memcpy(s, &i, 4); })) return;
            }
        });
        uint32_t expected = 0;
        bool ordered = true;
        for (uint32_t i = 0; i < kPackets; ++i) {
            if (!move(ipc::ring::kFilled, ipc::ring::kFree, [&](uint8_t* s) {
                    uint32_t v;
                    std::memcpy(&v, s, 4);
                    if (v != expected) ordered = false;
                    ++expected;
                }))
                break;
        }
        writer.join();
        ASSERT_FALSE(stuck.load()) << "a node went missing with " << nodes << " nodes";
        EXPECT_TRUE(ordered);
        EXPECT_EQ(CountList(r, ipc::ring::kFree), static_cast<int>(nodes));
        EXPECT_EQ(r.Head(ipc::ring::kFilled), -1);
    }
}

// Indices a peer wrote: each bad one is reported, and nothing outside the
// region is touched.
TEST(IpcRing, BadIndicesFromThePeerAreRefused) {
    struct Case {
        const char* what;
        std::size_t offset;
        int32_t value;
        ipc::ring::List list;
        bool append;
    };
    const Case cases[] = {
        {"free head past the nodes", 0, 4, ipc::ring::kFree, false},
        {"free head below -1", 0, -2, ipc::ring::kFree, false},
        {"next of the head node", 24, 1000, ipc::ring::kFree, false},
        {"filled head far out", 12, 123456, ipc::ring::kFilled, false},
        {"filled tail far out, seen by an append", 16, 77777, ipc::ring::kFilled, true},
        {"free tail negative, seen by an append", 4, -100, ipc::ring::kFree, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Region g(4);
        int32_t k = -1;
        if (c.append) {
            ASSERT_EQ(g.r.Take(ipc::ring::kFree, &k), ipc::ring::kOk);
        }
        g.r.PokeWord(c.offset, c.value);
        EXPECT_FALSE(g.r.Validate());
        if (c.append) {
            EXPECT_EQ(g.r.Append(c.list, k), ipc::ring::kCorrupt);
        } else {
            EXPECT_EQ(g.r.Take(c.list, &k), ipc::ring::kCorrupt);
        }
        EXPECT_TRUE(g.CanaryIntact());
    }
    Region g(4);
    g.r.PokeWord(32 + 12 * 2, 3);  // node 2 claims slot 3
    EXPECT_FALSE(g.r.Validate());
    EXPECT_EQ(g.r.Append(ipc::ring::kFree, 4), ipc::ring::kCorrupt);
    EXPECT_EQ(g.r.Slot(4), nullptr);
    EXPECT_EQ(g.r.Slot(-1), nullptr);
}

}  // namespace
