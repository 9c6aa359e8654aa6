/*
 * Exercises the codec module's entry points: table enumeration, creation of codecs and
 * repacketizers, version queries and the bounded memmove_s. Calls report success as 0 and hand
 * results back through out parameters, so a codec that is known but not carried gives 0 together
 * with a null instance. Several tests pick codecs by table row, which makes row order part of what
 * they rely on: row 4 is payload type 101 and row 10 is 105.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"

namespace {

TEST(CodecApiTest, EnumerationWalksTheThirteenRows) {
    int n = 0;
    ASSERT_EQ(0, QixAEGetSupportedCodecNum(&n));
    ASSERT_EQ(13, n);
    // The position in this array is the row index, so reordering the table fails the test even if
    // the set of payload types stays the same.
    const int pts[13] = {0, 8, 9, 102, 101, 13, 113, 18, 103, 104, 105, 106, 107};
    for (int i = 0; i < n; ++i) {
        tagQixAECodecInst c;
        ASSERT_EQ(0, EnumerateQixAECodec(&c, i));
        EXPECT_EQ(pts[i], c.pltype);
        EXPECT_EQ(static_cast<uint32_t>(i), c.index);
        EXPECT_EQ(0, c.bFlag);
        EXPECT_FALSE(c.plname.empty());
    }
    tagQixAECodecInst opus;
    ASSERT_EQ(0, EnumerateQixAECodec(&opus, 4));
    EXPECT_EQ("QIXAE_OPUS", opus.plname);
    EXPECT_STREQ("OPUS", opus.payloadName);
    EXPECT_EQ(48000, opus.plfreq);
    // 960 samples at 48000 Hz make a 20 ms packet.
    EXPECT_EQ(960, opus.pacsize);
    EXPECT_EQ(60000, opus.rate);
    tagQixAECodecInst red;
    ASSERT_EQ(0, EnumerateQixAECodec(&red, 6));
    EXPECT_EQ(0, red.pacsize);

    tagQixAECodecInst c;
    // Valid rows are 0 to 12, so 13 is the first index past the end.
    EXPECT_NE(0, EnumerateQixAECodec(&c, 13));
    EXPECT_NE(0, EnumerateQixAECodec(&c, -1));
    EXPECT_NE(0, EnumerateQixAECodec(nullptr, 0));
    EXPECT_NE(0, QixAEGetSupportedCodecNum(nullptr));
}

TEST(CodecApiTest, CreationGivesInstancesOnlyForCarriedCodecs) {
    const std::set<int> carried = {0, 8, 9, 101};
    for (int i = 0; i < kQixAECodecTableRowCount; ++i) {
        tagQixAECodecInst c;
        ASSERT_TRUE(QixAECodecTableFill(i, &c));
        // Starts as a non-null dummy, so a null afterwards proves that the call wrote the out
        // parameter.
        IQixAECodec* codec = reinterpret_cast<IQixAECodec*>(0x1);
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, c, 42, 0)) << c.pltype;
        EXPECT_EQ(carried.count(c.pltype) == 1, codec != nullptr) << c.pltype;
        // Runs for null instances too, which destruction accepts with 0.
        EXPECT_EQ(0, DestroyQixAECodecInstance(codec));
    }
    tagQixAECodecInst none;
    IQixAECodec* codec = nullptr;
    EXPECT_NE(0, CreateQixAECodecInstanceWithCID(nullptr, none, 0, 0));
    // A default descriptor matches no carried codec, which is success with a null result; only the
    // missing out pointer above is an error.
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, none, 0, 0));
    EXPECT_EQ(nullptr, codec);
    EXPECT_EQ(0, DestroyQixAECodecInstance(nullptr));
}

TEST(CodecApiTest, RepacketizersForOpusOnlyUntilTheNeuralCodecRegisters) {
    IQixAERepacketizer* r = nullptr;
    ASSERT_EQ(0, CreateQixAERepacketizerInstance(&r, 101, 0x13));
    ASSERT_NE(nullptr, r);
    uint8_t v = 0;
    EXPECT_EQ(0, r->GetVersion(&v));
    // The version passed at creation comes back unchanged.
    EXPECT_EQ(0x13, v);
    int pt = -1;
    EXPECT_EQ(0, r->GetPayloadType(&pt));
    EXPECT_EQ(101, pt);
    EXPECT_EQ(0, DestroyQixAERepacketizerInstance(r));
    for (int t : {105, 106, 0, 9}) {
        r = reinterpret_cast<IQixAERepacketizer*>(0x1);
        EXPECT_EQ(0, CreateQixAERepacketizerInstance(&r, t, 0));
        EXPECT_EQ(nullptr, r) << t;
    }

    // The seam: a registered neural factory serves 105 and 106.
    static int calls = 0;
    // The factories are lambdas without captures, which is why the call counter is static.
    QixAERegisterNeuralCodec(
        [](IQixAECodec** out, const tagQixAECodecInst&, uint32_t, uint8_t) {
            ++calls;
            *out = nullptr;
            return 0;
        },
        [](IQixAERepacketizer** out, int, uint8_t) {
            ++calls;
            *out = nullptr;
            return 0x46020007;
        });
    tagQixAECodecInst hp;
    ASSERT_TRUE(QixAECodecTableFill(10, &hp));
    IQixAECodec* codec = nullptr;
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, hp, 1, 0));
    // The factory's own return code must reach the caller unaltered.
    EXPECT_EQ(0x46020007, CreateQixAERepacketizerInstance(&r, 106, 0));
    EXPECT_EQ(2, calls);
    // Registration outlives this test's objects, so it is cleared to keep later tests from
    // reaching these stubs.
    QixAERegisterNeuralCodec(nullptr, nullptr);
}

TEST(CodecApiTest, VersionsFitTheBuffer) {
    uint8_t buf[10] = {};
    int count = 0;
    ASSERT_EQ(0, GetAudioCodecVersions(QIXAE_CODEC_VERSION_ENCODER, nullptr, buf, 10, &count, nullptr));
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 10);
    EXPECT_EQ(1, buf[0]);

    tagQixAECodecInst opus;
    ASSERT_TRUE(QixAECodecTableFill(4, &opus));
    IQixAECodec* codec = nullptr;
    ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, opus, 1, 0));
    uint8_t v = 0;
    ASSERT_EQ(0, codec->GetVersion(&v));
    EXPECT_EQ(0x13, v);  // libopus 1.3
    // The filler value shows that the entry was really overwritten.
    uint8_t one[1] = {0xEE};
    ASSERT_EQ(0, GetAudioCodecVersions(QIXAE_CODEC_VERSION_DECODER, codec, one, 1, &count, nullptr));
    EXPECT_EQ(1, count);
    EXPECT_EQ(v, one[0]);
    EXPECT_NE(0, GetAudioCodecVersions(static_cast<QixAECodecVersionOption>(7), nullptr, buf, 10,
                                       &count, nullptr));
    EXPECT_NE(0, GetAudioCodecVersions(QIXAE_CODEC_VERSION_ENCODER, nullptr, nullptr, 10, &count,
                                       nullptr));
    DestroyQixAECodecInstance(codec);
}

TEST(CodecApiTest, MemmoveSIsBounded) {
    char buf[8] = "abcdefg";
    // Six bytes move up by one inside the seven available, turning "abcdefg" into "aabcdef".
    EXPECT_EQ(0, memmove_s(buf + 1, 7, buf, 6));  // overlapping
    EXPECT_EQ(0, std::memcmp(buf, "aabcdef", 7));
    char dst[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(22, memmove_s(dst, sizeof dst, "123456", 6));  // too long: zeroed, nothing copied
    for (char ch : dst) EXPECT_EQ(0, ch);
    dst[0] = 'x';
    // A null source with a nonzero count also clears the destination.
    EXPECT_EQ(22, memmove_s(dst, sizeof dst, nullptr, 1));
    EXPECT_EQ(0, dst[0]);
    dst[0] = 'x';
    // Here the destination must stay untouched, since clearing the claimed size would run far past
    // the four real bytes.
    EXPECT_EQ(22, memmove_s(dst, ~static_cast<size_t>(0), "a", 1));  // size exceeds max
    EXPECT_EQ('x', dst[0]);
    EXPECT_EQ(22, memmove_s(nullptr, 4, "a", 1));
    // A zero destination size is refused even when nothing is to be copied, while a zero count
    // with a real size succeeds.
    EXPECT_EQ(22, memmove_s(dst, 0, "a", 0));
    EXPECT_EQ(0, memmove_s(dst, sizeof dst, "a", 0));
}

}  // namespace
