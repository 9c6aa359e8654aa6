// The neural codec between a send and a receive channel, with the speech
// codec's entry points registered and the build's default model ("envelope":
// a 200 Hz tone that follows the input's envelope): packet sizes on 105 and
// 106, the tone through a network with loss and reordering, the output
// counters (copies fill single losses on 105, 106 conceals them) and the
// fade-out of a long burst.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "moru/MrTrace.h"
#include "qixaecodec/QixAECodec.h"
#include "speechcodec/api/codec_registration.h"
#include "support/SignalMetrics.h"

namespace {

using recvtest::RtpPacket;
using recvtest::NetworkTransport;
using recvtest::SimulatedNetwork;

constexpr int kBlock = 480;
constexpr double kModelToneHz = 200.0;

// Input: a 1 kHz tone whose amplitude rises and falls over 400 ms syllables.
double Envelope(int sample) {
    const double t = static_cast<double>(sample) / 48000.0;
    const double s = std::fmod(t, 0.4) / 0.4;
    return s < 0.75 ? std::sin(3.14159265358979 * s / 0.75) : 0.0;
}

class NeuralCodecRoadTest : public recvtest::RecvClockTest {
protected:
    void SetUp() override {
        recvtest::RecvClockTest::SetUp();
        QixAERegisterNeuralCodec(nullptr, nullptr);  // the real codec, not a scripted one
        ASSERT_TRUE(codec_register_with_codec_library());
        m_model.sFolderPath = QIX_CODEC_ENVELOPE_MODEL_DIR;
        m_model.vecModelFiles = {"orbian_envelope.bin"};
        m_now = NowMs();
        mr_set_mock_wall_time(1700000000, 0);
    }
    ~NeuralCodecRoadTest() override { mr_clear_mock_wall_time(); }

    struct Call {
        Call(SimulatedNetwork& net, uint64_t& now, const tagQixAECodecModelPathInfo& model, int pt)
            : transport(net, now) {
            tx.SetCodecModelPathInfo(&model);
            rx.SetCodecModelPathInfo(&model);
            tx.AddTransport(&transport);
            ok = tx.SetSendCodec(send_test::CodecRow(pt), false) == 0 && tx.Start() == 0;
            rx.Start();
        }
        NetworkTransport transport;
        CQixAeRecordChannel tx{20, MakeQixWaveFormat(48000, 1, 16), 0, 42, "record"};
        CQixAePlaybackChannel rx{0, MakeQixWaveFormat(48000, 1, 16), true, 42};
        bool ok = false;
    };

    // `ms` of the call, then `drainMs` of pulls only; the input's envelope
    // and the receive channel's output, 10 ms per step.
    void Run(Call& call, SimulatedNetwork& net, int ms, int drainMs, std::vector<float>& sent,
             std::vector<float>& played) {
        std::vector<int16_t> pcm(kBlock);
        ulmarin::AudioFrame frame;
        for (int t = 0; t < ms + drainMs; t += 10) {
            if (t < ms) {
                for (int i = 0; i < kBlock; ++i, ++m_sample) {
                    const double e = m_steady ? 0.7 : Envelope(m_sample);
                    sent.push_back(static_cast<float>(e));
                    pcm[i] = static_cast<int16_t>(12000.0 * e * std::sin(2 * 3.14159265358979 * 1000.0 * m_sample / 48000.0));
                }
                CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
                b->GetFormat() = MakeQixWaveFormat(48000, 1, 16);
                b->Append(pcm.data(), kBlock * 2);
                call.tx.BufferAndEncode(b);
                b->ReleaseReference();
            }
            net.Deliver(m_now, [&](RtpPacket& p) { call.rx.InputRtpData(p.Record(), nullptr); });
            call.rx.PrepareRawData(2 * kBlock);
            call.rx.GetRawData(&frame, kBlock);
            played.insert(played.end(), frame.samples, frame.samples + kBlock);
            AdvanceMs(10);
            m_now = NowMs();
            mr_set_mock_wall_time(1700000000 + (t + 10) / 1000, ((t + 10) % 1000) * 1000);
        }
    }

