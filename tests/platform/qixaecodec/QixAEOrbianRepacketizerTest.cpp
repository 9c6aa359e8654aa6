/*
 * Feeds numbered packets to a repacketizer and compares the frames it hands on, as sequence
 * number, timestamp and copy flag. MakePacket writes each frame's number into its first index, the
 * callback in Feed checks that number and appends to m_got, and the traces compare m_got with the
 * expected order. The repacketizer keeps stream state between calls, so the order of packets in a
 * trace matters and Initialize runs before each new trace. The remaining tests cover refused
 * packets, classification and the option calls.
 */
#include "qixaecodec/QixAEOrbianRepacketizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "qixaecodec/QixAEOrbianPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// seq is the number of the packet, which differs from the frame numbers once k is above 1. ts
// belongs to the first primary; the copies lie before it.
struct Packet {
    uint32_t ssrc;
    uint16_t seq;
    uint32_t ts;
    int k;  // primaries
    int d;  // copies
};

// seq here is the number of the frame: with two primaries a packet, RTP packet 10 yields callbacks
// 20 and 21.
struct Callback {
    uint16_t seq;
    uint32_t ts;
    bool copy;
    bool operator==(const Callback& o) const { return seq == o.seq && ts == o.ts && copy == o.copy; }
};

// gtest finds this through argument-dependent lookup, so it has to stay in Callback's namespace. A
// failed trace then prints entries such as "copy 11@96960".
std::ostream& operator<<(std::ostream& os, const Callback& c) {
    return os << (c.copy ? "copy " : "primary ") << c.seq << "@" << c.ts;
}

// A packet as the encoder writes it: primaries at level 6, copy j at
// min(6, 5 - j); the first index of every record is its frame's number, so
// a callback can be matched to the frame it carries.
Bytes MakePacket(uint16_t firstFrame, int k, int d) {
    // The arrays set the limits: d may be at most 3 and k at most 6, and nothing here checks them.
    QixAEOrbianFrame copies[3] = {}, primaries[6] = {};
    for (int r = 0; r < d; ++r) {
        // With d = 3 and firstFrame 14, r = 0, 1, 2 gives j = 3, 2, 1: frames 11, 12 and 13 at
        // levels 2, 3 and 4.
        const int j = d - r;
        copies[r].levels[0] = copies[r].levels[1] = static_cast<uint8_t>(5 - j);
        // An index has 10 bits, so the number is cut to fit. This also holds across the wrap:
        // frame 0 minus 1 gives 1023, which is 65535 & 0x3FF as well.
        copies[r].indices[0][0] = static_cast<uint16_t>((firstFrame - j) & 0x3FF);
    }
    for (int i = 0; i < k; ++i) {
        primaries[i].levels[0] = primaries[i].levels[1] = 6;
        primaries[i].indices[0][0] = static_cast<uint16_t>((firstFrame + i) & 0x3FF);
    }
    Bytes out(kQixAEOrbianMaxPacketBytes);
    uint32_t n = 0;
    EXPECT_EQ(0, qixae_orbian_pack(copies, d, primaries, k, out.data(), static_cast<uint32_t>(out.size()), &n));
    out.resize(n);
    return out;
}

class OrbianRepacketizerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_rp.Initialize({5000, 48000, 20, 120, 1})); }

    // Feeds a packet whose frames are numbered from `firstFrame` (the number
    // the repacketizer must give its first primary).
    int Feed(const Packet& p, uint16_t firstFrame) {
        const Bytes b = MakePacket(firstFrame, p.k, p.d);
        return m_rp.Repacketize(0, p.ssrc, p.seq, p.ts, static_cast<uint32_t>(b.size()), b.data(), 0,
                                [&](const uint8_t* f, uint32_t n, uint16_t seq, uint32_t ts, uint8_t ver, void* extra) {
                                    EXPECT_EQ(1, ver);
                                    EXPECT_EQ(nullptr, extra);
                                    QixAEOrbianFrame fr;
                                    bool copy = false;
                                    // A failing ASSERT leaves only this callback, not Feed. The
                                    // frame is then missing from m_got, so the trace comparison
                                    // fails too.
                                    ASSERT_EQ(0, qixae_orbian_read_record(f, n, &fr, &copy));
                                    EXPECT_EQ(seq & 0x3FF, fr.indices[0][0]) << "record of another frame";
                                    EXPECT_EQ(copy, n <= 12u);
                                    m_got.push_back({seq, ts, copy});
                                });
    }

    // 105 is the payload type and 1 the version, as the getters report them in the last test.
    CQixAEOrbianRepacketizer m_rp{105, 1};
    std::vector<Callback> m_got;
};

