/*
 * Checks the Orbian packet format in both directions: packets are built from frames, compared with
 * hand-written bytes, parsed back and compared frame by frame. Frame and Pack build the inputs and
 * SameFrame judges the results, so the tests share helpers but no state. A packet is one header
 * byte, then up to three copy records, then one to six primary records. The refusal tests fill the
 * outputs with marker values first, which shows whether a refused call left them alone.
 */
#include "qixaecodec/QixAEOrbianPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qixaecodec/QixAECodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Indices that are not listed stay zero, so Frame(6, 6, {}, {}) is a full level 6 frame of zeros.
// The lists are copied without a length check: neither may be longer than a row of indices.
QixAEOrbianFrame Frame(int la, int lb, std::initializer_list<uint16_t> a, std::initializer_list<uint16_t> b) {
    QixAEOrbianFrame f{};
    f.levels[0] = static_cast<uint8_t>(la);
    f.levels[1] = static_cast<uint8_t>(lb);
    int i = 0;
    for (uint16_t v : a) f.indices[0][i++] = v;
    i = 0;
    for (uint16_t v : b) f.indices[1][i++] = v;
    return f;
}

// Only the first levels[h] indices count, because the tests hand the parser uninitialised frames
// and the rest of a row may hold anything. The levels are compared first, so that one loop bound
// serves both frames.
bool SameFrame(const QixAEOrbianFrame& x, const QixAEOrbianFrame& y) {
    if (x.levels[0] != y.levels[0] || x.levels[1] != y.levels[1]) return false;
    for (int h = 0; h < 2; ++h)
        for (int s = 0; s < x.levels[h]; ++s)
            if (x.indices[h][s] != y.indices[h][s]) return false;
    return true;
}

Bytes Pack(const std::vector<QixAEOrbianFrame>& copies, const std::vector<QixAEOrbianFrame>& primaries) {
    Bytes out(kQixAEOrbianMaxPacketBytes);
    uint32_t n = 0;
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void. If
    // packing fails and n stays 0, the caller gets an empty packet and its own comparison fails
    // too.
    EXPECT_EQ(AUDIOCODEC_OK, qixae_orbian_pack(copies.data(), static_cast<int>(copies.size()), primaries.data(),
                                               static_cast<int>(primaries.size()), out.data(),
                                               static_cast<uint32_t>(out.size()), &n));
    out.resize(n);
    return out;
}

