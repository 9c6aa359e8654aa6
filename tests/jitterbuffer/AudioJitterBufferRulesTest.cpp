// The finer play-out rules: skipping a gap in a full buffer, late drops
// against a held DTX packet, WebRTC comfort noise, start by waiting time,
// A/V-sync figures, retransmission start, concealment hand-over and the
// buffer used from three threads at once.
#include <atomic>
#include <thread>

#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferTestPeer.h"

using namespace audio_jitter_buffer;
using jbtest::Frame;
using jbtest::Packet;

namespace {

class JitterBufferRulesTest : public jbtest::MockClockTest {
protected:
    CAudioJitterBuffer jb;
    CAudioJitterBufferTestPeer peer{jb};

    int Feed(uint16_t seq, uint32_t ts, uint32_t len = 60, uint32_t ssrc = 1234) {
        Packet p(seq, ts, 101, len, ssrc);
        return jb.InputPacket(p.get(), nullptr);
    }
};

TEST_F(JitterBufferRulesTest, GapInAFullBufferIsSkippedNotConcealed) {
    auto playOut = [](CAudioJitterBuffer& b) {
        jbtest::RunTrace(b, jbtest::Steady(10), 200, 5000);
        for (int i = 0; i < 50 && b.GetBufferSize() > 0; ++i) {
            jbtest::Pull(b);
            AdvanceMs(20);
        }
    };
    playOut(jb);  // playing, the buffer just ran empty
    ASSERT_TRUE(jb.FirstPlayed());
    // 30 frames lost, then 110 frames arrive at once: more than the maximum delay with the gap.
    for (int i = 40; i < 150; ++i) Feed(static_cast<uint16_t>(1000 + i), 48000 + 960u * i);
    ASSERT_GE(jb.ActiveCache()->CacheLengthMS(), 2000);
    jb.SetFeatureToggle(EnablePLCForGateway, false);
    Frame f = jbtest::Pull(jb);
    EXPECT_EQ(f.type, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_EQ(f.sequence, 1040);
    // Without the full buffer the same gap is concealed frame by frame.
    CAudioJitterBuffer b;
    playOut(b);
    for (int i = 40; i < 60; ++i) {
        Packet p(static_cast<uint16_t>(1000 + i), 48000 + 960u * i);
        b.InputPacket(p.get(), nullptr);
    }
    EXPECT_EQ(jbtest::Pull(b).type, QIXAE_AJB_FRAME_LOST);
}

TEST_F(JitterBufferRulesTest, PacketBehindAHeldDtxPacketIsLate) {
    jbtest::RunTrace(jb, jbtest::Steady(10), 300, 0);
    Feed(1010, 48000 + 960 * 10, 1);  // DTX at the head once the rest has played
    for (int i = 0; i < 20 && jb.GetBufferSize() > 0; ++i) {
        jbtest::Pull(jb);
        AdvanceMs(20);
        if (jb.ActiveCache()->GetFirstPacket() && jb.ActiveCache()->GetFirstPacket()->m_ulStayStartTime) break;
    }
    CQixAERTPSample* head = jb.ActiveCache()->GetFirstPacket();
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->m_ulStayStartTime, 0u) << "the DTX packet is held";
    AdvanceMs(100);
    jbtest::Pull(jb);  // the hold moves the head's timestamp on with the clock
    EXPECT_EQ(Feed(1011, 48000 + 960 * 10 + 960), -100);
    EXPECT_EQ(jb.Stat().lateByTimestampCnt, 1u);
}

TEST_F(JitterBufferRulesTest, WebrtcComfortNoiseNeedsAtMostTwoBytes) {
    for (uint32_t len : {2u, 3u}) {
        CAudioJitterBuffer b;
        Packet a(1, 960);
        b.InputPacket(a.get(), nullptr);
        AdvanceMs(20);
        Packet cng(2, 1920, 101, 1);  // one byte: comfort noise
        b.InputPacket(cng.get(), nullptr);
        AdvanceMs(20);
        Packet next(3, 2880, 101, len);
        b.InputPacket(next.get(), nullptr);
        EXPECT_EQ(b.Stat().webrtcCngPacket, len == 2 ? 1u : 0u) << len;
    }
}

TEST_F(JitterBufferRulesTest, LongWaitStartsPlayoutAfter150Packets) {
    peer.SetTotalInput(200);
    Feed(1, 960);
    peer.SetAverageDelay(100);
    // The policy places the packet far in the future; waiting 1.25 x the average delay is enough.
    jb.AdjustPlaytime(-200);
    AdvanceMs(130);
    Frame f = jbtest::Pull(jb);
    EXPECT_TRUE(jb.HasPlayed());
    EXPECT_EQ(f.sequence, 1);
}

TEST_F(JitterBufferRulesTest, AvSyncPlayTimeAndAdjustment) {
    jbtest::RunTrace(jb, jbtest::Steady(30), 400, 0);
    const uint32_t played = jb.GetPlayTime4AVsynch();
    EXPECT_NE(played, 0u);
    AdvanceMs(100);
    jbtest::Pull(jb);
    EXPECT_NE(jb.GetPlayTime4AVsynch(), played) << "the play position follows";
    ASSERT_LE(jb.AverageDelay(), 250u);
    // The next packet is due: video 100 ms behind adds 100 ms of wait; small
    // offsets add nothing; other actions clear it.
    struct Case {
        int offset;
        int adjustment;
    } cases[] = {{100, 100}, {25, 0}, {-100, 0}};
    for (const auto& c : cases) {
        jb.SetAvSyncAction(3, 0, c.offset);
        EXPECT_EQ(peer.AvSyncAdjustment(), c.adjustment) << c.offset;
    }
    jb.SetAvSyncAction(3, 0, 100);
    jb.SetAvSyncAction(1, 0, 0);
    EXPECT_EQ(peer.AvSyncAdjustment(), 0);
}

TEST_F(JitterBufferRulesTest, RetransmissionStartFollowsTheLastOutput) {
    jbtest::RunTrace(jb, jbtest::Steady(10), 300, 0);
    int32_t seq = -1;
    uint32_t ssrc = 0;
    jb.GetRTXStartingSeq(100, seq, ssrc);
    EXPECT_EQ(ssrc, 1234u);
    EXPECT_GT(seq, 1000);
    const int32_t base = seq - 5;
    jb.GetRTXStartingSeq(0, seq, ssrc);
    EXPECT_EQ(seq, base);
    // After an SSRC change the old session's start is reported once.
    Feed(1, 960, 60, 999);
    AdvanceMs(300);
    jbtest::Pull(jb);
    jbtest::Pull(jb);
    jb.GetRTXStartingSeq(0, seq, ssrc);
    EXPECT_EQ(ssrc, 1234u);
    EXPECT_EQ(seq, 1009) << "where the previous session stood";
    jb.GetRTXStartingSeq(0, seq, ssrc);
    EXPECT_EQ(ssrc, 999u);
}

TEST_F(JitterBufferRulesTest, ConcealmentHandOverCountsBufferDrops) {
    const std::vector<int> bounds = {60, 120};
    jb.SetConcealmentBucketBoundryInMs(bounds, 20);
    auto ev = jbtest::Steady(60);
    ev.erase(ev.begin() + 20, ev.begin() + 22);
    jbtest::RunTrace(jb, ev, 1500, 0);
    jb.UpdateDropStatByPacketLater(1);
    AudioConcealmentInfo out;
    EXPECT_EQ(jb.GetConcealmentInfo(out), 0);
    EXPECT_EQ(out.m_ulLostPackets, 2u);
    EXPECT_EQ(out.m_ulLateByJB, 1u);
    EXPECT_EQ(out.m_ulOthers, 1u);
    EXPECT_EQ(out.size(), 3u);
    AudioConcealmentInfo again;
    jb.GetConcealmentInfo(again);
    EXPECT_EQ(again.m_ulLateByJB, 1u) << "only the new drops are added";
}

TEST_F(JitterBufferRulesTest, InputOutputAndTimerOnThreeThreads) {
    jb.Start();
    std::atomic<bool> stop{false};
    std::thread input([&] {
        for (int i = 0; i < 20000; ++i) {
            Packet p(static_cast<uint16_t>(i), 960u * i);
            jb.InputPacket(p.get(), nullptr);
        }
        stop = true;
    });
    std::thread output([&] {
        while (!stop) {
            jbtest::Pull(jb);
            float speed;
            jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
        }
    });
    while (!stop) {
        jb.OnTimer(jb.GetStatisticsTimer());
        QixAEAJBStatistics s;
        PrepareQixAEAJBStatistics(s);
        jb.GetStatistics(s);
    }
    input.join();
    output.join();
    jb.Stop();
    EXPECT_LE(jb.ActiveCache()->CacheLengthMS(), 5000);
}

}  // namespace
