/*
 * Tests the recorder that packs the sequence number and arrival time of RTP packets into a compact
 * byte stream and traces it as base64 lines. Packets enter through CollectRtpPacket after Init;
 * the stream is then compared byte by byte in the buffer, or taken from the trace through DataOf,
 * Base64Decode and Replay. Most records hold differences from the packet before, so they mean
 * something only when read in order from the start. Buffered bytes reach the trace only on a
 * flush, so the last test calls Flush before it reads the lines.
 */
#include "diagnostics/dump/RtpPacketInfoCollector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

namespace {

QIX_RtpMediaData Packet(uint16_t seq, uint32_t ts, uint32_t len = 200, uint8_t pt = 101, uint8_t level = 0) {
    QIX_RtpMediaData p{};
    p.wSequence = seq;
    p.dwTimestamp = ts;
    p.dwPayloadLen = len;
    p.byPayloadType = pt;
    p.dwSSRC = 0x12345678;
    // The 8-bit level is split over two fields: 128 leaves 0 here and puts 1 in the reserved bit.
    p.byAudioLevel = level & 0x7F;
    p.byAudioLevelReserved = level >> 7;
    return p;
}

tagQixAECodecInst Opus48k() {
    tagQixAECodecInst c;
    // 960 samples at 48 kHz are 20 ms, the spacing of regular packets in these tests.
    c.plfreq = 48000;
    c.pacsize = 960;
    return c;
}

std::vector<uint8_t> Bytes(const CRtpPacketInfoCollector& r) {
    return std::vector<uint8_t>(r.Buffer(), r.Buffer() + r.BufferSize());
}

// Independent RFC 4648 decoder.
std::vector<uint8_t> Base64Decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        // Padding ends up here as -1; the checks for '=' below keep its bits out of the output.
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 3 < s.size(); i += 4) {
        const int a = val(s[i]), b = val(s[i + 1]), c = val(s[i + 2]), d = val(s[i + 3]);
        out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
        if (s[i + 2] != '=') out.push_back(static_cast<uint8_t>(((b & 15) << 4) | (c >> 2)));
        if (s[i + 3] != '=') out.push_back(static_cast<uint8_t>(((c & 3) << 6) | d));
    }
    return out;
}

// Cuts out the base64 text between ",DATA:" (6 characters) and the next space. The line must
// contain that marker.
std::string DataOf(const std::string& line) {
    const size_t at = line.find(",DATA:");
    const size_t end = line.find(' ', at);
    return line.substr(at + 6, end - at - 6);
}

// Replays the record stream into (sequence, arrival ms) pairs.
struct Arrival {
    int seq;
    int arrival;
    bool operator==(const Arrival& o) const { return seq == o.seq && arrival == o.arrival; }
};
// A block runs from 00 00 to FF FF and holds 16-bit fields, a 4-bit tag above a 12-bit value;
// outside blocks each packet takes two bytes. Sequence and time run on from record to record, and
// absolute values carry only 12 bits, so callers compare modulo 4096.
std::vector<Arrival> Replay(const std::vector<uint8_t>& b) {
    std::vector<Arrival> out;
    int seq = 0, t = 0;
    size_t i = 0;
    auto field = [&](size_t k, int& tag, int& v) {
        tag = b[k] >> 4;
        v = ((b[k] & 15) << 8) | b[k + 1];
    };
    while (i + 1 < b.size()) {
        if (b[i] == 0 && b[i + 1] == 0) {
            i += 2;
            bool first = false;
            int dSeq = 0, gap = 0, seqAbs = -1, tAbs = -1;
            while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xFF)) {
                int tag, v;
                field(i, tag, v);
                // Tag 0 opens each packet in a block, so a second one means the packet held so far
                // is complete. At the first tag 0 nothing is held yet and nothing is stored.
                if (tag == 0 && (dSeq || gap || first || seqAbs >= 0)) {
                    // next packet of the same block
                    if (seqAbs >= 0) {
                        seq = seqAbs;
                        t = tAbs;
                    } else {
                        seq += dSeq;
                        t += gap;
                    }
                    out.push_back({seq, t});
                    dSeq = gap = 0;
                    seqAbs = -1;
                    first = false;
                }
                if (tag == 0) first = true;
                // The sequence difference is a signed 12-bit number: 0xFFF is 4095 - 4096 = -1.
                if (tag == 2) dSeq = v >= 2048 ? v - 4096 : v;
                if (tag == 3) gap = v;
                if (tag == 13) tAbs = v;
                if (tag == 14) seqAbs = v;
                i += 2;
            }
            // The last packet of a block has no tag 0 after it and is stored here.
            if (seqAbs >= 0) {
                seq = seqAbs;
                t = tAbs;
            } else {
                seq += dSeq;
                t += gap;
            }
            out.push_back({seq, t});
            i += 2;
            continue;
        }
        // Three bits hold the sequence difference plus 3, the next six the gap plus 1. For 8A A0
        // that is 4 - 3 = 1 and 21 - 1 = 20 ms. The added 1 keeps a regular record from looking
        // like the 00 00 that opens a block, and the largest gap that fits is 62 ms.
        const int d = (b[i] >> 5) - 3;
        const int a = ((b[i] & 31) << 1) | (b[i + 1] >> 7);
        seq += d;
        t += a - 1;
        out.push_back({seq, t});
        i += 2;
    }
    return out;
}

}  // namespace

