#include "diagnostics/qoe/QoEM_Data.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/AudioThreadHarness.h"

using QoEM::QoEM_Data;
using QoEM::QoEM_LossCounts;
using QoEM::QoEM_RTPPacket;

namespace {

struct Pkt {
    uint16_t seq;
    uint32_t ts;
    uint32_t payload;
    uint8_t head1 = 0;
    uint8_t marker = 0;
};

// Feeds packets into a flow and adds up what ages out.
struct FlowFixture {
    QoEM_Data flow;
    QoEM_LossCounts total;
    unsigned departed = 0;
    std::vector<int> results;

    void Feed(const Pkt& k) {
        QoEM_RTPPacket* p = flow.TakePacket();
        ASSERT_NE(p, nullptr);
        p->seq = k.seq;
        p->timestamp = k.ts;
        p->payloadSize = k.payload;
        p->packetSize = k.payload + 12;
        p->payloadHead[1] = k.head1;
        p->marker = k.marker;
        p->duplicates = 0;
        const int r = flow.Insert(p);
        results.push_back(r);
        if (r != 0) flow.ReturnPacket(p);
        QoEM_LossCounts out;
        departed += flow.Update(out);
        total.single += out.single;
        total.flagged += out.flagged;
        total.singleSmall += out.singleSmall;
        total.double_ += out.double_;
        total.doubleSmall += out.doubleSmall;
        total.burst += out.burst;
        total.burstSmall += out.burstSmall;
        total.bytes += out.bytes;
        total.level += out.level;
    }
    // A packet far enough ahead to push everything before `ts` out.
    void Flush(uint16_t seq, uint32_t lastTs) { Feed({seq, lastTs + QoEM_Data::kWindowTs, 30}); }
};

}  // namespace

