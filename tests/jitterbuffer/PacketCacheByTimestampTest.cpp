/*
 * Checks a cache that orders packets by wrapping RTP sequence, recognises Opus DTX packets and
 * adapts its limit to bursts. Insertion marks DTX from the distance to the previous packet and
 * feeds the burst detector. The length, the overflow threshold and the holding of a DTX packet
 * then follow the mock clock, so the tests depend on when time is advanced between calls. Trimming
 * is also stateful: an overflow soon after another removes more.
 */
#include "jitterbuffer/PacketCacheByTimestamp.h"

#include "jitterbuffer/JitterBufferTestUtil.h"

using namespace audio_jitter_buffer;

namespace {

class PacketCacheByTimestampTest : public jbtest::MockClockTest {
protected:
    PacketStat stat;
    PacketCacheByTimestamp cache{20, 48, 2500, &stat, PacketCacheModeByTimestamp, 20};

    void SetUp() override {
        // The base call sets the clock, which the insertions below read through NowMs().
        jbtest::MockClockTest::SetUp();
        std::vector<BurstDetector::PacketGroup> rows = {{0, 1, 2.0f}, {0, 2, 1.6f}, {0, 3, 1.6f}};
        cache.GetBurstDetector().Init(rows, 20);
    }
    CQixAERTPSample* Insert(uint16_t q, uint32_t ts, uint32_t len = 60, uint8_t pt = 101, bool cng = false) {
        CQixAERTPSample* s = jbtest::MakeSample(q, ts, NowMs(), pt, len);
        // The flag is set before the insertion, so the cache sees it when it takes the sample.
        s->SetCNGFlag(cng);
        cache.InsertPacket(s, 48, 60);
        // The cache owns the sample from here on, so use the pointer only while the sample stays
        // stored.
        return s;
    }
    // Payload type 0 is not Opus, so these packets never become DTX and the length is simply 20 ms
    // each.
    void Fill(int n, uint16_t firstSeq = 100, uint8_t pt = 0) {
        for (int i = 0; i < n; ++i) Insert(static_cast<uint16_t>(firstSeq + i), 960u * (firstSeq + i), 60, pt);
    }
};

TEST_F(PacketCacheByTimestampTest, WrapAroundOrderAndRunQuery) {
    // The timestamps follow the plain number, so 65534 has nearly the highest one and still comes
    // first: the sequence decides the order.
    for (uint16_t q : {0, 65535, 1, 65534}) Insert(q, 1000u + q);
    ASSERT_EQ(cache.Size(), 4);
    std::vector<CQixAERTPSample*> all;
    // With true as the last argument the start and the count are ignored, and all samples are
    // returned.
    cache.GetPackets(0, 0, all, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->GetRTPSequence(), 65534);
    EXPECT_EQ(all[1]->GetRTPSequence(), 65535);
    EXPECT_EQ(all[2]->GetRTPSequence(), 0);
    EXPECT_EQ(all[3]->GetRTPSequence(), 1);
    std::vector<CQixAERTPSample*> run;
    cache.GetPackets(65535, 3, run, false);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[2]->GetRTPSequence(), 1);
    EXPECT_EQ(cache.PacketsToString(), "[ 65534:1 ]");
}

TEST_F(PacketCacheByTimestampTest, SameSequenceReplacesStoredPacket) {
    Insert(10, 9600);
    // The newer packet wins here, whereas the cache by sequence refuses a repeated sequence.
    CQixAERTPSample* second = Insert(10, 19200);
    ASSERT_EQ(cache.Size(), 1);
    EXPECT_EQ(cache.GetFirstPacket(), second);
}

TEST_F(PacketCacheByTimestampTest, GetPacketsStopsAtEmptyPayload) {
    Insert(9, 9 * 960);
    Insert(10, 10 * 960, 0);
    Insert(11, 11 * 960);
    Insert(13, 13 * 960);
    std::vector<CQixAERTPSample*> out;
    // The run starts at the empty packet 10 and so ends at once. Packet 11 is not returned,
    // although it is stored and has data.
    cache.GetPackets(10, 5, out, false);
    EXPECT_TRUE(out.empty());
}

TEST_F(PacketCacheByTimestampTest, RecognisesOpusDtxPackets) {
    struct Step {
        uint16_t seq;
        uint32_t tsMs;
        uint32_t len;
        bool dtx;
    } steps[] = {
        {100, 0, 60, false},
        {101, 400, 60, true},   // one ahead, 400 ms later
        {102, 820, 60, true},   // another 400 + one frame later
        {105, 2020, 60, true},  // gap of 3 over 1200 ms
        {106, 2040, 60, false}, // an ordinary frame
        {107, 2060, 1, true},   // a one-byte payload
    };
    // Each packet is judged against the one stored before it, so the steps build on each other.
    // From 102 to 105 are three steps, which need 3 x 400 = 1200 ms, exactly 2020 - 820.
    for (const auto& s : steps) {
        CQixAERTPSample* smp = Insert(s.seq, s.tsMs * 48, s.len);
        EXPECT_EQ(smp->m_bOpusDTX, s.dtx) << s.seq;
    }
    // After 100, sequence 104 with 101 to 103 missing needs 1600 ms.
    Insert(300, 0);
    // Four steps need 4 x 400 = 1600 ms, so this one falls short by a single millisecond.
    EXPECT_FALSE(Insert(304, 1599 * 48)->m_bOpusDTX);
    Insert(400, 0);
    EXPECT_TRUE(Insert(404, 1600 * 48)->m_bOpusDTX);
    // Not Opus: never DTX.
    CQixAERTPSample* g711 = Insert(200, 400000, 1, 0);
    EXPECT_FALSE(g711->m_bOpusDTX);
}

