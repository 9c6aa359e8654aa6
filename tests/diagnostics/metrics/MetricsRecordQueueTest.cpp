// The metrics record queue: order, the full and oversize refusals, producers
// on several threads at once, and a push that neither allocates nor locks.
#include "diagnostics/metrics/MetricsRecordQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace {

using audio_metrics::CMetricsRecordQueue;

TEST(MetricsRecordQueue, KeepsOrderAndRefusesWhenFullOrTooBig) {
    CMetricsRecordQueue q(4);
    ASSERT_EQ(q.Capacity(), 4u);
    // Type and flags are both derived from the payload value (record 3 carries type 3 and flags
    // 30), so the drain callback can detect fields mixed up between slots.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(q.Push(i, i * 10, &i, sizeof i));
    uint32_t extra = 99;
    EXPECT_FALSE(q.Push(9, 0, &extra, sizeof extra));
    unsigned char big[CMetricsRecordQueue::kMaxRecordBytes + 1] = {};
    EXPECT_FALSE(q.Push(9, 0, big, sizeof big));
    // Both refusals above add to the same counter.
    EXPECT_EQ(q.Dropped(), 2u);
    std::vector<uint32_t> seen;
    EXPECT_EQ(q.Drain([&](uint32_t type, uint32_t flags, const void* data, uint32_t size) {
                  uint32_t v = 0;
                  // A fatal assertion returns from this callback only, not from the test, and it
                  // needs the lambda to return void.
                  ASSERT_EQ(size, sizeof v);
                  std::memcpy(&v, data, sizeof v);
                  EXPECT_EQ(type, v);
                  EXPECT_EQ(flags, v * 10);
                  seen.push_back(v);
              }),
              4u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
    // The freed slots take the next lap.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(q.Push(7, 0, nullptr, 0));
    EXPECT_EQ(q.Drain([](uint32_t, uint32_t, const void*, uint32_t size) { EXPECT_EQ(size, 0u); }), 3u);
}

TEST(MetricsRecordQueue, ProducersOnSeveralThreadsLoseNothingThatWasTaken) {
    CMetricsRecordQueue q(256);
    constexpr int kThreads = 4, kEach = 20000;
    std::atomic<int> done{0};
    std::atomic<uint64_t> taken{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const uint32_t rec[2] = {static_cast<uint32_t>(t), i};
                // A refused push is not retried, so a producer's numbers may have holes but must
                // still rise.
                if (q.Push(1, 0, rec, sizeof rec)) taken.fetch_add(1);
            }
            done.fetch_add(1);
        });
    }
    // Starts at -1 so that each producer's record 0 passes the strictly-greater check.
    std::vector<int64_t> last(kThreads, -1);
    uint64_t drained = 0;
    // Runs on the test's main thread only: several producers, one consumer.
    auto drain = [&] {
        drained += q.Drain([&](uint32_t, uint32_t, const void* data, uint32_t size) {
            uint32_t rec[2];
            ASSERT_EQ(size, sizeof rec);
            std::memcpy(rec, data, sizeof rec);
            ASSERT_LT(rec[0], static_cast<uint32_t>(kThreads));
            EXPECT_GT(static_cast<int64_t>(rec[1]), last[rec[0]]) << "one producer's records in order";
            last[rec[0]] = rec[1];
        });
    };
    while (done.load() < kThreads) drain();
    for (auto& p : producers) p.join();
    // Picks up records pushed between the loop's last drain and the last producer finishing;
    // without it the totals could fall short.
    drain();
    EXPECT_EQ(drained, taken.load());
    // Each of the 4 x 20000 = 80000 pushes must end up either drained or counted as dropped.
    EXPECT_EQ(drained + q.Dropped(), static_cast<uint64_t>(kThreads) * kEach);
}

TEST(MetricsRecordQueue, PushNeitherAllocatesNorLocks) {
    CMetricsRecordQueue q(64);
    unsigned char rec[112] = {};
    {
        qix_test::AudioThreadScope scope("metrics record push");
        // The first 64 pushes fill the queue and the other 36 are refused, so both the accepting
        // and the refusing path run inside the scope.
        for (int i = 0; i < 100; ++i) q.Push(2, 0, rec, sizeof rec);  // full after 64: dropped
    }
    EXPECT_EQ(q.Dropped(), 36u);
}

}  // namespace