    tagQixAECodecModelPathInfo m_model;
    uint64_t m_now = 0;
    int m_sample = 0;
    bool m_steady = false;  // a constant level instead of the syllables
};

// 20 ms RMS envelope.
std::vector<double> Rms20(const std::vector<float>& x) {
    std::vector<double> e;
    for (size_t i = 0; i + 960 <= x.size(); i += 960) {
        double s = 0;
        for (size_t j = i; j < i + 960; ++j) s += static_cast<double>(x[j]) * x[j];
        e.push_back(std::sqrt(s / 960));
    }
    return e;
}

// Best correlation of b's envelope against a's at a lag of 0..lagMax frames (from frame `from`).
double EnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t lagMax,
                           size_t* bestLag) {
    double best = -1;
    for (size_t lag = 0; lag <= lagMax; ++lag) {
        double ma = 0, mb = 0;
        size_t n = 0;
        for (size_t i = from; i < a.size() && i + lag < b.size(); ++i, ++n) {
            ma += a[i];
            mb += b[i + lag];
        }
        if (n < 10) continue;
        ma /= n;
        mb /= n;
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = from; i < a.size() && i + lag < b.size(); ++i) {
            ab += (a[i] - ma) * (b[i + lag] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i + lag] - mb) * (b[i + lag] - mb);
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
        if (c > best) {
            best = c;
            if (bestLag) *bestLag = lag;
        }
    }
    return best;
}

// The documented sizes: one primary at level 6 is 17 bytes; 105 adds one
// 12-byte copy from its second packet (below 10 % reported loss), 106 sends
// none without in-band FEC.
TEST_F(NeuralCodecRoadTest, SendChannelsSendTheDocumentedPacketSizes) {
    for (int pt : {105, 106}) {
        SCOPED_TRACE(pt);
        SimulatedNetwork net(60, {}, {}, true);
        Call call(net, m_now, m_model, pt);
        ASSERT_TRUE(call.ok);
        std::vector<float> sent, played;
        Run(call, net, 400, 0, sent, played);
        const auto& s = call.transport.sizes;
        ASSERT_EQ(s.size(), 20u);
        EXPECT_EQ(s[0], 17u);
        for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i], pt == 105 ? 29u : 17u) << i;
    }
}

}  // namespace

