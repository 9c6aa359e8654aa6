// Packet traces on the mock clock: jitter, bursty loss, reordering, clock
// drift, talk spurts with DTX and a network stall.
#include <cmath>

#include "jitterbuffer/AudioJitterBufferTestPeer.h"

using namespace audio_jitter_buffer;
using jbtest::Frame;
using jbtest::TraceEvent;

namespace {

// Deterministic noise for the traces.
class Lcg {
public:
    // The seed fixes the whole number series, so a failing trace can be replayed exactly.
    explicit Lcg(uint32_t seed) : m_s(seed) {}
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the generator.
    uint32_t Next() { return m_s = m_s * 1664525u + 1013904223u; }
    // The low 8 bits of such a generator repeat after short periods, so they are dropped. The
    // remaining 24 bits over 2^24 give a value from 0 up to but not including 1.
    double Uniform() { return (Next() >> 8) / double(1 << 24); }
    double Gauss() {
        // Uniform() can return 0, and the added 1e-9 keeps log() finite.
        double u1 = Uniform() + 1e-9, u2 = Uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307 * u2);
    }

private:
    uint32_t m_s;
};

struct Summary {
    int normal = 0, lost = 0, plc = 0, nodata = 0;
    bool inOrder = true;
};

// Counts the frames by type and checks the play order. Frames with a negative sequence are counted
// but take no part in the order check.
Summary Summarise(const std::vector<Frame>& frames) {
    Summary s;
    int last = -1;
    for (const auto& f : frames) {
        switch (f.type) {
            case QIXAE_AJB_FRAME_NORMAL: ++s.normal; break;
            case QIXAE_AJB_FRAME_LOST: ++s.lost; break;
            case QIXAE_AJB_FRAME_PLC: case QIXAE_AJB_FRAME_PLC_WAVEFORM: ++s.plc; break;
            default: ++s.nodata; break;
        }
        if (f.sequence >= 0) {
            // The difference is taken modulo 2^16, so 65535 followed by 0 gives 1 and is in order,
            // while 10 followed by 9 gives 65535 and is a step back.
            if (last >= 0 && static_cast<uint16_t>(f.sequence - last) >= 0x8000u) s.inOrder = false;
            // A repeated sequence gives a difference of 0, which the check above lets through.
            if (f.sequence == last) s.inOrder = false;
            last = f.sequence;
        }
    }
    return s;
}

class JitterBufferTraceTest : public jbtest::MockClockTest {
protected:
    // GoogleTest builds a new fixture for each test, so no buffer state carries over. The member
    // is constructed before SetUp() sets the mock clock.
    CAudioJitterBuffer jb;
};

