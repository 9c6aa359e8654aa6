/*
 * Exercises an embedder whose render-side calls return at once while a builder thread makes the
 * real encoder. EncodeInitialize hands out one of a fixed number of proxies, setting a mark gives
 * the builder its work, and audio passes through unchanged until the encoder is ready. The tests
 * hold the builder to fix the order of events, then let it go and wait until it is idle before
 * they read its results. Counts of free proxies and live encoders show whether everything was
 * given back.
 */
#include "watermark/WatermarkChannelEncoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"
#include "watermark/Watermark.h"

using ulmarin::WatermarkChannelEncoder;

namespace {

constexpr char kOrg[] = "00112233-4455-6677-8899-aabbccddeeff";
constexpr char kId[] = "12345678";
// An upper bound for a stuck builder, not a fixed wait: the tests go on as soon as the awaited
// state is reached.
constexpr std::chrono::milliseconds kBuildTimeout{10000};

// The blobs come from the C interface rather than from the class under test, so a fault in its own
// Parse cannot spread to the other tests.
struct Blobs {
    uint8_t org[20] = {};
    uint8_t id[8] = {};
    Blobs() {
        uint32_t n = sizeof org, m = sizeof id;
        EXPECT_EQ(Watermark_Parse(kOrg, 0, org, &n), 0);
        EXPECT_EQ(Watermark_Parse(kId, 1, id, &m), 0);
    }
};

// Polls (bounded) until the builder is inside a build.
bool WaitBusy(const WatermarkChannelEncoder& enc) {
    const auto until = std::chrono::steady_clock::now() + kBuildTimeout;
    while (!enc.BuilderBusyForTest()) {
        // The deadline is looked at only after the state was found not busy, so a timeout returns
        // false and the caller's ASSERT reports it instead of hanging.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// Runs the whole life of a handle inside two audio thread scopes, with the wait for the builder
// between them. The vector and the blobs are made beforehand because their setup is not part of
// what is measured.
TEST(WatermarkChannelEncoder, RenderSideCallsAllocateAndLockNothing) {
    WatermarkChannelEncoder enc;
    const Blobs b;
    std::vector<float> frame = qix_test::Tone<float>(480, 1000, 48000, 0.3);
    void* h = nullptr;
    {
        qix_test::AudioThreadScope rt("watermark request");
        uint8_t org[20], id[8];
        int n = sizeof org, m = sizeof id;
        ASSERT_EQ(enc.Parse(kOrg, 0, org, &n), 0);
        ASSERT_EQ(enc.Parse(kId, 1, id, &m), 0);
        h = enc.EncodeInitialize(48000, 0x8000, 1, org, n);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(enc.EncodeSetMark(h, id, m, 7), 0);
        // The builder is free to run here, so these frames may meet the proxy before or after the
        // switch; neither path may allocate or lock.
        for (int i = 0; i < 5; ++i) enc.EncodeProcessBlockFP(h, frame.data(), frame.data(), 0);
    }
    ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
    // Without this check the second scope might measure only the pass-through path.
    ASSERT_TRUE(enc.IsBuiltForTest(h));
    {
        qix_test::AudioThreadScope rt("watermark embedding and release");
        for (int i = 0; i < 20; ++i) enc.EncodeProcessBlockFP(h, frame.data(), frame.data(), 0);
        ASSERT_EQ(enc.EncodeSetMark(h, b.id, 8, 8), 0);  // a new mark for the running encoder
        for (int i = 0; i < 20; ++i) enc.EncodeProcessBlockFP(h, frame.data(), frame.data(), 0);
        // Release stays inside the scope as well, so the render side must not free the encoder
        // itself.
        enc.EncodeDestroy(h);
    }
    // A released proxy becomes free only when the builder has dealt with it, so the count is read
    // after the wait.
    ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
    EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies);
}

TEST(WatermarkChannelEncoder, PassesThroughUntilBuiltThenMatchesADirectEncoder) {
    // Before the switch the frames come back unchanged; after it they equal,
    // bit for bit, those of an encoder built directly and fed the same frames
    // from the switch on.
    struct Case {
        int rate;
        int channels;
    } cases[] = {{48000, 1}, {48000, 2}, {16000, 1}};
    const Blobs b;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        // Ten milliseconds per frame: 480 samples at 48000 Hz and 160 at 16000 Hz.
        const int F = c.rate / 100;
        WatermarkChannelEncoder enc;
        // Held before the handle exists; otherwise a quick build could switch over during the five
        // frames that must come back unchanged.
        enc.HoldBuilderForTest(true);
        void* h = enc.EncodeInitialize(c.rate, 0, c.channels, b.org, 20);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(enc.EncodeSetMark(h, b.id, 8, 3), 0);
        std::vector<qix_test::ToneGenerator> tone;
        // Each channel gets its own tone, 700 and 1200 Hz, so mixed-up channels would not go
        // unnoticed. The generators run on across the switch.
        for (int ch = 0; ch < c.channels; ++ch) tone.emplace_back(700.0 + 500.0 * ch, c.rate, 0.25);
        std::vector<float> in(F), out(F);
        for (int f = 0; f < 5; ++f) {
            for (int ch = 0; ch < c.channels; ++ch) {
                tone[ch].Fill(in.data(), F);
                enc.EncodeProcessBlockFP(h, in.data(), out.data(), ch);
                ASSERT_EQ(std::memcmp(in.data(), out.data(), F * sizeof(float)), 0) << "frame " << f;
            }
        }
        enc.HoldBuilderForTest(false);
        // Waiting here puts the switch between two whole frames, the same for every channel; a
        // switch in mid-frame would leave the channels out of step with the direct encoder.
        ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
        ASSERT_TRUE(enc.IsBuiltForTest(h));

        // The direct encoder starts fresh and never sees the first five frames, so a match also
        // proves that the passed-through audio left no trace in the built one.
        void* direct = Watermark_Encode_Initialize(c.rate, 0, c.channels, b.org, 20);
        ASSERT_NE(direct, nullptr);
        ASSERT_EQ(Watermark_Encode_Set_Mark(direct, b.id, 8, 3), 0);
        std::vector<float> want(F);
        // Two encoders that both did nothing would match as well, so at least one frame in 60 has
        // to differ from its input.
        bool changed = false;
        for (int f = 0; f < 60; ++f) {
            for (int ch = 0; ch < c.channels; ++ch) {
                tone[ch].Fill(in.data(), F);
                enc.EncodeProcessBlockFP(h, in.data(), out.data(), ch);
                Watermark_Encode_Process_Block_FP(direct, in.data(), want.data(), ch);
                ASSERT_EQ(std::memcmp(want.data(), out.data(), F * sizeof(float)), 0) << "frame " << f;
                changed = changed || std::memcmp(in.data(), out.data(), F * sizeof(float)) != 0;
            }
        }
        EXPECT_TRUE(changed) << "the built encoder must alter the audio";
        Watermark_Encode_Destroy(direct);
        enc.EncodeDestroy(h);
    }
}

TEST(WatermarkChannelEncoder, RefusesBadRequestsAndRunsOutOfProxies) {
    WatermarkChannelEncoder enc;
    const Blobs b;
    struct Init {
        int rate;
        int channels;
        const void* org;
        // The size of -20 must be refused as it stands and not pass for a large unsigned number.
        // The free count below shows that refusals use up no proxy.
        int orgSize;
    } bad[] = {{44100, 1, b.org, 20}, {48000, 0, b.org, 20}, {48000, -1, b.org, 20},
               {48000, 1, nullptr, 20}, {48000, 1, b.org, 19}, {16000, 1, b.org, -20}};
    for (const Init& i : bad) {
        EXPECT_EQ(enc.EncodeInitialize(i.rate, 0, i.channels, i.org, i.orgSize), nullptr)
            << i.rate << " Hz, " << i.channels << " ch, " << i.orgSize << " bytes";
    }
    EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies);

