/*
 * Checks the watermark encoder from the outside: argument checks, level, delay, how the output
 * depends on organisation, id, channel and loudness, and how a new mark reaches the render thread.
 * Several tests feed the same audio to two encoders that differ in one respect, then compare the
 * outputs bit for bit or subtract them to leave the watermark alone. An encoder carries state from
 * frame to frame, so such a pair must get the same frames in the same order from creation on.
 */
#include "watermark/WmEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

// The same 16 bytes as the organisation text in WmDetectionTest.cpp; 128 bits is their full
// length.
const uint8_t kOrg[16] = {0x6a, 0x1c, 0x3e, 0x52, 0x90, 0xb7, 0x4f, 0x21,
                          0x8d, 0x5e, 0x33, 0xc0, 0xab, 0x7f, 0x9e, 0x14};

// Encoders are released through Destroy, also when an ASSERT leaves a test early. unique_ptr skips
// the deleter for a null pointer, so a failed Create needs no special case.
struct EncoderDeleter {
    void operator()(wm::Encoder* e) const { wm::Encoder::Destroy(e); }
};
using EncoderPtr = std::unique_ptr<wm::Encoder, EncoderDeleter>;

// Packs the id most significant byte first, 0x12345678 becoming 12 34 56 78, and loads it as a
// 30-bit mark. The last SetId argument is fixed, so encoders made here differ only in what the
// caller passes. With mark false no SetId is made, and a failed Create comes back as null.
EncoderPtr Make(int rate, int channels, uint32_t id = 0x12345678, bool mark = true) {
    EncoderPtr e(wm::Encoder::Create(0, rate, channels, kOrg, 128));
    if (e && mark) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                  static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        EXPECT_EQ(e->SetId(bytes, 30, 0xA5A5A5A5u), 0);
    }
    return e;
}

TEST(WmEncoder, CreateAndSetIdArguments) {
    EXPECT_EQ(wm::Encoder::Create(0, 8000, 1, kOrg, 128), nullptr);
    EXPECT_EQ(wm::Encoder::Create(0, 44100, 1, kOrg, 128), nullptr);
    EXPECT_EQ(wm::Encoder::Create(0, 48000, 0, kOrg, 128), nullptr);
    EXPECT_EQ(wm::Encoder::Create(0, 48000, 1, kOrg, 129), nullptr);
    auto e = Make(48000, 1);
    ASSERT_TRUE(e);
    const wm::MarkTables* before = e->LatestMark();
    const uint8_t id[4] = {1, 2, 3, 4};
    // One bit more than the 30 used elsewhere. The pointer comparison below shows that a refused
    // id publishes no new mark block.
    EXPECT_EQ(e->SetId(id, 31, 0), -3);
    EXPECT_EQ(e->LatestMark(), before);  // nothing changed
}

TEST(WmEncoder, LevelIsClamped) {
    auto e = Make(48000, 1, 0, false);
    // Pairs of the level set and the level read back. NaN fails every ordered comparison, so it
    // needs its own expectation: it ends at full level, not at zero.
    const std::pair<float, float> cases[] = {{1.5f, 1.f}, {-0.2f, 0.f}, {NAN, 1.f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        e->SetLevel(c.first);
        EXPECT_EQ(e->Level(), c.second) << c.first;
    }
}

// Level zero removes the watermark but keeps the delay, so out[360] must equal in[0] exactly. A
// path that added even rounding noise would fail.
TEST(WmEncoder, LevelZeroDelays48kBitForBit) {
    auto e = Make(48000, 1);
    e->SetLevel(0.f);
    qix_test::ToneGenerator tone(523.0, 48000.0, 0.4);
    std::vector<float> in(480 * 20), out(480 * 20);
    tone.Fill(in.data(), in.size());
    for (int f = 0; f < 20; ++f) e->Process(0, &in[480 * f], &out[480 * f]);
    for (size_t i = 0; i < 360; ++i) ASSERT_EQ(out[i], 0.f);
    for (size_t i = 360; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - 360]) << i;
}

