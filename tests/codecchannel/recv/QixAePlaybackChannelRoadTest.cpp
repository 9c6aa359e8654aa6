// The receive road end to end: Opus packets of a tone (libopus) through a
// simulated network with loss and reordering into the channel, pulled 10 ms
// at a time as the playback channel does, and the tone measured at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "channel/AudioFrame.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/ChangeMark.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"

namespace {

using recvtest::OpusToneSource;
using recvtest::RtpPacket;
using recvtest::SimulatedNetwork;

constexpr double kHz = 500.0;  // whole periods in 10 ms: the fit is per frame
constexpr double kAmp = 8000.0;
constexpr int kFrame10 = 480;

class PlaybackRoadTest : public recvtest::RecvClockTest {
protected:
    // Runs `ms` of the call: a packet every 20 ms into the network, arrivals
    // into the channel, one 10 ms pull per step. Returns the delivered mono
    // samples (as floats, full scale 1) and the frames' headers.
    std::vector<float> Run(CQixAePlaybackChannel& rx, SimulatedNetwork& net, OpusToneSource& src, int ms,
                           bool watchPulls = false) {
        std::vector<float> out;
        for (int t = 0; t < ms; t += 10) {
            if (t % 20 == 0) net.Send(src.Next(), NowMs());
            net.Deliver(NowMs(), [&](RtpPacket& p) { rx.InputRtpData(p.Record(), nullptr); });
            {
                std::unique_ptr<qix_test::AudioThreadScope> scope;
                if (watchPulls) scope.reset(new qix_test::AudioThreadScope("receive pull"));
                rx.PrepareRawData(2 * kFrame10);
                rx.GetPlaybackChannelMetricsElements(frame.metrics);
                rx.ClearPlaybackChannelMetricsElements();
                rx.GetRawData(&frame, kFrame10);
                if (scope) {
                    const qix_test::RtCounts c = scope->Counts();
                    allocs += c.allocs + c.frees;
                    locks += c.locks;
                    scope->Dismiss();
                }
            }
            out.insert(out.end(), frame.samples, frame.samples + kFrame10);
            if (frame.rx_frame_kind == 4) ++withoutPacket;
            AdvanceMs(10);
        }
        return out;
    }
    // Per 10 ms frame: SNR against the best-fitting 500 Hz sine.
    static std::vector<double> FrameSnr(const std::vector<float>& x) {
        std::vector<double> snr;
        for (size_t i = 0; i + kFrame10 <= x.size(); i += kFrame10) {
            double e = 0;
            for (size_t k = i; k < i + kFrame10; ++k) e += x[k] * x[k];
            snr.push_back(e == 0 ? -100.0 : qix_test::SineSnrDb(x, i, i + kFrame10, kHz, recvtest::kRate));
        }
        return snr;
    }

    ulmarin::AudioFrame frame;
    size_t allocs = 0, locks = 0;
    size_t withoutPacket = 0;  // frames whose last pull had no packet
};

TEST_F(PlaybackRoadTest, ToneComesBackThroughLossAndReordering) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    // Packets 100.. one per 20 ms: lose 3 single packets and a run of 2, swap 4 pairs.
    SimulatedNetwork net(60, {160, 175, 190, 220, 221}, {140, 150, 200, 230});
    OpusToneSource src(kHz, kAmp);
    Run(rx, net, src, 1000);  // the buffer settles
    withoutPacket = 0;
    const std::vector<float> x = Run(rx, net, src, 4000);
    const std::vector<double> snr = FrameSnr(x);
    size_t good = 0, silent = 0;
    for (double s : snr) {
        if (s > 20.0) ++good;
        if (s == -100.0) ++silent;
    }
    // Lost packets are concealed (never silence); the rest is the tone.
    EXPECT_EQ(silent, 0u);
    EXPECT_GE(good, snr.size() * 9 / 10) << "good frames " << good << " of " << snr.size();
    unsigned received = 0, decoded = 0, failed = 0;
    rx.GetReceivedPacketsStatistics(received, decoded, failed);
    EXPECT_EQ(failed, 0u);
    EXPECT_GT(decoded, 200u);
    EXPECT_GE(received, 240u);
    EXPECT_GE(withoutPacket, 5u) << "the losses were concealed, not skipped";
    double level = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        level += x[i] * x[i];
    }
    EXPECT_NEAR(std::sqrt(level / x.size()), kAmp / 32767.0 / std::sqrt(2.0), 0.05);
    EXPECT_EQ(frame.rx_frame_kind == 0 || frame.rx_frame_kind == 4, true);
    EXPECT_EQ(frame.samples_per_channel, static_cast<uint32_t>(kFrame10));
    EXPECT_EQ(frame.reserved, 1u);
}

