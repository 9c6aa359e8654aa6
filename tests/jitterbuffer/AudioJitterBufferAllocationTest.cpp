// The receive road in steady state: packets in, frames out, play speed and the
// statistics tick, without touching the heap once the buffer has warmed up.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "JitterBufferTestUtil.h"
#include "jitterbuffer/AudioJitterBuffer.h"

namespace {

class JitterBufferAllocationTest : public jbtest::MockClockTest {};

// One 20 ms frame: a packet (jittered and, every 50th, lost or a DTX byte) and a pull.
void Frame(CAudioJitterBuffer& jb, uint32_t i, std::vector<uint8_t>& payload, bool dtx) {
    QIX_RtpMediaData d{};
    d.wSequence = static_cast<uint16_t>(i);
    d.dwTimestamp = 960u * i;
    d.byPayloadType = 101;
    d.pPayload = payload.data();
    d.dwPayloadLen = dtx ? 1u : static_cast<uint32_t>(payload.size());
    d.dwSSRC = 1;
    d.dwAudioCsi = 1;
    d.dwDurationMs = 20;
    if (i % 50 != 7) jb.InputPacket(&d, nullptr);
    QIXAE_AJB_GET_FRAME_TYPE type;
    audio_jitter_buffer::CQixAERTPSample::Release(jb.GetOutputPacket(type));
    float speed = 1.0f;
    jb.GetPlaySpeed(true, 5, speed, type);
}

TEST_F(JitterBufferAllocationTest, SteadyReceiveRoadDoesNotAllocate) {
    CAudioJitterBuffer jb;
    jb.SetFeatureToggle(ReviseJitterBufferSlowDown, true);
    jb.SetFeatureToggle(OptimizeAudioJitterBufferDelay, true);
    jb.Start();
    std::vector<uint8_t> payload(80, 0x33);
    uint32_t i = 0;
    size_t allocations = 0;
    // Only the packet and frame calls are counted: the statistics tick runs on
    // the timer thread and builds its five-second lines there.
    auto run = [&](uint32_t frames, bool count) {
        for (uint32_t k = 0; k < frames; ++k, ++i) {
            AdvanceMs(20);
            CMrTimerService::FireDue();
            jbtest_alloc::AllocationScope scope;
            if (!count) jbtest_alloc::g_countAllocations = false;
            Frame(jb, i, payload, (i / 200) % 2 == 1 && i % 20 != 0);
            allocations += scope.Count();
        }
    };
    run(1200, false);  // warm-up: caches, histories, talk and DTX paths reach their sizes
    run(1500, true);
    EXPECT_EQ(allocations, 0u);
    jb.Stop();
}

}  // namespace