TEST(WmEncoder, LevelZeroDelays16kBy163) {
    auto e = Make(16000, 1);
    e->SetLevel(0.f);
    std::vector<float> in(160 * 10, 0.f), out(160 * 10);
    in[0] = 1.f;
    for (int f = 0; f < 10; ++f) e->Process(0, &in[160 * f], &out[160 * f]);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    // (64 + 360 + 64) / 3 = 162.67 samples: the impulse lands at 163.
    EXPECT_EQ(peak, 163u);
    EXPECT_EQ(e->Latency(), 163);
    // A 1 kHz tone passes the two filters with unit gain after the delay.
    auto t = Make(16000, 1);
    t->SetLevel(0.f);
    qix_test::ToneGenerator tone(1000.0, 16000.0, 0.5);
    std::vector<float> x(160 * 20), y(160 * 20);
    tone.Fill(x.data(), x.size());
    for (int f = 0; f < 20; ++f) t->Process(0, &x[160 * f], &y[160 * f]);
    double err = 0, ref = 0;
    for (size_t i = 1000; i < y.size(); ++i) {
        // The reference uses the exact delay of 162.6667 samples, not the rounded 163. A third of
        // a sample at 1 kHz is 0.13 rad, an error of about -18 dB, which would miss the -40 dB
        // limit.
        const double d = y[i] - 0.5 * std::sin(2 * M_PI * 1000.0 * (static_cast<double>(i) - 162.6667) / 16000.0);
        err += d * d;
        ref += 0.25 * 0.5;
    }
    EXPECT_LT(10 * std::log10(err / ref), -40.0);
}

TEST(WmEncoder, ImpulseComesOutAt360) {
    auto e = Make(48000, 1);
    float in[480] = {}, out[480];
    in[0] = 1.f;
    e->Process(0, in, out);
    int peak = 0;
    for (int i = 0; i < 480; ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_EQ(peak, 360);
    // The level is not set to zero here, so the tolerance leaves room for the watermark on top of
    // the impulse.
    EXPECT_NEAR(out[360], 1.f, 0.05f);
}

// Before any mark every chip is -1: the chip signal settles to a constant
// 1e-4 * sum of the phase taps, so the watermark of silence is almost all DC.
TEST(WmEncoder, UnmarkedWatermarkIsAlmostConstant) {
    auto e = Make(48000, 1, 0, false);
    float zero[480] = {}, out[480];
    // Each pass overwrites out, so only the tenth frame is measured, after the start-up has
    // settled.
    for (int f = 0; f < 10; ++f) e->Process(0, zero, out);
    double mean = 0;
    for (float v : out) mean += v;
    mean /= 480;
    EXPECT_LT(mean, 0.0);
    for (float v : out) ASSERT_NEAR(v, mean, 0.02 * std::fabs(mean));
}

struct Rendered {
    std::vector<float> out;
};

// Feeds the same mono input to each channel and stores whole channel blocks in turn: with two
// channels of 480 samples, frame 1 of channel 1 starts at (1 * 2 + 1) * 480 = 1440. An incomplete
// last frame is not processed and stays zero.
Rendered Render(wm::Encoder& e, const std::vector<float>& in, int channels = 1) {
    Rendered r;
    r.out.resize(in.size() * channels);
    const int n = e.FrameLength();
    const size_t frames = in.size() / n;
    std::vector<float> frame(n);
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            std::memcpy(frame.data(), &in[f * n], sizeof(float) * n);
            e.Process(static_cast<uint32_t>(c), frame.data(), frame.data());
            std::memcpy(&r.out[(f * channels + c) * n], frame.data(), sizeof(float) * n);
        }
    }
    return r;
}

