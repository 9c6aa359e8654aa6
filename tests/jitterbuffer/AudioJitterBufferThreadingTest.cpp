// The buffer's getters read while the input road, the output road and the
// timer run on their own threads. Under ThreadSanitizer this shows the reads
// race with nothing; in every build the values read are checked against what
// can be true at any moment, and the totals at the end are exact.
#include <atomic>
#include <thread>

#include "jitterbuffer/AudioJitterBufferTestPeer.h"

using namespace audio_jitter_buffer;
using jbtest::Packet;

namespace {

class JitterBufferThreadingTest : public jbtest::MockClockTest {};

TEST_F(JitterBufferThreadingTest, GettersDuringInputOutputAndTimer) {
    constexpr int kPackets = 3000;
    CAudioJitterBuffer jb;
    jb.SetFeatureToggle(ReviseJitterBufferSlowDown, true);
    jb.Start();
    std::atomic<bool> inputDone{false}, outputDone{false}, timerDone{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};

    std::thread input([&] {
        for (int i = 0; i < kPackets; ++i) {
            Packet p(static_cast<uint16_t>(i), 960u * static_cast<uint32_t>(i), 101, i % 30 == 29 ? 1 : 60);
            jb.InputPacket(p.get(), nullptr);
        }
        inputDone = true;
    });
    std::thread output([&] {
        while (!inputDone) {
            QIXAE_AJB_GET_FRAME_TYPE type;
            CQixAERTPSample* s = jb.GetOutputPacket(type);
            CQixAERTPSample::Release(s);
            if (type == QIXAE_AJB_FRAME_LOST) {
                tagQixAEFecRecoveStruct fec{};
                jb.GetPacketDataCopy(jb.LastPlaySeq(), &fec, 1);
                delete[] fec.pData;
            }
            float speed = 1.0f;
            jb.GetPlaySpeed(true, 0, speed, type);
            if (speed < 0.8f || speed > 1.4f) ++bad;
        }
        outputDone = true;
    });
    // The owner: renames the call and steps the clock and the tick.
    std::thread timer([&] {
        uint32_t id = 1;
        while (!inputDone) {
            jb.SetCallId(id++);
            AdvanceMs(200);
            jb.OnTimer(jb.GetStatisticsTimer());
        }
        timerDone = true;
    });
    std::thread reader([&] {
        uint32_t lastId = 0, lastDtx = 0;
        uint64_t lastTotal = 0;
        while (!outputDone || !timerDone) {
            const uint32_t id = jb.CallId();
            const uint32_t dtx = jb.GetUsedDTXPacketNum();
            const JitterBufferStatBlock st = jb.Stat();
            if (id < lastId || dtx < lastDtx || st.packetStat.ulTotalCount < lastTotal) ++bad;
            lastId = id;
            lastDtx = dtx;
            lastTotal = st.packetStat.ulTotalCount;
            if (st.packetStat.ulTotalCount >= static_cast<uint64_t>(kPackets)) ++bad;
            const int lq = jb.getMOSLQ(), cq = jb.getMOSCQ();
            // The E-model: MOS about 0.9..4.5 (its cubic dips below 1 for a small R), R at most 93.2.
            if (lq < 9 || lq > 45 || cq < 9 || cq > 45 || jb.getRfactor() > 93) ++bad;
            if (jb.GetOptBufferSize() > static_cast<uint32_t>(kMaxDelayCeilingMs)) ++bad;
            if (!jb.IsStarted()) ++bad;
            QIXAE_AJB_BUFFER_STATUS status;
            jb.GetStatus(status);
            if (status != QIXAE_AJB_BUFFER_FILLING && status != QIXAE_AJB_BUFFER_EMPTY &&
                status != QIXAE_AJB_BUFFER_READY)
                ++bad;
            if (jb.GetBufferSize() < 0) ++bad;
            int mn = 0, mx = 0;
            if (jb.GetDelay(mn, mx) != 0 || mn > mx) ++bad;
            QIXAEEmos e{};
            jb.GetAJBEMOS(e);
            AudioConcealmentInfo ci;
            if (jb.GetConcealmentInfo(ci) != 0) ++bad;
            tavqi::AudioConcealmentLevelMetrics lm{};
            jb.GetAudioConcealmentLevelMetrics(lm);
            tagOrbianDecodeInfo od{};
            jb.GetOrbianDecodeInfo(od);
            (void)jb.IoStat();
            (void)jb.ConcealmentInfo();
            (void)jb.HasPlayed();
            (void)jb.AverageDelay();
            (void)jb.GetEstimationDelay();
            (void)jb.GetPlayTime4AVsynch();
            ++reads;
        }
    });
    input.join();
    output.join();
    timer.join();
    reader.join();
    jb.Stop();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // One input thread with consecutive sequences: every step forward counted once.
    EXPECT_EQ(jb.Stat().packetStat.ulTotalCount, static_cast<uint64_t>(kPackets - 1));
    EXPECT_EQ(jb.Stat().totalCngPacket, static_cast<uint64_t>(kPackets / 30));
}

}  // namespace
