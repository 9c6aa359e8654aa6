/*
 * Feeds synthetic media packets to QoEM_Measure on a mock clock and checks the per-speaker
 * statistics and the overall report it derives from them. Send builds one packet, Run advances the
 * clock by 20 ms per round, and Take collects a report, which also ends the measuring period. The
 * order matters: feed packets, let enough time pass, then take. Further tests cover the pool of
 * ten flows, the play-status penalty and heap use while packets are snooped.
 */
#include "diagnostics/qoe/QoEM_Measure.h"

#include <gtest/gtest.h>

#include <vector>

#include "moru/MrTime.h"
#include "support/AudioThreadHarness.h"

using namespace QoEM;

namespace {

class QoEMeasureTest : public ::testing::Test {
protected:
    void SetUp() override { set_mock_time(1000000000ull); }
    void TearDown() override { clear_mock_time(); }

    struct Stream {
        unsigned ssrc;
        unsigned module = 0;
        unsigned payload = 30;
        int dropEvery = 0;  // drop each n-th sequence number (0: none)
        uint16_t seq = 1;
        uint32_t ts = 0;
    };

    // Sequence number and timestamp advance before the drop check, so a dropped packet leaves the
    // gap of a real loss: with dropEvery 10, packet 10 is skipped and 11 follows 9 with its
    // timestamp two steps on. A step of 960 is 20 ms at 48 kHz, matching the clock step in Run.
    // The payload length must not exceed the 64-byte buffer.
    int Send(QoEM_Measure& m, Stream& s) {
        const uint16_t seq = s.seq++;
        const uint32_t ts = s.ts;
        s.ts += 960;
        if (s.dropEvery && seq % s.dropEvery == 0) return 0;
        unsigned char payload[64] = {};
        return m.SnoopFlowMedia(static_cast<int>(s.ssrc), 111, seq, ts, s.ssrc, s.payload + 12, s.payload, payload,
                                QoEM_CODE_MEASURED, 0, false, s.module);
    }
    // n rounds of 20 ms; each stream sends one packet per round.
    void Run(QoEM_Measure& m, std::vector<Stream*> streams, int n) {
        for (int i = 0; i < n; ++i) {
            for (auto* s : streams) Send(m, *s);
            advance_mock_time(20000);
        }
    }

    struct Report {
        QoEM_RptParams::SpkParams overall;
        QoEM_SpkDataStat stats[10];
        // count goes in as the capacity of stats and comes back as the number of speakers
        // reported.
        int count = 10, maxLossIndex = 0, maxLoss = 0, maxJitterIndex = 0, maxJitter = 0;
        unsigned maxLossSsrc = 0, maxJitterSsrc = 0;
    };
    static Report Take(QoEM_Measure& m) {
        Report r;
        EXPECT_EQ(m.GetOoEParam(r.overall, r.stats, r.count, r.maxLossIndex, r.maxLossSsrc, r.maxLoss,
                                r.maxJitterIndex, r.maxJitterSsrc, r.maxJitter),
                  0);
        return r;
    }
};

}  // namespace

TEST_F(QoEMeasureTest, RefusesBadInput) {
    QoEM_Measure m;
    unsigned char p[8] = {};
    struct Case {
        unsigned packetSize, payloadSize;
        QoEM_CODE_TYPE code;
    } cases[] = {{11, 0, QoEM_CODE_MEASURED}, {40, 41, QoEM_CODE_MEASURED}, {40, 8, QoEM_CODE_OTHER}};
    // The cases are a packet shorter than its 12 header bytes, a payload longer than its packet,
    // and a code type that is not measured. None may create a flow.
    for (const auto& c : cases) {
        EXPECT_EQ(m.SnoopFlowMedia(1, 111, 1, 0, 7, c.packetSize, c.payloadSize, p, c.code, 0, false, 0), 3);
    }
    EXPECT_EQ(m.ActiveFlowCount(), 0);
    // A null payload with a length is measured without its header bytes.
    EXPECT_EQ(m.SnoopFlowMedia(1, 111, 1, 0, 7, 40, 28, nullptr, QoEM_CODE_MEASURED, 0, false, 0), 0);
    EXPECT_EQ(m.ActiveFlowCount(), 1);
}