TEST_F(PacketCacheByTimestampTest, DtxLengthFollowsArrivalTimes) {
    CQixAERTPSample* a = Insert(100, 0, 1, 101, true);
    for (int i = 1; i < 9; ++i) Insert(static_cast<uint16_t>(100 + i), 960u * i);
    AdvanceMs(1000);
    CQixAERTPSample* b = Insert(109, 960u * 9 + 48000, 1, 101, true);
    ASSERT_TRUE(a->m_bOpusDTX);
    ASSERT_TRUE(b->m_bOpusDTX);
    // Counts the 1000 ms between the arrivals of the two DTX packets, not 20 ms for each of the
    // ten packets.
    EXPECT_EQ(cache.CacheLengthMS(), 1000);
    AdvanceMs(250);
    // The 250 ms since the last DTX packet arrived are added.
    EXPECT_EQ(cache.CacheLengthMS(), 1250);
    AdvanceMs(650);
    // 900 ms have passed since then, but only 400 of them count.
    EXPECT_EQ(cache.CacheLengthMS(), 1400);  // the extra stops at 400 ms
}

TEST_F(PacketCacheByTimestampTest, OverflowWithoutRecentOverflowRemovesAFifth) {
    Fill(130);  // 2600 ms
    uint16_t lastRemoved = 0;
    // A fifth of the 2500 ms threshold is 500 ms, or 25 packets: 100 to 124.
    EXPECT_EQ(cache.CheckAndProcessBufferOverflow(300, lastRemoved), 500);
    EXPECT_EQ(cache.CacheLengthMS(), 2100);
    EXPECT_EQ(lastRemoved, 124);
    // A second overflow within 20 s trims down to half the threshold.
    Fill(25, 230);
    EXPECT_EQ(cache.CacheLengthMS(), 2600);
    // The clock has not moved since the first overflow. Half of 2500 is 1250, and 68 packets must
    // go to get below it: 2600 - 1360 = 1240.
    EXPECT_EQ(cache.CheckAndProcessBufferOverflow(300, lastRemoved), 1360);
}

TEST_F(PacketCacheByTimestampTest, BurstRaisesTheOverflowThreshold) {
    // 101 Opus arrivals within one second: a level-1 burst (twice real time).
    for (int i = 0; i < 101; ++i) {
        Insert(static_cast<uint16_t>(1000 + i), 960u * i);
        // Two steps take 19 ms, so the 101 arrivals span 950 ms. That is more than the 100 packets
        // the first row allows for one second.
        AdvanceMs(i % 2 ? 10 : 9);
    }
    // 2500 x 1.4 = 3500.
    EXPECT_EQ(cache.GetOverflowThreshold(NowMs()), 3500);
    // Grow the cache to 3000 ms: below the raised threshold, untouched.
    uint16_t last = 0;
    for (int i = 101; i < 150; ++i) {
        Insert(static_cast<uint16_t>(1000 + i), 960u * i);
        AdvanceMs(20);
    }
    EXPECT_EQ(cache.CacheLengthMS(), 3000);
    EXPECT_EQ(cache.CheckAndProcessBufferOverflow(300, last), 0);
    for (int i = 150; i < 180; ++i) {
        Insert(static_cast<uint16_t>(1000 + i), 960u * i);
        AdvanceMs(20);
    }
    EXPECT_EQ(cache.CacheLengthMS(), 3600);
    // The fifth is taken from the raised threshold: 3500 / 5 = 700.
    EXPECT_EQ(cache.CheckAndProcessBufferOverflow(300, last), 700);
    EXPECT_GT(cache.m_ulRaisedThresholdCount, 0u);
    // The raised threshold holds for 8000 x 1.4 ms after the burst.
    AdvanceMs(11300);
    // The 11300 ms just added exceed the hold time of 11200 ms.
    EXPECT_EQ(cache.GetOverflowThreshold(NowMs()), 2500);
}

