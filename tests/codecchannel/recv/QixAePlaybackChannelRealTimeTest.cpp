// The receive channel's pull on the render thread beside the other threads
// of a call: a network thread delivering packets (jitter, loss, reordering),
// control threads reading the statistics and reconfiguring, the 200 ms tick.
// The pull must take no lock another thread can hold and allocate nothing;
// a control call that does hold the channel makes the pull silent, counted.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"

class PlaybackChannelTestPeer {
public:
    static std::recursive_mutex& DataLock(CQixAePlaybackChannel& rx) { return rx.m_DataMutex; }
};

namespace {

using recvtest::OpusToneSource;
using recvtest::RtpPacket;
using recvtest::SimulatedNetwork;

constexpr double kHz = 500.0;
constexpr int kFrame10 = 480;

// The network thread: sends one Opus packet every other step into a
// simulated network (40 ms, losses, swaps) and delivers what is due. The
// render side steps the clock; each step waits until the network thread has
// delivered for it (steps, not sleeps).
class SteppedNetwork {
public:
    SteppedNetwork(CQixAePlaybackChannel& rx, int steps)
        : m_rx(rx), m_net(40, {30, 31, 77, 140}, {12, 55, 90, 121}), m_src(kHz, 8000), m_steps(steps) {}
    void Start() {
        m_thread = std::thread([this] {
            for (int k = 0; k < m_steps; ++k) {
                while (m_go.load(std::memory_order_acquire) <= k) std::this_thread::yield();
                const uint64_t now = recvtest::RecvClockTest::NowMsPublic();
                if (k % 2 == 0) m_net.Send(m_src.Next(), now);
                m_net.Deliver(now, [&](RtpPacket& p) { m_rx.InputRtpData(p.Record(), nullptr); });
                m_done.store(k + 1, std::memory_order_release);
            }
        });
    }
    // Render thread: lets the network thread deliver for step k and waits for it.
    void Step(int k) {
        m_go.store(k + 1, std::memory_order_release);
        while (m_done.load(std::memory_order_acquire) <= k) std::this_thread::yield();
    }
    void Join() { m_thread.join(); }

private:
    CQixAePlaybackChannel& m_rx;
    SimulatedNetwork m_net;
    OpusToneSource m_src;
    int m_steps;
    std::atomic<int> m_go{0}, m_done{0};
    std::thread m_thread;
};

class PlaybackRealTimeTest : public recvtest::RecvClockTest {
protected:
    // Frames whose SNR against the tone passes 20 dB, from frame 20 on.
    static size_t GoodFrames(const std::vector<float>& x) {
        size_t good = 0;
        for (size_t i = 20 * kFrame10; i + kFrame10 <= x.size(); i += kFrame10)
            if (qix_test::SineSnrDb(x, i, i + kFrame10, kHz, recvtest::kRate) > 20.0) ++good;
        return good;
    }
    // The render thread's pulls over `steps` 10 ms steps, inside the harness
    // after the first 50 (the sample and block pools fill this thread's
    // caches on its first frames, under their own lock). `between` runs
    // before each step, outside the marked pull.
    static std::vector<float> Pull(CQixAePlaybackChannel& rx, SteppedNetwork& net, int steps,
                                   qix_test::RtCounts& counts, const std::function<void(int)>& between = {}) {
        std::vector<float> out;
        out.reserve(static_cast<size_t>(steps) * kFrame10);
        ulmarin::AudioFrame frame;
        qix_test::AudioThreadWatch watch("receive pulls");
        for (int k = 0; k < steps; ++k) {
            if (between) between(k);
            net.Step(k);
            {
                std::optional<qix_test::AudioThreadMark> mark;
                if (k >= 50) mark.emplace();
                rx.PrepareRawData(2 * kFrame10);
                rx.GetRawData(&frame, kFrame10);
            }
            out.insert(out.end(), frame.samples, frame.samples + kFrame10);
            AdvanceMs(10);
        }
        counts = watch.Counts();
        watch.Dismiss();
        return out;
    }
};

}  // namespace