TEST_F(PlaybackRoadTest, SteadyPullsAllocateNothing) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    SimulatedNetwork net(40, {}, {});
    OpusToneSource src(kHz, kAmp);
    Run(rx, net, src, 1000);
    Run(rx, net, src, 2000, true);
    EXPECT_EQ(allocs, 0u);
    // The data lock and the jitter buffer's own lock: a few per pull (bounded
    // exception of the module; neither is held long by the other side).
    if (qix_test::LocksCounted()) {
        EXPECT_LE(locks, 200u * 6u);
    }
}

// Losses repaired from in-band FEC: the payload copy the repair decodes goes
// back to the jitter buffer's stock, so lossy pulls allocate and free nothing.
TEST_F(PlaybackRoadTest, PullsThatRepairLossesFromFecAllocateNothing) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    std::set<uint16_t> lost;
    for (uint16_t seq = 160; seq < 260; seq += 7) lost.insert(seq);
    SimulatedNetwork net(40, lost, {});
    OpusToneSource src(kHz, kAmp, 1, true);
    Run(rx, net, src, 1000);
    withoutPacket = 0;
    Run(rx, net, src, 2000, true);
    EXPECT_GE(withoutPacket, 5u) << "the losses reached the pulls";
    EXPECT_EQ(allocs, 0u);
}

TEST_F(PlaybackRoadTest, MuteAndVolumeShapeTheDeliveredFrame) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    SimulatedNetwork net(40, {}, {});
    OpusToneSource src(kHz, kAmp);
    Run(rx, net, src, 1000);
    const std::vector<float> unity = Run(rx, net, src, 200);
    rx.SetChannelVolume(0.5f);
    const std::vector<float> half = Run(rx, net, src, 200);
    auto rms = [](const std::vector<float>& v) {
        double e = 0;
        for (float s : v) e += s * s;
        return std::sqrt(e / v.size());
    };
    const double gain = (std::pow(10.0, -0.75) - std::pow(10.0, -1.5)) / (1.0 - std::pow(10.0, -1.5));
    EXPECT_NEAR(rms(half) / rms(unity), gain, 0.03);
    rx.SetChannelVolume(1.0f);
    rx.SetDataMutingInDigtial(true);
    const float before = rx.ChannelEnergy();
    const std::vector<float> muted = Run(rx, net, src, 10);
    for (float s : muted) EXPECT_EQ(s, 0.0f);
    EXPECT_NEAR(rx.ChannelEnergy(), before * 0.19999999f, 1e-9f);
}

TEST_F(PlaybackRoadTest, StreamWithoutDecoderNeverHoldsTheRenderThread) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    // G.729 is in the codec table but not carried: every packet finds no decoder.
    uint16_t seq = 1;
    std::vector<float> out;
    for (int t = 0; t < 1000; t += 10) {
        if (t % 20 == 0) {
            RtpPacket p;
            p.payload.assign(20, 0x42);
            p.data.byPayloadType = 18;
            p.data.wSequence = seq++;
            p.data.dwTimestamp = 160u * seq;
            p.data.dwSSRC = 5;
            rx.InputRtpData(p.Record(), nullptr);
        }
        rx.PrepareRawData(2 * kFrame10);  // returns: the pulls are bounded
        rx.GetRawData(&frame, kFrame10);
        out.insert(out.end(), frame.samples, frame.samples + kFrame10);
        AdvanceMs(10);
    }
    EXPECT_EQ(rx.GetCodecInstance(), nullptr);
    EXPECT_GT(rx.DecodeFailCount(), 0u);
    for (float s : out) ASSERT_EQ(s, 0.0f) << "a short frame goes out as silence";
    EXPECT_EQ(frame.samples_per_channel, static_cast<uint32_t>(kFrame10));
}

