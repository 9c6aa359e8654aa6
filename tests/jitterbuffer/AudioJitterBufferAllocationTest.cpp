// The receive road in steady state, inside the audio-thread harness: packets
// in, frames out, FEC copies for lost frames, play speed and the statistics
// tick. After a warm-up the render calls allocate and free nothing; each
// public call takes the buffer's own lock exactly once (the bounded
// exception the module README explains) and no other mutex.
#include <gtest/gtest.h>

#include "JitterBufferTestUtil.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

namespace {

using qix_test::RtCounts;

// The trace level: 2 writes the tick's five-second lines, 4 also the
// per-pull lines with the cached packets (formatted into the line's buffer).
class JitterBufferAllocationTest : public jbtest::MockClockTest, public ::testing::WithParamInterface<int> {};

// What the audio-thread harness saw during `call`; the caller compares it with
// what the call may do (its own lock), so the scope itself is dismissed.
template <class Call>
RtCounts OnAudioThread(const char* label, Call&& call) {
    qix_test::AudioThreadScope scope(label);
    call();
    const RtCounts c = scope.Counts();
    scope.Dismiss();
    return c;
}

void Add(RtCounts& sum, const RtCounts& c) {
    sum.allocs += c.allocs;
    sum.frees += c.frees;
    sum.locks += c.locks;
}

// Lock acquisitions the harness can see for `calls` calls that each take the
// buffer's lock once (ThreadSanitizer builds do not count locks).
size_t BufferLocks(size_t calls) { return qix_test::LocksCounted() ? calls : 0; }

struct Road {
    RtCounts input, render, tick;
    size_t inputCalls = 0, renderCalls = 0, ticks = 0;
    size_t fecCopies = 0;      // arrays handed out by GetPacketDataCopy
    size_t fecRefilled = 0;    // arrays the following input call had to replace
};

class CountingSink : public IQixAudioJitterBufferStatisticsSink {
public:
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics&, int, int) override { return ++statistics; }
    int ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx&) override {
        return ++metrics;
    }
    int statistics = 0;
    int metrics = 0;
};

// One 20 ms frame: a packet (every 50th lost, DTX bytes in some stretches) and
// a pull; a lost frame fetches the next packet's copy for in-band FEC the way
// the receive channel does. The caller frees that copy with delete[] outside
// the measured calls: it is the caller's array.
void Frame(CAudioJitterBuffer& jb, uint32_t i, std::vector<uint8_t>& payload, bool dtx, uint16_t& lastPlayed,
           unsigned& copiesSinceInput, Road& r) {
    QIX_RtpMediaData d{};
    d.wSequence = static_cast<uint16_t>(i);
    d.dwTimestamp = 960u * i;
    d.byPayloadType = 101;
    d.pPayload = payload.data();
    d.dwPayloadLen = dtx ? 1u : static_cast<uint32_t>(payload.size());
    d.dwSSRC = 1;
    d.dwAudioCsi = 1;
    d.dwDurationMs = 20;
    if (i % 50 != 7) {
        Add(r.input, OnAudioThread("jitter buffer input", [&] { jb.InputPacket(&d, nullptr); }));
        ++r.inputCalls;
        r.fecRefilled += copiesSinceInput;
        copiesSinceInput = 0;
    }
    QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NODATA;
    tagQixAEFecRecoveStruct fec{};
    Add(r.render, OnAudioThread("jitter buffer output", [&] {
            audio_jitter_buffer::CQixAERTPSample* p = jb.GetOutputPacket(type);
            if (p) lastPlayed = p->GetRTPSequence();
            audio_jitter_buffer::CQixAERTPSample::Release(p);
            ++r.renderCalls;
            if (type == QIXAE_AJB_FRAME_LOST || type == QIXAE_AJB_FRAME_PLC) {
                jb.GetPacketDataCopy(static_cast<uint16_t>(lastPlayed + 2), &fec, 1);
                ++r.renderCalls;
                ++lastPlayed;
            }
            float speed = 1.0f;
            jb.GetPlaySpeed(true, 5, speed, type);
            ++r.renderCalls;
        }));
    if (fec.pData) {
        if (fec.ullDataLen == payload.size()) ++r.fecCopies;
        ++copiesSinceInput;
        delete[] fec.pData;
    }
}

TEST_P(JitterBufferAllocationTest, SteadyReceiveRoadDoesNotAllocate) {
    // The lines go into the trace ring; the sink runs on the trace writer thread.
    CMrScopedTraceCapture capture(GetParam());
    CountingSink stats;
    CAudioJitterBuffer jb;
    jb.SetFeatureToggle(ReviseJitterBufferSlowDown, true);
    jb.SetFeatureToggle(OptimizeAudioJitterBufferDelay, true);
    jb.SetJitterBufferStatisticsSink(&stats);
    jb.Start();
    std::vector<uint8_t> payload(80, 0x33);
    uint32_t i = 0;
    uint16_t lastPlayed = 0;
    unsigned copiesSinceInput = 0;
    Road road;
    auto run = [&](uint32_t frames) {
        for (uint32_t k = 0; k < frames; ++k, ++i) {
            AdvanceMs(20);
            if (i % 10 == 0) {
                // The timer thread's tick every 200 ms.
                Add(road.tick, OnAudioThread("jitter buffer tick", [&] { jb.OnTimer(jb.GetStatisticsTimer()); }));
                ++road.ticks;
            }
            Frame(jb, i, payload, (i / 200) % 2 == 1 && i % 20 != 0, lastPlayed, copiesSinceInput, road);
        }
    };
    run(1200);  // warm-up: caches, histories, talk and DTX paths reach their sizes
    road = Road();
    copiesSinceInput = 0;
    const size_t linesBefore = capture.Sink().Count("JitterBufferLog_overall");
    run(1500);
    jb.Stop();

    EXPECT_EQ(road.render.allocs, 0u);
    EXPECT_EQ(road.render.frees, 0u);
    EXPECT_EQ(road.render.locks, BufferLocks(road.renderCalls));
    // The input road only replaces the arrays the FEC copies took.
    EXPECT_GT(road.fecCopies, 10u);
    EXPECT_EQ(road.input.allocs, road.fecRefilled);
    EXPECT_EQ(road.input.frees, 0u);
    EXPECT_EQ(road.input.locks, BufferLocks(road.inputCalls));
    EXPECT_EQ(jb.Stat().fecCopyNoStorage, 0u);
    // The tick, its five-second lines and its sink calls included.
    EXPECT_EQ(road.tick.allocs, 0u);
    EXPECT_EQ(road.tick.frees, 0u);
    EXPECT_EQ(road.tick.locks, BufferLocks(road.ticks));
    EXPECT_GE(stats.metrics, 5);
    if (GetParam() >= 4) {
        // Per-pull lines outrun the trace writer here (the ring drops and
        // counts them), so only their presence is checked.
        EXPECT_GT(capture.Sink().Count("packetToString:["), 0u);
    } else {
        EXPECT_GE(capture.Sink().Count("JitterBufferLog_overall") - linesBefore, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(TraceLevels, JitterBufferAllocationTest, ::testing::Values(2, 4));

}  // namespace
