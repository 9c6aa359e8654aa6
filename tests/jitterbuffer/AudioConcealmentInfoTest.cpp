#include "jitterbuffer/AudioConcealmentInfo.h"

#include <gtest/gtest.h>

#include <thread>

using audio_jitter_buffer::AudioConcealmentInfo;

namespace {
std::vector<unsigned> Buckets(AudioConcealmentInfo& c, bool time = false) {
    unsigned long n = 0;
    (time ? c.GetConcealTimeBuckets(nullptr, n) : c.GetConcealBuckets(nullptr, n));
    std::vector<unsigned> v(n);
    if (n) (time ? c.GetConcealTimeBuckets(v.data(), n) : c.GetConcealBuckets(v.data(), n));
    return v;
}
}  // namespace

TEST(AudioConcealmentInfo, BucketsByGapLength) {
    AudioConcealmentInfo c;
    const int bounds[] = {60, 120, 200};
    c.SetBucketBoundryInMs(bounds, 3, 0);
    EXPECT_EQ(c.m_ulPacketLength, 20u);
    int pb[3] = {};
    unsigned long n = 3;
    EXPECT_EQ(c.GetBoundry(pb, n), 0u);
    EXPECT_EQ(pb[0], 3);
    EXPECT_EQ(pb[1], 6);
    EXPECT_EQ(pb[2], 10);
    EXPECT_EQ(c.size(), 4u);

    c.IncreaseConcealmentCount(5, 0);   // gap 4 -> bucket 1, 80 ms
    c.IncreaseConcealmentCount(12, 0);  // gap 11 -> bucket 3
    c.IncreaseConcealmentCount(4, 0);   // gap 3 -> bucket 0
    EXPECT_EQ(Buckets(c), (std::vector<unsigned>{1, 1, 0, 1}));
    EXPECT_EQ(Buckets(c, true), (std::vector<unsigned>{60, 80, 0, 220}));
}

TEST(AudioConcealmentInfo, ConcealmentCountArithmetic) {
    AudioConcealmentInfo c;
    c.SetBucketBoundryInMs(nullptr, 0, 20);
    c.IncreaseConcealmentCount(4, 1);
    EXPECT_EQ(c.m_ulTotalTime, 80u);
    EXPECT_EQ(c.m_ulLostPackets, 3u);
    EXPECT_EQ(c.m_ulConcealedPackets, 2u);
    EXPECT_EQ(c.m_ulConcealedTime, 40u);
    EXPECT_EQ(c.m_ulConcealOver60Ms, 0u);
    c.IncreaseConcealmentCount(1, 0);
    EXPECT_EQ(c.m_ulTotalTime, 100u);
    EXPECT_EQ(c.m_ulLostPackets, 3u);
    c.IncreaseConcealmentCount(4, 0);  // 60 ms
    EXPECT_EQ(c.m_ulConcealOver60Ms, 1u);
    EXPECT_EQ(c.m_ulConcealOver120Ms, 0u);
    c.IncreaseConcealmentCount(7, 0);  // 120 ms
    EXPECT_EQ(c.m_ulConcealOver60Ms, 2u);
    EXPECT_EQ(c.m_ulConcealOver120Ms, 1u);
    EXPECT_EQ(c.m_ulMaxConcealedTime, 120u);
    c.ResetMaxConcealTime();
    EXPECT_EQ(c.m_ulMaxConcealedTime, 0u);
}

