#include "qixaecodec/QixAERateConverter.h"

#include <gtest/gtest.h>

#include <random>

#include "CodecTestSignals.h"

namespace {

// The decoders check room with OutputFor before converting: it must match
// what Process then writes, for every ratio and block size, and a block
// that does not fit must write nothing.
TEST(RateConverterTest, OutputCountIsKnownBeforehandAndRoomIsHonoured) {
    const int pairs[][2] = {{8000, 48000}, {48000, 8000}, {44100, 48000}, {48000, 44100},
                            {16000, 44100}, {32000, 48000}, {48000, 48000}};
    std::mt19937 rng(3);
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << "->" << p[1]);
        CQixAERateConverter conv;
        ASSERT_TRUE(conv.Init(p[0], p[1], 6000));
        std::vector<int16_t> in(6000, 1000), out(20000, 0x55);
        long long totalIn = 0, totalOut = 0;
        for (int i = 0; i < 200; ++i) {
            int count = 1 + static_cast<int>(rng() % 1000);
            int expect = conv.OutputFor(count);
            ASSERT_LE(expect, conv.MaxOutput(count));
            if (expect > 0) {
                out.assign(out.size(), 0x55);
                ASSERT_EQ(-1, conv.Process(in.data(), count, out.data(), expect - 1));
                for (int16_t v : out) ASSERT_EQ(0x55, v);
            }
            ASSERT_EQ(expect, conv.Process(in.data(), count, out.data(), static_cast<int>(out.size())));
            totalIn += count;
            totalOut += expect;
        }
        // Long-run ratio is exact to a sample.
        EXPECT_NEAR(static_cast<double>(totalOut), static_cast<double>(totalIn) * p[1] / p[0], 1.0);
        EXPECT_EQ(-1, conv.Process(in.data(), 6001, out.data(), 20000));
    }
}

TEST(RateConverterTest, WholeBlocksStayExactAndPassTheBand) {
    CQixAERateConverter down, up;
    ASSERT_TRUE(down.Init(44100, 16000, 4410));
    ASSERT_TRUE(up.Init(16000, 44100, 1600));
    auto in = codec_test::Glide(44100, 300, 3000, 0.5);
    std::vector<int16_t> mid(1700), back(4500), out;
    for (size_t off = 0; off + 882 <= in.size(); off += 882) {
        ASSERT_TRUE(down.Exact(882));
        ASSERT_EQ(320, down.Process(&in[off], 882, mid.data(), 1700));
        int n = up.Process(mid.data(), 320, back.data(), 4500);
        ASSERT_EQ(882, n);
        out.insert(out.end(), back.begin(), back.begin() + n);
    }
    auto a = codec_test::Align(in, out, 200, 2205);
    EXPECT_NEAR(a.delay, down.DelayOut() * 44100 / 16000 + up.DelayOut(), 1.5);
    // The measure aligns to whole samples; the true delay is fractional,
    // which alone caps the figure near 30 dB at 3 kHz.
    EXPECT_GT(a.snrDb, 25.0);
    EXPECT_FALSE(down.Exact(100));
}

}  // namespace
