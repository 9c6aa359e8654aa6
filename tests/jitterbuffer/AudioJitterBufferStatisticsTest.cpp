// The statistics timer, statistics records, metrics report and E-model figures.
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferTestPeer.h"
#include "moru/MrTrace.h"

using namespace audio_jitter_buffer;
using jbtest::Packet;

namespace {

// Stands in for the receiver of the buffer's reports: it counts the calls of each kind and keeps
// the values of the latest one, so a test can check both how often and with what the buffer
// called.
class RecordingSink : public IQixAudioJitterBufferStatisticsSink {
public:
    // The two scores come in tenths as whole numbers, so 45 means a MOS of 4.5.
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& s, int lq, int cq) override {
        ++statistics;
        last = s;
        mosLQ = lq;
        mosCQ = cq;
        return 0;
    }
    int ReportJitterBufferMetrics(const QixAEJitterBufMetricsInfoEx& m) override {
        ++metrics;
        lastMetrics = m;
        return 0;
    }
    int statistics = 0;
    int metrics = 0;
    int mosLQ = 0;
    int mosCQ = 0;
    QixAEAJBStatistics last{};
    QixAEJitterBufMetricsInfoEx lastMetrics{};
};

class JitterBufferStatisticsTest : public jbtest::MockClockTest {
protected:
    // Not started by the fixture: each test calls Start itself where it needs ticks to count,
    // since some tests rely on a buffer that isn't running.
    CAudioJitterBuffer jb;
    RecordingSink sink;

    // Packets 1..101 every 20 ms with `missing` sequence numbers left out.
    void FeedStream(const std::vector<uint16_t>& missing = {}) {
        for (uint16_t q = 1; q <= 101; ++q) {
            if (std::find(missing.begin(), missing.end(), q) == missing.end()) {
                Packet p(q, 960u * q);
                jb.InputPacket(p.get(), nullptr);
            }
            // The clock moves on for a missing number too, so the following packet arrives on
            // schedule and the loss shows only as a gap in the sequence.
            AdvanceMs(20);
        }
    }
    // Calls the buffer directly with its own timer instead of going through the timer service, so
    // n is exactly the number of ticks it gets. 25 ticks of 200 ms reach the five-second step.
    void Tick(int n) {
        for (int i = 0; i < n; ++i) {
            AdvanceMs(200);
            jb.OnTimer(jb.GetStatisticsTimer());
        }
    }
};

// A buffer that has received nothing still gives usable figures: the starting scores of 4.5, a
// delay of 60 ms and no loss.
TEST_F(JitterBufferStatisticsTest, ScoresBeforeTheFirstReport) {
    EXPECT_EQ(jb.getMOSLQ(), 45);
    EXPECT_EQ(jb.getMOSCQ(), 45);
    EXPECT_EQ(jb.getRfactor(), 0);
    QIXAEEmos e{};
    EXPECT_EQ(jb.GetAJBEMOS(e), 0);
    EXPECT_FLOAT_EQ(e.fAverageDelay, 60.0f);
    EXPECT_FLOAT_EQ(e.fLossRate, 0.0f);
}

TEST_F(JitterBufferStatisticsTest, TimerCallsForOthersOrWhileStoppedDoNothing) {
    jb.SetJitterBufferStatisticsSink(&sink);
    // Gives the buffer data to report, so silence at the sink can't be put down to an empty
    // stream.
    FeedStream();
    CMrTimerWrapperID other;
    // Thirty rounds are six seconds, enough to pass both the one-second record and the five-second
    // step if a tick were accepted.
    for (int i = 0; i < 30; ++i) {
        AdvanceMs(200);
        jb.OnTimer(jb.GetStatisticsTimer());  // not started
        jb.OnTimer(&other);
        jb.OnTimer(nullptr);
    }
    EXPECT_EQ(sink.statistics, 0);
    jb.Start();
    for (int i = 0; i < 30; ++i) {
        AdvanceMs(200);
        jb.OnTimer(&other);
    }
    EXPECT_EQ(sink.statistics, 0);
    jb.Stop();
}

