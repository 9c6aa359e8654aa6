// The channels build, re-initialise and free their denoise session on their
// builder thread: the audio pass only hands requests over, passes its blocks
// unchanged meanwhile and swaps the result in at a block boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/ReceiveSpeechEnhancement.h"
#include "codecchannel/SendNoiseRemoval.h"
#include "codecchannel/sdk/FakeTessarine.h"
#include "codecchannel/sdk/PlainRxSeHost.h"
#include "moru/MrTime.h"
#include "speechsdk/runtime/TessarineApiForTesting.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

using csdk_test::FakeTessarine;
using csdk_test::SdkCall;

namespace {

// The fake's table, with the session-lifetime calls counted per thread.
std::thread::id g_testThread;
// The replacement entries are lambdas converted to plain function pointers and cannot capture, so
// they reach the wrapped table through this global.
const TessarineApi* g_inner = nullptr;
// Atomic because the builder thread and the test thread may both add to the counts.
std::atomic<int> g_lifetimeOnTestThread{0};
std::atomic<int> g_lifetimeElsewhere{0};

void CountLifetimeCall() {
    if (std::this_thread::get_id() == g_testThread) g_lifetimeOnTestThread.fetch_add(1);
    else g_lifetimeElsewhere.fetch_add(1);
}

// Create it after the FakeTessarine, so that the table it wraps is the fake's, and before the
// objects under test, so that their last session calls still pass through the counters.
class ThreadCountingSdk {
public:
    ThreadCountingSdk() {
        g_testThread = std::this_thread::get_id();
        g_lifetimeOnTestThread = 0;
        g_lifetimeElsewhere = 0;
        g_inner = &Tessarine();
        // Starts as a full copy, so calls other than the four replaced below go straight to the
        // fake.
        m_api = *g_inner;
        m_api.Initialize = [](int r, uint32_t f, uint32_t m) {
            CountLifetimeCall();
            return g_inner->Initialize(r, f, m);
        };
        m_api.ReInitializeMode = [](se_session* s, uint32_t m) {
            CountLifetimeCall();
            return g_inner->ReInitializeMode(s, m);
        };
        m_api.ReInitializeModeEx = [](se_session* s, uint32_t m, uint32_t f) {
            CountLifetimeCall();
            return g_inner->ReInitializeModeEx(s, m, f);
        };
        m_api.Destroy = [](se_session* s) {
            CountLifetimeCall();
            g_inner->Destroy(s);
        };
        // The installed table is a member of this object, so the pointer is good only for the
        // object's lifetime. The destructor puts the previous one back.
        m_previous = SetTessarineApiForTesting(&m_api);
    }
    ~ThreadCountingSdk() { SetTessarineApiForTesting(m_previous); }

private:
    TessarineApi m_api;
    const TessarineApi* m_previous = nullptr;
};

bool AvxOn() { return true; }

// The frame borrows the vector's storage: `pcm` must outlive it and must not be resized before the
// pass, which rewrites the samples in place. The vector has to hold 20 ms, 320 samples at 16 kHz
// or 960 at 48 kHz.
SendNoiseRemovalFrame SendFrame(std::vector<int16_t>& pcm, uint32_t rate) {
    SendNoiseRemovalFrame f;
    f.pcm = pcm.data();
    f.samples = static_cast<uint32_t>(pcm.size());
    f.frameMs = 20;
    f.sampleRate = rate;
    f.channels = 1;
    f.payloadType = 101;
    f.passStartMs = get_tick_count();
    return f;
}

// True when every sample is `gain` times the original (the fake's process).
bool ScaledBy(const std::vector<int16_t>& out, const std::vector<int16_t>& in, float gain) {
    // Exact comparison, with the product truncated toward zero by the cast. `out` must be at least
    // as long as `in`.
    for (size_t i = 0; i < in.size(); ++i)
        if (out[i] != static_cast<int16_t>(in[i] * gain)) return false;
    return true;
}

using Host = csdk_test::PlainRxSeHost;

}  // namespace