// Packets written out bit by bit on paper (see the README's example), not by
// the packer: header 0x20 | D << 3 | K, record header 0x80 | copy << 6 |
// La << 3 | Lb, indices least significant bit first from each byte's bit 0.
TEST(OrbianPacketTest, PackerWritesTheDocumentedBytes) {
    // In the second case the copy's 512 has only its bit 9 set; it follows a 10-bit index, so that
    // bit lands on bit 19, which is bit 3 of the third index byte: 0x08. In the primary, 1023
    // takes bits 10 to 19 (0xFC and the low half of 0x5F) and 0x155 takes bits 20 to 29 (the high
    // half of 0x5F, then 0x15). Padded to 7 and 13 bytes, the records and the header make 21.
    struct Case {
        const char* name;
        std::vector<QixAEOrbianFrame> copies, primaries;
        Bytes expected;
    } cases[] = {
        {"one primary at level 1: 1023 then 1, padded to 13",
         {},
         {Frame(1, 1, {0x3FF}, {0x001})},
         {0x21, 0x89, 0xFF, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a 7-byte copy (5 | 512) before a primary (1, 1023 | 0x155)",
         {Frame(1, 1, {5}, {0x200})},
         {Frame(2, 1, {0x001, 0x3FF}, {0x155})},
         {0x29, 0xC9, 0x05, 0x00, 0x08, 0, 0, 0, 0x91, 0x01, 0xFC, 0x5F, 0x15, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"level 6 primary of zeros: 17 bytes a packet",
         {},
         {Frame(6, 6, {}, {})},
         {0x21, 0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Pack(c.copies, c.primaries));
        // And the parser reads the hand-written bytes back.
        QixAEOrbianFrame copies[3], primaries[6];
        // -1 is not a possible count, so a value that passes below was written by the parser.
        int d = -1, k = -1;
        ASSERT_EQ(AUDIOCODEC_OK, qixae_orbian_parse(c.expected.data(), static_cast<uint32_t>(c.expected.size()),
                                                    copies, &d, primaries, &k));
        // The counts must agree before the loops use them to index the expected vectors.
        ASSERT_EQ(c.copies.size(), static_cast<size_t>(d));
        ASSERT_EQ(c.primaries.size(), static_cast<size_t>(k));
        for (int i = 0; i < d; ++i) EXPECT_TRUE(SameFrame(c.copies[i], copies[i]));
        for (int i = 0; i < k; ++i) EXPECT_TRUE(SameFrame(c.primaries[i], primaries[i]));
    }
}

// Levels 5 and 5 hold 100 bits: 13 bytes rounded up, 14 with the header. Levels 4 and 4 come to 11
// bytes, padded to 13 as a primary but to 12 as a copy. Copies end at 12 bytes and primaries start
// at 13, so the length alone tells the two kinds apart.
TEST(OrbianPacketTest, RecordSizesPerLevel) {
    // Primary: 1 + ceil(10 (La + Lb) / 8), at least 13. Copy: 7, 9 or 12.
    EXPECT_EQ(16, qixae_orbian_record_bytes(6, 6, false));
    EXPECT_EQ(14, qixae_orbian_record_bytes(5, 5, false));
    EXPECT_EQ(13, qixae_orbian_record_bytes(4, 4, false));
    EXPECT_EQ(13, qixae_orbian_record_bytes(1, 1, false));
    EXPECT_EQ(12, qixae_orbian_record_bytes(4, 4, true));  // copy 1 at level 4
    EXPECT_EQ(9, qixae_orbian_record_bytes(3, 3, true));   // copy 2
    // Levels 2 and 2 need 6 bytes and levels 1 and 1 need 4, so both are padded to the smallest
    // copy size.
    EXPECT_EQ(7, qixae_orbian_record_bytes(2, 2, true));   // copy 3
    EXPECT_EQ(7, qixae_orbian_record_bytes(1, 1, true));
    EXPECT_EQ(9, qixae_orbian_record_bytes(4, 2, true));   // 1 + 8 bytes
    EXPECT_EQ(-1, qixae_orbian_record_bytes(5, 4, true));  // 13 bytes: no copy
    // Levels run from 1 to 6, so 0 and 7 are the nearest values outside; each is tried in both
    // positions.
    for (int bad : {0, 7, -1})
        for (bool copy : {false, true}) {
            EXPECT_EQ(-1, qixae_orbian_record_bytes(bad, 1, copy));
            EXPECT_EQ(-1, qixae_orbian_record_bytes(1, bad, copy));
        }
}

TEST(OrbianPacketTest, RoundTripOverEveryShape) {
    // A fixed seed keeps the sequence the same from run to run, so a failing shape can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> index(0, 1023);
    auto randomFrame = [&](int la, int lb) {
        QixAEOrbianFrame f{};
        f.levels[0] = static_cast<uint8_t>(la);
        f.levels[1] = static_cast<uint8_t>(lb);
        for (int h = 0; h < 2; ++h)
            for (int s = 0; s < f.levels[h]; ++s) f.indices[h][s] = static_cast<uint16_t>(index(rng));
        return f;
    };
    int packets = 0;
    for (int k = 1; k <= 6; ++k)
        for (int d = 0; d <= 3; ++d)
            for (int la = 1; la <= 6; ++la)
                for (int lb = 1; lb <= 6; ++lb) {
                    std::vector<QixAEOrbianFrame> copies, primaries;
                    // Copy j at the level the encoder gives it (min(L, 5 - j)),
                    // oldest (j = d) first.
                    for (int j = d; j >= 1; --j) copies.push_back(randomFrame(std::min(la, 5 - j), std::min(lb, 5 - j)));
                    for (int i = 0; i < k; ++i) primaries.push_back(randomFrame(la, lb));
                    const Bytes p = Pack(copies, primaries);
                    // The size is predicted from the single records, starting at 1 for the packet
                    // header. One copy and one primary at levels 6 and 6 give 1 + 12 + 16 = 29,
                    // since copy 1 drops to level 4.
                    uint32_t size = 1;
                    for (auto& c : copies) size += qixae_orbian_record_bytes(c.levels[0], c.levels[1], true);
                    size += k * qixae_orbian_record_bytes(la, lb, false);
                    ASSERT_EQ(size, p.size());
                    QixAEOrbianFrame gotC[3], gotP[6];
                    int gd = -1, gk = -1;
                    ASSERT_EQ(AUDIOCODEC_OK,
                              qixae_orbian_parse(p.data(), static_cast<uint32_t>(p.size()), gotC, &gd, gotP, &gk));
                    ASSERT_EQ(d, gd);
                    ASSERT_EQ(k, gk);
                    for (int i = 0; i < d; ++i) ASSERT_TRUE(SameFrame(copies[i], gotC[i]));
                    for (int i = 0; i < k; ++i) ASSERT_TRUE(SameFrame(primaries[i], gotP[i]));
                    // Every record reads back on its own too (what Decode gets).
                    QixAEOrbianPacketView v;
                    ASSERT_EQ(AUDIOCODEC_OK, qixae_orbian_split(p.data(), static_cast<uint32_t>(p.size()), &v));
                    // The split keeps the packet's order, copies before primaries, so r < d says
                    // which kind a record must be.
                    for (int r = 0; r < d + k; ++r) {
                        bool copy = false;
                        QixAEOrbianFrame f;
                        ASSERT_EQ(AUDIOCODEC_OK, qixae_orbian_read_record(v.records[r], v.bytes[r], &f, &copy));
                        EXPECT_EQ(r < d, copy);
                        EXPECT_EQ(r < d, v.bytes[r] <= 12u);  // the jitter buffer's copy rule
                    }
                    ++packets;
                }
    // Guards the loops themselves: with a bound narrowed by mistake, the checks above would still
    // pass on fewer shapes.
    EXPECT_EQ(6 * 4 * 36, packets);
}

TEST(OrbianPacketTest, MalformedPayloadsAreRefusedAndWriteNothing) {
    // The header is at 0, the copy record at 1 to 7 and the primary record at 8 to 20, which is
    // why the cases change bytes 0, 1 and 8. For example 0xD1 is the primary's 0x91 with the copy
    // bit added.
    const Bytes good = {0x29, 0xC9, 0x05, 0x00, 0x08, 0, 0, 0, 0x91, 0x01, 0xFC, 0x5F, 0x15, 0, 0, 0, 0, 0, 0, 0, 0};
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    Bytes shorter(good.begin(), good.end() - 1);
    // A copy record of levels 5 and 4 (13 bytes) in a 13-byte slot.
    Bytes bigCopy = {0x29, 0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes tooLong(kQixAEOrbianMaxPacketBytes + 1, 0);
    tooLong[0] = 0x21;
    struct Case {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"empty", {}},
        {"header only", {0x21}},
        {"packet header bit 7 set", with(0, 0xA9)},
        {"version 0", with(0, 0x09)},
        {"version 2", with(0, 0x49)},
        {"version 3", with(0, 0x69)},
        {"K of 0", with(0, 0x28)},
        {"K of 7", with(0, 0x2F)},
        {"copy level a 0", with(1, 0xC1)},
        {"copy level b 7", with(1, 0xCF)},
        {"primary level a 7", with(8, 0xB9)},
        {"primary level b 0", with(8, 0x90)},
        {"record header bit 7 clear", with(8, 0x11)},
        {"copy without the copy bit", with(1, 0x89)},
        {"primary with the copy bit", with(8, 0xD1)},
        {"copy over 12 bytes", bigCopy},
        {"one byte more than the records", longer},
        {"one byte short", shorter},
        {"longer than any packet", tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QixAEOrbianFrame copies[3], primaries[6];
        // 0xEE is not a valid level, so an untouched frame can be recognised. Where only the
        // primary is bad, the good copy in front of it must not have been stored either.
        std::memset(copies, 0xEE, sizeof copies);
        std::memset(primaries, 0xEE, sizeof primaries);
        int d = -5, k = -5;
        EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET,
                  qixae_orbian_parse(c.payload.empty() ? nullptr : c.payload.data(),
                                     static_cast<uint32_t>(c.payload.size()), copies, &d, primaries, &k));
        EXPECT_EQ(-5, d);
        EXPECT_EQ(-5, k);
        for (const auto& f : copies) EXPECT_EQ(0xEE, f.levels[0]);
        for (const auto& f : primaries) EXPECT_EQ(0xEE, f.levels[0]);
    }
    // Records alone: a wrong length or level is refused, nothing written.
    const uint8_t rec[13] = {0x89, 0xFF, 0x07};
    QixAEOrbianFrame f;
    std::memset(&f, 0xEE, sizeof f);
    // rec is a complete primary of levels 1 and 1, which takes exactly 13 bytes; this call differs
    // from the accepted one below only in its length.
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, qixae_orbian_read_record(rec, 12, &f, nullptr));
    // The first byte, 0x29, has bit 7 clear and so cannot be a record header.
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, qixae_orbian_read_record(good.data(), 13, &f, nullptr));  // a packet
    EXPECT_EQ(0xEE, f.levels[0]);
    EXPECT_EQ(AUDIOCODEC_OK, qixae_orbian_read_record(rec, 13, &f, nullptr));
    EXPECT_EQ(0x3FF, f.indices[0][0]);
    EXPECT_EQ(1, f.indices[1][0]);
}

TEST(OrbianPacketTest, PackerRefusesBadShapesAndSmallBuffers) {
    const QixAEOrbianFrame p = Frame(6, 6, {}, {});
    const QixAEOrbianFrame c = Frame(4, 4, {}, {});
    uint8_t out[kQixAEOrbianMaxPacketBytes];
    uint32_t n = 99;
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, qixae_orbian_pack(nullptr, 0, &p, 0, out, sizeof out, &n));
    // A single frame stands behind &p, so the count has to be refused before the array is read
    // that far. The same holds for the four copies below.
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, qixae_orbian_pack(nullptr, 0, &p, 7, out, sizeof out, &n));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, qixae_orbian_pack(&c, 4, &p, 1, out, sizeof out, &n));
    const QixAEOrbianFrame big = Frame(5, 5, {}, {});
    // Levels 5 and 5 need 14 bytes, more than the 12 a copy may take.
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, qixae_orbian_pack(&big, 1, &p, 1, out, sizeof out, &n));
    std::memset(out, 0xEE, sizeof out);
    // One byte less than the packet needs. The untouched first byte shows that the room is checked
    // before the header is written, and n still holds its 99 after the refusals above.
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL, qixae_orbian_pack(&c, 1, &p, 1, out, 28, &n));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(99u, n);
    EXPECT_EQ(AUDIOCODEC_OK, qixae_orbian_pack(&c, 1, &p, 1, out, 29, &n));
    EXPECT_EQ(29u, n);  // 1 + 12 + 16
}

}  // namespace
