// The render-side intake: the network thread only queues packets, the render
// thread applies them (and the tick) inside its frame section. The buffer
// must decide exactly as it does when packets and ticks enter directly; the
// render side must neither lock nor allocate while a network thread delivers
// and a control thread reads; a control call that holds the buffer makes the
// frame an underrun, counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferTestPeer.h"
#include "support/AudioThreadHarness.h"

using namespace audio_jitter_buffer;
using jbtest::Packet;

namespace {

class RecordingSink : public IQixAudioJitterBufferStatisticsSink {
public:
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& s, int lq, int cq) override {
        stats.push_back(s);
        mos.push_back(lq * 1000 + cq);
        return 0;
    }
    int ReportJitterBufferMetrics(const QixAEJitterBufMetricsInfoEx&) override {
        ++metrics;
        return 0;
    }
    std::vector<QixAEAJBStatistics> stats;
    std::vector<int> mos;
    int metrics = 0;
};

// One pull of the receive channel's shape.
struct PullRecord {
    int type;
    int sequence;
    float speed;
    int fecBytes;
    bool operator==(const PullRecord& o) const {
        return type == o.type && sequence == o.sequence && speed == o.speed && fecBytes == o.fecBytes;
    }
};

// A 20 s stream with jitter, reordering, loss, DTX runs, a two-second stall,
// a switch to G.711 and back, and the tick every 200 ms.
struct Scenario {
    struct Arrival {
        uint32_t atMs;
        uint16_t seq;
        uint32_t ts;
        uint8_t pt;
        uint32_t len;
    };
    std::vector<Arrival> arrivals;
    uint32_t durationMs = 20000;

    Scenario() {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> jitter(0, 45);
        std::uniform_int_distribution<int> loss(0, 99);
        uint32_t ts = 0;
        for (uint16_t seq = 0; seq < 950; ++seq) {
            const uint32_t sent = 20u * seq;
            uint8_t pt = 101;
            if (seq >= 400 && seq < 450) pt = 8;  // G.711 for a second: the payload change resets
            ts += pt == 8 ? 160 : 960;
            if (loss(rng) < 4) continue;
            uint32_t len = (seq % 97) > 90 ? 1 : 60;  // DTX frames now and then
            if (pt == 8) len = 160;
            uint32_t at = sent + 40 + static_cast<uint32_t>(jitter(rng));
            if (seq >= 600 && seq < 700) at = 14000 + (seq - 600) * 2;  // a 2 s stall, then a burst
            arrivals.push_back({at, seq, ts, pt, len});
        }
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    }
};

