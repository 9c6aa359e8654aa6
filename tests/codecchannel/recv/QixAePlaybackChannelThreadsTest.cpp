// The receive channel's state shared between threads: the statistics entity
// replaced by an identity change while the timer, control and render threads
// report to it, the arrival recorder flushed by Stop while the network thread
// fills it, and the figures control threads read while the render thread
// writes them. The races show under ThreadSanitizer (and the entity's
// use-after-free under AddressSanitizer); the plain build checks the results.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "codecchannel/sdk/FakeTessarine.h"
#include "diagnostics/dump/RtpPacketInfoCollector.h"
#include "stovara/StatEntity.h"

namespace {

using recvtest::RtpPacket;

// Reaches the entity lock, to hold it as another thread would.
class EntityLockRx : public CQixAePlaybackChannel {
public:
    using CQixAePlaybackChannel::CQixAePlaybackChannel;
    std::mutex& EntityLock() { return m_StatEntityLock; }
};

class PlaybackThreadsTest : public recvtest::RecvClockTest {};

TEST_F(PlaybackThreadsTest, IdentityChangeReplacesTheEntityWhileOtherThreadsReport) {
    const size_t before = tavStore::StovaraEntityCount();
    {
        CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
        rx.Start();
        rx.setIdentityInPlaybackChannel(1000);
        std::atomic<bool> stop{false};
        // The jitter buffer's per-second report (timer thread), the engine's
        // decode-info query and the base's codec report (control threads).
        std::thread timer([&] {
            QixAEAJBStatistics s{};
            while (!stop.load()) rx.onJitterBufferStatisticsDataChanged(s, 40, 41);
        });
        std::thread control([&] {
            while (!stop.load()) {
                rx.updateDecodeInfoToStovara();
                rx.updateSendCodecInfoToStovara();
            }
        });
        // The network and render side read the identity kind per packet and pull.
        std::thread render([&] {
            ulmarin::AudioFrame frame;
            uint16_t seq = 1;
            while (!stop.load()) {
                RtpPacket p = recvtest::ALawPacket(seq++, 0x80);
                rx.InputRtpData(p.Record(), nullptr);
                rx.PrepareRawData(960);
                rx.GetRawData(&frame, 480);
            }
        });
        for (uint64_t id = 1; id <= 300; ++id) {
            rx.setIdentityInPlaybackChannel(((id % 2 ? 3ull : 0ull) << 32) | (1000 + id));
        }
        stop = true;
        timer.join();
        control.join();
        render.join();
        // Every replaced entity was released; the last one takes reports.
        EXPECT_EQ(tavStore::StovaraEntityCount(), before + 1);
        ASSERT_NE(rx.GetStatEntity(), nullptr);
        EXPECT_EQ(rx.GetStatEntity()->getCallId(), 1300u);
        EXPECT_EQ(rx.GetStatEntity()->GetEntityType(), 0) << "the last identity is of kind 0";
        QixAEAJBStatistics s{};
        rx.onJitterBufferStatisticsDataChanged(s, 40, 41);
        const tavStore::StovaraEntity::Snapshot snap = rx.GetStatEntity()->GetSnapshot();
        EXPECT_GE(snap.jitterUpdates, 1);
        EXPECT_EQ(snap.jitterA, 40);
        EXPECT_EQ(snap.jitterB, 41);
    }
    EXPECT_EQ(tavStore::StovaraEntityCount(), before);
}

// A payload-type change on the render thread never waits for the entity: while
// another thread holds it the report is skipped, and a later pull makes it.
TEST_F(PlaybackThreadsTest, RenderThreadSkipsABusyEntityAndReportsOnALaterPull) {
    EntityLockRx rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.setIdentityInPlaybackChannel(500);
    rx.Start();
    ASSERT_NE(rx.GetStatEntity(), nullptr);
    {
        std::lock_guard<std::mutex> held(rx.EntityLock());
        std::atomic<bool> returned{false};
        std::thread render([&] {
            rx.SetCodecByPayload(8, 0);
            returned = true;
        });
        render.join();  // would never return if the render thread waited
        EXPECT_TRUE(returned.load());
    }
    EXPECT_EQ(rx.GetCodecType()->pltype, 8);
    EXPECT_EQ(rx.GetStatEntity()->GetSnapshot().payloadUpdates, 1) << "only the identity change's report";
    rx.PrepareRawData(960);
    const tavStore::StovaraEntity::Snapshot snap = rx.GetStatEntity()->GetSnapshot();
    EXPECT_EQ(snap.payloadUpdates, 2);
    EXPECT_EQ(snap.payloadType, 8);
    rx.PrepareRawData(960);
    EXPECT_EQ(rx.GetStatEntity()->GetSnapshot().payloadUpdates, 2) << "reported once";
}

TEST_F(PlaybackThreadsTest, StopFlushesTheArrivalRecorderWhileTheNetworkThreadFillsIt) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.SetAudioRTPInfoDump(true);
    rx.setIdentityInPlaybackChannel(77);  // a main stream (kind 0) on channel 0
    rx.Start();
    rx.SetCodecByPayload(8, 0);  // the recorder starts once the stream's codec is known
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread network([&] {
        uint16_t seq = 1;
        while (!stop.load()) {
            RtpPacket p = recvtest::ALawPacket(seq++, 0x33);
            rx.InputRtpData(p.Record(), nullptr);
            sent.fetch_add(1);
        }
    });
    while (sent.load() < 20) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
        rx.Stop();
        std::this_thread::yield();
    }
    stop = true;
    network.join();
    CRtpPacketInfoCollector* c = rx.GetRtpInfoCollector();
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->FlushCount(), 1u);
}