TEST(RtpPacketInfoCollector, FirstRegularAndIrregularRecords) {
    CRtpPacketInfoCollector r;
    r.Init(0, 9, 0);
    const auto codec = Opus48k();
    auto p1 = Packet(1000, 50000);
    r.CollectRtpPacket(&p1, 123456, &codec);
    // The first packet has no predecessor and is stored with absolute values: D2 40 is the low 12
    // bits of arrival 123456 and E3 E8 is sequence 1000. Its block is closed at once.
    const std::vector<uint8_t> first = {0x00, 0x00, 0x0F, 0x20, 0x46, 0x78, 0x50, 0x65, 0x60, 0x14,
                                        0x70, 0x07, 0x80, 0x00, 0x90, 0x00, 0xA0, 0x00, 0xB0, 0x00,
                                        0xC0, 0x00, 0xD2, 0x40, 0xE3, 0xE8, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(r), first);
    auto p2 = Packet(1001, 50960);
    r.CollectRtpPacket(&p2, 123476, &codec);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), {0x8A, 0xA0});
    EXPECT_EQ(Bytes(r), expected);
    auto p3 = Packet(1002, 51920);
    r.CollectRtpPacket(&p3, 123576, &codec);  // 100 ms gap
    // A gap of 100 ms (0x64) doesn't fit a two-byte record. This block stays open, as further
    // irregular packets may join it; the next regular packet writes the FF FF first.
    expected.insert(expected.end(), {0x00, 0x00, 0x0F, 0x20, 0x20, 0x01, 0x30, 0x64, 0x10, 0x00});
    EXPECT_EQ(Bytes(r), expected);
    auto p4 = Packet(1003, 52880);
    r.CollectRtpPacket(&p4, 123596, &codec);
    expected.insert(expected.end(), {0xFF, 0xFF, 0x8A, 0xA0});
    EXPECT_EQ(Bytes(r), expected);
}

TEST(RtpPacketInfoCollector, LevelCodesAndSizeClasses) {
    struct Case {
        uint8_t level, code;
    } cases[] = {{1, 27}, {20, 18}, {127, 28}, {0, 0}, {128, 0}};
    for (const auto& c : cases) EXPECT_EQ(CRtpPacketInfoCollector::LevelCode(c.level), c.code) << int(c.level);
    EXPECT_EQ(CRtpPacketInfoCollector::MapPayloadSize(149), 0);
    EXPECT_EQ(CRtpPacketInfoCollector::MapPayloadSize(249), 1);
    EXPECT_EQ(CRtpPacketInfoCollector::MapPayloadSize(349), 2);
    // 349 and 350 fix the border between the two upper size classes.
    EXPECT_EQ(CRtpPacketInfoCollector::MapPayloadSize(350), 3);
    EXPECT_EQ(CRtpPacketInfoCollector::MapAudioLevel(-5, true), 0);
    EXPECT_EQ(CRtpPacketInfoCollector::MapAudioLevel(-70, true), 31);
    EXPECT_EQ(CRtpPacketInfoCollector::MapAudioLevel(-66, true), 30);
    EXPECT_EQ(CRtpPacketInfoCollector::MapAudioLevel(-20, true), 5);
    EXPECT_EQ(CRtpPacketInfoCollector::MapAudioLevel(-128, false), 127);
    char out[16];
    const uint8_t in[] = {'f', 'o', 'o', 'b', 'a'};
    // Five bytes encode to 8 characters, a count that excludes the terminator, so the buffer needs
    // 9.
    ASSERT_EQ(CRtpPacketInfoCollector::Base64Encode(in, 5, out, sizeof out), 8u);
    EXPECT_STREQ(out, "Zm9vYmE=");
    EXPECT_EQ(CRtpPacketInfoCollector::Base64Encode(in, 5, out, 8), 0u);  // no room for the terminator
}

