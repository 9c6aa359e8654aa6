// The send channel against its control threads: a codec switch while the
// encoding pass runs (run under ThreadSanitizer, -DQIX_SANITIZE=thread, to
// see the frame geometry read race), a Start while a pass runs, and the
// optimal-AGC text hand-over.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "foundation/IQixAudioMetricsDataSink.h"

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

// Holds the pass inside its before-encode metrics record of the n-th frame
// (before the RTP clock steps) until the test releases it.
struct HoldingMetricsSink : IQixAudioMetricsDataSink {
    int OnMetricsDataChanged(QIXAEMetricsType type, const void*, const int&) override {
        if (type != kQixAeMetricsBeforeEncodeOnline) return 0;
        std::unique_lock<std::mutex> g(lock);
        if (++frames == holdAt) {
            held = true;
            cv.notify_all();
            cv.wait(g, [this] { return released; });
        }
        return 0;
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [this] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    int frames = 0;
    int holdAt = 0;
    bool held = false;
    bool released = false;
};

// A stop and start while the encoder thread is in the middle of a frame
// queued before the stop: that frame keeps the stream it was captured in
// (its timestamp one frame on), and the first frame after the start is
// rebased on the wall clock, 5 s later; the sequence runs on throughout.
TEST(SendChannelRaces, StartDuringAPassTakesEffectAtTheNextPass) {
    send_test::MockWallClock wall{1700000000000ull};
    send_test::RecordingTransport transport;
    HoldingMetricsSink sink;
    sink.holdAt = 5;  // the frame of blocks 8 and 9
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 4242, "race");
    ch.AddTransport(&transport);
    ch.SetChannelMetricsSink(&sink);
    ASSERT_EQ(ch.Start(), 0);
    constexpr int kBlocks = 16;
    std::vector<uint64_t> before(kBlocks);  // wall clock at each block's pass, ms
    std::thread encoder([&] {
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        std::vector<int16_t> pcm(kBlock);
        for (int i = 0; i < kBlocks; ++i) {
            g.Fill(pcm.data(), kBlock);
            CQixAeMediaBlock* blk = send_test::MakeBlock(pcm.data(), kBlock, kRate, 1);
            {
                std::lock_guard<std::mutex> l(sink.lock);
                before[static_cast<size_t>(i)] = wall.now;
            }
            ch.BufferAndEncode(blk);
            blk->ReleaseReference();
            std::lock_guard<std::mutex> l(sink.lock);
            wall.Advance(10);
        }
    });
    sink.WaitHeld();
    {
        std::lock_guard<std::mutex> l(sink.lock);
        wall.Advance(5000);
    }
    ch.Stop();
    ASSERT_EQ(ch.Start(), 0);
    sink.Release();
    encoder.join();
    const std::vector<send_test::SentPacket> p = transport.Take();
    ASSERT_EQ(p.size(), static_cast<size_t>(kBlocks / 2));
    for (size_t i = 1; i < p.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<uint16_t>(p[i].sequence - p[i - 1].sequence), 1);
        if (i != 5) {
            EXPECT_EQ(p[i].timestamp - p[i - 1].timestamp, 960u);
        }
    }
    EXPECT_EQ(p[5].timestamp, static_cast<uint32_t>(before[11] * 48u)) << "the first frame after the start";
}

// The encoder thread encodes what the capture side queues while a control
// thread stops and starts the channel: under ThreadSanitizer no report, and
// in every build a stream of whole Opus frames with a running sequence.
TEST(SendChannelRaces, StopStartCyclesAgainstTheEncoderThread) {
    send_test::RecordingTransport transport;
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 4242, "race");
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.Start(), 0);
    std::atomic<bool> stop{false};
    std::thread control([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ch.Stop();
            ch.Start();
            std::this_thread::yield();
        }
    });
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    std::vector<int16_t> pcm(kBlock);
    for (int i = 0; i < 600; ++i) {
        g.Fill(pcm.data(), kBlock);
        CQixAeMediaBlock* blk = send_test::MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.OnCaptureData(0, blk);
        blk->ReleaseReference();
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_relaxed);
    control.join();
    ch.Stop();
    // The queue drains on the encoder thread; the channel's destructor joins it.
    const std::vector<send_test::SentPacket> packets = transport.Take();
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[i - 1].sequence), 1) << i;
    }
    for (const send_test::SentPacket& p : packets) {
        const int n = opus_packet_get_nb_samples(p.payload.data(), static_cast<opus_int32>(p.payload.size()),
                                                 static_cast<opus_int32>(kRate));
        EXPECT_EQ(n, 960);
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
