// A whole stepped call with the engines' device callbacks (capture and
// render of both engines, marked through the simulated device's client-call
// scope, so the device's own source, sink and locks stay outside) as
// audio-thread work: across the call, at every trace level, those callbacks
// allocate, free and lock nothing (try-locks are not counted: they never
// wait). The trace lines go to a capturing sink (the writer thread, unmarked,
// stores them). A count that is not zero comes with the call stacks it was
// counted at, most frequent first (addr2line names the +0x offsets).
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

struct MarkedCall {
    qix_test::RtCounts counts;
    long cycles = 0;
    qixcall::CallResult result;
    size_t traceLines = 0;
    std::string sites;  // the most frequent call stacks of what was counted
};

// Runs the call at a trace level with the engines' callbacks marked.
void RunMarkedCall(int level, MarkedCall& out) {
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
    s.deviceCycleScope = [&](bool begin) {
        if (begin) {
            mark.emplace();
            ++out.cycles;
        } else {
            mark.reset();
        }
    };
    qixcall::CallResult& r = out.result;
    {
        qix_test::AudioThreadSites sites;
        qix_test::AudioThreadWatch watch("device cycles of a stepped call");
        ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
        out.counts = watch.Counts();
        watch.Dismiss();  // reported by the tests with the figures
        if (!out.counts.Clean()) out.sites = sites.Report(12);
    }
    out.traceLines = capture.Sink().Lines().size();
}

class RealTimePath : public ::testing::TestWithParam<int> {};

TEST_P(RealTimePath, DeviceCyclesNeitherAllocateNorLock) {
    const int level = GetParam();
    MarkedCall call;
    ASSERT_NO_FATAL_FAILURE(RunMarkedCall(level, call));
    const qixcall::CallResult& r = call.result;
    const qix_test::RtCounts& counts = call.counts;
    EXPECT_EQ(call.cycles, 4 * static_cast<long>(r.steps));
    EXPECT_EQ(counts.allocs, 0u) << "trace level " << level;
    EXPECT_EQ(counts.frees, 0u) << "trace level " << level;
    EXPECT_EQ(counts.locks, 0u) << "trace level " << level;
    EXPECT_TRUE(counts.Clean()) << "where (most frequent first):\n" << call.sites;
    // The call did run: B heard A's packets.
    EXPECT_GT(r.aToB.network.delivered, 0u);
    EXPECT_FALSE(r.speakerB.empty());
    if (level >= 2) {
        EXPECT_GT(call.traceLines, 0u);
    }
}

// The stepped loop brackets the engine's callback in each of its four device
// cycles a step (both engines' microphone and speaker), begin and end in turn.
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