// GetChannelJitterStatus, the energy getters and the speed factor on a
// control thread while the render thread pulls.
TEST_F(PlaybackThreadsTest, ControlThreadReadsFiguresWhileTheRenderThreadPulls) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    std::atomic<bool> stop{false};
    std::thread render([&] {
        ulmarin::AudioFrame frame;
        uint16_t seq = 1;
        // An unpaced loop: a reader preempted inside its call could outlast
        // 300 pulls, each an underrun, so the loop goes on until frames were
        // played beside the reader (bounded).
        CAudioJitterBuffer* jb = rx.GetJitterBuffer();
        for (int t = 0, pulls = 0; t < 3000 || (pulls - static_cast<int>(jb->RenderFramesSkipped()) < 100 &&
                                                   pulls < 100000);
             t += 10, ++pulls) {
            if (t % 20 == 0) {
                RtpPacket p = recvtest::ALawPacket(seq++, 0x80);
                rx.InputRtpData(p.Record(), nullptr);
            }
            rx.PrepareRawData(960);
            rx.GetRawData(&frame, 480);
        }
        stop = true;
    });
    // The reads race the pulls (the sanitizer builds check them); the values
    // are checked once the render thread is done, since a reader that the
    // scheduler held back may have read only before the first frame played.
    do {
        QIXAEJitterInfo info{};
        rx.GetChannelJitterStatus(info);
        unsigned energy = 0;
        float dB = 0.0f;
        rx.GetChannelEnegy(energy);
        rx.GetChannelEnegyDB(dB);
        double snr = 0;
        rx.GetFrameSNRValue(snr);
        rx.GetAvgSNRValue(snr);
        (void)rx.GetPlaySpeedFactor();
    } while (!stop.load());
    render.join();
    EXPECT_GT(rx.GetPlaySpeedFactor(), 0.0f);
    unsigned energy = 0;
    rx.GetChannelEnegy(energy);
    EXPECT_GT(energy, 0u) << "the A-law level reached the energy figure";
}

// The enhancement component's SNR figures: written per block on the render
// thread, read by the channel's SNR getters.
TEST(PlaybackSnrFigures, ReadWhileTheRenderThreadMeasures) {
    csdk_test::FakeTessarine fake;
    fake.snr = 12.0;
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    ReceiveSpeechEnhancement& se = rx.RxSpeechEnhancement();
    se.EnableRxCallBNR(true);
    std::vector<int16_t> block = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 8000.0);
    // The session is built off the render thread: the first call requests it.
    se.ProcessRxCallBNR(block.data(), 960);
    ASSERT_TRUE(se.WaitBuiltForTesting());
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (int i = 0; i < 3000; ++i) se.ProcessRxCallBNR(block.data(), 960);
        stop = true;
    });
    double frame = 0, average = 0;
    while (!stop.load()) {
        rx.GetFrameSNRValue(frame);
        rx.GetAvgSNRValue(average);
    }
    render.join();
    rx.GetFrameSNRValue(frame);
    rx.GetAvgSNRValue(average);
    EXPECT_DOUBLE_EQ(frame, 12.0);
    EXPECT_DOUBLE_EQ(average, 6.0) << "one SNR per call, two 10 ms blocks per call";
}

}  // namespace