// The loss rate is network plus buffer losses over the sequence steps. Packets 1 to 101 make 100
// steps, because the first one only sets the starting point. With three numbers missing, two
// buffer losses give (3 + 2) / 100 = 5 %, while 200 give 203 %, which is held at 100 %.
TEST_F(JitterBufferStatisticsTest, FiveSecondLossRateAndScores) {
    struct Case {
        int bufferLost;
        float loss;
    } cases[] = {{2, 5.0f}, {200, 100.0f}};
    for (const auto& c : cases) {
        CAudioJitterBuffer b;
        RecordingSink s;
        b.SetJitterBufferStatisticsSink(&s);
        b.Start();
        for (uint16_t q = 1; q <= 101; ++q) {
            if (q != 20 && q != 40 && q != 60) {
                Packet p(q, 960u * q);
                b.InputPacket(p.get(), nullptr);
            }
            AdvanceMs(20);
        }
        b.UpdateDropStatByPacketLater(c.bufferLost);
        EXPECT_EQ(b.Stat().packetStat.ulTotalCount, 100u);
        EXPECT_EQ(b.Stat().packetStat.byNetwork, 3);
        for (int i = 0; i < 25; ++i) {
            AdvanceMs(200);
            b.OnTimer(b.GetStatisticsTimer());
        }
        QIXAEEmos e{};
        b.GetAJBEMOS(e);
        EXPECT_FLOAT_EQ(e.fLossRate, c.loss);
        EXPECT_FLOAT_EQ(e.fAverageDelay, static_cast<float>(b.AverageDelay()));
        CAudioEMOS model;
        EXPECT_FLOAT_EQ(e.fMosType0, model.ComputeEMOS(EMOS_PESQ, e.fAverageDelay, c.loss).second);
        // The field numbers don't follow the model's order: type 2 holds the LQ figure and type 1
        // the LQO figure.
        EXPECT_FLOAT_EQ(e.fMosType2, model.ComputeEMOS(EMOS_PESQ_LQ, e.fAverageDelay, c.loss).second);
        EXPECT_FLOAT_EQ(e.fMosType1, model.ComputeEMOS(EMOS_PESQ_LQO, e.fAverageDelay, c.loss).second);
        // The cast cuts off instead of rounding, so 3.96 becomes 39.
        EXPECT_EQ(b.getMOSCQ(), static_cast<int>(e.fMosType0 * 10.0f));
        EXPECT_EQ(s.metrics, 1);
        EXPECT_EQ(s.lastMetrics.nType, 2);
        EXPECT_GE(s.statistics, 4);  // once a second
        // The per-second record runs before the five-second step of the
        // same tick, so the new scores reach the sink one second later.
        EXPECT_EQ(s.mosCQ, 45);
        for (int i = 0; i < 5; ++i) {
            AdvanceMs(200);
            b.OnTimer(b.GetStatisticsTimer());
        }
        EXPECT_EQ(s.mosCQ, b.getMOSCQ());
        EXPECT_EQ(s.mosLQ, b.getMOSLQ());
        b.Stop();
    }
}

TEST_F(JitterBufferStatisticsTest, NegativeNetworkLossCountsOnlyBufferLosses) {
    jb.Start();
    FeedStream({30});
    // A reordered old packet steps the position back: the network count drops below zero.
    Packet old(5, 960u * 5);
    jb.InputPacket(old.get(), nullptr);
    ASSERT_LT(jb.Stat().packetStat.byNetwork, 0);
    jb.UpdateDropStatByPacketLater(5);
    Tick(25);
    QIXAEEmos e{};
    jb.GetAJBEMOS(e);
    // The network count below zero is taken as none, which leaves 5 buffer losses in 100 steps.
    // Adding it in would hide part of them.
    EXPECT_FLOAT_EQ(e.fLossRate, 5.0f);
    jb.Stop();
}