// Follows one object through first build, re-initialisation, rate change and destruction. Holding
// the builder before the frame that makes each request fixes the order of the two threads, so the
// frames in between are sure to find no finished session.
TEST(SendSessionBuild, CreationAndReinitialisationRunOffThePassAndSwapAtAFrameBoundary) {
    FakeTessarine fake;
    fake.blockSamples = 160;
    fake.latency = 100;
    ThreadCountingSdk sdk;
    const std::vector<int16_t> original = qix_test::Tone<int16_t>(320, 440.0, 16000.0, 8000.0);
    std::vector<int16_t> pcm = original;
    int onTestThread = -1;
    {
        // Lives in an inner scope so that its destructor has run by the time live sessions are
        // counted at the end.
        SendNoiseRemoval nr;
        nr.SetAvx2ProbeForTesting(&AvxOn);
        nr.SetSampleRate(16000);
        nr.EnableBNR(true);
        nr.HoldBuilderForTesting(true);
        {
            qix_test::AudioThreadScope rt("send frames while the session is built");
            for (int i = 0; i < 5; ++i) {
                pcm = original;
                EXPECT_FALSE(nr.ProcessFrame(SendFrame(pcm, 16000)).ran);
                EXPECT_EQ(pcm, original);
            }
        }
        // Five frames have passed without one Initialize call: the held builder has not started,
        // and the pass did not do the work itself.
        EXPECT_EQ(fake.Count(SdkCall::kInitialize), 0);
        nr.HoldBuilderForTesting(false);
        // Waiting covers the build, not the swap. The latency is already known at this point,
        // while the instance appears only with the next frame.
        ASSERT_TRUE(nr.WaitBuiltForTesting());
        EXPECT_FALSE(nr.HasInstance()) << "swapped in by the pass, not by the builder";
        EXPECT_EQ(nr.GetBNRLatency(), 100u);
        {
            qix_test::AudioThreadScope rt("send frame after the build");
            pcm = original;
            EXPECT_TRUE(nr.ProcessFrame(SendFrame(pcm, 16000)).ran);
        }
        EXPECT_TRUE(ScaledBy(pcm, original, fake.gain)) << "both sub-blocks of the frame ran";

        // A talker-mode change re-initialises off the pass; the latency of the
        // re-initialised session is read again.
        fake.latency = 250;
        // The fake's latency was changed first, so the 250 expected below can come only from a
        // fresh reading, not from the 100 kept since the first build.
        nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
        nr.HoldBuilderForTesting(true);
        {
            qix_test::AudioThreadScope rt("send frames while the session is re-initialised");
            pcm = original;
            // The existing session is out of use while it is being re-initialised, so this frame
            // passes through unchanged like those before the first build.
            EXPECT_FALSE(nr.ProcessFrame(SendFrame(pcm, 16000)).ran);
            EXPECT_EQ(pcm, original);
        }
        nr.HoldBuilderForTesting(false);
        ASSERT_TRUE(nr.WaitBuiltForTesting());
        EXPECT_EQ(fake.Count(SdkCall::kReInitializeMode), 1);
        EXPECT_EQ(nr.GetBNRLatency(), 250u);
        pcm = original;
        EXPECT_TRUE(nr.ProcessFrame(SendFrame(pcm, 16000)).ran);

        // A working-rate change rebuilds; the old session is freed off the pass.
        // (The builder is held so the first frame cannot meet a finished build.)
        std::vector<int16_t> wide = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 8000.0);
        nr.HoldBuilderForTesting(true);
        EXPECT_FALSE(nr.ProcessFrame(SendFrame(wide, 48000)).ran);
        nr.HoldBuilderForTesting(false);
        ASSERT_TRUE(nr.WaitBuiltForTesting());
        EXPECT_TRUE(nr.ProcessFrame(SendFrame(wide, 48000)).ran);
        EXPECT_EQ(fake.Last(SdkCall::kInitialize)->rate, 48000);
        // One destruction so far: the 16 kHz session that the 48 kHz one replaced. The
        // re-initialisation before it reused its session and freed nothing.
        EXPECT_EQ(fake.Count(SdkCall::kDestroy), 1);

        // Destroyed with a build held: nothing leaks.
        nr.SetSampleRate(16000);
        nr.HoldBuilderForTesting(true);
        pcm = original;
        // Puts in a request that the held builder cannot finish, so destruction meets both a live
        // 48 kHz session and a pending build.
        nr.ProcessFrame(SendFrame(pcm, 16000));
        // Read before the scope ends, because the destructor runs on this same thread and is
        // allowed to free sessions there. Counting later could make a correct run look like a
        // failure.
        onTestThread = g_lifetimeOnTestThread.load();
    }  // the destructor (a control thread) frees what is left
    EXPECT_EQ(onTestThread, 0);
    // The four are Initialize at 16 kHz, ReInitializeMode, Initialize at 48 kHz and the Destroy of
    // the replaced session. It is a lower bound because destruction may add more.
    EXPECT_GE(g_lifetimeElsewhere.load(), 4);
    EXPECT_EQ(fake.LiveSessions(), 0);
    EXPECT_EQ(fake.Faults(), 0);
}