TEST(AudioConcealmentInfo, SumsOnlyMatchingLayoutsAndBurstCountsOverShorter) {
    AudioConcealmentInfo a, b, c;
    const int bounds[] = {60, 120};
    a.SetBucketBoundryInMs(bounds, 2, 20);
    b.SetBucketBoundryInMs(bounds, 2, 20);
    b.IncreaseConcealmentCount(5, 0);
    c.IncreaseConcealmentCount(5, 0);
    a += c;  // 3 buckets against none: nothing changes
    EXPECT_EQ(a.m_ulLostPackets, 0u);
    a += b;
    EXPECT_EQ(a.m_ulLostPackets, 4u);
    EXPECT_EQ(Buckets(a), (std::vector<unsigned>{0, 1, 0}));

    AudioConcealmentInfo x, y;
    y.SetBurstLossBucketBoundary({1, 2, 3, 4});  // 5 counts against 11
    y.m_pBuckets->burstCounts = {1, 1, 1, 1, 1};
    x.m_pBuckets->burstCounts.assign(11, 2);
    x += y;
    std::vector<unsigned> counts;
    x.GetBurstLossCount(counts);
    EXPECT_EQ(counts, (std::vector<unsigned>{3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2}));
}

TEST(AudioConcealmentInfo, AssignmentDerivesNotByBufferFields) {
    AudioConcealmentInfo src, dst;
    src.SetBucketBoundryInMs(nullptr, 0, 20);
    src.IncreaseConcealmentCount(3, 0);     // 2 concealed, 40 ms
    src.CountConcealByJB(2, 1, 1, 1);       // 4 dropped by the buffer, 80 ms
    dst = src;
    EXPECT_EQ(dst.m_ulConcealedNotByJB, static_cast<uint32_t>(2u - 4u));
    EXPECT_EQ(dst.m_ulConcealedTimeNotByJB, 0u);
    EXPECT_EQ(dst.m_ulTotalTimeByJB, 80u);
    const AudioConcealmentInfo& self = dst;
    dst = self;  // self-assignment leaves it as it is
    EXPECT_EQ(dst.m_ulTotalByJB, 4u);
}

TEST(AudioConcealmentInfo, QueriesAndPacketLengthChange) {
    AudioConcealmentInfo c;
    unsigned long n = 0;
    unsigned buf[4];
    EXPECT_EQ(c.GetConcealBuckets(buf, n), 0xFFFFFFFFu);
    const int bounds[] = {40, 80};
    c.SetBucketBoundryInMs(bounds, 2, 20);
    c.SetPacketLength(10);
    int pb[2];
    n = 2;
    c.GetBoundry(pb, n);
    EXPECT_EQ(pb[0], 2);  // bounds stay as computed with 20 ms
    c.IncreaseConcealmentCount(3, 0);
    EXPECT_EQ(c.m_ulConcealedTime, 20u);  // later gaps use 10 ms
    EXPECT_EQ(c.m_ulPacketLength, 10u);
}

TEST(AudioConcealmentInfo, OppositeAssignmentsOnTwoThreadsDoNotDeadlock) {
    // One 3-packet gap at 20 ms: 60 ms played over, 2 lost, 2 concealed, 40 ms.
    AudioConcealmentInfo a, b;
    b.SetBucketBoundryInMs(nullptr, 0, 20);
    b.IncreaseConcealmentCount(3, 0);
    a = b;
    // Locking a then b on one thread and b then a on the other would deadlock
    // without the back-off; finishing at all is the first check.
    std::thread t1([&] { for (int i = 0; i < 2000; ++i) a = b; });
    std::thread t2([&] { for (int i = 0; i < 2000; ++i) b += a; });
    t1.join();
    t2.join();
    // Each copy and each sum saw a whole record, so the record's proportions
    // hold (in 32-bit arithmetic, as the fields wrap): a copy taken while the
    // other thread changed the source would break them.
    for (const AudioConcealmentInfo* r : {&a, &b}) {
        EXPECT_EQ(r->m_ulTotalTime, 30u * r->m_ulLostPackets);
        EXPECT_EQ(r->m_ulConcealedTime, 20u * r->m_ulConcealedPackets);
        EXPECT_EQ(r->m_ulLostPackets, r->m_ulConcealedPackets);
        EXPECT_EQ(r->m_ulPacketLength, 20u);
    }
    EXPECT_NE(b.m_ulLostPackets, 2u) << "b took the sums";
}