class JitterBufferIntakeTest : public jbtest::MockClockTest {
protected:
    // Runs the scenario on the mock clock: at each ms the packets that
    // arrive, then the tick, then (every 20 ms) one pull as the receive
    // channel makes it.
    static std::vector<PullRecord> Run(CAudioJitterBuffer& jb, const Scenario& sc, bool section) {
        std::vector<PullRecord> out;
        const uint32_t start = NowMs();
        size_t next = 0;
        for (uint32_t t = 0; t < sc.durationMs; ++t) {
            SetMs(start + t);
            while (next < sc.arrivals.size() && sc.arrivals[next].atMs == t) {
                const Scenario::Arrival& a = sc.arrivals[next++];
                Packet p(a.seq, a.ts, a.pt, a.len);
                jb.InputPacket(p.get(), nullptr);
            }
            if (t % 200 == 0) jb.OnTimer(jb.GetStatisticsTimer());
            if (t % 20 != 0) continue;
            if (section) {
                EXPECT_TRUE(jb.BeginRenderFrame());
            }
            QIXAE_AJB_GET_FRAME_TYPE type;
            CQixAERTPSample* s = jb.GetOutputPacket(type);
            PullRecord r{static_cast<int>(type), s ? s->GetRTPSequence() : -1, 0.0f, 0};
            if (s) {
                int16_t pcm[480];
                for (int i = 0; i < 480; ++i) pcm[i] = static_cast<int16_t>((i * 37 + s->GetRTPSequence()) % 2000);
                jb.UpdateSNR(1, pcm, 480, true, nullptr, 0);
            }
            CQixAERTPSample::Release(s);
            if (type == QIXAE_AJB_FRAME_LOST) {
                tagQixAEFecRecoveStruct fec{};
                jb.GetPacketDataCopy(static_cast<uint16_t>(jb.LastPlaySeq() + 1), &fec, 1);
                r.fecBytes = static_cast<int>(fec.ullDataLen);
                jb.ReturnPacketDataCopy(fec.pData);
            }
            jb.GetPlaySpeed(true, 10, r.speed, type);
            if (section) jb.EndRenderFrame();
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(JitterBufferIntakeTest, DecidesExactlyAsWithDirectInput) {
    const Scenario sc;
    RecordingSink directSink, intakeSink;
    CAudioJitterBuffer direct, intake;
    ASSERT_TRUE(intake.EnableRenderSideIntake());
    EXPECT_TRUE(intake.RenderSideIntake());
    for (CAudioJitterBuffer* jb : {&direct, &intake}) {
        jb->SetFeatureToggle(ReviseJitterBufferSlowDown, true);
        jb->SetFeatureToggle(OptimizeAudioJitterBufferDelay, true);
    }
    direct.SetJitterBufferStatisticsSink(&directSink);
    intake.SetJitterBufferStatisticsSink(&intakeSink);

    const uint32_t start = NowMs();
    direct.Start();
    const std::vector<PullRecord> a = Run(direct, sc, false);
    SetMs(start);
    intake.Start();
    const std::vector<PullRecord> b = Run(intake, sc, true);
    // The packets that came after the last pull: the render thread's next
    // frame applies them.
    ASSERT_TRUE(intake.BeginRenderFrame());
    intake.EndRenderFrame();
    direct.Stop();
    intake.Stop();  // delivers the reports of the last tick

    ASSERT_EQ(a.size(), b.size());
    size_t firstDiff = a.size();
    for (size_t i = 0; i < a.size() && firstDiff == a.size(); ++i)
        if (!(a[i] == b[i])) firstDiff = i;
    EXPECT_EQ(firstDiff, a.size()) << "pulls differ from pull " << firstDiff;

    // The same statistics, counters and tick reports, byte for byte.
    auto fields = [](const JitterBufferStatBlock& b) {
        const PacketStat& p = b.packetStat;
        return std::vector<uint64_t>{b.csiChange, b.payloadChange, b.abnormalSequence, b.resetPolicy,
                                     p.ulTotalCount, static_cast<uint64_t>(p.byNetwork), p.JitterBufferLost,
                                     p.byLate, p.byOverflow, p.byEmpty, p.byOthers, b.speedNormal, b.speed11,
                                     b.speed12, b.speed14, b.speed09, b.speed08, b.bufferDelay.lastAvg,
                                     b.bufferDelay.lastMax, b.bufferSize.lastAvg, b.e2eDelay[2], b.fecCopyTotal,
                                     b.plcFrames, b.totalCngPacket, b.rebufferCnt, b.dtxRemovedCnt,
                                     b.lateByTimestampCnt, b.secondsWithConceal, b.secondsWithoutConceal,
                                     b.totalUsedFecPacket, b.totalUsedDTXPacket, b.raisedThresholdCount, b.zero1,
                                     b.zero2, b.refusedOversize, b.refusedNoSample};
    };
    EXPECT_EQ(fields(direct.Stat()), fields(intake.Stat()));
    EXPECT_GT(direct.Stat().payloadChange, 0u) << "the scenario changes codec";
    EXPECT_GT(direct.Stat().packetStat.byOverflow + direct.Stat().plcFrames, 0u);
    EXPECT_EQ(direct.IoStat(), intake.IoStat());
    EXPECT_EQ(direct.ChoppyCounts(), intake.ChoppyCounts());
    ASSERT_EQ(directSink.stats.size(), intakeSink.stats.size());
    ASSERT_GT(directSink.stats.size(), 10u);
    for (size_t i = 0; i < directSink.stats.size(); ++i)
        EXPECT_EQ(std::memcmp(&directSink.stats[i], &intakeSink.stats[i], sizeof(QixAEAJBStatistics)), 0) << i;
    EXPECT_EQ(directSink.mos, intakeSink.mos);
    EXPECT_EQ(directSink.metrics, intakeSink.metrics);
    QixAEAJBStatistics qa{}, qb{};
    PrepareQixAEAJBStatistics(qa);
    PrepareQixAEAJBStatistics(qb);
    EXPECT_EQ(direct.GetStatistics(qa), intake.GetStatistics(qb));
    EXPECT_EQ(std::memcmp(&qa, &qb, sizeof qa), 0);
    // The pure readers answer from the view what the direct buffer answers.
    EXPECT_EQ(direct.GetBufferSize(), intake.GetBufferSize());
    EXPECT_EQ(direct.GetEstimationDelay(), intake.GetEstimationDelay());
    EXPECT_EQ(direct.GetPlayTime4AVsynch(), intake.GetPlayTime4AVsynch());
    QIXAEEmos ea{}, eb{};
    direct.GetAJBEMOS(ea);
    intake.GetAJBEMOS(eb);
    EXPECT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0);
    int mnA = 0, mxA = 0, mnB = 0, mxB = 0;
    EXPECT_EQ(direct.GetDelay(mnA, mxA), intake.GetDelay(mnB, mxB));
    EXPECT_EQ(mnA, mnB);
    EXPECT_EQ(mxA, mxB);
    EXPECT_EQ(intake.IntakeDropped(), 0u);
    EXPECT_EQ(intake.RenderFramesSkipped(), 0u);
}

// Readers and controls between the pulls see what the direct buffer shows:
// packets handed in count as held before the render thread applied them, a
// reset drops them as it drops buffered ones.
TEST_F(JitterBufferIntakeTest, QueuedPacketsCountAsHeldAndAResetDropsThem) {
    CAudioJitterBuffer jb;
    ASSERT_TRUE(jb.EnableRenderSideIntake());
    jb.Start();
    for (uint16_t i = 0; i < 3; ++i) {
        Packet p(i, 960u * i);
        EXPECT_EQ(jb.InputPacket(p.get(), nullptr), 0);
    }
    EXPECT_EQ(jb.IntakeQueued(), 3u);
    EXPECT_EQ(jb.GetBufferSize(), 3);
    QIXAE_AJB_BUFFER_STATUS status;
    jb.GetStatus(status);
    EXPECT_EQ(status, QIXAE_AJB_BUFFER_FILLING);
    EXPECT_EQ(jb.Reset(), 0);
    EXPECT_EQ(jb.IntakeQueued(), 0u);
    EXPECT_EQ(jb.GetBufferSize(), 0);
    EXPECT_EQ(jb.InputPacket(nullptr, nullptr), static_cast<int>(TAV_E_AJB_NULL_ARGUMENT));
}

TEST_F(JitterBufferIntakeTest, FullIntakeDropsAndCounts) {
    CAudioJitterBuffer jb;
    ASSERT_TRUE(jb.EnableRenderSideIntake());
    jb.Start();
    int refused = 0;
    for (uint16_t i = 0; i < 300; ++i) {
        Packet p(i, 960u * i);
        if (jb.InputPacket(p.get(), nullptr) == static_cast<int>(TAV_E_OUTOFMEMORY)) ++refused;
    }
    EXPECT_EQ(refused, 300 - 256);
    EXPECT_EQ(jb.IntakeDropped(), 44u);
    // The render thread applies what was queued; the buffer's own overflow
    // rule then trims it as it would have on input.
    ASSERT_TRUE(jb.BeginRenderFrame());
    EXPECT_EQ(jb.IntakeQueued(), 0u);
    jb.EndRenderFrame();
    EXPECT_GT(jb.GetBufferSize(), 0);
    EXPECT_LE(jb.GetBufferSize(), 256);
    Packet late(300, 960u * 300);
    EXPECT_EQ(jb.InputPacket(late.get(), nullptr), 0) << "slots come back once applied";
}

// A control call holding the buffer: the render thread does not wait; the
// frame is concealed as an underrun and counted.
TEST_F(JitterBufferIntakeTest, FrameThatMeetsAControlCallIsAnUnderrun) {
    CAudioJitterBuffer jb;
    ASSERT_TRUE(jb.EnableRenderSideIntake());
    jb.Start();
    std::vector<jbtest::Frame> frames;
    uint16_t seq = 0;
    for (int i = 0; i < 30; ++i) {
        Packet p(seq, 960u * seq);
        ++seq;
        jb.InputPacket(p.get(), nullptr);
        frames.push_back(jbtest::Pull(jb));
        AdvanceMs(20);
    }
    ASSERT_EQ(frames.back().type, QIXAE_AJB_FRAME_NORMAL);
    CAudioJitterBufferTestPeer peer(jb);
    std::atomic<bool> held{false}, release{false};
    std::thread control([&] {
        peer.ControlLock().Lock();
        held = true;
        while (!release) std::this_thread::yield();
        peer.ControlLock().UnLock();
    });
    while (!held) std::this_thread::yield();
    {
        qix_test::AudioThreadScope rt("render frame beside a control call");
        EXPECT_FALSE(jb.BeginRenderFrame());
        const jbtest::Frame f = jbtest::Pull(jb);
        EXPECT_EQ(f.type, QIXAE_AJB_FRAME_PLC);
        EXPECT_EQ(f.sequence, -1);
        float speed = 0.0f;
        jb.GetPlaySpeed(true, 0, speed, f.type);
        EXPECT_EQ(speed, 1.0f);
    }
    release = true;
    control.join();
    EXPECT_EQ(jb.RenderFramesSkipped(), 1u);
    EXPECT_EQ(jbtest::Pull(jb).type, QIXAE_AJB_FRAME_NORMAL) << "the next frame plays on";
}

// The render side, with a network thread delivering and a control thread
// reading the figures: no lock, no allocation, no free on the pulls.
TEST_F(JitterBufferIntakeTest, RenderPullsBesideNetworkAndReadersNeitherLockNorAllocate) {
    CAudioJitterBuffer jb;
    ASSERT_TRUE(jb.EnableRenderSideIntake());
    jb.Start();
    // Warm-up: the caches' first nodes and the first packets.
    for (uint16_t i = 0; i < 10; ++i) {
        Packet p(i, 960u * i);
        jb.InputPacket(p.get(), nullptr);
        jbtest::Pull(jb);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> frames{10};
    std::atomic<int> sent{0};
    // Packet i is sent once the render side reached frame i (and the frame
    // waits for it: a stepped network without sleeps), and two of
    // every ten change places: a stepped network with reordering.
    std::thread network([&] {
        std::vector<Packet> ready;
        for (int i = 10; i < 1010; ++i) {
            const int seq = (i % 10 == 3) ? i + 1 : (i % 10 == 4 ? i - 1 : i);
            ready.emplace_back(static_cast<uint16_t>(seq), 960u * static_cast<uint32_t>(seq));
        }
        for (size_t k = 0; k < ready.size() && !stop; ++k) {
            while (frames.load() < static_cast<int>(k) + 10 && !stop) std::this_thread::yield();
            jb.InputPacket(ready[k].get(), nullptr);
            ++sent;
        }
    });
    std::thread reader([&] {
        while (!stop) {
            QIXAEEmos e;
            jb.GetAJBEMOS(e);
            int mn, mx;
            jb.GetDelay(mn, mx);
            (void)jb.GetBufferSize();
            (void)jb.GetEstimationDelay();
            std::this_thread::yield();
        }
    });
    int played = 0;
    {
        qix_test::AudioThreadScope rt("jitter buffer render side");
        for (int i = 0; i < 1000; ++i) {
            while (sent.load() <= i) std::this_thread::yield();
            ASSERT_TRUE(jb.BeginRenderFrame());
            QIXAE_AJB_GET_FRAME_TYPE type;
            CQixAERTPSample* s = jb.GetOutputPacket(type);
            if (s) ++played;
            CQixAERTPSample::Release(s);
            float speed = 1.0f;
            jb.GetPlaySpeed(true, 0, speed, type);
            jb.EndRenderFrame();
            AdvanceMs(20);
            ++frames;
        }
    }
    stop = true;
    network.join();
    reader.join();
    EXPECT_GT(played, 900);
}

}  // namespace