// The expected numbers start at seq times K, modulo 65536: packet 10 with K = 2 starts at 20, and
// packet 65535 with K = 2 at 65534. When K falls to 1 at packet 12, the count goes on at 24 and
// does not fall back to 12, so the jitter buffer sees no gap.
TEST_F(OrbianRepacketizerTest, TracesGiveTheDocumentedCallbacks) {
    struct Step {
        Packet p;
        uint16_t firstFrame;
    };
    struct Case {
        const char* name;
        bool copiesOn;
        std::vector<Step> steps;
        std::vector<Callback> expected;
    };
    // A 20 ms frame at 48000 Hz is 960 ticks. In the wrap case 4294966336 is 2^32 - 960, so the
    // lost frame after it has timestamp 0 and its copy is expected as {0, 0, true}.
    const uint32_t T = 96000;
    // A copy is expected only for a frame not yet handed on in either form. With two copies a
    // packet, packet 13 fills in 11 and 12; packet 14 then carries 12, already given as a copy,
    // and 13, already given as a primary, so only its own primary comes out. Primaries are
    // expected each time they arrive, even twice.
    const Case cases[] = {
        {"in order: copies of frames handed on are dropped, none from the first packet",
         true,
         {{{1, 10, T, 1, 1}, 10}, {{1, 11, T + 960, 1, 1}, 11}, {{1, 12, T + 1920, 1, 1}, 12}},
         {{10, T, false}, {11, T + 960, false}, {12, T + 1920, false}}},
        {"a single loss is filled from the next packet's copy",
         true,
         {{{1, 10, T, 1, 1}, 10}, {{1, 12, T + 1920, 1, 1}, 12}},
         {{10, T, false}, {11, T + 960, true}, {12, T + 1920, false}}},
        {"a burst of three: copies oldest first, before the primary",
         true,
         {{{1, 10, T, 1, 3}, 10}, {{1, 14, T + 3840, 1, 3}, 14}},
         {{10, T, false}, {11, T + 960, true}, {12, T + 1920, true}, {13, T + 2880, true}, {14, T + 3840, false}}},
        {"reordered: the copy comes first, its primary later replaces it",
         true,
         {{{1, 10, T, 1, 1}, 10}, {{1, 12, T + 1920, 1, 1}, 12}, {{1, 11, T + 960, 1, 1}, 11}},
         {{10, T, false}, {11, T + 960, true}, {12, T + 1920, false}, {11, T + 960, false}}},
        {"a copy after its primary and a duplicate packet: no copy, the primary again",
         true,
         {{{1, 10, T, 1, 1}, 10}, {{1, 11, T + 960, 1, 1}, 11}, {{1, 11, T + 960, 1, 1}, 11}},
         {{10, T, false}, {11, T + 960, false}, {11, T + 960, false}}},
        {"a copy already handed on as a copy is not handed on again",
         true,
         {{{1, 10, T, 1, 2}, 10}, {{1, 13, T + 2880, 1, 2}, 13}, {{1, 14, T + 3840, 1, 2}, 14}},
         {{10, T, false}, {11, T + 960, true}, {12, T + 1920, true}, {13, T + 2880, false}, {14, T + 3840, false}}},
        {"K from 2 to 1 re-bases without a jump",
         true,
         {{{1, 10, T, 2, 1}, 20}, {{1, 11, T + 1920, 2, 1}, 22}, {{1, 12, T + 3840, 1, 1}, 24},
          {{1, 14, T + 5760, 1, 1}, 26}},
         {{20, T, false}, {21, T + 960, false}, {22, T + 1920, false}, {23, T + 2880, false},
          {24, T + 3840, false}, {25, T + 4800, true}, {26, T + 5760, false}}},
        {"the RTP sequence and timestamp wrap",
         true,
         {{{1, 65535, 4294966336u, 1, 1}, 65535}, {{1, 1, 960, 1, 1}, 1}},
         {{65535, 4294966336u, false}, {0, 0, true}, {1, 960, false}}},
        {"two frames a packet across the wrap stay continuous",
         true,
         {{{1, 65535, T, 2, 0}, 65534}, {{1, 0, T + 1920, 2, 0}, 0}},
         {{65534, T, false}, {65535, T + 960, false}, {0, T + 1920, false}, {1, T + 2880, false}}},
        {"a new SSRC restarts: its first packet gives no copy",
         true,
         {{{1, 10, T, 1, 1}, 10}, {{2, 500, 5000, 1, 1}, 500}, {{2, 502, 6920, 1, 1}, 502}},
         {{10, T, false}, {500, 5000, false}, {501, 5960, true}, {502, 6920, false}}},
        {"input option 2 off: no copies",
         false,
         {{{1, 10, T, 1, 3}, 10}, {{1, 14, T + 3840, 1, 3}, 14}},
         {{10, T, false}, {14, T + 3840, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases begin again at SSRC 1 and packet 10, so the stream left by the case before
        // must be forgotten, or its history would decide which copies are dropped.
        ASSERT_EQ(0, m_rp.Initialize({5000, 48000, 20, 120, 1}));
        const uint8_t on = c.copiesOn ? 1 : 0;
        // Set for every case, on or off, so that the switch does not carry over from the case
        // before.
        ASSERT_EQ(0, m_rp.SetInputOption(CQixAEOrbianRepacketizer::kOptionCopies, &on, 1));
        m_got.clear();
        for (const auto& s : c.steps) ASSERT_EQ(0, Feed(s.p, s.firstFrame));
        EXPECT_EQ(c.expected, m_got);
    }
}

TEST_F(OrbianRepacketizerTest, MalformedPacketsGiveNoCallback) {
    int calls = 0;
    auto cb = [&](const uint8_t*, uint32_t, uint16_t, uint32_t, uint8_t, void*) { ++calls; };
    Bytes good = MakePacket(10, 1, 1);
    Bytes bad = good;
    // 0x49 keeps D and K at 1 and changes only the version bits, so the version alone causes the
    // refusal.
    bad[0] = 0x49;  // version 2
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, m_rp.Repacketize(0, 1, 10, 0, static_cast<uint32_t>(bad.size()), bad.data(), 0, cb));
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, m_rp.Repacketize(0, 1, 10, 0, static_cast<uint32_t>(cut.size()), cut.data(), 0, cb));
    // A zero length or a null pointer counts as a wrong argument, not as a bad packet, so the two
    // error codes stay distinct.
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, m_rp.Repacketize(0, 1, 10, 0, 0, good.data(), 0, cb));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, m_rp.Repacketize(0, 1, 10, 0, 5, nullptr, 0, cb));
    // Longer than the configured maximum packet.
    ASSERT_EQ(0, m_rp.Initialize({5000, 48000, 20, 40, 1}));
    // Three frames of 20 ms make 60 ms, over the 40 set just above; the packet itself is well
    // formed.
    Bytes three = MakePacket(30, 3, 0);
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET,
              m_rp.Repacketize(0, 1, 10, 0, static_cast<uint32_t>(three.size()), three.data(), 0, cb));
    EXPECT_EQ(0, calls);
    // Refused packets start no stream: the next good one is its first (no copy).
    EXPECT_EQ(0, m_rp.Repacketize(0, 1, 10, 0, static_cast<uint32_t>(good.size()), good.data(), 0, cb));
    // One call, for primary 10. The packet also carries a copy of frame 9, which would have made
    // it two.
    EXPECT_EQ(1, calls);
}