// Ids outside the engine's pool (the channel is made directly) and a format
// without a channel count still decode mono without touching foreign memory.
TEST_F(PlaybackRoadTest, OddIdsAndZeroChannelFormatDecodeSafely) {
    struct Case {
        int id;
        uint16_t channels;
    } cases[] = {{-1, 1}, {25, 1}, {3, 0}};
    for (const Case& c : cases) {
        CQixAePlaybackChannel rx(c.id, MakeQixWaveFormat(48000, c.channels, 16), true, 42);
        rx.Start();
        SimulatedNetwork net(40, {}, {});
        OpusToneSource src(kHz, kAmp);
        const std::vector<float> x = Run(rx, net, src, 5100);  // past a 500-pull report
        double e = 0;
        for (size_t i = x.size() / 2; i < x.size(); ++i) e += x[i] * x[i];
        EXPECT_GT(e, 0.0) << c.id << "/" << c.channels;
        EXPECT_EQ(frame.channels, 1u);
        EXPECT_GT(rx.DecodeOkCount(), 200u);
    }
}

// The network thread's input against the render thread's pull, under the
// shared data lock (meant for ThreadSanitizer as much as for the counts).
TEST_F(PlaybackRoadTest, InputAndPullOnTwoThreads) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    OpusToneSource src(kHz, kAmp);
    std::vector<RtpPacket> packets;
    for (int i = 0; i < 300; ++i) packets.push_back(src.Next());
    std::thread network([&] {
        for (RtpPacket& p : packets) rx.InputRtpData(p.Record(), nullptr);
    });
    for (int i = 0; i < 300; ++i) {
        rx.PrepareRawData(2 * kFrame10);
        rx.GetRawData(&frame, kFrame10);
    }
    network.join();
    EXPECT_EQ(rx.ReceivedPacketNum(), 300u);
    unsigned received = 0, decoded = 0, failed = 0;
    rx.GetReceivedPacketsStatistics(received, decoded, failed);
    EXPECT_EQ(failed, 0u);
}

// A lost Opus packet is rebuilt from the in-band FEC of the packet after it.
TEST_F(PlaybackRoadTest, LossIsRebuiltFromTheNextPacketsInBandFec) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    SimulatedNetwork net(80, {150, 170, 190}, {});
    OpusToneSource src(150, kAmp, 1, true);
    Run(rx, net, src, 2000);
    tagQixAECodecStatistics st;
    ASSERT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.bFlag, 1) << "a concealment used LBRR data";
    EXPECT_EQ(st.nValue1, 3u) << "each of the three losses";
    EXPECT_EQ(st.PtType, 101);
}

// Every lone loss of a speech stream is rebuilt from FEC; the line each
// rebuild traces goes through the hot-path thinning.
TEST_F(PlaybackRoadTest, FecRebuildLinesAreThinned) {
    CMrScopedTraceCapture capture(3);
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    std::set<uint16_t> lost;
    for (uint16_t s = 150; s < 370; s += 20) lost.insert(s);  // lone losses
    SimulatedNetwork net(80, lost, {});
    OpusToneSource src(150, kAmp, 1, true);
    Run(rx, net, src, 6000);
    tagQixAECodecStatistics st;
    ASSERT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_GT(st.nValue1, 5u) << "more rebuilds from LBRR data than lines";
    EXPECT_EQ(capture.Sink().Count("CQixAePlaybackChannel::DoDecodePlc(), fec "), 5u);
}

