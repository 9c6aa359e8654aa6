// Construction, configuration, packet input and the reset and drop rules.
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferTestPeer.h"
#include "jitterbuffer/PacketCacheByTimestamp.h"
#include "moru/MrTrace.h"

using namespace audio_jitter_buffer;
using jbtest::Packet;

namespace {

// Each test gets a fresh buffer. The peer is bound to jb in its initializer, so it must stay
// declared after it.
class JitterBufferInputTest : public jbtest::MockClockTest {
protected:
    CAudioJitterBuffer jb;
    CAudioJitterBufferTestPeer peer{jb};

    // Sends one packet without a network report. Tests that leave the defaults alone stay on one
    // Opus stream, with the same SSRC and CSI, so only sequence and timestamp vary.
    int Feed(uint16_t seq, uint32_t ts, uint8_t pt = 101, uint32_t len = 60, uint32_t ssrc = 1234, uint32_t csi = 77) {
        Packet p(seq, ts, pt, len, ssrc, csi);
        return jb.InputPacket(p.get(), nullptr);
    }
};

TEST_F(JitterBufferInputTest, FirstOpusPacketSwitchesCacheAndResets) {
    ASSERT_TRUE(jb.IsUsable());
    EXPECT_EQ(jb.ActiveCache()->Mode(), PacketCacheModeBySequence);
    EXPECT_EQ(Feed(1000, 48000), 0);
    EXPECT_EQ(jb.ActiveCache()->Mode(), PacketCacheModeByTimestamp);
    // The very first packet already counts as a change of payload and of CSI, so later tests start
    // counting from 1, not 0.
    EXPECT_EQ(jb.Stat().payloadChange, 1u);
    EXPECT_EQ(jb.Stat().csiChange, 1u);
    // 480 units per 10 ms is the 48 kHz clock, which makes a 20 ms frame 960 units, the timestamp
    // step used in most tests here.
    EXPECT_EQ(jb.TimestampInterval10ms(), 480u);
    EXPECT_EQ(jb.FrameInterval(), 20u);
    EXPECT_EQ(jb.PayloadType(), 101);
    EXPECT_EQ(jb.GetBufferSize(), 1);
    // The clock is past 180 s: the first packet restarts the policy.
    EXPECT_EQ(jb.Stat().resetPolicy, 1u);
}

TEST_F(JitterBufferInputTest, ComfortNoiseClassification) {
    // Before any codec packet: comfort noise, 80 units per 10 ms, not kept.
    EXPECT_EQ(Feed(10, 800, 13, 1), 0);
    EXPECT_EQ(jb.TimestampInterval10ms(), 80u);
    EXPECT_EQ(jb.GetBufferSize(), 0);
    EXPECT_EQ(jb.Stat().totalCngPacket, 1u);

    // During Opus: not comfort noise, an unknown payload.
    CAudioJitterBuffer opus;
    // The same payload type 13 is judged by the codec that came before it, so each case needs a
    // buffer of its own.
    Packet o(1, 960, 101);
    opus.InputPacket(o.get(), nullptr);
    Packet cn(2, 1920, 13, 1);
    EXPECT_EQ(opus.InputPacket(cn.get(), nullptr), static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD));

    // During G.711: comfort noise only with receive DTX on.
    for (bool dtx : {false, true}) {
        CAudioJitterBuffer g711;
        g711.SetFeatureToggle(EnableRxDTXForG711, dtx);
        Packet a(1, 160, 0, 160);
        g711.InputPacket(a.get(), nullptr);
        Packet c(2, 320, 13, 1);
        int r = g711.InputPacket(c.get(), nullptr);
        EXPECT_EQ(r, dtx ? 0 : static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD)) << dtx;
        EXPECT_EQ(g711.Stat().totalCngPacket, dtx ? 1u : 0u);
    }
}

TEST_F(JitterBufferInputTest, OpusDtxPacketsAreComfortNoiseAndStillTimed) {
    Feed(100, 48000);
    AdvanceMs(20);
    EXPECT_EQ(Feed(101, 48000 + 960, 101, 1), 0);  // one byte
    EXPECT_EQ(jb.Stat().totalCngPacket, 1u);
    AdvanceMs(400);
    // The sequence moves by one while the timestamp moves by 400 x 48 = 19200 units beyond the
    // last packet, 400 ms. That gap marks it as following DTX, although its payload has the normal
    // 60 bytes.
    EXPECT_EQ(Feed(102, 48000 + 960 + 400 * 48), 0);  // one ahead, 400 ms later
    EXPECT_EQ(jb.Stat().totalCngPacket, 2u);
    // Unlike the comfort noise that arrives before any codec packet, these packets stay in the
    // buffer.
    EXPECT_EQ(jb.GetBufferSize(), 3);
}