    enc.HoldBuilderForTest(true);
    std::vector<void*> h;
    // Takes every proxy and checks that each handle differs from the earlier ones. The indices
    // used further down rely on kProxies being four.
    for (int i = 0; i < WatermarkChannelEncoder::kProxies; ++i) {
        h.push_back(enc.EncodeInitialize(48000, 0, 1, b.org, 20));
        ASSERT_NE(h.back(), nullptr);
        for (int j = 0; j < i; ++j) EXPECT_NE(h[j], h.back());
    }
    EXPECT_EQ(enc.EncodeInitialize(48000, 0, 1, b.org, 20), nullptr) << "every proxy is in use";

    // The address of a local int is non-null but belongs to no proxy, so the embedder has to
    // recognise its own handles before it uses one.
    int dummy = 0;
    EXPECT_EQ(enc.EncodeSetMark(&dummy, b.id, 8, 0), -1) << "unknown handle";
    EXPECT_EQ(enc.EncodeSetMark(nullptr, b.id, 8, 0), -1);
    EXPECT_EQ(enc.EncodeSetMark(h[0], nullptr, 8, 0), -1);
    EXPECT_EQ(enc.EncodeSetMark(h[0], b.id, 7, 0), -1);
    EXPECT_EQ(enc.EncodeSetMark(h[0], b.id, 8, 0), 0);
    // A proxy holds one waiting mark at a time. With the builder held, the first is still waiting
    // and the second gets -4 instead of replacing it.
    EXPECT_EQ(enc.EncodeSetMark(h[0], b.id, 8, 0), -4) << "the first mark is not taken yet";
    // A foreign handle passes audio through and is otherwise ignored.
    float in[480] = {0.5f}, out[480] = {};
    EXPECT_EQ(enc.EncodeProcessBlockFP(&dummy, in, out, 0), 0);
    enc.EncodeDestroy(&dummy);
    enc.EncodeDestroy(nullptr);

