// The two five-second trace lines of the statistics tick. With level 2 on
// they are written with the text below; with it off the tick gathers nothing
// for them and writes no line, and the I/O counters restart all the same.
#include <cinttypes>
#include <cstdio>

#include "jitterbuffer/AudioJitterBufferTestPeer.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

using jbtest::Packet;

namespace {

class JitterBufferReportTest : public jbtest::MockClockTest {
protected:
    // Six seconds of Opus: every 25th packet lost, one-byte DTX packets in
    // alternate 1.2 s stretches, a pull and a play-speed query per frame, the
    // timer fired on the mock clock.
    void Run(CAudioJitterBuffer& jb) {
        for (int i = 0; i < 300; ++i) {
            AdvanceMs(20);
            CMrTimerService::FireDue();
            if (i % 25 != 7) {
                Packet p(static_cast<uint16_t>(500 + i), 960u * static_cast<uint32_t>(i), 101,
                         (i / 60) % 2 ? 1 : 70);
                jb.InputPacket(p.get(), nullptr);
            }
            jbtest::Pull(jb);
            float speed = 1.0f;
            jb.GetPlaySpeed(true, 10, speed, QIXAE_AJB_FRAME_NORMAL);
        }
    }
    static std::string Tail(const CAudioJitterBuffer& jb) {
        char t[64];
        std::snprintf(t, sizeof t, " [cid=4242] [this=0x%" PRIxPTR "]", reinterpret_cast<uintptr_t>(&jb));
        return t;
    }
};

// Change detector: the expected lines are what the buffer wrote for this
// stream before its statistics and reporting became a class of their own
// (recorded from that implementation, not an independent reference); the
// text must not change.
TEST_F(JitterBufferReportTest, LinesKeepTheirText) {
    CMrScopedTraceCapture capture(2);
    CAudioJitterBuffer jb;
    jb.SetCallId(4242);
    jb.Start();
    Run(jb);
    jb.Stop();
    const std::string overall =
        " [Callid=4242][AJB buffer]:JitterBufferLog_overall per 5s, rtpCSI:77, rtpSSRC:1234, pesq:3.96614, "
        "lostrate:4.03226, m_hasPlayed:1, averageDelay:60, m_statInfo: (csiChangeCnt:1, ssrcChangeCnt:0, stopCnt:0, "
        "totalDecodeTime(ms):4820, totalConcealedTime(ms):200, totalCngPacket:115, totalUsedFecPacket:0, "
        "totalUsedDTXPacket:115, rtxPacket:0, droppedRTXPacket:0, BufferDelay(5s): min:60, max:140, avg:81, "
        "BufferSize(5s): min:0, max:7, avg:4, PlaySpeed: normal:249, 1.1:0, 1.2:0, 1.4:0, 0.9:0, 0.8:0, "
        "modified:0, ResetStat: csiChange:1, payloadChange:1, abnormalSequence:0, largeSequenceJump:1, "
        "resetPolicy:1, PacketStat: ulTotalCount:248, dropByReasons: byNetwork:10, JitterBufferLost:0, "
        "byOverflow:0, byEmpty:0, byLate:0), m_choppyStatInfo: (choppy_level_1_count: 0, choppy_level_2_count: 0, "
        "choppy_level_3_count: 0)";
    const std::string io =
        " [Callid=4242][AJB buffer]:JitterBufferLog_IO_stat, reset per 5s, rtpCSI:77, rtpSSRC:1234, "
        "current_codec:101, detailed count: received:124+115(239+0+0+0), inserted:124+115(239+0+0+0), "
        "output:117+115(117+0+0+0), plc:6, max_plc:1, underrun:0, max_underrun:0, action_array:[0,1,10,235,3], "
        "max_redundant:0";
    std::vector<std::string> lines;
    for (const auto& l : capture.Sink().Lines())
        if (l.text.find("JitterBufferLog_") != std::string::npos) lines.push_back(l.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], overall + Tail(jb));
    EXPECT_EQ(lines[1], io + Tail(jb));
}

TEST_F(JitterBufferReportTest, LevelOffWritesNoLineButRestartsTheCounters) {
    CMrScopedTraceCapture capture(1);
    CAudioJitterBuffer jb;
    jb.SetCallId(4242);
    jb.Start();
    // 24 ticks: the next one runs the five-second step.
    for (int i = 0; i < 240; ++i) {
        AdvanceMs(20);
        if (i % 10 == 9) jb.OnTimer(jb.GetStatisticsTimer());
        Packet p(static_cast<uint16_t>(500 + i), 960u * static_cast<uint32_t>(i));
        jb.InputPacket(p.get(), nullptr);
        jbtest::Pull(jb);
    }
    ASSERT_GT(jb.IoStat()[0], 0u);
    AdvanceMs(200);
    {
        // The tick gathers and formats nothing for the lines it will not write.
        qix_test::AudioThreadScope tick("five-second tick, level off");
        jb.OnTimer(jb.GetStatisticsTimer());
        const qix_test::RtCounts c = tick.Counts();
        tick.Dismiss();
        EXPECT_EQ(c.allocs, 0u);
        EXPECT_EQ(c.frees, 0u);
        EXPECT_EQ(c.locks, qix_test::LocksCounted() ? 1u : 0u) << "the buffer's own lock, once";
    }
    QIXAEEmos e{};
    jb.GetAJBEMOS(e);
    EXPECT_LT(e.fMosType0, 4.5f) << "the five-second step ran";
    EXPECT_EQ(jb.IoStat()[0], 0u) << "the I/O counters restart with the report";
    EXPECT_EQ(capture.Sink().Count("JitterBufferLog_"), 0u);
    jb.Stop();
}

TEST_F(JitterBufferReportTest, PrintOnItsOwnWritesBothLines) {
    CMrScopedTraceCapture capture(2);
    CAudioJitterBuffer jb;
    for (int i = 0; i < 20; ++i) {
        AdvanceMs(20);
        Packet p(static_cast<uint16_t>(i), 960u * static_cast<uint32_t>(i));
        jb.InputPacket(p.get(), nullptr);
    }
    jb.PrintJitterBufferStatistic();
    EXPECT_EQ(capture.Sink().Count("JitterBufferLog_overall per 5s, rtpCSI:77, rtpSSRC:1234"), 1u);
    EXPECT_EQ(capture.Sink().Count("received:20+0(20+0+0+0)"), 1u);
    EXPECT_EQ(jb.IoStat()[0], 0u);
}

}  // namespace
