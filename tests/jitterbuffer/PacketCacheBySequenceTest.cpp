/*
 * Checks a cache that orders audio by sample sequence and measures its length as stored packets
 * times their duration. Samples are inserted on the mock clock, then overflow trimming or a reset
 * removes them and records each removal in the shared statistics. The cache holds a pointer to
 * those statistics, so the tests compare the counters with what left the cache.
 */
#include "jitterbuffer/PacketCacheBySequence.h"

#include "jitterbuffer/JitterBufferTestUtil.h"

using namespace audio_jitter_buffer;

namespace {

class PacketCacheBySequenceTest : public jbtest::MockClockTest {
protected:
    // Declared before the cache, which keeps its address, so it is also destroyed after it.
    PacketStat stat;
    PacketCacheBySequence cache{20, 48, 2500, &stat, PacketCacheModeBySequence, 20};

    void Fill(int n, uint16_t firstSeq = 100) {
        for (int i = 0; i < n; ++i) {
            uint16_t q = static_cast<uint16_t>(firstSeq + i);
            // 960 timestamp units at 48 per ms are 20 ms, the duration of one sample.
            cache.InsertPacket(jbtest::MakeSample(q, 960u * q, NowMs(), 0), 48, 60);
        }
    }
};

TEST_F(PacketCacheBySequenceTest, OrdersBySampleSequenceAndMeasuresLength) {
    Fill(10);
    EXPECT_EQ(cache.Size(), 10);
    EXPECT_EQ(cache.CacheLengthMS(), 200);
    EXPECT_EQ(cache.GetFirstPacket()->GetRTPSequence(), 100);
    EXPECT_EQ(cache.GetLastPacket()->GetRTPSequence(), 109);
    EXPECT_EQ(cache.PacketsToString(), "[ 100:109 ]");
    uint32_t since = 0;
    // This cache reports no span, although 200 ms are stored.
    EXPECT_EQ(cache.CacheSpanLengthMS(NowMs(), since), 0);
}

TEST_F(PacketCacheBySequenceTest, SameTimestampReplacesAndSameSequenceIsRefused) {
    cache.InsertPacket(jbtest::MakeSample(5, 4800, NowMs(), 0), 48, 60);
    cache.InsertPacket(jbtest::MakeSample(6, 4800, NowMs(), 0), 48, 60);  // same timestamp: keeps the second
    ASSERT_EQ(cache.Size(), 1);
    EXPECT_EQ(cache.GetFirstPacket()->GetRTPSequence(), 6);
    cache.InsertPacket(jbtest::MakeSample(6, 9600, NowMs(), 0), 48, 60);  // sample sequence 6 stored: refused
    ASSERT_EQ(cache.Size(), 1);
    EXPECT_EQ(cache.GetFirstPacket()->GetRTPTimestamp(), 4800u);
}

TEST_F(PacketCacheBySequenceTest, InvalidInsertionsAreRefused) {
    cache.InsertPacket(nullptr, 48, 60);
    cache.InsertPacket(jbtest::MakeSample(1, 10, NowMs(), 0, 60, 0), 48, 60);  // zero duration
    cache.InsertPacket(jbtest::MakeSample(2, 20, NowMs()), 0, 60);            // zero units per ms
    EXPECT_EQ(cache.Size(), 0);
}

TEST_F(PacketCacheBySequenceTest, OverflowTrimsOldestDownToHalfOrKeep) {
    struct Case {
        int keepMs;
        int expectRemoved;
        // Trimming starts above 2500 ms and goes down to the larger of half of that and keepMs.
        // From 2600, 67 packets would leave 1260, still above 1250, so 68 go and 1240 remain. With
        // keepMs at 2000, 30 packets go.
        int expectLength;
    } cases[] = {{300, 1360, 1240}, {2000, 600, 2000}};
    for (const auto& c : cases) {
        uint16_t last = 0;
        cache.Reset(last);
        // Must follow the cache reset, which itself counts the leftover samples as lost. In the
        // other order JitterBufferLost would no longer equal byOverflow.
        stat.Reset();
        Fill(130);  // 2600 ms
        uint16_t lastRemoved = 0;
        EXPECT_EQ(cache.CheckAndProcessBufferOverflow(c.keepMs, lastRemoved), c.expectRemoved) << c.keepMs;
        EXPECT_EQ(cache.CacheLengthMS(), c.expectLength);
        // Sequences start at 100, so removing 68 packets ends at 167.
        EXPECT_EQ(lastRemoved, static_cast<uint16_t>(100 + c.expectRemoved / 20 - 1));
        EXPECT_EQ(stat.byOverflow, static_cast<uint64_t>(c.expectRemoved / 20));
        EXPECT_EQ(stat.JitterBufferLost, stat.byOverflow);
    }
}

TEST_F(PacketCacheBySequenceTest, NothingRemovedBelowMaximum) {
    Fill(124);  // 2480 ms
    uint16_t lastRemoved = 7;
    EXPECT_EQ(cache.CheckAndProcessBufferOverflow(0, lastRemoved), 0);
    // The output argument is left alone when nothing is removed.
    EXPECT_EQ(lastRemoved, 7);
    EXPECT_EQ(cache.Size(), 124);
}

TEST_F(PacketCacheBySequenceTest, ResetReturnsSamplesAndCountsThemEmpty) {
    Fill(3);
    uint16_t last = 0;
    cache.Reset(last);
    // Reset() reports the last sequence it held, here 100 + 3 - 1.
    EXPECT_EQ(last, 102);
    EXPECT_EQ(cache.Size(), 0);
    EXPECT_EQ(stat.byEmpty, 3u);
    EXPECT_EQ(stat.JitterBufferLost, 3u);
}

TEST_F(PacketCacheBySequenceTest, GetPacketsReturnsTheRunFromStart) {
    for (uint16_t q : {9, 10, 11, 13}) cache.InsertPacket(jbtest::MakeSample(q, 960u * q, NowMs(), 0), 48, 60);
    std::vector<CQixAERTPSample*> out;
    // Sequence 12 is missing, so the run ends at 11 although five were asked for and 13 is stored.
    cache.GetPackets(10, 5, out, false);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->GetRTPSequence(), 10);
    EXPECT_EQ(out[1]->GetRTPSequence(), 11);
    EXPECT_EQ(cache.Size(), 4);  // the samples stay stored
}

}  // namespace