TEST_F(JitterBufferInputTest, UnknownPayloadIsRefusedWithoutTouchingPreviousState) {
    Feed(100, 48000);
    const uint32_t seqBefore = jb.BufferSeq();
    EXPECT_EQ(Feed(101, 48960, 77), static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD));
    EXPECT_EQ(jb.GetBufferSize(), 1);
    EXPECT_EQ(jb.BufferSeq(), seqBefore);
    EXPECT_EQ(Feed(101, 48960), 0);  // the next valid packet continues normally
    // The position moves by exactly one from packet 100, so the refused packet did not count as a
    // step.
    EXPECT_EQ(jb.BufferSeq(), seqBefore + 1);
}

TEST_F(JitterBufferInputTest, StreamOfUnknownPayloadDoesNotWarnOnEveryPacket) {
    CMrScopedTraceCapture cap(2);
    for (int i = 0; i < 200; ++i) {
        AdvanceMs(20);
        EXPECT_EQ(Feed(static_cast<uint16_t>(i), 960u * i, 77), static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD));
    }
    // 200 packets cover 4 s, so a warning for each would give 200 lines. The search text must
    // match the logged text letter for letter, its spelling included.
    EXPECT_LE(cap.Sink().Count("unkonw rtp packet: 77"), 6u);
}

TEST_F(JitterBufferInputTest, SequenceWrapMovesExtendedPositionByOne) {
    Feed(65534, 48000);
    Feed(65535, 48960);
    const uint32_t before = jb.BufferSeq();
    Feed(0, 49920);
    // From 65535 to 0 is one step forward; read as plain 16-bit numbers it would look like a jump
    // back by 65535.
    EXPECT_EQ(jb.BufferSeq(), before + 1);
    EXPECT_EQ(jb.GetBufferSize(), 3);
    EXPECT_EQ(jb.ActiveCache()->GetLastPacket()->GetRTPSequence(), 0);
}

TEST_F(JitterBufferInputTest, FrameLengthOnlyShrinks) {
    Feed(1, 48000);
    AdvanceMs(10);
    Feed(2, 48480);  // 10 ms apart
    // 480 units are 10 ms, which lowers the 20 ms that a first Opus packet starts with.
    EXPECT_EQ(jb.FrameInterval(), 10u);
    AdvanceMs(40);
    Feed(3, 48480 + 1920);  // a 40 ms step does not raise it
    EXPECT_EQ(jb.FrameInterval(), 10u);
    // The packet that came after the 40 ms step carries the kept length of 10 ms, not the step.
    EXPECT_EQ(jb.ActiveCache()->GetLastPacket()->m_ulDurationMs, 10u);
}

TEST_F(JitterBufferInputTest, IlbcFrameLengthFollowsPayloadSize) {
    Feed(1, 240, 102, 50);
    EXPECT_EQ(jb.FrameInterval(), 30u);
    // A second buffer shows that 20 ms comes from the 38-byte payload, with no 30 ms frame length
    // left over from the 50-byte one.
    CAudioJitterBuffer other;
    Packet p(1, 240, 102, 38);
    other.InputPacket(p.get(), nullptr);
    EXPECT_EQ(other.FrameInterval(), 20u);
}

TEST_F(JitterBufferInputTest, LatePacketsAreDroppedUntilStopOrSsrcChange) {
    for (uint16_t q = 1; q <= 5; ++q) {
        Feed(q, 960u * q);
        AdvanceMs(20);
    }
    AdvanceMs(200);
    jbtest::Frame f = jbtest::Pull(jb);
    ASSERT_EQ(f.type, QIXAE_AJB_FRAME_NORMAL);
    // Everything below depends on packet 1 having been played, as lateness is judged against the
    // played sequence and not the highest received, which is 5.
    ASSERT_EQ(f.sequence, 1);
    EXPECT_EQ(Feed(1, 960), -100);  // the played sequence
    EXPECT_EQ(Feed(0, 0), -100) << "older than the played one";
    EXPECT_EQ(jb.Stat().packetStat.byLate, 2u);
    jb.Start();
    jb.Stop();
    EXPECT_EQ(Feed(1, 960), 0);  // the first packet after a stop is not late
    // Playing sets the played sequence again, so the same packet that was just accepted is late
    // once more.
    jbtest::Pull(jb);
    EXPECT_EQ(Feed(1, 960), -100);
    // A new SSRC under the same CSI clears the played sequence too.
    EXPECT_EQ(Feed(1, 960, 101, 60, 999), 0);
    EXPECT_EQ(jb.Stat().ssrcChangeCnt, 1u);
}