namespace {

// Both payload types through 60 ms of network with single losses and swapped
// pairs: the receive channel plays the model's 200 Hz tone, and its level
// follows the input's envelope.
TEST_F(NeuralCodecRoadTest, PlaysTheModelsToneWithTheInputsEnvelope) {
    for (int pt : {105, 106}) {
        SCOPED_TRACE(pt);
        SimulatedNetwork net(60, {50, 90, 130}, {70, 110, 150}, true);
        Call call(net, m_now, m_model, pt);
        ASSERT_TRUE(call.ok);
        std::vector<float> sent, played;
        Run(call, net, 4000, 400, sent, played);
        const std::vector<double> in = Rms20(sent), out = Rms20(played);
        size_t lag = 0;
        EXPECT_GT(EnvelopeCorrelation(in, out, 25, 25, &lag), 0.8);
        const double peak = *std::max_element(out.begin(), out.end());
        ASSERT_GT(peak, 0.01);
        int loud = 0, tonal = 0;
        for (size_t f = 25; f < out.size(); ++f) {
            // Nearer the edges of a syllable the envelope's own slope within
            // 20 ms dominates what a fixed sine leaves unexplained.
            if (out[f] < 0.5 * peak) continue;
            ++loud;
            if (qix_test::SineSnrDb(played, f * 960, f * 960 + 960, kModelToneHz, 48000) > 15.0) ++tonal;
        }
        EXPECT_GT(loud, 50);
        EXPECT_GE(tonal, loud * 9 / 10) << tonal << " of " << loud;
    }
}

// The output counters: single losses on 105 come back from the next packet's
// copy (a 12-byte record); a burst of three loses two frames. 106 carries no
// copies: each lost packet is a lost frame. Swapped pairs cost nothing.
TEST_F(NeuralCodecRoadTest, OutputCountersFollowTheLoss) {
    struct Case {
        int pt;
        uint16_t copies, lost;
    } cases[] = {{105, 3, 2}, {106, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        SimulatedNetwork net(60, {40, 80, 120, 121, 122}, {60, 100}, true);
        Call call(net, m_now, m_model, c.pt);
        ASSERT_TRUE(call.ok);
        std::vector<float> sent, played;
        Run(call, net, 3400, 400, sent, played);
        ASSERT_EQ(call.transport.sizes.size(), 170u);
        audio_jitter_buffer::tagOrbianDecodeInfo info{};
        call.rx.GetOrbianDecodeInfo(info);
        EXPECT_EQ(info.bytes12, c.copies);
        EXPECT_EQ(info.bytes7 + info.bytes9, 0);
        EXPECT_EQ(info.lost, c.lost);
        EXPECT_EQ(info.primary, 165);
        EXPECT_EQ(info.output, info.primary + info.bytes12);
        unsigned received = 0, decoded = 0, failed = 0;
        call.rx.GetReceivedPacketsStatistics(received, decoded, failed);
        EXPECT_EQ(failed, 0u);
    }
}

}  // namespace

namespace {

// A burst of 15 lost packets in a steady tone: the concealment fades the
// tone out, and neither the fade nor the return of the stream clicks (no
// sample step above what the steady tone itself makes, with some margin).
TEST_F(NeuralCodecRoadTest, LongBurstFadesOutWithoutAClick) {
    m_steady = true;
    std::set<uint16_t> burst;
    for (uint16_t i = 100; i < 115; ++i) burst.insert(i);
    SimulatedNetwork net(60, burst, {}, true);
    Call call(net, m_now, m_model, 105);
    ASSERT_TRUE(call.ok);
    std::vector<float> sent, played;
    Run(call, net, 4000, 400, sent, played);
    const std::vector<double> out = Rms20(played);
    // Steady playing before the burst: its level and largest sample step.
    double steadyLevel = 0, steadyStep = 0;
    for (size_t f = 60; f < 90; ++f) steadyLevel += out[f] / 30;
    for (size_t i = 60 * 960; i < 90 * 960; ++i) steadyStep = std::max(steadyStep, std::fabs(double(played[i]) - played[i - 1]));
    ASSERT_GT(steadyLevel, 0.01);
    // The burst's frames play after the play-out delay: find where the level drops.
    size_t quiet = 0;
    for (size_t f = 90; f < out.size(); ++f)
        if (out[f] < 0.1 * steadyLevel) {
            quiet = f;
            break;
        }
    ASSERT_GT(quiet, 100u) << "the burst fades out";
    ASSERT_LT(quiet, 130u);
    double maxStep = 0;
    for (size_t i = 90 * 960; i < 150 * 960 && i < played.size(); ++i)
        maxStep = std::max(maxStep, std::fabs(double(played[i]) - played[i - 1]));
    EXPECT_LE(maxStep, 1.5 * steadyStep) << "a click";
    double after = 0;
    for (size_t f = 150; f < 170; ++f) after += out[f] / 20;
    EXPECT_GT(after, 0.7 * steadyLevel) << "the tone comes back";
}

}  // namespace

namespace {

// Receive channels started on several threads at once, each handing the
// model folder to its neural decoders: the models are loaded once for the
// process (none here when an earlier test of the program loaded them), and
// every channel decodes.
TEST_F(NeuralCodecRoadTest, ChannelsStartedOnSeveralThreadsLoadTheModelsOnce) {
    CMrScopedTraceCapture capture(2);
    constexpr int kChannels = 8;
    std::vector<std::unique_ptr<CQixAePlaybackChannel>> rx;
    for (int i = 0; i < kChannels; ++i) {
        rx.push_back(std::make_unique<CQixAePlaybackChannel>(i, MakeQixWaveFormat(48000, 1, 16), true, 42));
        rx.back()->SetCodecModelPathInfo(&m_model);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rx, t] {
            for (int i = t; i < kChannels; i += 4) rx[static_cast<size_t>(i)]->Start();
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_LE(capture.Sink().Count("QixAELoadNeuralModels, load"), 1u);

    // One sender's packets to every channel.
    SimulatedNetwork net(20, {}, {}, true);
    Call call(net, m_now, m_model, 106);
    ASSERT_TRUE(call.ok);
    std::vector<int16_t> pcm(kBlock, 3000);
    ulmarin::AudioFrame frame;
    for (int step = 0; step < 40; ++step) {
        CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
        b->GetFormat() = MakeQixWaveFormat(48000, 1, 16);
        b->Append(pcm.data(), kBlock * 2);
        call.tx.BufferAndEncode(b);
        b->ReleaseReference();
        net.Deliver(m_now, [&](RtpPacket& p) {
            for (auto& ch : rx) {
                RtpPacket copy = p;
                ch->InputRtpData(copy.Record(), nullptr);
            }
        });
        for (auto& ch : rx) {
            ch->PrepareRawData(2 * kBlock);
            ch->GetRawData(&frame, kBlock);
        }
        AdvanceMs(10);
        m_now = NowMs();
    }
    for (auto& ch : rx) {
        unsigned received = 0, decoded = 0, failed = 0;
        ch->GetReceivedPacketsStatistics(received, decoded, failed);
        EXPECT_GT(decoded, 5u);
        EXPECT_EQ(failed, 0u);
    }
    EXPECT_LE(capture.Sink().Count("QixAELoadNeuralModels, load"), 1u);
}

}  // namespace