// Two features are taken through the same hand-over one after the other. The first session is
// freed before the second is requested, so the live count can be checked at zero in between.
TEST(ReceiveSessionBuild, SessionIsBuiltAndFreedOffTheRenderThread) {
    FakeTessarine fake;
    // 10 ms at 48 kHz, so each call with 960 samples covers two blocks.
    fake.blockSamples = 480;
    ThreadCountingSdk sdk;
    const std::vector<int16_t> original = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 8000.0);
    std::vector<int16_t> block = original;
    int onTestThread = -1;
    {
        Host host;
        // Declared before the enhancement object, which is given it by reference, so it is
        // destroyed after that object.
        CQixAePlaybackUnderrunMonitor underrun;
        ReceiveSpeechEnhancement se(host, underrun);
        se.SetAvx2ProbeForTesting(&AvxOn);
        // The capability and the switch are both set before the first block; taking the capability
        // away later is enough to have the session freed.
        se.SetRxCapabilityBNR(true);
        se.EnableRxSpeechEnhancements(true);
        se.HoldBuilderForTesting(true);
        {
            qix_test::AudioThreadScope rt("receive blocks while the session is built");
            for (int i = 0; i < 5; ++i) {
                block = original;
                se.ProcessRxSpeechEnhancements(block.data(), 960);
                EXPECT_EQ(block, original);
            }
        }
        EXPECT_EQ(fake.Count(SdkCall::kInitialize), 0);
        // From here the builder may run. The block after the wait is the one that takes the
        // session up and is processed with it.
        se.HoldBuilderForTesting(false);
        ASSERT_TRUE(se.WaitBuiltForTesting());
        {
            qix_test::AudioThreadScope rt("receive block after the build");
            block = original;
            se.ProcessRxSpeechEnhancements(block.data(), 960);
        }
        EXPECT_TRUE(ScaledBy(block, original, fake.gain)) << "both 10 ms blocks of the call ran";
        EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->value, 1);

        // Without the capability the session is freed off the render thread.
        se.SetRxCapabilityBNR(false);
        se.ProcessRxSpeechEnhancements(block.data(), 960);
        ASSERT_TRUE(se.WaitBuiltForTesting());
        // A second pass after the wait, since finished work is taken up by the pass and not by the
        // builder. The instance is checked after that.
        se.ProcessRxSpeechEnhancements(block.data(), 960);
        EXPECT_FALSE(se.HasInstance());
        EXPECT_EQ(fake.LiveSessions(), 0);

        // Call noise removal: the same hand-over.
        se.EnableRxCallBNR(true);
        block = original;
        // Held before the first call, so that this call is certain to find no session and must
        // leave the block as it was.
        se.HoldBuilderForTesting(true);
        se.ProcessRxCallBNR(block.data(), 960);
        EXPECT_EQ(block, original);
        se.HoldBuilderForTesting(false);
        ASSERT_TRUE(se.WaitBuiltForTesting());
        block = original;
        se.ProcessRxCallBNR(block.data(), 960);
        EXPECT_TRUE(ScaledBy(block, original, fake.gain));
        EXPECT_TRUE(se.IsSnrEnabled());
        // Taken while the objects still exist, for the same reason as in the send test: their
        // destructors run on this thread.
        onTestThread = g_lifetimeOnTestThread.load();
    }
    EXPECT_EQ(onTestThread, 0);
    // At least the speech enhancement session's Initialize and Destroy and the call noise removal
    // session's Initialize.
    EXPECT_GE(g_lifetimeElsewhere.load(), 3);
    EXPECT_EQ(fake.LiveSessions(), 0);
    EXPECT_EQ(fake.Faults(), 0);
}