TEST_F(JitterBufferInputTest, LargeSequenceJumpResetsAndKeepsPlayState) {
    struct Case {
        int jump;
        bool reset;
    } cases[] = {{300, true}, {150, false}};
    // Both jumps start from packet 5, so the new packet is 305 or 155; the limit for a reset lies
    // between the two jumps at this average delay.
    for (const auto& c : cases) {
        CAudioJitterBuffer b;
        CAudioJitterBufferTestPeer p(b);
        for (uint16_t q = 1; q <= 5; ++q) {
            Packet pk(q, 960u * q);
            b.InputPacket(pk.get(), nullptr);
        }
        p.SetAverageDelay(200);
        p.SetHasPlayed(true);
        Packet j(static_cast<uint16_t>(5 + c.jump), 960u * (5 + c.jump));
        b.InputPacket(j.get(), nullptr);
        EXPECT_EQ(b.Stat().largeSequenceJump, c.reset ? 1u : 0u) << c.jump;
        // After a reset only the packet that caused it remains; otherwise it joins the five
        // already there.
        EXPECT_EQ(b.GetBufferSize(), c.reset ? 1 : 6);
        EXPECT_TRUE(b.HasPlayed());
    }
}

TEST_F(JitterBufferInputTest, AbnormalSequenceWithinThresholdResetsAndClearsPlayState) {
    for (uint16_t q = 1; q <= 3; ++q) Feed(q, 960u * q);
    // Raise the highest received without moving the previous packet far.
    peer.SetAverageDelay(20 * 400);  // threshold 6 x 400 = 2400
    Feed(2100, 960u * 2100);         // 2097 from previous: abnormal, within threshold of the highest (3)
    // 2100 - 3 = 2097 stays below the 2400 threshold, so the jump is counted here as an abnormal
    // sequence.
    EXPECT_EQ(jb.Stat().abnormalSequence, 1u);
    EXPECT_FALSE(jb.HasPlayed());
}

TEST_F(JitterBufferInputTest, NewCsiResetsUnlessProximityGroupKeepsSsrc) {
    for (bool group : {false, true}) {
        CAudioJitterBuffer b;
        b.SetFeatureToggle(MultiMicProximityGroup, group);
        for (uint16_t q = 1; q <= 3; ++q) {
            Packet pk(q, 960u * q, 101, 60, 1234, 77);
            b.InputPacket(pk.get(), nullptr);
        }
        // Sequence, timestamp and SSRC continue the stream and only the CSI differs, so a reset
        // can come from nothing else.
        Packet other(4, 960u * 4, 101, 60, 1234, 88);
        b.InputPacket(other.get(), nullptr);
        EXPECT_EQ(b.GetBufferSize(), group ? 4 : 1) << group;
        // One change for the first packet and one for the switch from 77 to 88; the group toggle
        // decides about the reset, not about the count.
        EXPECT_EQ(b.Stat().csiChange, 2u);
    }
}

TEST_F(JitterBufferInputTest, SilenceGapRestartsPolicyOnlyWithEmptyBuffer) {
    // Within the first 240 s after a restart the 6 s gap counts only when empty.
    Feed(1, 960);
    // The first packet restarts the policy itself, so the tests compare with a count taken after
    // it instead of with zero.
    const uint32_t resets = jb.Stat().resetPolicy;
    AdvanceMs(6000);
    Feed(2, 1920);
    EXPECT_EQ(jb.Stat().resetPolicy, resets) << "packets still buffered";
    CAudioJitterBuffer b;
    Packet a(1, 960);
    b.InputPacket(a.get(), nullptr);
    AdvanceMs(300);
    jbtest::Pull(b);
    jbtest::Pull(b);  // plays and empties the buffer
    ASSERT_EQ(b.GetBufferSize(), 0);
    const uint32_t r0 = b.Stat().resetPolicy;
    AdvanceMs(6000);
    Packet c(2, 1920);
    b.InputPacket(c.get(), nullptr);
    EXPECT_EQ(b.Stat().resetPolicy, r0 + 1);
}

