/*
 * Checks a fixed ring of trace lines filled by several producers and emptied by one consumer. A
 * push into a full ring is refused at once, and a refused line is the producer's loss, so the
 * contended case compares what came out with what each producer was told was taken. The other
 * cases cover reuse of slots over several laps and the cutting of long fields.
 */
#include "moru/MrTraceRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Passes the length without the terminator, as Push takes text by pointer and length.
bool PushText(CMrTraceRing& ring, int level, const std::string& text, const MrWallTime& time = {0, 0}) {
    return ring.Push(level, "UTIL", text.data(), static_cast<int>(text.size()), time);
}

TEST(MrTraceRing, HoldsItsCapacityLapAfterLapAndRefusesWhenFull) {
    // The ring works in storage the caller provides, so the slots are declared first and outlive
    // it.
    MrTraceSlot slots[4];
    CMrTraceRing ring(slots, 4);
    MrTraceLine out;
    EXPECT_FALSE(ring.Pop(&out));
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(PushText(ring, i, "l" + std::to_string(lap) + "." + std::to_string(i),
                                 MrWallTime{lap, i}));
        // A refused push must leave the four waiting lines as they were, which the pops below
        // confirm.
        EXPECT_FALSE(PushText(ring, 0, "over")) << "lap " << lap;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring.Pop(&out));
            EXPECT_EQ(std::string(out.text), "l" + std::to_string(lap) + "." + std::to_string(i));
            EXPECT_EQ(out.level, i);
            EXPECT_STREQ(out.module, "UTIL");
            EXPECT_EQ(out.time.sec, lap);
            EXPECT_EQ(out.time.usec, i);
        }
        EXPECT_FALSE(ring.Pop(&out));
    }
    // One freed slot takes one line again.
    ASSERT_TRUE(PushText(ring, 0, "a"));
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_TRUE(PushText(ring, 0, "b"));
}

TEST(MrTraceRing, CutsTextAndModuleToTheLineFields) {
    MrTraceSlot slots[2];
    CMrTraceRing ring(slots, 2);
    const std::string text(1500, 'x');
    const std::string module(40, 'm');
    ASSERT_TRUE(ring.Push(1, module.c_str(), text.data(), static_cast<int>(text.size()), MrWallTime{0, 0}));
    // A null module and an empty text are still a line: they take a slot and come out as empty
    // strings.
    ASSERT_TRUE(ring.Push(1, nullptr, "", 0, MrWallTime{0, 0}));
    MrTraceLine out;
    ASSERT_TRUE(ring.Pop(&out));
    // Text is cut from 1500 to 1023 characters and the module from 40 to 31. Both come out
    // terminated, and the length reports what was kept, not what was offered.
    EXPECT_EQ(out.length, 1023);
    EXPECT_EQ(std::string(out.text), std::string(1023, 'x'));
    EXPECT_EQ(std::string(out.module), std::string(31, 'm'));
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_EQ(out.length, 0);
    EXPECT_STREQ(out.text, "");
    EXPECT_STREQ(out.module, "");
}

// A small ring under contention goes round thousands of laps: every line a
// producer was told was taken comes out once, each producer's in its order.
TEST(MrTraceRing, ContendedProducersLoseNoTakenLineAndKeepTheirOrder) {
    constexpr int kProducers = 4;
    constexpr int kLines = 20000;
    MrTraceSlot slots[8];
    CMrTraceRing ring(slots, 8);
    std::atomic<bool> go{false};
    std::atomic<bool> producersDone{false};
    // Each producer writes only its own element, and the totals are read after the joins, so plain
    // ints are enough.
    std::vector<int> taken(kProducers, 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            char buf[32];
            for (int k = 0; k < kLines; ++k) {
                int n = std::snprintf(buf, sizeof buf, "%d", k);
                // The level field carries the producer's number to the consumer. A refused line is
                // not retried, so the numbers that arrive may have gaps.
                if (ring.Push(p, "P", buf, n, MrWallTime{0, 0})) ++taken[p];
            }
        });
    std::vector<int> last(kProducers, -1);
    std::vector<int> seen(kProducers, 0);
    bool ordered = true;
    std::thread consumer([&] {
        MrTraceLine out;
        for (;;) {
            if (!ring.Pop(&out)) {
                if (!producersDone.load()) {
                    std::this_thread::yield();
                    continue;
                }
                // The empty Pop above may have run before the last push, so seeing the flag is not
                // enough to stop. The flag is set only after the producers are joined, and a
                // second empty Pop is therefore final.
                if (!ring.Pop(&out)) break;  // producers joined: all is published
            }
            const int k = std::atoi(out.text);
            // Gaps are allowed, so the test is for a rising number: if 7 follows 5 it passes,
            // while a second 7 or a late 6 fails.
            if (k <= last[out.level]) ordered = false;
            last[out.level] = k;
            ++seen[out.level];
        }
    });
    go.store(true);
    for (auto& t : producers) t.join();
    producersDone.store(true);
    consumer.join();
    EXPECT_TRUE(ordered);
    int total = 0;
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(seen[p], taken[p]) << "producer " << p;
        total += taken[p];
    }
    EXPECT_GT(total, 0);
    // A claimed slot that was never published or read would leave the two counters apart.
    EXPECT_EQ(ring.Consumed(), ring.Claimed());
}

}  // namespace
