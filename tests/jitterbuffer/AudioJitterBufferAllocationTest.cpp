// The receive road in steady state: packets in, frames out, FEC copies for lost
// frames, play speed and the statistics tick, without touching the heap on the
// render side once the buffer has warmed up.
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "JitterBufferTestUtil.h"
#include "jitterbuffer/AudioJitterBuffer.h"

namespace {

class JitterBufferAllocationTest : public jbtest::MockClockTest {};

struct Counts {
    size_t input = 0;   // heap allocations inside InputPacket
    size_t render = 0;  // inside GetOutputPacket, GetPacketDataCopy and GetPlaySpeed
    size_t fecCopies = 0;
};

template <class Call>
size_t Counted(bool count, Call&& call) {
    qix_test::AllocationScope scope;
    if (!count) qix_test::g_countAllocations = false;
    call();
    return scope.Count();
}

// One 20 ms frame: a packet (every 50th lost, DTX bytes in some stretches) and
// a pull; a lost frame fetches the next packet's copy for in-band FEC the way
// the receive channel does, and frees it.
void Frame(CAudioJitterBuffer& jb, uint32_t i, std::vector<uint8_t>& payload, bool dtx, bool count,
           uint16_t& lastPlayed, Counts& c) {
    QIX_RtpMediaData d{};
    d.wSequence = static_cast<uint16_t>(i);
    d.dwTimestamp = 960u * i;
    d.byPayloadType = 101;
    d.pPayload = payload.data();
    d.dwPayloadLen = dtx ? 1u : static_cast<uint32_t>(payload.size());
    d.dwSSRC = 1;
    d.dwAudioCsi = 1;
    d.dwDurationMs = 20;
    if (i % 50 != 7) c.input += Counted(count, [&] { jb.InputPacket(&d, nullptr); });
    c.render += Counted(count, [&] {
        QIXAE_AJB_GET_FRAME_TYPE type;
        audio_jitter_buffer::CQixAERTPSample* p = jb.GetOutputPacket(type);
        if (p) lastPlayed = p->GetRTPSequence();
        audio_jitter_buffer::CQixAERTPSample::Release(p);
        if (type == QIXAE_AJB_FRAME_LOST || type == QIXAE_AJB_FRAME_PLC) {
            tagQixAEFecRecoveStruct fec{};
            jb.GetPacketDataCopy(static_cast<uint16_t>(lastPlayed + 2), &fec, 1);
            if (fec.pData && fec.ullDataLen == payload.size()) ++c.fecCopies;
            delete[] fec.pData;
            ++lastPlayed;
        }
        float speed = 1.0f;
        jb.GetPlaySpeed(true, 5, speed, type);
    });
}

TEST_F(JitterBufferAllocationTest, SteadyReceiveRoadDoesNotAllocate) {
    CAudioJitterBuffer jb;
    jb.SetFeatureToggle(ReviseJitterBufferSlowDown, true);
    jb.SetFeatureToggle(OptimizeAudioJitterBufferDelay, true);
    jb.Start();
    std::vector<uint8_t> payload(80, 0x33);
    uint32_t i = 0;
    uint16_t lastPlayed = 0;
    Counts counts;
    // Only the packet and frame calls are counted: the statistics tick runs on
    // the timer thread and builds its five-second lines there.
    auto run = [&](uint32_t frames, bool count) {
        for (uint32_t k = 0; k < frames; ++k, ++i) {
            AdvanceMs(20);
            CMrTimerService::FireDue();
            Frame(jb, i, payload, (i / 200) % 2 == 1 && i % 20 != 0, count, lastPlayed, counts);
        }
    };
    run(1200, false);  // warm-up: caches, histories, talk and DTX paths reach their sizes
    counts = Counts();
    run(1500, true);
    EXPECT_EQ(counts.render, 0u);
    // The input road only replaces the arrays the FEC copies took.
    EXPECT_GT(counts.fecCopies, 10u);
    EXPECT_EQ(counts.input, counts.fecCopies);
    EXPECT_EQ(jb.Stat().fecCopyNoStorage, 0u);
    jb.Stop();
}

}  // namespace