namespace {

TEST_F(PlaybackRealTimeTest, PullsBesideTheNetworkThreadTakeNoLockAndAllocateNothing) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    constexpr int kSteps = 300;
    SteppedNetwork net(rx, kSteps);
    net.Start();
    qix_test::RtCounts counts;
    const std::vector<float> x = Pull(rx, net, kSteps, counts);
    net.Join();
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u) << "the pulls took a lock the network thread shares";
    EXPECT_GE(GoodFrames(x), (kSteps - 20) * 8u / 10u) << "the tone plays through loss and reordering";
    EXPECT_EQ(rx.RenderPullsSkipped(), 0u);
    EXPECT_EQ(rx.GetJitterBuffer()->IntakeDropped(), 0u);
}

// Statistics readers on a control thread: they read the buffer's view or are
// served at a frame boundary, so the pulls neither lock nor skip.
TEST_F(PlaybackRealTimeTest, PullsBesideAStatisticsReaderTakeNoLockAndSkipNothing) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    constexpr int kSteps = 300;
    SteppedNetwork net(rx, kSteps);
    net.Start();
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0}, reads{0};
    std::thread reader([&] {
        // Before the render thread's first frames a reader takes the lock
        // (there is no frame boundary to hand to yet): start once it plays.
        while (!stop.load() && rx.DecodeOkCount() < 5) std::this_thread::yield();
        while (!stop.load()) {
            ++rounds;
            QIXAEJitterInfo info{};
            rx.GetChannelJitterStatus(info);
            QIXAEEmos emos{};
            rx.GetChannelEMOS(emos);
            RX rxr{};
            rx.getRXData(rxr);
            AudioCumulativeConcealmentInfo conceal{};
            rx.GetAudioConcealmentStat(conceal);
            (void)rx.GetEstimateDelay();
            (void)rx.GetChannelDelay();
            int mn = 0, mx = 0;
            rx.GetJitterBufferDelay(mn, mx);
            tavqi::AudioConcealmentLevelMetrics levels{};
            rx.GetAudioConcealmentLevelMetrics(levels);
            ++reads;
        }
    });
    // From step 60, every 24 steps the pulls wait until the reader has begun
    // one more round, so at least 10 rounds overlap the pulls however the
    // threads are scheduled (steps, not time). A reader caught waiting for a
    // frame boundary meanwhile withdraws after its wait and locks instead.
    qix_test::RtCounts counts;
    const std::vector<float> x = Pull(rx, net, kSteps, counts, [&](int k) {
        if (k < 60 || rx.DecodeOkCount() < 5) return;
        const long due = (k - 60) / 24 + 1;
        while (rounds.load() < due) std::this_thread::yield();
    });
    stop = true;
    reader.join();
    net.Join();
    EXPECT_GE(reads.load(), 10);
    EXPECT_EQ(counts.allocs + counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(rx.RenderPullsSkipped(), 0u);
    EXPECT_EQ(rx.GetJitterBuffer()->RenderFramesSkipped(), 0u) << "a reader made a frame an underrun";
    EXPECT_GE(GoodFrames(x), (kSteps - 20) * 8u / 10u);
}