TEST(RtpPacketInfoCollector, DeferredStartSequenceJumpAndTimeLimit) {
    const auto codec = Opus48k();
    {
        CRtpPacketInfoCollector r;
        r.Init(0, 1, 0);
        auto p = Packet(5, 0);
        // Without a codec the packet leaves no trace; the same packet with one then becomes the
        // 28-byte first block.
        r.CollectRtpPacket(&p, 100, nullptr);
        EXPECT_EQ(r.BufferSize(), 0u);
        r.CollectRtpPacket(&p, 120, &codec);
        EXPECT_EQ(r.BufferSize(), 28u);
    }
    {
        CMrScopedTraceCapture capture(4);
        CRtpPacketInfoCollector r;
        r.Init(0, 1, 0);
        auto p = Packet(10, 0);
        r.CollectRtpPacket(&p, 1000, &codec);
        // A step of 3000 is beyond the signed 12-bit field, which ends at 2047. The recorder
        // flushes what it has and stops, and neither this packet nor the later one is counted.
        auto jump = Packet(3010, 960);
        r.CollectRtpPacket(&jump, 1020, &codec);
        EXPECT_FALSE(r.IsCollectionActive());
        EXPECT_EQ(r.FlushCount(), 1u);
        EXPECT_EQ(r.BufferSize(), 0u);
        EXPECT_EQ(capture.Sink().Count("Sequence number diff out of range, collection stopped"), 1u);
        const auto lines = capture.Sink().Lines();
        std::string data;
        for (const auto& l : lines) {
            if (l.text.find("[JB_DATA_COLLECTOR] F:0,") != std::string::npos) data = DataOf(l.text);
        }
        const auto b = Base64Decode(data);
        ASSERT_GE(b.size(), 4u);
        EXPECT_EQ(b[b.size() - 2], 0xFF);  // the open block was closed
        EXPECT_EQ(b[b.size() - 1], 0xFF);
        auto later = Packet(3011, 1920);
        r.CollectRtpPacket(&later, 1040, &codec);
        EXPECT_EQ(r.Packets(), 1u);
    }
    {
        CRtpPacketInfoCollector r;
        // The last argument limits the recording to one minute: 2999 x 20 = 59980 ms is still
        // taken, while the packet at exactly 60000 ms ends it.
        r.Init(0, 1, 1);
        uint32_t now = 0;
        for (uint16_t s = 0; s < 3000; ++s, now += 20) {
            auto p = Packet(s, s * 960u);
            r.CollectRtpPacket(&p, now, &codec);  // the last at 59980 ms
        }
        EXPECT_EQ(r.Packets(), 3000u);
        auto late = Packet(3000, 3000 * 960u);
        r.CollectRtpPacket(&late, 60000, &codec);
        EXPECT_EQ(r.Packets(), 3000u);
        EXPECT_FALSE(r.IsCollectionActive());
    }
}

// Emission at 550 bytes, and the traced lines replay to the arrivals.
TEST(RtpPacketInfoCollector, TracedLinesDecodeToTheArrivals) {
    CMrScopedTraceCapture capture(2);
    const auto codec = Opus48k();
    CRtpPacketInfoCollector r;
    r.Init(0, 42, 0);
    std::vector<Arrival> sent;
    // The test sends 562 packets, so push_back never has to reallocate inside the AudioThreadScope
    // below.
    sent.reserve(1000);
    uint16_t seq = 100;
    uint32_t ts = 0, now = 1000;
    auto send = [&](uint32_t gap) {
        now += gap;
        auto p = Packet(seq, ts);
        r.CollectRtpPacket(&p, now, &codec);
        // The stream keeps 12 bits of the arrival time, which passes 4096 twice during this test,
        // so the expected values are cut the same way.
        sent.push_back({seq & 0xFFF, static_cast<int>(now & 0xFFF)});
        ++seq;
        ts += 960;
    };
    send(0);
    for (int i = 0; i < 260; ++i) send(10);
    EXPECT_EQ(r.FlushCount(), 0u);
    send(10);  // 28 + 261 x 2 = 550 bytes
    EXPECT_EQ(r.FlushCount(), 1u);
    EXPECT_EQ(capture.Sink().Count(" [Callid=42][JB_DATA_COLLECTOR] F:0,T:2610,P:262,DATA:"), 1u);
    {
        qix_test::AudioThreadScope rt("rtp recorder");
        for (int i = 0; i < 300; ++i) send(i % 7 == 0 ? 80 : 20);  // irregular every 7th
    }
    // Brings out the records still in the buffer; without it the replay would end short of the
    // packets sent.
    r.Flush();
    std::vector<uint8_t> all;
    for (const auto& l : capture.Sink().Lines()) {
        if (l.text.find("[JB_DATA_COLLECTOR] F:") == std::string::npos) continue;
        EXPECT_NE(l.text.find(" [cid=42] [this=0x"), std::string::npos);
        const auto b = Base64Decode(DataOf(l.text));
        // The lines are joined before the replay, so that differences at the start of one can
        // build on the end of the line before.
        all.insert(all.end(), b.begin(), b.end());
    }
    const auto got = Replay(all);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].seq & 0xFFF, sent[i].seq) << i;
        EXPECT_EQ(got[i].arrival & 0xFFF, sent[i].arrival) << i;
    }
}
