// Output road, play-out timing, delay bounds, queries and the play-speed decision.
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferTestPeer.h"
// The receive channel includes the codec library with the buffer: one FEC record for both.
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEFecRecove.h"

using namespace audio_jitter_buffer;
using jbtest::Frame;
using jbtest::Packet;

namespace {

// Gives each test a fresh buffer on the mock clock, and a peer that sets internal state directly,
// so a test can reach a condition such as 200 input packets without sending them.
class JitterBufferOutputTest : public jbtest::MockClockTest {
protected:
    CAudioJitterBuffer jb;
    // Must stay declared after jb: members are initialised in declaration order, so the buffer
    // exists before the peer receives it.
    CAudioJitterBufferTestPeer peer{jb};

    // Stops at the end of the trace. A trace that is too short gives a shorter vector, which fails
    // the comparison instead of reading past the end.
    static std::vector<QIXAE_AJB_GET_FRAME_TYPE> Types(const std::vector<Frame>& f, size_t from, size_t n) {
        std::vector<QIXAE_AJB_GET_FRAME_TYPE> v;
        for (size_t i = from; i < from + n && i < f.size(); ++i) v.push_back(f[i].type);
        return v;
    }
    // Returns f.size() when no normal frame was played, so a caller has to check the result before
    // using it as an index.
    static size_t FirstNormal(const std::vector<Frame>& f) {
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i].type == QIXAE_AJB_FRAME_NORMAL) return i;
        return f.size();
    }
};

TEST_F(JitterBufferOutputTest, NothingPlayedYieldsNoData) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(jbtest::Pull(jb).type, QIXAE_AJB_FRAME_NODATA);
    EXPECT_EQ(jb.GetPlayTime4AVsynch(), 0u);
    // Preset to values the call would hardly produce, so the checks below show that both outputs
    // stay untouched while nothing has played.
    int32_t seq = -7;
    uint32_t ssrc = 99;
    jb.GetRTXStartingSeq(1000, seq, ssrc);
    EXPECT_EQ(seq, -7);
    EXPECT_EQ(ssrc, 99u);
    QIXAE_AJB_BUFFER_STATUS st;
    jb.GetStatus(st);
    EXPECT_EQ(st, QIXAE_AJB_BUFFER_EMPTY);
}

TEST_F(JitterBufferOutputTest, SteadyStreamPlaysInOrderAfterTheDelay) {
    auto frames = jbtest::RunTrace(jb, jbtest::Steady(100), 2000, 0);
    size_t first = FirstNormal(frames);
    ASSERT_LT(first, frames.size());
    for (size_t i = 0; i < first; ++i) EXPECT_EQ(frames[i].type, QIXAE_AJB_FRAME_NODATA);
    int expect = 1000;
    // Ends at the first frame that is not normal, so expect counts one unbroken run.
    for (size_t i = first; i < frames.size() && expect < 1100; ++i) {
        if (frames[i].type != QIXAE_AJB_FRAME_NORMAL) break;
        EXPECT_EQ(frames[i].sequence, expect++);
    }
    // At least the 80 frames 1000 to 1079 must have played without a gap; the tail of the trace is
    // left open.
    EXPECT_GE(expect, 1080);
    // The start waited about the policy's delay, no more than a few frames.
    EXPECT_LE(first * 20, 2 * jb.AverageDelay() + 40);
    QIXAE_AJB_BUFFER_STATUS st;
    jb.GetStatus(st);
    EXPECT_EQ(st, QIXAE_AJB_BUFFER_READY);
}

TEST_F(JitterBufferOutputTest, MissingFramesAreConcealedThenPlayResumes) {
    auto ev = jbtest::Steady(60);
    ev.erase(ev.begin() + 30, ev.begin() + 33);  // 1030..1032 lost
    auto frames = jbtest::RunTrace(jb, ev, 1600, 0);
    size_t i = 0;
    while (i < frames.size() && frames[i].sequence != 1029) ++i;
    // Also fails when 1029 never played, because i then equals the frame count. The indexing below
    // relies on this check.
    ASSERT_LT(i + 4, frames.size());
    EXPECT_EQ(frames[i + 1].type, QIXAE_AJB_FRAME_LOST);
    EXPECT_EQ(frames[i + 2].type, QIXAE_AJB_FRAME_LOST);
    EXPECT_EQ(frames[i + 3].type, QIXAE_AJB_FRAME_LOST);
    EXPECT_EQ(frames[i + 4].sequence, 1033);
    EXPECT_EQ(jb.IoStat()[18], 3u);
    const auto& ci = jb.ConcealmentInfo();
    EXPECT_EQ(ci.m_ulLostPackets, 3u);
    // Three lost frames of 20 ms each make 60 ms of concealment.
    EXPECT_EQ(ci.m_ulConcealedTime, 60u);
}