TEST_F(PacketCacheByTimestampTest, HeldDtxPacketFollowsClockUntilNextIsDue) {
    // The held packet goes one 20 ms frame before the next is due, so 200 ms ahead gives 180. With
    // 1000 ms ahead the limit is reached first, and it goes after 420 ms.
    struct Case {
        uint32_t nextAheadMs;
        uint32_t removedAfterMs;
    } cases[] = {{200, 180}, {1000, 420}};
    for (const auto& c : cases) {
        uint16_t last = 0;
        // Empties the cache between cases. The clock runs on, so each case measures from its own
        // start.
        cache.Reset(last);
        CQixAERTPSample* head = Insert(500, 48000, 1, 101, true);
        ASSERT_TRUE(head->m_bOpusDTX);
        Insert(501, 48000 + c.nextAheadMs * 48);
        uint32_t start = NowMs();
        uint32_t removedAt = 0;
        for (int t = 0; t <= 1000; t += 20) {
            // Asking also moves the packet's timestamp along with the clock, while the original
            // value is kept in m_ulStayStartTimestamp.
            if (cache.ShouldRemovePacket(NowMs(), head)) {
                removedAt = NowMs() - start;
                break;
            }
            AdvanceMs(20);
        }
        EXPECT_EQ(removedAt, c.removedAfterMs) << c.nextAheadMs;
        EXPECT_EQ(head->m_ulStayStartTimestamp, 48000u);
        EXPECT_GT(head->GetRTPTimestamp(), 48000u);
    }
}

TEST_F(PacketCacheByTimestampTest, FarSequenceThatWouldBreakTheOrderIsRefused) {
    Insert(100, 960 * 100);
    Insert(200, 960 * 200);
    Insert(static_cast<uint16_t>(100 + 32768), 5);  // half the space away from the oldest
    EXPECT_EQ(cache.Size(), 2);
    // At a distance of exactly 32768 neither sequence is clearly ahead, so the sample is refused
    // and counted under byOthers as well.
    EXPECT_EQ(cache.RefusedOutOfWindow(), 1u);
    EXPECT_EQ(stat.byOthers, 1u);
    // 32767 lies 32667 ahead of the oldest packet, so the order stays clear.
    Insert(static_cast<uint16_t>(100 + 32767 - 100), 6);  // stays within the window
    EXPECT_EQ(cache.Size(), 3);
    std::vector<CQixAERTPSample*> all;
    cache.GetPackets(0, 0, all, true);
    EXPECT_EQ(all.front()->GetRTPSequence(), 100);
}

TEST_F(PacketCacheByTimestampTest, SpanLength) {
    Insert(1, 0);
    Insert(2, 960);
    Insert(3, 1920);
    AdvanceMs(30);
    uint32_t since = 0;
    // 30 ms since the last arrival, 1920 / 48 = 40 ms between the first and last timestamps, and
    // 20 ms for one frame.
    EXPECT_EQ(cache.CacheSpanLengthMS(NowMs(), since), 30 + 40 + 20);
    EXPECT_EQ(since, 30u);
}

// Runs in the given order: 2 or more ahead opens a run, anything else (behind,
// repeated, one ahead across the wrap) becomes the run's new last.
TEST(PacketsStringTest, FoldsSequencesIntoRunsInGivenOrder) {
    struct Case {
        std::vector<int> seqs;  // -1: a null entry
        const char* expect;
    } cases[] = {
        {{}, "[ ]"},
        {{-1}, "[ ]"},
        {{7}, "[ 7:7 ]"},
        {{100, 101, 102, 103}, "[ 100:103 ]"},
        {{1, 2, 4, 5, 9}, "[ 1:2 4:5 9:9 ]"},
        {{65534, 65535, 0, 1, 3}, "[ 65534:1 3:3 ]"},
        {{5, 3, 4}, "[ 5:4 ]"},
        {{10, -1, 11, 11, 20}, "[ 10:11 20:20 ]"},
    };
    // In {5, 3, 4}, 3 lies behind 5 and 4 is one ahead of 3, so both only move the end of the run
    // and the text is 5:4.
    for (const auto& c : cases) {
        std::vector<CQixAERTPSample*> v;
        for (int q : c.seqs)
            v.push_back(q < 0 ? nullptr : jbtest::MakeSample(static_cast<uint16_t>(q), 0, 0));
        EXPECT_EQ(PacketsString(v), c.expect);
        // These samples never entered a cache, so the test has to return them to the pool.
        for (CQixAERTPSample* s : v)
            if (s) CQixAERTPSample::Release(s);
    }
}

// The cache's text is the free function applied to its samples in map order.
TEST_F(PacketCacheByTimestampTest, PacketsToStringIsPacketsStringOfStoredOrder) {
    // Inserted out of order. Across the wrap the stored order is 65535, 0, 3, 4, 7, 40, 41.
    for (uint16_t q : {40, 3, 65535, 4, 0, 41, 7}) Insert(q, 960u * q);
    std::vector<CQixAERTPSample*> all;
    cache.GetPackets(0, 0, all, true);
    EXPECT_EQ(PacketsString(all), "[ 65535:0 3:4 7:7 40:41 ]");
    EXPECT_EQ(cache.PacketsToString(), PacketsString(all));
}

}  // namespace