// The sync part depends on the organisation only; the symbols follow the id.
TEST(WmEncoder, SameOrganisationSharesSyncDiffersInSymbols) {
    auto a = Make(48000, 1, 0x00000001);
    auto b = Make(48000, 1, 0x2BCDEF01);
    const uint32_t* sa = a->LatestMark()->payload.symbols;
    const uint32_t* sb = b->LatestMark()->payload.symbols;
    int first = -1;
    for (int s = 0; s < 63 && first < 0; ++s)
        if (sa[s] != sb[s]) first = s;
    ASSERT_GE(first, 0);
    // Each symbol takes 512 words after the sync words, and a frame reads five words. The division
    // rounds down, so the frame that holds the first differing word already counts as different
    // and only the frames before it must match.
    const int firstWord = wm::kSyncWords + 512 * first;
    const int firstFrame = firstWord / 5;  // the frame that reads that word
    std::vector<float> in(480 * (firstFrame + 3));
    qix_test::ToneGenerator(700.0, 48000.0, 0.1).Fill(in.data(), in.size());
    const Rendered ra = Render(*a, in);
    const Rendered rb = Render(*b, in);
    const size_t same = 480u * static_cast<size_t>(firstFrame);
    EXPECT_EQ(0, std::memcmp(ra.out.data(), rb.out.data(), sizeof(float) * same));
    double diff = 0;
    for (size_t i = same; i < ra.out.size(); ++i) diff += std::fabs(ra.out[i] - rb.out[i]);
    EXPECT_GT(diff, 0.0);
}

// Every channel carries the same watermark, shaped by its own audio and with
// its own resampler history: a silent channel beside a tone equals a mono
// stream of silence.
TEST(WmEncoder, ChannelsAreIndependent) {
    for (int rate : {16000, 48000}) {
        const int n = rate == 16000 ? 160 : 480;
        auto stereo = Make(rate, 2);
        auto mono = Make(rate, 1);
        qix_test::ToneGenerator tone(440.0, rate, 0.5);
        std::vector<float> l(n), r(n), m(n);
        for (int f = 0; f < 50; ++f) {
            tone.Fill(l.data(), n);
            std::fill(r.begin(), r.end(), 0.f);
            std::fill(m.begin(), m.end(), 0.f);
            // The tone channel runs first, so state leaking out of it would show in the silent
            // channel within the same frame.
            stereo->Process(0, l.data(), l.data());
            stereo->Process(1, r.data(), r.data());
            mono->Process(0, m.data(), m.data());
            ASSERT_EQ(0, std::memcmp(r.data(), m.data(), sizeof(float) * n)) << rate << " frame " << f;
        }
    }
}

// The watermark follows the audio's masking threshold: louder audio carries
// a louder watermark.
TEST(WmEncoder, WatermarkFollowsTheAudioLevel) {
    double energy[2];
    for (int i = 0; i < 2; ++i) {
        auto e = Make(48000, 1);
        auto ref = Make(48000, 1);
        // At level zero this encoder gives only the delayed audio, so y - d below is the watermark
        // alone.
        ref->SetLevel(0.f);
        qix_test::ToneGenerator tone(1000.0, 48000.0, i == 0 ? 0.01 : 0.3);
        std::vector<float> x(480), y(480), d(480);
        double acc = 0;
        for (int f = 0; f < 100; ++f) {
            tone.Fill(x.data(), 480);
            e->Process(0, x.data(), y.data());
            ref->Process(0, x.data(), d.data());
            if (f < 10) continue;
            for (int k = 0; k < 480; ++k) acc += (y[k] - d[k]) * (y[k] - d[k]);
        }
        energy[i] = acc;
    }
    EXPECT_GT(10 * std::log10(energy[1] / energy[0]), 10.0);
}

