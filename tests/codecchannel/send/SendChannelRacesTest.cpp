// The send channel against its control threads: a codec switch while the
// encoding pass runs (run under ThreadSanitizer, -DQIX_SANITIZE=thread, to
// see the frame geometry read race), and the optimal-AGC text hand-over.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;  // 10 ms

// A control thread switches Opus between 20 ms and 40 ms frames while the
// pass encodes. Each pass fetches, processes and encodes one frame of one
// geometry, so every packet is a whole 20 ms or 40 ms Opus frame.
TEST(SendChannelRaces, CodecSwitchRacesTheEncodingPass) {
    send_test::MockWallClock wall{1700000000000ull};
    send_test::RecordingTransport transport;
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 4242, "race");
    ch.AddTransport(&transport);
    ch.EnableBNR(true);  // noise removal reads the frame too (skipped without the SDK)
    ASSERT_EQ(ch.Start(), 0);
    const tagQixAECodecInst a = send_test::CodecRow(CQixAeRecordChannel::kOpusPayloadType);
    ASSERT_EQ(a.pltype, CQixAeRecordChannel::kOpusPayloadType);
    tagQixAECodecInst b = a;
    b.pacsize = a.pacsize * 2;
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; i < 400 && !stop.load(std::memory_order_relaxed); ++i) {
            ch.SetSendCodec(i % 2 != 0 ? b : a, false);
            std::this_thread::yield();
        }
    });
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    std::vector<int16_t> pcm(kBlock);
    for (int i = 0; i < 1500; ++i) {
        g.Fill(pcm.data(), kBlock);
        CQixAeMediaBlock* blk = send_test::MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.BufferAndEncode(blk);
        blk->ReleaseReference();
        wall.Advance(10);
    }
    stop.store(true, std::memory_order_relaxed);
    control.join();
    ch.Stop();
    const std::vector<send_test::SentPacket> packets = transport.Take();
    ASSERT_FALSE(packets.empty());
    for (const send_test::SentPacket& p : packets) {
        ASSERT_FALSE(p.payload.empty());
        const int n = opus_packet_get_nb_samples(p.payload.data(), static_cast<opus_int32>(p.payload.size()),
                                                 static_cast<opus_int32>(kRate));
        EXPECT_TRUE(n == 960 || n == 1920) << "samples " << n;
    }
}

TEST(SendChannelRaces, OptimalAgcTextGoesToTheEventSink) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    const char text[] = "k=v;";
    EXPECT_EQ(ch.UpdateAgcOptimalParam(nullptr, 4), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.UpdateAgcOptimalParam(text, 4), static_cast<int>(TAV_E_OBJECT_NOT_EXIST));
    qix_test::RecordingEventSink sink;
    ch.SetChannelAudioEventSink(&sink);
    EXPECT_EQ(ch.UpdateAgcOptimalParam(text, 4), 0);
    const auto events = sink.OfType(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size, 4);
    EXPECT_EQ(std::memcmp(events[0].bytes, text, 4), 0);
}

}  // namespace