// With 1030 to 1037 missing, the first five gaps are reported as LOST and the remaining three as
// PLC. Play then goes on at 1038, so the switch to PLC skips no sequence number.
TEST_F(JitterBufferOutputTest, LongLossTurnsIntoPlcAfterFiveFrames) {
    auto ev = jbtest::Steady(60);
    ev.erase(ev.begin() + 30, ev.begin() + 38);  // 8 frames lost
    jb.SetDelay(400, 0);  // the packet after the gap is buffered before the gap is reached
    auto frames = jbtest::RunTrace(jb, ev, 1600, 0);
    size_t i = 0;
    while (i < frames.size() && frames[i].sequence != 1029) ++i;
    ASSERT_LT(i + 9, frames.size());
    std::vector<QIXAE_AJB_GET_FRAME_TYPE> expect = {QIXAE_AJB_FRAME_LOST, QIXAE_AJB_FRAME_LOST, QIXAE_AJB_FRAME_LOST,
                                                    QIXAE_AJB_FRAME_LOST, QIXAE_AJB_FRAME_LOST, QIXAE_AJB_FRAME_PLC,
                                                    QIXAE_AJB_FRAME_PLC,  QIXAE_AJB_FRAME_PLC};
    EXPECT_EQ(Types(frames, i + 1, 8), expect);
    EXPECT_EQ(frames[i + 9].sequence, 1038);
}

TEST_F(JitterBufferOutputTest, EmptyBufferConcealsThreeFramesThenRebuffers) {
    // The number of concealed frames and their type depend on the payload type: 101 and 0 get
    // three frames but differ in type, while 105 gets seven.
    struct Case {
        uint8_t pt;
        uint32_t unitsPerFrame;
        size_t plcFrames;
        QIXAE_AJB_GET_FRAME_TYPE plcType;
    } cases[] = {{101, 960, 3, QIXAE_AJB_FRAME_PLC},
                 {0, 160, 3, QIXAE_AJB_FRAME_PLC_WAVEFORM},
                 {105, 960, 7, QIXAE_AJB_FRAME_PLC}};
    for (const auto& c : cases) {
        CAudioJitterBuffer b;
        std::vector<jbtest::TraceEvent> ev;
        // Sequences 1 to 20 arrive 20 ms apart, the last at 380 ms. The trace runs on to 1400 ms,
        // which leaves time for the buffer to drain and the concealment to run out.
        for (int k = 0; k < 20; ++k)
            ev.push_back({static_cast<uint32_t>(k * 20), static_cast<uint16_t>(1 + k), c.unitsPerFrame * (1 + k),
                          c.pt == 105 ? 40u : 60u});
        auto frames = jbtest::RunTrace(b, ev, 1400, 0, c.pt);
        size_t last = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].sequence == 20) last = i;
        // Zero doubles as the not-found value, so this also proves that packet 20 was played.
        ASSERT_GT(last, 0u) << int(c.pt);
        for (size_t k = 1; k <= c.plcFrames; ++k) EXPECT_EQ(frames[last + k].type, c.plcType) << int(c.pt) << " " << k;
        // The first pull after the concealed run has no data: for payload type 105 that is the
        // eighth pull after packet 20, for the others the fourth.
        EXPECT_EQ(frames[last + c.plcFrames + 1].type, QIXAE_AJB_FRAME_NODATA) << int(c.pt);
        EXPECT_FALSE(b.HasPlayed()) << "re-buffered";
        // The pulls go on over an empty buffer until the trace ends, yet the change back to
        // buffering is counted once.
        EXPECT_EQ(b.Stat().rebufferCnt, 1u);
    }
}