// A control call holding the channel (a codec or media reconfiguration):
// the pull does not wait; it is silent and counted, and the next one plays.
TEST_F(PlaybackRealTimeTest, PullThatMeetsAReconfigurationIsSilentAndCounted) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    OpusToneSource src(kHz, 8000);
    ulmarin::AudioFrame frame;
    for (int t = 0; t < 400; t += 10) {
        if (t % 20 == 0) {
            RtpPacket p = src.Next();
            rx.InputRtpData(p.Record(), nullptr);
        }
        rx.PrepareRawData(2 * kFrame10);
        rx.GetRawData(&frame, kFrame10);
        AdvanceMs(10);
    }
    ASSERT_GT(qix_test::SineSnrDb(std::vector<float>(frame.samples, frame.samples + kFrame10), 0, kFrame10, kHz,
                                  recvtest::kRate),
              20.0);
    std::atomic<bool> held{false}, release{false};
    std::thread control([&] {
        std::lock_guard<std::recursive_mutex> g(PlaybackChannelTestPeer::DataLock(rx));
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    {
        qix_test::AudioThreadScope rt("pull beside a reconfiguration");
        rx.PrepareRawData(2 * kFrame10);
        rx.GetRawData(&frame, kFrame10);
    }
    release = true;
    control.join();
    float peak = 0.0f;
    for (int i = 0; i < kFrame10; ++i) peak = std::max(peak, std::abs(frame.samples[i]));
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(frame.samples_per_channel, static_cast<uint32_t>(kFrame10));
    EXPECT_EQ(rx.RenderPullsSkipped(), 2u) << "the preparation and the output";
    RtpPacket p = src.Next();
    rx.InputRtpData(p.Record(), nullptr);
    AdvanceMs(10);
    rx.PrepareRawData(2 * kFrame10);
    rx.GetRawData(&frame, kFrame10);
    peak = 0.0f;
    for (int i = 0; i < kFrame10; ++i) peak = std::max(peak, std::abs(frame.samples[i]));
    EXPECT_GT(peak, 0.05f) << "the next pull plays on";
}

// Stress for ThreadSanitizer: a network thread with random jitter and
// reordering, the render thread, a statistics reader, a control thread that
// reconfigures the buffer, and the tick, for 1500 steps.
TEST_F(PlaybackRealTimeTest, NetworkRenderReadersControlAndTickTogether) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    constexpr int kSteps = 1500;
    std::atomic<int> go{0}, done{0};
    std::atomic<bool> stop{false};
    std::thread network([&] {
        OpusToneSource src(kHz, 8000);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> jitter(0, 60);
        std::vector<std::pair<uint64_t, RtpPacket>> inFlight;
        for (int k = 0; k < kSteps; ++k) {
            while (go.load(std::memory_order_acquire) <= k) std::this_thread::yield();
            const uint64_t now = NowMsPublic();
            if (k % 2 == 0) inFlight.emplace_back(now + 30 + static_cast<uint64_t>(jitter(rng)), src.Next());
            for (size_t i = 0; i < inFlight.size();) {
                if (inFlight[i].first <= now) {
                    rx.InputRtpData(inFlight[i].second.Record(), nullptr);
                    inFlight.erase(inFlight.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            done.store(k + 1, std::memory_order_release);
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            QIXAEJitterInfo info{};
            rx.GetChannelJitterStatus(info);
            (void)rx.GetEstimateDelay();
            (void)rx.GetJitterBuffer()->GetBufferSize();
            QIXAE_AJB_BUFFER_STATUS status;
            rx.GetJitterBuffer()->GetStatus(status);
        }
    });
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            rx.SetAvSyncAction(static_cast<signed char>(i % 4), 1, 0);
            rx.SetJitterBufferDelay(60 + (i % 3) * 20, 3000);
            rx.SetPlaybackCNGFlag((i & 1) != 0);
            std::this_thread::yield();
        }
    });
    std::thread tick([&] {
        int last = 0;
        while (!stop.load()) {
            const int k = done.load();
            if (k / 20 != last / 20) {
                rx.GetJitterBuffer()->OnTimer(rx.GetJitterBuffer()->GetStatisticsTimer());
                last = k;
            }
            std::this_thread::yield();
        }
    });
    ulmarin::AudioFrame frame;
    long played = 0;
    for (int k = 0; k < kSteps; ++k) {
        go.store(k + 1, std::memory_order_release);
        while (done.load(std::memory_order_acquire) <= k) std::this_thread::yield();
        rx.PrepareRawData(2 * kFrame10);
        rx.GetRawData(&frame, kFrame10);
        if (frame.rx_frame_kind == 0) ++played;
        AdvanceMs(10);
    }
    stop = true;
    network.join();
    reader.join();
    control.join();
    tick.join();
    EXPECT_GT(played, kSteps / 4);
    EXPECT_GT(rx.DecodeOkCount(), static_cast<uint32_t>(kSteps / 4));
    EXPECT_EQ(rx.GetJitterBuffer()->IntakeDropped(), 0u);
    // Reconfiguring calls may meet a frame now and then; each is counted.
    EXPECT_LT(rx.GetJitterBuffer()->RenderFramesSkipped(), static_cast<uint32_t>(kSteps / 2));
}

}  // namespace
