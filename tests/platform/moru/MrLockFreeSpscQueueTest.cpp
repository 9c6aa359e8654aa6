/*
 * Checks the bounded pointer queue for order, refusal when full, failed allocation and loss
 * between two threads, then the periodic report of the performance monitor. Trace output is read
 * back through a scoped capture, and the monitor's ten seconds pass on the mock clock. The paths
 * meant for audio threads run under the harness marks and scopes.
 */
#include "moru/MrLockFreeSpscQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "moru/MrPerformanceMonitor.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

namespace {

TEST(MrLockFreeSpscQueue, BoundedFifoWithWrapAround) {
    CMrLockFreeSpscQueue q(3);
    int items[10];
    EXPECT_EQ(q.Pop(), nullptr);
    for (int round = 0; round < 3; ++round) {  // counters run past the capacity
        EXPECT_TRUE(q.PushT(&items[0]));
        EXPECT_TRUE(q.PushT(&items[1]));
        EXPECT_TRUE(q.PushT(&items[2]));
        EXPECT_FALSE(q.PushT(&items[3]));  // full: refused, not kept
        EXPECT_EQ(q.Size(), 3u);
        EXPECT_EQ(q.PopT<int>(), &items[0]);
        EXPECT_EQ(q.PopT<int>(), &items[1]);
        EXPECT_EQ(q.PopT<int>(), &items[2]);
        EXPECT_EQ(q.Pop(), nullptr);
    }
    // A requested capacity of 0 selects the default of 256 instead of making an empty queue.
    EXPECT_EQ(CMrLockFreeSpscQueue(0).Capacity(), 256u);
    EXPECT_EQ(alignof(CMrLockFreeSpscQueue), 64u);
}

TEST(MrLockFreeSpscQueue, FailedAllocationLeavesAnEmptyRingAndTraces) {
    CMrScopedTraceCapture cap(0);
    CMrLockFreeSpscQueue q(SIZE_MAX / 4);  // cannot be allocated
    EXPECT_FALSE(q.HasArray());
    EXPECT_EQ(q.Capacity(), 0u);
    int x;
    EXPECT_FALSE(q.Push(&x));
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.Size(), 0u);
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "UTIL");
    // A result of 0 from rfind with start position 0 means the text begins with this prefix. The
    // number printed after it is not compared.
    EXPECT_EQ(lines[0].text.rfind("CMrLockFreeSpscQueue: Failed to allocate memory for capacity=", 0), 0u);
}

// Both sides run as audio threads: no allocation, free or lock on either.
TEST(MrLockFreeSpscQueue, ProducerAndConsumerThreadsLoseNothing) {
    // Fifty places against 200000 items make the producer run into a full queue and the consumer
    // into an empty one, so both retry paths are used.
    CMrLockFreeSpscQueue q(50);
    constexpr uintptr_t kItems = 200000;
    // Items are integers carried as pointers, counted from 1 because Pop returns null for an empty
    // queue, so 0 could not be told from nothing. The consumer alone touches both variables until
    // it is joined.
    uintptr_t expected = 1, bad = 0;
    qix_test::AudioThreadWatch watch("spsc producer and consumer");
    std::thread consumer([&] {
        qix_test::AudioThreadMark mark;
        while (expected <= kItems) {
            void* p = q.Pop();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            if (reinterpret_cast<uintptr_t>(p) != expected) ++bad;
            ++expected;
        }
    });
    {
        qix_test::AudioThreadMark mark;
        for (uintptr_t i = 1; i <= kItems; ++i)
            while (!q.Push(reinterpret_cast<void*>(i))) std::this_thread::yield();
    }
    consumer.join();
    EXPECT_EQ(bad, 0u);
}

TEST(MrPerformanceMonitor, ReportsEveryTenSecondsOfSteadyTimeThenRestarts) {
    CMrScopedTraceCapture cap(2);
    set_mock_time(0);
    MrPerformanceMonitor m("EncoderThread");
    {
        qix_test::AudioThreadScope rt("performance monitor samples");
        m.Sample(100.0, 50.0, 2, true);
        m.Sample(300.0, 150.0, 4, true);
    }
    EXPECT_EQ(cap.Sink().Lines().size(), 0u);
    advance_mock_time(10 * 1000 * 1000);
    {
        qix_test::AudioThreadScope rt("performance monitor report");
        // The sample that finds the ten seconds elapsed is part of the report. Latency averages
        // (100 + 300 + 200) / 3 = 200, processing (50 + 150 + 100) / 3 = 100 and queue size (2 + 4
        // + 3) / 3 = 3; the maxima come from the second sample.
        m.Sample(200.0, 100.0, 3, true);
    }
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "UTIL");
    EXPECT_EQ(lines[0].text,
              "MrPerformanceMonitor::Report() Name:EncoderThread with lockfree:true Stats (10s): Count=3"
              " | QueueLatency(us): Avg=200  Max=300 | Process(us): Avg=100  Max=150 | Queue Size: Avg=3 Max Size=4");
    // Reporting starts a new period from zero, so the triggering sample is not carried into it.
    EXPECT_EQ(m.GetCount(), 0u);
    m.Sample(1.0, 1.0, 1, false);
    EXPECT_EQ(m.GetCount(), 1u);
    m.Reset();
    EXPECT_EQ(m.GetCount(), 0u);
    clear_mock_time();
}

}  // namespace