TEST_F(QoEMeasureTest, SpeakerFiguresFromCounts) {
    QoEM_SpkDataCount k;
    k.bytes = 12000;
    k.packets = 100;
    k.lost = 10;
    k.single = 4;
    k.flagged = 2;
    k.singleSmall = 1;
    k.double_ = 4;
    k.periodStart = 1000;
    k.level = 0.5f;
    QoEM_SpkDataStat s;
    // The period is 3000 - 1000 = 2000 ms, so 12000 bytes x 8 / 2000 gives 48 kbit/s. Loss and
    // single are percentages of 110, received plus lost, cut off rather than rounded: 1000 / 110 =
    // 9.09 becomes 9 and 400 / 110 = 3.64 becomes 3.
    QoEM_Measure::UpdateStatistics(s, k, 3000);  // 20 tenths of a second
    EXPECT_EQ(s.kbps, 48);
    EXPECT_EQ(s.pps, 50);
    // 100 x (10 - 1.8 - 2.1 - 0.9 - 2) = 320 over 110 packets.
    EXPECT_EQ(s.effLoss, 2);
    EXPECT_EQ(s.loss, 9);
    EXPECT_EQ(s.plc, 5);
    EXPECT_EQ(s.single, 3);
    EXPECT_EQ(s.silent, 3);
    EXPECT_FLOAT_EQ(s.energy, 1.0f);
    EXPECT_EQ(s.delay, 300);
}

TEST_F(QoEMeasureTest, LosslessSpeakerGetsTheModelRating) {
    QoEM_Measure m;
    Stream a{0x1234};
    Run(m, {&a}, 200);
    Report r = Take(m);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.stats[0].ssrc, 0x1234u);
    EXPECT_EQ(r.stats[0].loss, 0);
    EXPECT_EQ(r.stats[0].rNet, 82);
    EXPECT_NEAR(r.stats[0].mosNet, 4.130001f, 1e-5f);
    EXPECT_EQ(r.overall.valid, 1);
    EXPECT_EQ(r.overall.channel, -1);
    EXPECT_EQ(r.overall.rNet, 82);  // one speaker: weight 100 %
    EXPECT_FLOAT_EQ(r.overall.word4, 4.1f);
    // The period was taken: an immediate second report has nothing new.
    Report again = Take(m);
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(again.overall.valid, -1);
}

TEST_F(QoEMeasureTest, TwoSpeakersWeightedByEnergy) {
    QoEM_Measure m;
    Stream a{1}, b{2};
    a.payload = 60;
    b.payload = 20;
    b.dropEvery = 10;
    Run(m, {&a, &b}, 300);
    Report r = Take(m);
    ASSERT_EQ(r.count, 2);
    const QoEM_SpkDataStat& s0 = r.stats[0];
    const QoEM_SpkDataStat& s1 = r.stats[1];
    EXPECT_GT(s1.loss, 0);
    EXPECT_EQ(s0.loss, 0);
    // Energy and MOS are averaged with each speaker's share of the total energy as its weight,
    // while the bit rates are simply added.
    const float w0 = s0.energy / (s0.energy + s1.energy);
    EXPECT_NEAR(r.overall.energy, w0 * s0.energy + (1 - w0) * s1.energy, 1e-2f);
    EXPECT_NEAR(r.overall.netMos, w0 * s0.mosNet + (1 - w0) * s1.mosNet, 1e-5f);
    EXPECT_EQ(r.overall.kbps, s0.kbps + s1.kbps);
    EXPECT_EQ(r.maxLossSsrc, 2u);
    EXPECT_EQ(r.maxLossIndex, 1);
}

TEST_F(QoEMeasureTest, ShortAndSilentStreamsAreNotReported) {
    QoEM_Measure m;
    Stream shortOne{1};
    Run(m, {&shortOne}, 20);
    advance_mock_time(1500000);  // quiet: 20 packets are not enough
    EXPECT_EQ(Take(m).count, 0);

    QoEM_Measure m2;
    Stream silent{2};
    silent.payload = 12;  // mean payload of 12 bytes counts as silence
    Run(m2, {&silent}, 250);
    EXPECT_EQ(Take(m2).count, 0);
}

TEST_F(QoEMeasureTest, QuietStreamReportedOnceWithItsWindowThenReset) {
    QoEM_Measure m;
    Stream a{5};
    a.dropEvery = 7;
    // Sequence numbers 7, 14 up to 98 are dropped. Packets 99 and 100 still follow the last gap,
    // so that loss can be seen too.
    Run(m, {&a}, 100);  // 2 s: fewer than 21 departed, the rest in the window
    advance_mock_time(1500000);
    Report r = Take(m);
    ASSERT_EQ(r.count, 1);
    // 100 rounds, 14 dropped: 86 packets and their 14 single losses, all counted.
    EXPECT_EQ(r.stats[0].loss, 14 * 100 / 100);
    EXPECT_EQ(Take(m).count, 0);  // stale now
    Run(m, {&a}, 1);              // next packet resets the flow
    EXPECT_EQ(m.ActiveFlowCount(), 1);
}