// A packet cut by one byte gives an error and not 0 or 1, so the whole packet is checked and not
// just the copy count in its header.
TEST_F(OrbianRepacketizerTest, ClassifyAnswersOneForPacketsWithCopies) {
    const Bytes none = MakePacket(1, 2, 0);
    const Bytes some = MakePacket(1, 1, 2);
    EXPECT_EQ(0, m_rp.ClassifyPayload(none.data(), static_cast<uint32_t>(none.size())));
    EXPECT_EQ(1, m_rp.ClassifyPayload(some.data(), static_cast<uint32_t>(some.size())));
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, m_rp.ClassifyPayload(some.data(), static_cast<uint32_t>(some.size() - 1)));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, m_rp.ClassifyPayload(nullptr, 3));
    int pt = 0;
    EXPECT_EQ(0, m_rp.GetPayloadType(&pt));
    EXPECT_EQ(105, pt);
    uint8_t v = 0;
    EXPECT_EQ(0, m_rp.GetVersion(&v));
    EXPECT_EQ(1, v);
    const uint8_t on = 1;
    // An unknown option number and a null value for a known option are told apart by their error
    // codes.
    EXPECT_EQ(AUDIOCODEC_ERROR_NOTIMPL, m_rp.SetInputOption(3, &on, 1));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, m_rp.SetInputOption(2, nullptr, 1));
}

}  // namespace