    // This handle never received a mark, so its release must return the proxy although no encoder
    // was built for it.
    enc.EncodeDestroy(h[1]);
    enc.HoldBuilderForTest(false);
    ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
    EXPECT_EQ(enc.FreeProxiesForTest(), 1);
    EXPECT_TRUE(enc.IsBuiltForTest(h[0]));
    EXPECT_FALSE(enc.IsBuiltForTest(h[2])) << "no mark, nothing built";
    void* again = enc.EncodeInitialize(16000, 0, 1, b.org, 20);
    // The new handle is the same pointer as the old one, now at another rate. The stale h[1]
    // therefore refers to the new owner and must not be released separately, which is why the list
    // below names again in its place.
    EXPECT_EQ(again, h[1]) << "a released proxy is handed out again";
    for (void* p : {h[0], h[2], h[3], again}) enc.EncodeDestroy(p);
    ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
    EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies);
}

// The class takes signed sizes where the C interface takes unsigned ones. A capacity of -5
// converted directly would become 4294967291 and seem ample; instead it must give -1 and report
// the 20 bytes needed. An unknown kind, negative or not, gives -3 and leaves the size alone.
TEST(WatermarkChannelEncoder, ParseMapsSizesOntoTheCApi) {
    WatermarkChannelEncoder enc;
    uint8_t blob[20] = {};
    struct Case {
        const char* text;
        int kind;
        int size;
        int result;
        int sizeAfter;
    } cases[] = {
        {kOrg, 0, 20, 0, 20}, {kId, 1, 8, 0, 8},    {kOrg, 0, 19, -1, 20}, {kOrg, 0, -5, -1, 20},
        {kId, 1, -1, -1, 8},  {kId, -1, 8, -3, 8},  {kId, 2, 8, -3, 8},    {"zzzzzzzz", 1, 8, -2, 8},
    };
    for (const Case& c : cases) {
        int size = c.size;
        EXPECT_EQ(enc.Parse(c.text, c.kind, blob, &size), c.result) << c.text << " kind " << c.kind;
        EXPECT_EQ(size, c.sizeAfter) << c.text << " kind " << c.kind << " size " << c.size;
    }
    EXPECT_EQ(enc.Parse(kId, 1, blob, nullptr), -3);
    EXPECT_EQ(enc.Parse(nullptr, 1, blob, nullptr), -3);
    EXPECT_STREQ(enc.EncodeVersion(), Watermark_Encode_Version());
}