// A mark built on another thread is handed over without the render thread
// allocating, freeing or locking, and the result equals a mark set between
// the same two frames on one thread.
TEST(WmEncoder, SetIdOffTheRenderThreadIsSwappedIn) {
    auto async = Make(48000, 2, 0x11111111);
    auto sync = Make(48000, 2, 0x11111111);
    qix_test::ToneGenerator tone(330.0, 48000.0, 0.2);
    std::vector<float> l(480), r(480), l2(480), r2(480);
    const uint8_t id2[4] = {0x2A, 0xBC, 0xDE, 0xF0};
    // One tone fill feeds both encoders. The scope wraps only the async calls, so the sync encoder
    // and the comparisons are not measured. A failed ASSERT leaves just this lambda, and the loops
    // below go on.
    auto frame = [&](bool measure) {
        tone.Fill(l.data(), 480);
        std::copy(l.begin(), l.end(), r.begin());
        l2 = l;
        r2 = r;
        if (measure) {
            qix_test::AudioThreadScope scope("watermark process");
            async->Process(0, l.data(), l.data());
            async->Process(1, r.data(), r.data());
        } else {
            async->Process(0, l.data(), l.data());
            async->Process(1, r.data(), r.data());
        }
        sync->Process(0, l2.data(), l2.data());
        sync->Process(1, r2.data(), r2.data());
        ASSERT_EQ(0, std::memcmp(l.data(), l2.data(), sizeof(float) * 480));
        ASSERT_EQ(0, std::memcmp(r.data(), r2.data(), sizeof(float) * 480));
    };
    for (int f = 0; f < 5; ++f) frame(false);  // warm-up
    for (int round = 0; round < 3; ++round) {
        // Joining before the next frame puts the handover between the same two frames as the sync
        // call. The last argument changes each round (7, 8, 9), so the repeated id still comes
        // with new input.
        std::thread control([&] { EXPECT_EQ(async->SetId(id2, 30, 7u + round), 0); });
        control.join();
        EXPECT_EQ(sync->SetId(id2, 30, 7u + round), 0);
        for (int f = 0; f < 40; ++f) frame(true);
    }
}

}  // namespace

namespace {

// Marks loaded while the render thread keeps processing: the render thread
// stays allocation- and lock-free (retired blocks are freed by SetId and the
// destructor; ASan's leak check covers them) and ends up embedding the last
// mark loaded.
TEST(WmEncoder, SetIdWhileProcessing) {
    auto e = Make(48000, 1, 0x01010101);
    std::atomic<bool> done{false};
    const uint8_t last[4] = {0x3A, 0xAA, 0x55, 0x01};
    std::thread control([&] {
        for (int i = 0; i < 8; ++i) {
            const uint8_t id[4] = {static_cast<uint8_t>(i), 1, 2, 3};
            EXPECT_EQ(e->SetId(id, 30, static_cast<uint32_t>(i)), 0);
        }
        EXPECT_EQ(e->SetId(last, 30, 99), 0);
        done = true;
    });
    qix_test::ToneGenerator tone(250.0, 48000.0, 0.3);
    float x[480];
    {
        qix_test::AudioThreadScope scope("watermark process during SetId");
        int frames = 0;
        // Runs at least five frames even if the control thread finishes first.
        while (!done.load() || frames < 5) {
            tone.Fill(x, 480);
            e->Process(0, x, x);
            ++frames;
        }
        // The last Process in the loop may have run just before the final SetId, with done seen
        // only afterwards. This extra frame starts after done was seen, so the last mark is there
        // to adopt.
        tone.Fill(x, 480);
        e->Process(0, x, x);  // adopts the last mark if still pending
    }
    control.join();
    // Read after the join, when no further SetId can replace or free the block.
    const wm::MarkTables* m = e->LatestMark();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(e->ActiveMark(), m);
    EncoderPtr ref(wm::Encoder::Create(0, 48000, 1, kOrg, 128));
    ASSERT_EQ(ref->SetId(last, 30, 99), 0);
    EXPECT_EQ(0, std::memcmp(&m->payload, &ref->LatestMark()->payload, sizeof(m->payload)));
}

}  // namespace
