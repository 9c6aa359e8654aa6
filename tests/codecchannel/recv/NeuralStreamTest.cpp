// The neural-codec road between a send and a receive channel, with the
// scripted neural codec and repacketizer: the split frames reach the jitter
// buffer with the frame's numbering, its output counters follow a chosen
// loss (copies fill single losses on 105, 106 conceals them), and a delayed
// codec switch to the neural codec and back keeps the tone playing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "codecchannel/recv/ScriptedNeuralStream.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

namespace {

using recvtest::RtpPacket;
using recvtest::NetworkTransport;
using recvtest::SimulatedNetwork;

constexpr int kBlock = 480;
constexpr double kHz = 500.0;

// A send channel feeding a receive channel through a simulated network, one
// 10 ms block and one 10 ms pull per step, on the mock clock.
class NeuralStreamTest : public recvtest::RecvClockTest {
protected:
    ~NeuralStreamTest() override { mr_clear_mock_wall_time(); }

    struct Call {
        Call(SimulatedNetwork& net, uint64_t& now) : transport(net, now) {
            tx.AddTransport(&transport);
            rx.Start();
        }
        NetworkTransport transport;
        CQixAeRecordChannel tx{20, MakeQixWaveFormat(48000, 1, 16), 0, 42, "record"};
        CQixAePlaybackChannel rx{0, MakeQixWaveFormat(48000, 1, 16), true, 42};
    };

    // Runs `ms` of the call; `silent(t)` mutes the tone at send time t (ms);
    // `played` collects the receive channel's output and `pt` its decoder's
    // payload type after each pull.
    void Run(Call& call, SimulatedNetwork& net, int ms, bool (*silent)(int), std::vector<float>& played,
             std::vector<int>* pt = nullptr, bool send = true) {
        std::vector<int16_t> pcm(kBlock);
        ulmarin::AudioFrame frame;
        for (int i = 0; i < ms; i += 10, m_t += 10) {
            m_tone.Fill(pcm.data(), kBlock);
            if (silent != nullptr && silent(m_t)) std::fill(pcm.begin(), pcm.end(), 0);
            if (send) {
                CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
                b->GetFormat() = MakeQixWaveFormat(48000, 1, 16);
                b->Append(pcm.data(), kBlock * 2);
                call.tx.BufferAndEncode(b);  // the test thread stands in for the encoder thread
                b->ReleaseReference();
            }
            net.Deliver(m_now, [&](RtpPacket& p) { call.rx.InputRtpData(p.Record(), nullptr); });
            call.rx.PrepareRawData(2 * kBlock);
            call.rx.GetRawData(&frame, kBlock);
            played.insert(played.end(), frame.samples, frame.samples + kBlock);
            if (pt != nullptr) pt->push_back(call.rx.GetCodecType()->pltype);
            AdvanceMs(10);
            m_now = NowMs();
            mr_set_mock_wall_time(1700000000 + (m_t + 10) / 1000, ((m_t + 10) % 1000) * 1000);
        }
    }
    void SetUp() override {
        recvtest::RecvClockTest::SetUp();
        m_now = NowMs();
        mr_set_mock_wall_time(1700000000, 0);
    }

