// A whole stepped call with the device cycles (capture and render of both
// engines) marked as audio-thread work: across the call, at every trace
// level, those cycles must allocate, free and lock nothing. The trace lines
// go to a capturing sink (the writer thread, unmarked, stores them).
//
// Disabled until the rest of the road is lock-free. Measured over 20 s at
// levels 0 and 4 (the same counts at both: no trace body allocates), what the
// marked cycles still do:
//  - the simulated device itself: its device-table and cycle mutexes, the
//    microphone source and the recording speaker sink (4 locks a cycle) and
//    the recording sink's growth;
//  - the echo reference buffer (AECReferencBuf) lock, on both threads, once
//    a frame;
//  - the receive channel's data lock and the jitter buffer's lock, a few
//    times a pull (shared with the network thread);
//  - the media block pool's lock when a thread's own cache is empty;
//  - first-frame set-up: the playback chain's digital AGC and the stream
//    adapters' buffers, and the media block cache's thread-exit record.
#include <gtest/gtest.h>

#include <optional>

#include "CallInput.h"
#include "CallRunner.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kCallSeconds = 4.0;  // the sanitizers run the same road, slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double kCallSeconds = 4.0;
#else
constexpr double kCallSeconds = 20.0;
#endif
#else
constexpr double kCallSeconds = 20.0;
#endif

class RealTimePath : public ::testing::TestWithParam<int> {};

TEST_P(RealTimePath, DISABLED_DeviceCyclesNeitherAllocateNorLock) {
    const int level = GetParam();
    CMrScopedTraceCapture capture(level);
    qixcall::CallSettings s;
    s.seconds = kCallSeconds;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    s.micB = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    // Delay, jitter and loss: the jitter buffer reorders, waits, conceals
    // and rebuilds from FEC on the render cycles.
    s.aToB.delayMs = s.bToA.delayMs = 40;
    s.aToB.jitterMs = s.bToA.jitterMs = 20;
    s.aToB.lossPercent = s.bToA.lossPercent = 5;
    s.aToB.seed = 21;
    s.bToA.seed = 22;
    std::optional<qix_test::AudioThreadMark> mark;
    long cycles = 0;
    s.deviceCycleScope = [&](bool begin) {
        if (begin) {
            mark.emplace();
            ++cycles;
        } else {
            mark.reset();
        }
    };
    qix_test::RtCounts counts;
    qixcall::CallResult r;
    {
        qix_test::AudioThreadWatch watch("device cycles of a stepped call");
        ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
        counts = watch.Counts();
        watch.Dismiss();  // reported below with the figures
    }
    EXPECT_EQ(cycles, 4 * static_cast<long>(r.steps));
    EXPECT_EQ(counts.allocs, 0u) << "trace level " << level;
    EXPECT_EQ(counts.frees, 0u) << "trace level " << level;
    EXPECT_EQ(counts.locks, 0u) << "trace level " << level;
    // The call did run: B heard A's packets.
    EXPECT_GT(r.aToB.network.delivered, 0u);
    EXPECT_FALSE(r.speakerB.empty());
    if (level >= 2) {
        EXPECT_GT(capture.Sink().Lines().size(), 0u);
    }
}

// The stepped loop brackets each of its four device cycles a step (both
// engines' microphone and speaker), begin and end in turn.
TEST(RealTimePathScope, BracketsEveryDeviceCycleOfTheSteppedLoop) {
    qixcall::CallSettings s;
    s.seconds = 1.0;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    long begins = 0, ends = 0;
    bool inside = false, paired = true;
    s.deviceCycleScope = [&](bool begin) {
        if (begin == inside) paired = false;
        inside = begin;
        (begin ? begins : ends) += 1;
    };
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    EXPECT_TRUE(paired);
    EXPECT_FALSE(inside);
    EXPECT_EQ(begins, 4 * static_cast<long>(r.steps));
    EXPECT_EQ(ends, begins);
}

INSTANTIATE_TEST_SUITE_P(TraceLevels, RealTimePath, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