TEST_F(JitterBufferInputTest, GatewaySilenceDropsAtMostThree) {
    jb.SetFeatureToggle(EnablePLCForGateway, true);
    Feed(1, 160, 0, 160);  // a first packet so the cache is not empty
    for (uint16_t q = 2; q <= 5; ++q) {
        Packet p(q, 160u * q, 0, 160);
        // All bytes 0xFF is silence in G.711 mu-law, the codec of payload type 0.
        p.Fill(0xFF);
        jb.InputPacket(p.get(), nullptr);
    }
    // Packet 1 plus one of the four silent ones: 2, 3 and 4 are dropped and 5 is kept.
    EXPECT_EQ(jb.GetBufferSize(), 2);  // the fourth silent packet is kept
    Packet loud(6, 960, 0, 160);
    loud.payload[7] = 0x12;
    jb.InputPacket(loud.get(), nullptr);
    Packet s(7, 1120, 0, 160);
    s.Fill(0xFF);
    jb.InputPacket(s.get(), nullptr);
    EXPECT_EQ(jb.GetBufferSize(), 3) << "the count restarted after a non-silent packet";
    // The counter covers silent packets whether dropped or kept: four in the first run and one
    // after the loud packet.
    EXPECT_EQ(jb.ConcealmentInfo().m_ulSilenceFromGatewayNum, 5u);
}

TEST_F(JitterBufferInputTest, HostileInputIsRefusedAndCounted) {
    EXPECT_EQ(jb.InputPacket(nullptr, nullptr), static_cast<int>(TAV_E_AJB_NULL_ARGUMENT));
    Feed(1, 960);
    // The call still returns 0 for a refused oversize packet, so only the counter and the
    // unchanged buffer size show the refusal.
    EXPECT_EQ(Feed(2, 1920, 101, 600), 0);  // too large for a sample
    EXPECT_EQ(jb.Stat().refusedOversize, 1u);
    EXPECT_EQ(jb.GetBufferSize(), 1);
    Packet nullPayload(3, 2880, 101, 40);
    nullPayload.data.pPayload = nullptr;
    // The length goes on claiming 40 bytes behind a null pointer, so trusting the length alone
    // would read through null.
    nullPayload.data.dwPayloadLen = 40;
    EXPECT_EQ(jb.InputPacket(&nullPayload.data, nullptr), 0);
    Packet huge(4, 3840, 101, 60);
    huge.data.dwDurationMs = 0xFFFFFFFFu;
    EXPECT_EQ(jb.InputPacket(huge.get(), nullptr), 0);
    EXPECT_EQ(Feed(4, 3840), 0);  // duplicate: replaces
    EXPECT_EQ(Feed(static_cast<uint16_t>(4 + 40000), 0xF0000000u), 0);  // far away: resets, no crash
    // Only an upper bound is checked, because the aim of the last packets is that the buffer
    // survives them, not an exact content.
    EXPECT_LE(jb.GetBufferSize(), 4);
}

TEST_F(JitterBufferInputTest, NetworkReportsWindow) {
    QIXAENetworkStat s{};
    Packet p(1, 960);
    for (int i = 0; i < 10; ++i) {
        s.reportTimeMs = 100 + i;
        // 2000 ms is the largest round trip still accepted, and the single 2001 tests the other
        // side of that limit.
        s.rttMs = i == 3 ? 2001 : 2000;
        s.txH2HLoss = 0.1f;
        p.data.wSequence = static_cast<uint16_t>(1 + i);
        p.data.dwTimestamp = 960u * (1 + i);
        jb.InputPacket(p.get(), &s);
    }
    EXPECT_EQ(jb.NetworkMonitor()->Count(), 9u);  // the 2001 ms report is ignored
    // The latest accepted report is from 109, so 105 is out of order and must not be added.
    s.reportTimeMs = 105;  // not later than the latest
    jb.InputPacket(p.get(), &s);
    EXPECT_EQ(jb.NetworkMonitor()->Count(), 9u);
    QIXAENetworkStat avg{};
    EXPECT_FALSE(jb.NetworkMonitor()->Get(avg, 200));
}

TEST_F(JitterBufferInputTest, FeatureTogglesAndFactories) {
    // The capture has to exist before the toggle call, or the warning would be written with
    // nothing collecting it.
    CMrScopedTraceCapture cap(2);
    jb.SetFeatureToggle(static_cast<JBFeature>(9), true);
    EXPECT_TRUE(cap.Sink().Contains("CAudioJitterBuffer::SetFeatureToggle, unknown feature: 9"));
    EXPECT_EQ(CreateIQixAdaptiveJitterBuffer(nullptr), static_cast<int>(TAV_E_AJB_NULL_ARGUMENT));
    EXPECT_EQ(DestroyIQixAdaptiveJitterBuffer(nullptr), static_cast<int>(TAV_E_AJB_NULL_ARGUMENT));
    IQixAdaptiveJitterBuffer* b = nullptr;
    // A fatal assertion, since the calls below go through b. The factory hands over ownership, and
    // the matching destroy function at the end gives the buffer back.
    ASSERT_EQ(CreateIQixAdaptiveJitterBuffer(&b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->SetExternalJitterPolicy(nullptr, false), 0);
    EXPECT_EQ(DestroyIQixAdaptiveJitterBuffer(b), 0);
}

}  // namespace