    recvtest::ScriptedNeuralStream m_scripted;
    qix_test::ToneGenerator m_tone{kHz, 48000, 8000};
    uint64_t m_now = 0;
    int m_t = 0;
};

// Single losses on 105 come back from the next packet's copy; a burst of
// three loses two frames (the copy holds one). 106 carries no copies, so
// every lost packet is a lost frame. The counters also hold the swapped
// pairs: the copy that arrives first is replaced by its late primary.
TEST_F(NeuralStreamTest, OutputCountersFollowTheLoss) {
    struct Case {
        int pt;
        size_t firstSize, laterSize;  // bytes per packet
        uint16_t copies, lost;
    } cases[] = {
        {105, 14, 26, 3, 2},
        {106, 14, 14, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        // By send order: single losses, a burst of three, two swapped pairs.
        SimulatedNetwork net(60, {40, 80, 120, 121, 122}, {60, 100}, true);
        Call call(net, m_now);
        ASSERT_EQ(call.tx.SetSendCodec(send_test::CodecRow(c.pt), false), 0);
        ASSERT_EQ(call.tx.Start(), 0);
        std::vector<float> played;
        Run(call, net, 3400, nullptr, played);
        Run(call, net, 400, nullptr, played, nullptr, false);  // what is in flight plays out
        const auto& sizes = call.transport.sizes;
        ASSERT_EQ(sizes.size(), 170u);
        EXPECT_EQ(sizes[0], c.firstSize);
        for (size_t i = 1; i < sizes.size(); ++i) ASSERT_EQ(sizes[i], c.laterSize) << i;

        audio_jitter_buffer::tagOrbianDecodeInfo info{};
        call.rx.GetOrbianDecodeInfo(info);
        EXPECT_EQ(info.bytes12, c.copies);
        EXPECT_EQ(info.bytes7 + info.bytes9, 0);
        EXPECT_EQ(info.lost, c.lost);
        EXPECT_EQ(info.output, info.primary + info.bytes12);
        EXPECT_EQ(info.primary, 170 - 5) << "every delivered primary is played once";
        unsigned received = 0, decoded = 0, failed = 0;
        call.rx.GetReceivedPacketsStatistics(received, decoded, failed);
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(call.rx.ReceivedPacketNum(), (170u - 5u) + c.copies + (c.pt == 105 ? 2u : 0u))
            << "one record per primary and per copy handed on";
    }
}

bool SilentAroundOneAndThreeSeconds(int t) { return (t >= 1200 && t < 1300) || (t >= 2600 && t < 2700); }

// The sender asks for the neural codec with delay while the tone plays: the
// switch waits for the silent gap, the receiver follows the stream to the
// scripted decoder, and back to Opus at the next gap; the tone plays
// through both switches.
TEST_F(NeuralStreamTest, DelayedSwitchToTheNeuralCodecAndBack) {
    SimulatedNetwork net(60, {}, {}, true);
    Call call(net, m_now);
    ASSERT_EQ(call.tx.Start(), 0);  // Opus
    std::vector<float> played;
    std::vector<int> pt;
    Run(call, net, 800, &SilentAroundOneAndThreeSeconds, played, &pt);
    ASSERT_EQ(call.tx.SetSendCodec(send_test::CodecRow(105), true), 0);
    Run(call, net, 1200, &SilentAroundOneAndThreeSeconds, played, &pt);
    EXPECT_EQ(call.tx.GetCodecType()->pltype, 105);
    ASSERT_EQ(call.tx.SetSendCodec(send_test::CodecRow(101), true), 0);
    Run(call, net, 1000, &SilentAroundOneAndThreeSeconds, played, &pt);
    EXPECT_EQ(call.tx.GetCodecType()->pltype, 101);

    // The sent stream switched inside the gaps only, after the first silent
    // frame, which still goes out as the codec that encoded it.
    const auto& types = call.transport.types;
    size_t firstNeural = types.size(), lastNeural = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == 105) {
            firstNeural = std::min(firstNeural, i);
            lastNeural = i;
        }
    }
    ASSERT_LT(firstNeural, types.size());
    EXPECT_EQ(firstNeural, 1200u / 20 + 1);
    EXPECT_EQ(lastNeural, 2600u / 20);
    // The receiver's decoder followed: Opus, the neural codec, Opus.
    std::vector<int> changes;
    for (int v : pt)
        if (v != -1 && (changes.empty() || v != changes.back())) changes.push_back(v);
    EXPECT_EQ(changes, (std::vector<int>{101, 105, 101}));
    int bad = 0, frames = 0;
    for (size_t i = 300 * kBlock / 10; i + kBlock <= played.size(); i += kBlock) {
        const int sentAt = static_cast<int>(i / kBlock) * 10 - 200;  // about the play-out delay
        if (sentAt >= 1100 && sentAt < 1400) continue;
        if (sentAt >= 2500 && sentAt < 2800) continue;
        ++frames;
        if (qix_test::SineSnrDb(played, i, i + kBlock, kHz, 48000) < 20.0) ++bad;
    }
    EXPECT_LE(bad, frames / 20) << bad << " of " << frames;
    unsigned received = 0, decoded = 0, failed = 0;
    call.rx.GetReceivedPacketsStatistics(received, decoded, failed);
    EXPECT_EQ(failed, 0u);
}

}  // namespace