TEST_F(JitterBufferOutputTest, OpusComfortNoiseIsNeverHandedOut) {
    std::vector<jbtest::TraceEvent> ev = jbtest::Steady(20);
    // A DTX stretch: one-byte packets every 400 ms, then speech again.
    uint32_t ts = 48000 + 960 * 20;
    // The steady part used 1000 to 1019, so the comfort noise takes 1020 to 1023 and speech
    // resumes with 1024.
    uint16_t q = 1020;
    for (int k = 0; k < 4; ++k) {
        ev.push_back({400u + 400u * k, q++, ts, 1});
        // 400 ms at 48 timestamp units per ms is 19200 units, which keeps the timestamps in step
        // with the arrival times.
        ts += 400 * 48;
    }
    // The loop leaves ts one step beyond the last DTX packet. Taking that step back and adding 5 *
    // 960 places speech 4800 units after it.
    ts = ts - 400 * 48 + 960 * 5;  // speech resumes five frames after the last DTX frame
    for (int k = 0; k < 20; ++k) ev.push_back({2000u + 20u * k, q++, ts + 960u * k});
    auto frames = jbtest::RunTrace(jb, ev, 3000, 0);
    for (const auto& f : frames) {
        if (f.sequence >= 1020 && f.sequence < 1024) ADD_FAILURE() << "comfort noise handed out: " << f.sequence;
    }
    EXPECT_GE(jb.Stat().totalUsedDTXPacket, 1u);
    EXPECT_EQ(jb.Stat().totalCngPacket, 4u);
    bool resumed = false;
    // 1030 is the seventh speech packet after the stretch; the test leaves open whether the first
    // few are played.
    for (const auto& f : frames) resumed |= f.sequence == 1030;
    EXPECT_TRUE(resumed);
}

TEST_F(JitterBufferOutputTest, MarkerMakesPlayoutWaitAgain) {
    for (bool marker : {false, true}) {
        CAudioJitterBuffer b;
        jbtest::RunTrace(b, jbtest::Steady(10), 200, 5000);
        // Pulling stops as soon as the buffer is empty, before concealment can run out and start a
        // re-buffering. HasPlayed must still be true below, or both cases would wait and the
        // marker would make no difference. The limit of 50 keeps a buffer that never drains from
        // hanging the test.
        for (int i = 0; i < 50 && b.GetBufferSize() > 0; ++i) {
            jbtest::Pull(b);
            AdvanceMs(20);
        }
        ASSERT_EQ(b.GetBufferSize(), 0);
        ASSERT_TRUE(b.HasPlayed());
        // Continues the stream exactly, in sequence and timestamp, so the marker is the only
        // difference between the two cases.
        Packet m(1010, 48000 + 960 * 10);
        m.data.cMarker = marker ? 1 : 0;
        b.InputPacket(m.get(), nullptr);
        Frame f = jbtest::Pull(b);
        EXPECT_EQ(f.type == QIXAE_AJB_FRAME_NORMAL, !marker) << marker;
        AdvanceMs(500);
        f = jbtest::Pull(b);
        // With the marker the packet comes out only after the wait. Without it the packet went out
        // on the first pull, so this one finds nothing and reports sequence -1.
        EXPECT_EQ(f.sequence, marker ? 1010 : -1);
    }
}

TEST_F(JitterBufferOutputTest, DelayBoundsAndPlayTimeAdjustment) {
    int mn = 0, mx = 0;
    EXPECT_EQ(jb.SetDelay(0, 0), 0);
    EXPECT_EQ(jb.SetDelay(10, 100), 0);
    EXPECT_EQ(jb.GetDelay(mn, mx), 0);
    // The requested minimum of 10 was raised to 30, although the call reported success.
    EXPECT_EQ(mn, 30);
    EXPECT_EQ(jb.SetDelay(3000, 2600), static_cast<int>(TAV_E_AJB_INVALID_DELAY));
    EXPECT_EQ(jb.SetDelay(0, 9000), 0);
    // Too large a maximum is cut to 5000 and accepted, unlike the 3000/2600 pair above, which is
    // refused because no delay satisfies both bounds.
    EXPECT_EQ(jb.ActiveCache()->MaxDelay(), 5000u);
    EXPECT_EQ(jb.AdjustPlaytime(200), 0);
    EXPECT_EQ(jb.AdjustPlaytime(-200), 0);
    // The limit of 200 is inclusive in both directions; 201 is refused.
    EXPECT_EQ(jb.AdjustPlaytime(201), static_cast<int>(TAV_E_AJB_OUT_OF_RANGE));
}