TEST_F(QoEMeasureTest, FlowExhaustionTakeoverAndFlush) {
    QoEM_Measure m;
    std::vector<Stream> s(11);
    for (unsigned i = 0; i < 11; ++i) s[i].ssrc = 100 + i;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Send(m, s[i]), 0);
    EXPECT_EQ(Send(m, s[10]), 4);  // ten module-0 streams hold every flow

    QoEM_Measure m1;
    for (int i = 0; i < 10; ++i) {
        s[i].module = 1;
        EXPECT_EQ(Send(m1, s[i]), 0);
        // The 1 ms steps give the flows distinct activity times, so the flow of stream 0 is the
        // oldest when stream 10 needs one.
        advance_mock_time(1000);
    }
    s[10].module = 1;
    EXPECT_EQ(Send(m1, s[10]), 0);  // takes the least recently active module-1 flow
    EXPECT_EQ(m1.ActiveFlowCount(), 10);

    EXPECT_EQ(m1.FlushFlowMedia(1), 0);
    EXPECT_EQ(m1.ActiveFlowCount(), 9);
    EXPECT_EQ(m1.FlushFlowMedia(0), 5);
}

TEST_F(QoEMeasureTest, PlayStatusPenaltyAndReset) {
    QoEM_Measure m;
    int depth = -1;
    float speed = -1.0f, jit = 0.0f;
    EXPECT_EQ(m.CalJitMos(4.0f, depth, speed, jit), 0u);
    EXPECT_FLOAT_EQ(jit, 4.0f);
    EXPECT_EQ(depth, -1);  // untouched

    m.FeedPlayStatus(3, 5, 450, 1.0f);   // not counted in the histogram
    m.FeedPlayStatus(4, 9, 520, 1.0f);   // class 0, weight 0.1
    m.FeedPlayStatus(5, 2, 3500, 1.0f);  // class 25, weight 2.6
    // The depth is the largest one fed, 9, not the latest. The penalty is the sum of the weights
    // over all feeds, including the uncounted 450: (0.1 + 2.6) / 3 = 0.9, which leaves 3.1.
    EXPECT_EQ(m.CalJitMos(4.0f, depth, speed, jit), 4u);
    EXPECT_EQ(depth, 9);
    EXPECT_FLOAT_EQ(speed, 1.0f);
    EXPECT_NEAR(jit, 4.0f - 2.7f / 3.0f, 1e-5f);

    // A fourth feed lowers the average to 2.7 / 4 = 0.675, and the speed of 1.2 costs another 0.6,
    // so the result is 2.725.
    m.FeedPlayStatus(6, 1, 0, 1.2f);
    m.CalJitMos(4.0f, depth, speed, jit);
    EXPECT_NEAR(jit, 4.0f - 2.7f / 4.0f - 0.6f, 1e-5f);
    EXPECT_EQ(m.CalJitMosReset(), 0xFFFFFFFFu);
    m.CalJitMos(2.0f, depth, speed, jit);
    EXPECT_EQ(depth, 0);
    EXPECT_FLOAT_EQ(jit, 2.0f);  // feed count is kept, the histogram is empty
}

TEST_F(QoEMeasureTest, SnoopAndPlayStatusAllocateNothing) {
    QoEM_Measure m;
    Stream a{9};
    Run(m, {&a}, 10);
    qix_test::AudioThreadScope rt("qoe snoop");
    // The flow was set up by Run before counting began. The loop calls Send directly because Run
    // takes a vector, which would itself allocate; 500 rounds are 10 s, long enough for packets to
    // leave the window as well.
    for (int i = 0; i < 500; ++i) {
        Send(m, a);
        advance_mock_time(20000);
    }
    m.FeedPlayStatus(1, 3, 600, 1.0f);
    const qix_test::RtCounts n = rt.Counts();
    EXPECT_EQ(n.allocs, 0u);
    EXPECT_EQ(n.frees, 0u);
    rt.Dismiss();  // the receive path takes the flow-set and flow mutexes
}