// The playback channel with the receive channel's factory installed renders
// the remote stream to the device.
TEST_F(PlaybackRoadTest, PlaybackChannelRendersTheStream) {
    ulmarin::Varod varod(7);
    ulmarin::AudioPlaybackChannelImpl pb(48000, nullptr, &varod);
    pb.SetCodecPlaybackSourceFactory(MakeQixAePlaybackChannelFactory());
    ASSERT_EQ(pb.Init(), 0u);
    pb.Share().dagc_property.enable = 0;
    ulmarin::RaiseMark(pb.Share().dagc_property.config_changed);
    pb.Share().cng_property.enable = 0;
    ulmarin::RaiseMark(pb.Share().cng_property.config_changed);
    auto* rx = dynamic_cast<CQixAePlaybackChannel*>(pb.CreatQixAePlaybackChannel(0, MakeQixWaveFormat(48000, 1, 16), true));
    ASSERT_NE(rx, nullptr);
    rx->Start();
    ASSERT_EQ(pb.Start(), 0u);
    SimulatedNetwork net(60, {180}, {150});
    OpusToneSource src(kHz, kAmp);
    std::vector<float> device;
    short buf[kFrame10];
    for (int t = 0; t < 3000; t += 10) {
        if (t % 20 == 0) net.Send(src.Next(), NowMs());
        net.Deliver(NowMs(), [&](RtpPacket& p) { rx->InputRtpData(p.Record(), nullptr); });
        short chs = 0;
        ASSERT_EQ(pb.OnPlaybackData(buf, kFrame10, 48000, 1, &chs), kFrame10);
        if (t >= 1000) {
            for (short s : buf) device.push_back(s / 32768.0f);
        }
        AdvanceMs(10);
    }
    const std::vector<double> snr = FrameSnr(device);
    size_t good = 0;
    for (double s : snr) good += s > 15.0 ? 1 : 0;
    EXPECT_GE(good, snr.size() * 9 / 10) << "good frames " << good << " of " << snr.size();
    pb.Stop();
    pb.UnInit();
}

}  // namespace

// A peer that changes payload type decides how often the render thread
// switches decoders: each switch takes a decoder built beforehand (fresh, as
// a new one would be) and allocates nothing; the network thread's next
// packet replaces what the render thread took or handed back.
TEST_F(PlaybackRoadTest, PayloadTypeChangesTakeReadyDecodersWithoutAllocation) {
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();
    SimulatedNetwork net(40, {}, {});
    OpusToneSource src(kHz, kAmp);
    Run(rx, net, src, 500);
    ASSERT_EQ(rx.GetCodecType()->pltype, 101);
    IQixAECodec* first = rx.GetCodecInstance();
    std::vector<IQixAECodec*> seen{first};
    size_t switchAllocs = 0;
    for (int i = 0; i < 20; ++i) {
        for (uint32_t pt : {8u, 0u, 9u, 101u}) {
            {
                qix_test::AudioThreadScope scope("payload type change");
                EXPECT_EQ(rx.SetCodecByPayload(pt, 0), 0);
                const qix_test::RtCounts c = scope.Counts();
                switchAllocs += c.allocs + c.frees;
                scope.Dismiss();
            }
            EXPECT_EQ(rx.GetCodecType()->pltype, static_cast<int32_t>(pt));
            ASSERT_NE(rx.GetCodecInstance(), nullptr);
            seen.push_back(rx.GetCodecInstance());
            // The network thread's next packet refreshes the set.
            Run(rx, net, src, 20);
        }
    }
    EXPECT_EQ(switchAllocs, 0u);
    // Each switch took a decoder that had decoded nothing yet: no instance
    // comes back while the one before it is still the channel's.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
    // Back on Opus, the stream plays on.
    const std::vector<float> x = Run(rx, net, src, 1000);
    const std::vector<double> snr = FrameSnr(x);
    size_t good = 0;
    for (size_t i = 10; i < snr.size(); ++i)
        if (snr[i] > 20.0) ++good;
    EXPECT_GE(good, (snr.size() - 10) * 9 / 10);
}