TEST_F(JitterBufferOutputTest, StartAfterLongStopResets) {
    struct Case {
        uint32_t pauseMs;
        int size;
    } cases[] = {{2000, 3}, {2001, 0}};
    for (const auto& c : cases) {
        CAudioJitterBuffer b;
        for (uint16_t q = 1; q <= 3; ++q) {
            Packet p(q, 960u * q);
            b.InputPacket(p.get(), nullptr);
        }
        b.Start();
        // The statistics timer is scheduled by Start and taken off again by Stop.
        EXPECT_TRUE(b.GetStatisticsTimer()->IsScheduled());
        b.Stop();
        EXPECT_FALSE(b.GetStatisticsTimer()->IsScheduled());
        AdvanceMs(c.pauseMs);
        b.Start();
        EXPECT_EQ(b.GetBufferSize(), c.size) << c.pauseMs;
        b.Stop();
    }
}

TEST_F(JitterBufferOutputTest, ForwardErrorCorrectionCopies) {
    for (uint16_t q = 10; q <= 14; ++q) {
        // The length depends on the sequence, so a copy of the wrong packet shows: 11 has 41
        // bytes, 12 has 42 and 13 has 43.
        Packet p(q, 960u * q, 101, 30 + q);
        jb.InputPacket(p.get(), nullptr);
    }
    EXPECT_EQ(jb.GetPacketDataCopy(11, nullptr, 3), static_cast<int>(TAV_E_AJB_INVALID_BUFFER));
    tagQixAEFecRecoveStruct slots[3] = {};
    EXPECT_EQ(jb.GetPacketDataCopy(11, slots, 0), static_cast<int>(TAV_E_AJB_INVALID_BUFFER));
    EXPECT_EQ(jb.GetPacketDataCopy(11, slots, 3), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slots[i].usSequence, 11 + i);
        EXPECT_EQ(slots[i].ullDataLen, 41u + i);
        ASSERT_NE(slots[i].pData, nullptr);
        // The copies belong to the caller, who has to free them as arrays.
        delete[] slots[i].pData;
    }
    EXPECT_EQ(jb.GetBufferSize(), 5);  // the packets stay
    // Three copies were made in all, so the two refused calls above added nothing.
    EXPECT_EQ(jb.Stat().totalUsedFecPacket, 3u);
}

// The copies come from arrays set aside off the render thread: a run longer
// than the stock ends like an allocation failure (0, the slots so far kept),
// and the next packet in replaces what was taken.
TEST_F(JitterBufferOutputTest, ForwardErrorCorrectionCopiesOutlastingTheStock) {
    for (uint16_t q = 10; q < 40; ++q) {
        Packet p(q, 960u * q, 101, 30 + q);
        jb.InputPacket(p.get(), nullptr);
    }
    // The zeroed slots matter: the call returns 0 even when it runs short, and a null pData is
    // then the only sign of where the copies end.
    tagQixAEFecRecoveStruct slots[24] = {};
    EXPECT_EQ(jb.GetPacketDataCopy(10, slots, 24), 0);
    unsigned filled = 0;
    while (filled < 24 && slots[filled].pData) ++filled;
    // The 16 copies cover sequences 10 to 25, so 26 is the first one without storage.
    EXPECT_EQ(filled, 16u);
    for (unsigned i = 0; i < filled; ++i) {
        EXPECT_EQ(slots[i].usSequence, 10 + i);
        // Stops the test on a wrong length, because the next check reads that many bytes through
        // pData.
        ASSERT_EQ(slots[i].ullDataLen, 40u + i);
        EXPECT_EQ(std::vector<uint8_t>(slots[i].pData, slots[i].pData + slots[i].ullDataLen),
                  std::vector<uint8_t>(40 + i, 0x55));
    }
    for (unsigned i = filled; i < 24; ++i) EXPECT_EQ(slots[i].ullDataLen, 0u);
    // The shortage is counted once for the call, not once for each of the eight slots left empty.
    EXPECT_EQ(jb.Stat().fecCopyNoStorage, 1u);
    EXPECT_EQ(jb.Stat().totalUsedFecPacket, 16u);

    tagQixAEFecRecoveStruct more[4] = {};
    EXPECT_EQ(jb.GetPacketDataCopy(26, more, 4), 0);
    EXPECT_EQ(more[0].pData, nullptr);
    Packet p(40, 960u * 40, 101, 70);
    jb.InputPacket(p.get(), nullptr);
    // The same request now succeeds while the first 16 arrays are still held, so new storage does
    // not depend on their return.
    EXPECT_EQ(jb.GetPacketDataCopy(26, more, 4), 0);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(more[i].usSequence, 26 + i);
        EXPECT_EQ(more[i].ullDataLen, 56u + i);
        delete[] more[i].pData;
    }
    for (unsigned i = 0; i < filled; ++i) delete[] slots[i].pData;
}

