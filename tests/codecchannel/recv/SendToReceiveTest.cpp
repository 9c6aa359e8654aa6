// A call's audio road from the send channel to the receive channel: the send
// channel encodes a tone (Opus, its default codec), its transport hands the
// packets to a simulated network with loss and reordering, and the receive
// channel plays them back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

namespace {

using recvtest::RtpPacket;
using recvtest::SimulatedNetwork;

// Copies each sent packet (the send channel reuses its record) into the network.
class NetworkTransport : public IQixAeTransport {
public:
    NetworkTransport(SimulatedNetwork& net, uint64_t& nowMs) : m_net(net), m_now(nowMs) {}
    int SendRtpPacket(int, QIX_RtpMediaData* p) override {
        ++sent;
        if (p->byPayloadType > 127) ++invalidType;
        RtpPacket copy;
        copy.data = *p;
        if (p->pPayload != nullptr) copy.payload.assign(p->pPayload, p->pPayload + p->dwPayloadLen);
        copy.Record();
        m_net.Send(std::move(copy), m_now);
        return 0;
    }
    int sent = 0;
    int invalidType = 0;

private:
    SimulatedNetwork& m_net;
    uint64_t& m_now;
};

class SendToReceiveTest : public recvtest::RecvClockTest {
protected:
    ~SendToReceiveTest() override { mr_clear_mock_wall_time(); }
};

TEST_F(SendToReceiveTest, SentToneComesBackThroughLossAndReordering) {
    constexpr int kBlock = 480;
    constexpr double kHz = 500.0;
    uint64_t now = NowMs();
    mr_set_mock_wall_time(1700000000, 0);
    // By send order: single losses and a run of two, four swapped pairs.
    SimulatedNetwork net(60, {80, 110, 140, 170, 171}, {60, 90, 120, 200}, true);
    NetworkTransport transport(net, now);
    CQixAeRecordChannel tx(20, MakeQixWaveFormat(48000, 1, 16), 0, 42, "record");
    tx.AddTransport(&transport);
    ASSERT_EQ(tx.Start(), 0);
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(48000, 1, 16), true, 42);
    rx.Start();

    qix_test::ToneGenerator tone(kHz, 48000, 8000);
    std::vector<int16_t> pcm(kBlock);
    ulmarin::AudioFrame frame;
    std::vector<float> out;
    for (int t = 0; t < 5000; t += 10) {
        tone.Fill(pcm.data(), kBlock);
        CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
        b->GetFormat() = MakeQixWaveFormat(48000, 1, 16);
        b->Append(pcm.data(), kBlock * 2);
        tx.BufferAndEncode(b);  // the test thread stands in for the encoder thread
        b->ReleaseReference();
        net.Deliver(now, [&](RtpPacket& p) { rx.InputRtpData(p.Record(), nullptr); });
        rx.PrepareRawData(2 * kBlock);
        rx.GetRawData(&frame, kBlock);
        if (t >= 1000) out.insert(out.end(), frame.samples, frame.samples + kBlock);
        AdvanceMs(10);
        now = NowMs();
        mr_set_mock_wall_time(1700000000 + (t + 10) / 1000, ((t + 10) % 1000) * 1000);
    }
    tx.Stop();
    EXPECT_GT(transport.sent, 200);
    EXPECT_EQ(transport.invalidType, 0) << "no packet leaves with a type RTP cannot carry";
    size_t good = 0, frames = 0;
    for (size_t i = 0; i + kBlock <= out.size(); i += kBlock, ++frames) {
        if (qix_test::SineSnrDb(out, i, i + kBlock, kHz, 48000) > 20.0) ++good;
    }
    EXPECT_GE(good, frames * 9 / 10) << good << " of " << frames;
    unsigned received = 0, decoded = 0, failed = 0;
    rx.GetReceivedPacketsStatistics(received, decoded, failed);
    EXPECT_EQ(failed, 0u);
}

}  // namespace