TEST_F(JitterBufferTraceTest, JitterRaisesTheDelayAndKeepsOrder) {
    // Reference buffer fed without jitter, so the delay is compared with a measured value and not
    // with a fixed number.
    CAudioJitterBuffer steady;
    jbtest::RunTrace(steady, jbtest::Steady(500), 10000, 0);
    Lcg rng(7);
    auto ev = jbtest::Steady(500, 1000, 48000, 200, [&](int) { return static_cast<int>(std::lround(30 * rng.Gauss())); });
    // Arrival times are unsigned, so one shifted below zero would look like a huge time. The cast
    // makes it negative again and max() lifts it to 0.
    for (auto& e : ev) e.arrivalMs = std::max<int>(0, static_cast<int>(e.arrivalMs));
    auto frames = jbtest::RunTrace(jb, ev, 10400, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    EXPECT_GT(jb.AverageDelay(), steady.AverageDelay()) << "the delay follows the jitter";
    EXPECT_GT(s.normal, 450);
    EXPECT_LT(jb.Stat().packetStat.byLate, 25u);
}

TEST_F(JitterBufferTraceTest, BurstyLossIsConcealedFrameForFrame) {
    auto ev = jbtest::Steady(400);
    std::vector<TraceEvent> kept;
    int missing = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
        // The bursts start at 20, 70 and so on up to 370, which makes 8 x 3 = 24 missing packets.
        // Packets 373 to 399 all arrive, so later packets follow every gap.
        bool inBurst = (i % 50) >= 20 && (i % 50) < 23 && i < 390;  // three lost every second
        if (inBurst) ++missing;
        else kept.push_back(ev[i]);
    }
    auto frames = jbtest::RunTrace(jb, kept, 8400, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    // The frames handed out, the network loss statistic and the concealment info must agree on the
    // same count.
    EXPECT_EQ(s.lost, missing);
    EXPECT_EQ(jb.Stat().packetStat.byNetwork, missing);
    EXPECT_EQ(jb.ConcealmentInfo().m_ulLostPackets, static_cast<uint32_t>(missing));
}

TEST_F(JitterBufferTraceTest, ReorderedPairsPlayInOrder) {
    auto ev = jbtest::Steady(300);
    // The step of 7 keeps the swapped pairs apart, so no packet is moved twice.
    for (size_t i = 10; i + 1 < ev.size(); i += 7) std::swap(ev[i].arrivalMs, ev[i + 1].arrivalMs);
    // With arrivals 20 ms apart, packet i now comes at 20i + 35 and its successor at 20i. Packet i
    // + 2 comes at 20i + 40, so only the pair itself is out of order.
    for (size_t i = 10; i + 1 < ev.size(); i += 7) ev[i].arrivalMs += 15;  // the later one arrives first
    auto frames = jbtest::RunTrace(jb, ev, 6400, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    EXPECT_EQ(s.lost, 0);
    EXPECT_EQ(jb.Stat().packetStat.byLate, 0u);
}

TEST_F(JitterBufferTraceTest, FastSenderGrowsTheBufferAndAsksForSpeedUp) {
    std::vector<TraceEvent> ev;
    // 3000 packets hold 60 s of audio but arrive within 58.8 s, so about 1200 ms pile up if
    // nothing is trimmed.
    for (int i = 0; i < 3000; ++i)  // 2 % fast: a packet every 19.6 ms
        ev.push_back({static_cast<uint32_t>(i * 19.6), static_cast<uint16_t>(i), 960u * i});
    auto frames = jbtest::RunTrace(jb, ev, 58900, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    EXPECT_GT(jb.ActiveCache()->CacheLengthMS(), 600);
    EXPECT_LT(jb.ActiveCache()->CacheLengthMS(), 2600) << "bounded by the overflow rule";
    float speed = 0;
    // Only the value left by the last call is checked, so the speed may take several calls to
    // rise.
    for (int i = 0; i < 100; ++i) jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
    EXPECT_GT(speed, 1.0f);
}

TEST_F(JitterBufferTraceTest, SlowSenderUnderrunsAndRebuffers) {
    std::vector<TraceEvent> ev;
    // 20 s of audio is spread over 21 s, so about 1000 ms, or 50 frames of 20 ms, have nothing to
    // play.
    for (int i = 0; i < 1000; ++i)  // 5 % slow
        ev.push_back({static_cast<uint32_t>(i * 21.0), static_cast<uint16_t>(i), 960u * i});
    auto frames = jbtest::RunTrace(jb, ev, 21000, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    EXPECT_GT(s.normal, 950);
    EXPECT_GT(s.plc + s.nodata, 20);
    EXPECT_GT(jb.IoStat()[19] + jb.Stat().rebufferCnt, 0u);
}

TEST_F(JitterBufferTraceTest, TalkSpurtsWithDtx) {
    std::vector<TraceEvent> ev;
    uint32_t t = 0, ts = 0;
    uint16_t q = 500;
    // One round moves t by 1000 + 2000 - 200 = 2800 ms, and ts by the same span at 48 units per
    // ms. Both must be moved back together, or the timestamps would drift from the arrivals.
    for (int spurt = 0; spurt < 4; ++spurt) {
        for (int i = 0; i < 50; ++i, t += 20, ts += 960) ev.push_back({t, q++, ts});  // 1 s speech
        // The fourth field is the payload length. A length of 1 marks the comfort noise frames
        // that the check below looks for.
        for (int i = 0; i < 5; ++i, t += 400, ts += 400 * 48) ev.push_back({t, q++, ts, 1});  // 2 s DTX
        t -= 200;  // speech resumes 200 ms after the last DTX frame
        ts -= 200 * 48;
    }
    auto frames = jbtest::RunTrace(jb, ev, t + 500, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    for (const auto& f : frames)
        if (f.sequence >= 0) {
            const TraceEvent* e = nullptr;
            // Sequences 500 to 719 are each used once, so at most one event matches.
            for (const auto& x : ev)
                if (x.sequence == f.sequence) e = &x;
            ASSERT_NE(e, nullptr);
            EXPECT_NE(e->length, 1u) << "comfort noise handed out: " << f.sequence;
        }
    EXPECT_GE(s.normal, 190);
    // Four spurts with five DTX frames each make 20, so all of them must be counted.
    EXPECT_GE(jb.Stat().totalCngPacket, 20u);
    EXPECT_GT(jb.Stat().totalUsedDTXPacket, 0u);
}

TEST_F(JitterBufferTraceTest, StallThenBurstIsKeptAndPlayed) {
    std::vector<TraceEvent> ev = jbtest::Steady(100);
    // Packets 100 to 249 arrive ten per millisecond from 3500 to 3514, which is 3 s of audio in 15
    // ms. Their timestamps run on without a gap, so only the arrivals stall.
    for (int i = 100; i < 250; ++i)  // 1.5 s stall, then everything at once
        ev.push_back({3500u + static_cast<uint32_t>(i - 100) / 10, static_cast<uint16_t>(1000 + i), 48000u + 960u * i});
    for (int i = 250; i < 400; ++i)
        ev.push_back({3515u + 20u * static_cast<uint32_t>(i - 250), static_cast<uint16_t>(1000 + i), 48000u + 960u * i});
    auto frames = jbtest::RunTrace(jb, ev, 10000, 0);
    Summary s = Summarise(frames);
    EXPECT_TRUE(s.inOrder);
    EXPECT_GT(s.normal, 350);
    EXPECT_LT(jb.Stat().packetStat.byOverflow, 50u);
}

TEST_F(JitterBufferTraceTest, UnreadBufferIsTrimmedAtTheMaximum) {
    jbtest::RunTrace(jb, jbtest::Steady(400), 8000, 100000);  // nobody pulls
    EXPECT_LE(jb.ActiveCache()->CacheLengthMS(), 2500);
    EXPECT_GT(jb.Stat().packetStat.byOverflow, 0u);
}

TEST_F(JitterBufferTraceTest, RandomHostileTrafficNeverBreaksTheBuffer) {
    Lcg rng(99);
    // The lengths drawn below stay under 700, so the buffer covers each of them.
    std::vector<uint8_t> payload(700, 0x42);
    for (int i = 0; i < 20000; ++i) {
        QIX_RtpMediaData d{};
        d.wSequence = static_cast<uint16_t>(rng.Next());
        d.dwTimestamp = rng.Next();
        const uint8_t types[] = {0, 8, 9, 13, 18, 101, 102, 103, 105, 106, 77};
        d.byPayloadType = types[rng.Next() % 11];
        d.dwPayloadLen = rng.Next() % 700;
        // About one packet in ten has a null payload, mostly with a non-zero length.
        d.pPayload = (rng.Next() % 10) ? payload.data() : nullptr;
        // Three values each for source and CSI make the stream identity change all the time.
        d.dwSSRC = rng.Next() % 3;
        d.dwAudioCsi = rng.Next() % 3;
        d.cMarker = static_cast<int8_t>(rng.Next() % 2);
        d.bRetransmitted = static_cast<uint8_t>(rng.Next() % 2);
        jb.InputPacket(&d, nullptr);
        // Only one pull follows every three packets, so input outruns output.
        if (i % 3 == 0) {
            AdvanceMs(rng.Next() % 50);
            jbtest::Pull(jb);
            float speed;
            jb.GetPlaySpeed(true, 0, speed, QIXAE_AJB_FRAME_NORMAL);
        }
        if (i % 500 == 0) {
            // The slots start zeroed, so delete[] below has no effect on a slot that was not
            // filled. The caller frees the copies.
            tagQixAEFecRecoveStruct slots[4] = {};
            jb.GetPacketDataCopy(static_cast<uint16_t>(rng.Next()), slots, 4);
            for (auto& sl : slots) delete[] sl.pData;
        }
    }
    // Besides this bound, the test passes by getting through the loop.
    EXPECT_LE(jb.ActiveCache()->CacheLengthMS(), 6000);
}

}  // namespace