// 1, 2 then a gap before the third packet; the gap's classification depends
// on the length and on the payload after it.
TEST(QoEM_Data, GapClassification) {
    struct Case {
        const char* name;
        uint16_t third;     // sequence number after 1, 2
        uint32_t payload;   // payload of that packet
        uint8_t head1;
        uint32_t single, flagged, singleSmall;
        uint64_t dbl, dblSmall, burst, burstSmall;
    } cases[] = {
        {"single loss, 30 bytes", 4, 30, 0x00, 1, 0, 0, 0, 0, 0, 0},
        {"single loss after 10 bytes", 4, 10, 0x00, 1, 0, 1, 0, 0, 0, 0},
        {"small threshold lowered, 15 bytes", 4, 15, 0x80, 1, 0, 0, 0, 0, 0, 0},
        {"small threshold lowered, 11 bytes", 4, 11, 0x80, 1, 0, 1, 0, 0, 0, 0},
        {"concealed single loss", 4, 30, 0x40, 0, 1, 0, 0, 0, 0, 0},
        {"gap of 3", 5, 30, 0x00, 0, 0, 0, 2, 0, 0, 0},
        {"gap of 3 after small", 5, 10, 0x00, 0, 0, 0, 2, 2, 0, 0},
        {"gap of 6", 8, 30, 0x00, 0, 0, 0, 0, 0, 5, 0},
        {"gap of 6 after small", 8, 10, 0x00, 0, 0, 0, 0, 0, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture f;
        f.Feed({1, 0, 30});
        f.Feed({2, 960, 30});
        f.Feed({c.third, 2880, c.payload, c.head1});
        f.Feed({static_cast<uint16_t>(c.third + 1), 960 + QoEM_Data::kWindowTs, 30});
        EXPECT_EQ(f.departed, 2u);
        EXPECT_EQ(f.total.single, c.single);
        EXPECT_EQ(f.total.flagged, c.flagged);
        EXPECT_EQ(f.total.singleSmall, c.singleSmall);
        EXPECT_EQ(f.total.double_, c.dbl);
        EXPECT_EQ(f.total.doubleSmall, c.dblSmall);
        EXPECT_EQ(f.total.burst, c.burst);
        EXPECT_EQ(f.total.burstSmall, c.burstSmall);
        EXPECT_EQ(f.total.bytes, 60u);
        EXPECT_FLOAT_EQ(f.total.level, 600.0f);
    }
}

TEST(QoEM_Data, DuplicatesLatePacketsWrapAndTooOld) {
    FlowFixture f;
    f.Feed({65534, 0, 30});
    f.Feed({0, 1920, 30});      // 65535 missing for now
    f.Feed({65535, 960, 30});   // late: fixes both gaps
    f.Feed({0, 1920, 30});      // duplicate
    f.Feed({1, 2880, 20});
    f.Feed({65000, 0u - 144000u, 30});  // older than all, 146880 before the newest: refused
    EXPECT_EQ(f.results, (std::vector<int>{0, 0, 0, 1, 0, 2}));
    EXPECT_EQ(f.flow.WindowPacketCount(), 4u);
    f.Flush(2, 2880);
    EXPECT_EQ(f.total.single + f.total.flagged + f.total.double_ + f.total.burst, 0u);
    // The duplicate counts once more in packets and bytes.
    EXPECT_EQ(f.departed, 5u);
    EXPECT_EQ(f.total.bytes, 30u + 30u + 60u + 20u);
    EXPECT_EQ(f.flow.Insert(nullptr), 3);
}

TEST(QoEM_Data, OlderThanWindowButWithinSpanIsAppended) {
    FlowFixture f;
    f.Feed({10, 100000, 30});
    f.Feed({5, 100000 - 4800, 30});  // older than everything, 100 ms earlier
    EXPECT_EQ(f.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(f.flow.WindowPacketCount(), 2u);
}

TEST(QoEM_Data, SmallOldestPacketIsNotClassifiedButCounted) {
    FlowFixture f;
    f.Feed({1, 0, 5});    // under 7 bytes
    f.Feed({3, 960, 30}); // gap 2 after it
    f.Feed({4, 1920, 30});
    f.Feed({5, QoEM_Data::kWindowTs, 30});
    EXPECT_EQ(f.departed, 1u);
    EXPECT_EQ(f.total.single, 0u);
    EXPECT_EQ(f.total.bytes, 5u);
    EXPECT_FLOAT_EQ(f.total.level, 50.0f);
}

TEST(QoEM_Data, RetrieveClassifiesWithoutRemoving) {
    FlowFixture f;
    f.Feed({1, 0, 30});
    f.Feed({2, 960, 30});
    f.Feed({4, 1920, 30});  // single loss
    f.Feed({8, 2880, 10});  // burst of 3 after a small payload
    QoEM_LossCounts out;
    EXPECT_EQ(f.flow.Retrieve(out), 4u);
    EXPECT_EQ(out.single, 1u);
    EXPECT_EQ(out.burst, 3u);
    EXPECT_EQ(out.burstSmall, 3u);
    EXPECT_EQ(out.bytes, 100u);
    EXPECT_EQ(f.flow.WindowPacketCount(), 4u);
}

TEST(QoEM_Data, MarkerForcesGapOne) {
    FlowFixture f;
    f.Feed({1, 0, 30});
    f.Feed({2, 960, 30});
    f.Feed({9, 1920, 30, 0, 1});  // marked: no loss for the jump
    f.Feed({10, 960 + QoEM_Data::kWindowTs, 30});
    EXPECT_EQ(f.total.burst, 0u);
}

TEST(QoEM_Data, JitterSteps) {
    QoEM_Data d;
    EXPECT_EQ(d.c.jitter, QoEM_Data::kNoJitter);
    d.UpdateJitter(0, 1000);  // first sample
    EXPECT_EQ(d.c.jitter, 0.0);
    d.UpdateJitter(960, 1036);  // transit 1016 vs 1000: d = 16 -> 1
    EXPECT_DOUBLE_EQ(d.c.jitter, 1.0);
    d.UpdateJitter(1920, 1040 + 200000);  // jump above 100000 ms
    EXPECT_EQ(d.c.jitter, 0.0);
    d.Reset(0, 0);
    EXPECT_EQ(d.c.jitter, 0.0);  // a counter clear zeroes the jitter
    d.Reset(1, 5);
    EXPECT_EQ(d.c.jitter, QoEM_Data::kNoJitter);
    EXPECT_EQ(d.FreePacketCount(), QoEM_Data::kPackets);
}

TEST(QoEM_Data, FullResetReturnsEveryRecordAndSteadyStateAllocatesNothing) {
    FlowFixture f;
    f.results.reserve(4000);
    f.Feed({1, 0, 30});  // warm-up
    {
        // The receive path takes the flow's own mutex (shared only with the
        // monitor's 2 s report walk), so only allocations are ruled out here.
        qix_test::AudioThreadScope rt("flow window");
        for (uint32_t i = 2; i < 2000; ++i) f.Feed({static_cast<uint16_t>(i), i * 960, 30});
        const qix_test::RtCounts n = rt.Counts();
        EXPECT_EQ(n.allocs, 0u);
        EXPECT_EQ(n.frees, 0u);
        rt.Dismiss();
    }
    EXPECT_EQ(f.flow.WindowPacketCount(), 151u);  // 3 s at 20 ms
    f.flow.Reset(1, 0);
    EXPECT_EQ(f.flow.FreePacketCount(), QoEM_Data::kPackets);
    EXPECT_EQ(f.flow.WindowPacketCount(), 0u);
    EXPECT_EQ(f.flow.windowBytes, 0u);
}