TEST(WatermarkChannelEncoder, ReleaseAndTeardownWhileTheBuilderIsBusy) {
    const Blobs b;
    // The count is shared by all embedders, so the blocks below compare with this starting value
    // and not with zero.
    const int live = WatermarkChannelEncoder::LiveEncodersForTest();
    {
        // Handle released while its encoder is being built.
        WatermarkChannelEncoder enc;
        enc.HoldBuilderForTest(true);
        void* h = enc.EncodeInitialize(48000, 0, 2, b.org, 20);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(enc.EncodeSetMark(h, b.id, 8, 0), 0);
        // Makes sure the release below falls inside a build and not before its start.
        ASSERT_TRUE(WaitBusy(enc));
        enc.EncodeDestroy(h);
        // The builder is still working for this proxy, so handing it out again now would give two
        // users the same slot.
        EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies - 1) << "the builder frees it";
        enc.HoldBuilderForTest(false);
        ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
        EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies);
        // Read while the embedder still exists: the encoder built for the abandoned handle has to
        // go by then, not only at teardown.
        EXPECT_EQ(WatermarkChannelEncoder::LiveEncodersForTest(), live);
    }
    {
        // The embedder destroyed while the builder is inside a build, with
        // built encoders still held.
        auto enc = std::make_unique<WatermarkChannelEncoder>();
        void* built = enc->EncodeInitialize(48000, 0, 1, b.org, 20);
        ASSERT_EQ(enc->EncodeSetMark(built, b.id, 8, 0), 0);
        ASSERT_TRUE(enc->WaitIdleForTest(kBuildTimeout));
        // The hold comes only after the first build is complete; set earlier, it would keep that
        // encoder from being finished.
        enc->HoldBuilderForTest(true);
        void* h = enc->EncodeInitialize(48000, 0, 1, b.org, 20);
        ASSERT_EQ(enc->EncodeSetMark(h, b.id, 8, 0), 0);
        ASSERT_TRUE(WaitBusy(*enc));
        // The hold is still on and neither handle was released, so the destructor has to end the
        // held build by itself and free both the finished encoder and the one in progress.
        enc.reset();
        EXPECT_EQ(WatermarkChannelEncoder::LiveEncodersForTest(), live);
    }
    {
        // A render thread that requests, embeds and releases without waiting
        // for the builder (for the thread sanitizer).
        WatermarkChannelEncoder enc;
        qix_test::AudioThreadWatch watch("render thread of the embedder");
        std::thread render([&] {
            qix_test::AudioThreadMark mark;
            // The buffers live on the thread's stack, so the test code adds no allocation of its
            // own to the render thread.
            float frame[2][480] = {};
            for (int round = 0; round < 12; ++round) {
                void* h = enc.EncodeInitialize(48000, 0, 2, b.org, 20);
                // Twelve rounds can outrun the builder and use up the proxies. A null handle is
                // then a valid answer and the round is skipped.
                if (h == nullptr) continue;  // every proxy still being retired
                enc.EncodeSetMark(h, b.id, 8, static_cast<uint32_t>(round));
                for (int f = 0; f < 40; ++f) {
                    for (int ch = 0; ch < 2; ++ch) {
                        frame[ch][f % 480] = 0.1f;
                        enc.EncodeProcessBlockFP(h, frame[ch], frame[ch], ch);
                    }
                }
                // No wait comes before the release, so it may meet the request untouched, in the
                // middle of its build or already built.
                enc.EncodeDestroy(h);
            }
        });
        // Joining comes first because the thread could otherwise still take a proxy after the idle
        // wait, and the count would mean nothing.
        render.join();
        ASSERT_TRUE(enc.WaitIdleForTest(kBuildTimeout));
        EXPECT_EQ(enc.FreeProxiesForTest(), WatermarkChannelEncoder::kProxies);
    }
    // Stands outside the last block so that its embedder's teardown is included in the count.
    EXPECT_EQ(WatermarkChannelEncoder::LiveEncodersForTest(), live);
}