TEST_F(JitterBufferOutputTest, PlaySpeedGuards) {
    // Starts at 0 so that the 1.0 below must have been written by the call.
    float speed = 0;
    jb.GetPlaySpeed(false, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_FLOAT_EQ(speed, 1.0f);
    // Not yet 150 packets input: normal speed whatever the buffer holds.
    jbtest::RunTrace(jb, jbtest::Steady(60), 1200, 5000);
    jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_FLOAT_EQ(speed, 1.0f);
    // Past 150 with a full buffer it speeds up, except shortly after an input burst.
    peer.SetTotalInput(200);
    jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    // Only the speed after the last of these calls is checked, so a speed that rises gradually
    // also passes.
    for (int i = 0; i < 50; ++i) jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_GT(speed, 1.0f);
    // An input burst one second ago is enough to bring the speed straight back to normal on the
    // next call.
    peer.SetLastInputBurst(NowMs() - 1000);
    jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_FLOAT_EQ(speed, 1.0f);
    EXPECT_GT(jb.Stat().speedNormal, 0u);
    // An empty buffer never slows down without the revised rule.
    CAudioJitterBuffer e;
    CAudioJitterBufferTestPeer ep(e);
    ep.SetTotalInput(200);
    for (int i = 0; i < 20; ++i) e.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_FLOAT_EQ(speed, 1.0f);
}

TEST_F(JitterBufferOutputTest, AvSyncHoldBackPattern) {
    // For a requested speed of 1.0 this action gives five calls at 0.9 and five at 1.0, an average
    // of 0.95 over ten calls.
    jb.SetAvSyncAction(3, 1, 0);
    std::vector<float> got;
    for (int i = 0; i < 10; ++i) got.push_back(jb.GetPlaySpeedForAvsync(1.0f, 100));
    std::vector<float> expect = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(got, expect);
    EXPECT_FLOAT_EQ(jb.GetPlaySpeedForAvsync(1.0f, 400), 1.0f);  // too long for the rule
    // Under this action a requested speed-up to 1.2 is held at normal speed.
    jb.SetAvSyncAction(2, 0, 0);
    EXPECT_FLOAT_EQ(jb.GetPlaySpeedForAvsync(1.2f, 100), 1.0f);
    // The counterpart of the first pattern: five calls at 1.1, then five at 1.0. The requested 1.2
    // is not passed through.
    jb.SetAvSyncAction(3, 2, 0);
    std::vector<float> up;
    for (int i = 0; i < 10; ++i) up.push_back(jb.GetPlaySpeedForAvsync(1.2f, 100));
    EXPECT_EQ(up, (std::vector<float>{1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST_F(JitterBufferOutputTest, ActiveSpeechGapBuckets) {
    // A bucket of -1 means that none of the three counters moves. The cases fix two borders: 60 is
    // not counted but 61 is, and 200 and 201 fall into different buckets.
    struct Case {
        uint32_t gap;
        int bucket;
    } cases[] = {{60, -1}, {61, 0}, {200, 1}, {201, 2}};
    for (const auto& c : cases) {
        CAudioJitterBuffer b;
        CAudioJitterBufferTestPeer p(b);
        // The mock clock does not move between this line and the next, so the gap is exact to the
        // millisecond.
        p.SetLastNoDataPlayTick(NowMs() - c.gap);
        p.CalculateActiveSpeechConcealedTime(NowMs());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(b.ChoppyCounts()[k], k == c.bucket ? 1 : 0) << c.gap;
        // The concealed time grows by the whole gap, even for the 60 ms case that enters no
        // bucket.
        EXPECT_EQ(b.ConcealmentInfo().m_ulActiveSpeechConcealedTime, c.gap);
    }
}

}  // namespace