TEST_F(JitterBufferStatisticsTest, NoNewPacketsSkipsTheFiveSecondStep) {
    CMrScopedTraceCapture cap(2);
    jb.SetJitterBufferStatisticsSink(&sink);
    jb.Start();
    FeedStream();
    Tick(25);
    EXPECT_EQ(sink.metrics, 1);
    EXPECT_TRUE(cap.Sink().Contains("JitterBufferLog_overall per 5s, rtpCSI:77, rtpSSRC:1234"));
    EXPECT_TRUE(cap.Sink().Contains("JitterBufferLog_IO_stat, reset per 5s, rtpCSI:77, rtpSSRC:1234, current_codec:101"));
    EXPECT_TRUE(cap.Sink().Contains("received:101+0(101+0+0+0)"));
    EXPECT_EQ(jb.IoStat()[0], 0u) << "cleared after the print";
    // Another full five seconds of ticks, but the received total hasn't moved since the last step,
    // so no second metrics report goes out.
    Tick(25);  // nothing new received
    EXPECT_EQ(sink.metrics, 1);
    jb.Stop();
}

// Each call reports what was added since the one before, so a second call with no input in between
// gives zeros. Here 100 packets of 20 ms went in, making 2000 ms received, and the one missing
// number makes 20 ms lost.
TEST_F(JitterBufferStatisticsTest, GetStatisticsReportsDifferencesSinceLastCall) {
    FeedStream({50});
    QixAEAJBStatistics a;
    PrepareQixAEAJBStatistics(a);
    a.nCurrentJitter = 1234;
    ASSERT_EQ(jb.GetStatistics(a), 0);
    EXPECT_EQ(a.ulReceivedMs, 100u * 20u);
    EXPECT_EQ(a.ulNetworkLostMs, 20u);
    EXPECT_EQ(a.ulFrameInterval, 20u);
    EXPECT_EQ(a.nCurrentJitter, 1234) << "left as the caller set it";
    EXPECT_EQ(a.ucConcealThresholdPerSecond, 50);
    EXPECT_EQ(a.ucVersion, 3);
    QixAEAJBStatistics b;
    PrepareQixAEAJBStatistics(b);
    jb.GetStatistics(b);
    EXPECT_EQ(b.ulReceivedMs, 0u);
    EXPECT_EQ(b.ulNetworkLostMs, 0u);
    EXPECT_EQ(b.ulDecodeTimeMs, 0u);
}

TEST_F(JitterBufferStatisticsTest, TimerServiceDrivesTheBuffer) {
    jb.SetJitterBufferStatisticsSink(&sink);
    jb.Start();
    FeedStream();
    // One round more than the 25 ticks the five-second step takes, and far too few for a second
    // report.
    for (int i = 0; i < 26; ++i) {
        AdvanceMs(200);
        CMrTimerService::FireDue();
    }
    EXPECT_EQ(sink.metrics, 1);
    EXPECT_GE(sink.statistics, 4);
    jb.Stop();
    // Read after Stop, so a tick that still reached the stopped buffer would show up as a
    // difference.
    const int before = sink.statistics;
    AdvanceMs(2000);
    CMrTimerService::FireDue();
    EXPECT_EQ(sink.statistics, before);
}

// The packets are played out before the first tick, so the first five ticks cover a second with
// outputs and the other twenty cover four seconds without. A second that handed out nothing counts
// as a delay of zero, and the 25th tick reports that as the minimum.
TEST_F(JitterBufferStatisticsTest, QuietSecondPullsFiveSecondMinimumToZero) {
    jb.Start();
    auto frames = jbtest::RunTrace(jb, jbtest::Steady(50), 1000, 0);
    (void)frames;
    for (int i = 0; i < 5; ++i) Tick(1);  // a second with outputs
    for (int i = 0; i < 20; ++i) Tick(1);  // quiet seconds: nothing handed out
    EXPECT_EQ(jb.Stat().bufferDelay.reportMin, 0u);
    jb.Stop();
}

}  // namespace
