/*
 * Pins down the C interface of the watermark encoder: text is parsed into binary blobs, the
 * organisation blob creates an encoder handle, the id blob sets its mark, and audio then goes
 * through it in blocks of 10 ms. Exact return codes, sizes and untouched buffers are checked
 * because callers depend on them. The audio tests run two equally configured encoders side by
 * side, so that any difference in state appears as a difference in output. Handles are plain
 * pointers that the tests must destroy themselves.
 */
#include "watermark/Watermark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSignals.h"

namespace {

// One Parse call and its outcome: kind 0 reads a UUID into 20 bytes, kind 1 reads eight
// hexadecimal digits into 8 bytes, and kind 2 is refused.
struct ParseCase {
    const char* text;
    uint32_t kind;
    int32_t result;
    std::vector<uint8_t> blob;  // expected bytes (empty: not checked)
};

TEST(WatermarkParse, Cases) {
    const std::string uuid = "00112233-4455-6677-8899-aabbccddeeff";
    // Four leading bytes followed by the 16 bytes of the UUID in the order of the text.
    const std::vector<uint8_t> orgBlob = {0xA5, 0x5A, 0x01, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                          0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::string gInDigit = uuid;
    gInDigit[3] = 'g';
    std::string movedHyphen = uuid;
    // Swapping positions 8 and 9 gives "001122334-455-...": the length is still 36, so only a
    // check of the hyphen positions can refuse it.
    std::swap(movedHyphen[8], movedHyphen[9]);
    const std::string trailing = uuid + " ";
    const std::string upper = "00112233-4455-6677-8899-AABBCCDDEEFF";
    // One space past the accepted limit: 100 leading spaces are skipped, 101 are an error. These
    // strings must outlive the table, which keeps only their c_str() pointers.
    const std::string manySpaces = std::string(101, ' ') + "12345678";
    const std::string hundredSpaces = std::string(100, ' ') + "12345678";
    // The two kinds differ in strictness: kind 1 accepts text after a space behind the digits,
    // while kind 0 refuses even one trailing space. For kind 1 the value 3fffffff still passes and
    // 4000000a gives -2, although its bytes are written all the same.
    const ParseCase cases[] = {
        {"12345678", 1, 0, {0xA5, 0x5A, 0x01, 0x08, 0x12, 0x34, 0x56, 0x78}},
        {"4000000a", 1, -2, {0xA5, 0x5A, 0x01, 0x08, 0x40, 0x00, 0x00, 0x0A}},
        {"  3fffffff", 1, 0, {0xA5, 0x5A, 0x01, 0x08, 0x3F, 0xFF, 0xFF, 0xFF}},
        {"3fffffff and more", 1, 0, {0xA5, 0x5A, 0x01, 0x08, 0x3F, 0xFF, 0xFF, 0xFF}},
        {"3fffffffx", 1, -2, {}},
        {"1234567", 1, -2, {}},
        {"1234 678", 1, -2, {}},
        // Not hexadecimal: refused rather than read as another id.
        {"zzzzzzzz", 1, -2, {}},
        {"-1234567", 1, -2, {}},
        {"0000000g", 1, -2, {}},
        {hundredSpaces.c_str(), 1, 0, {0xA5, 0x5A, 0x01, 0x08, 0x12, 0x34, 0x56, 0x78}},
        {manySpaces.c_str(), 1, -2, {}},
        {uuid.c_str(), 0, 0, orgBlob},
        {upper.c_str(), 0, 0, orgBlob},
        {trailing.c_str(), 0, -2, {}},
        {gInDigit.c_str(), 0, -2, {}},
        {movedHyphen.c_str(), 0, -2, {}},
        {"00112233-4455-6677-8899-aabbccddeef", 0, -2, {}},
        {"00112233-4455-6677-8899-aabbccddeeff0", 0, -2, {}},
        {"12345678", 2, -3, {}},
    };
    for (const auto& c : cases) {
        uint8_t blob[32];
        // The fill value makes bytes that Parse did not write recognisable.
        std::memset(blob, 0xEE, sizeof(blob));
        uint32_t size = sizeof(blob);
        EXPECT_EQ(Watermark_Parse(c.text, c.kind, blob, &size), c.result) << '"' << c.text << '"';
        // With enough room the size keeps the caller's capacity of 32, on success and on failure;
        // it does not become the number of bytes written.
        EXPECT_EQ(size, sizeof(blob)) << c.text;
        if (!c.blob.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(blob, blob + c.blob.size()), c.blob) << c.text;
        }
        if (c.kind == 2) {
            EXPECT_EQ(blob[0], 0xEE);
        }
    }
}

// The size argument works both ways: when the capacity is one byte short, the call returns -1 and
// replaces it with the size needed, 19 becoming 20 and 7 becoming 8.
TEST(WatermarkParse, CapacityAndArguments) {
    uint8_t blob[20];
    std::memset(blob, 0xEE, sizeof(blob));
    uint32_t size = 19;
    EXPECT_EQ(Watermark_Parse("00112233-4455-6677-8899-aabbccddeeff", 0, blob, &size), -1);
    EXPECT_EQ(size, 20u);
    size = 7;
    EXPECT_EQ(Watermark_Parse("12345678", 1, blob, &size), -1);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(blob[0], 0xEE);  // nothing written
    size = 8;
    EXPECT_EQ(Watermark_Parse(nullptr, 1, blob, &size), -3);
    EXPECT_EQ(Watermark_Parse("12345678", 1, nullptr, &size), -3);
    EXPECT_EQ(Watermark_Parse("12345678", 1, blob, nullptr), -3);
}

// Both blobs for a test, parsed on construction. A failed parse is reported by EXPECT and does not
// stop the test.
struct Blobs {
    uint8_t org[20];
    uint8_t id[8];
    explicit Blobs(const char* idText = "12345678", const char* orgText = "6a1c3e52-90b7-4f21-8d5e-33c0ab7f9e14") {
        uint32_t n = 20, m = 8;
        EXPECT_EQ(Watermark_Parse(orgText, 0, org, &n), 0);
        EXPECT_EQ(Watermark_Parse(idText, 1, id, &m), 0);
    }
};

TEST(WatermarkApi, CreationArgumentsAndNullHandles) {
    Blobs b;
    // Only 16000 and 48000 Hz are used successfully in these tests; the rates here must yield no
    // handle.
    for (uint32_t rate : {8000u, 32000u, 44100u, 0u}) EXPECT_EQ(Watermark_Encode_Initialize(rate, 0, 1, b.org, 20), nullptr);
    EXPECT_EQ(Watermark_Encode_Initialize(48000, 0, 0, b.org, 20), nullptr);
    EXPECT_EQ(Watermark_Encode_Initialize(48000, 0, 1, b.org, 19), nullptr);
    EXPECT_EQ(Watermark_Encode_Initialize(48000, 0, 1, nullptr, 20), nullptr);

    void* h48 = Watermark_Encode_Initialize(48000, 1 << 15, 2, b.org, 20);
    void* h16 = Watermark_Encode_Initialize(16000, 0, 1, b.org, 20);
    ASSERT_NE(h48, nullptr);
    ASSERT_NE(h16, nullptr);
    EXPECT_EQ(Watermark_Encode_Get_Latency(h48), 360);
    EXPECT_EQ(Watermark_Encode_Get_Latency(h16), 163);
    EXPECT_EQ(Watermark_Encode_Get_Latency(nullptr), 0);
    EXPECT_EQ(Watermark_Encode_Get_Mark(h48), 0);
    EXPECT_EQ(Watermark_Encode_Set_Mark(h48, b.id, 8, 0), 0);
    EXPECT_EQ(Watermark_Encode_Set_Mark(h48, b.id, 7, 0), -1);
    EXPECT_EQ(Watermark_Encode_Set_Mark(h48, nullptr, 8, 0), -1);
    EXPECT_EQ(Watermark_Encode_Set_Mark(nullptr, b.id, 8, 0), -1);
    EXPECT_STREQ(Watermark_Encode_Version(), "TN Version_1_0_2-0-ga8ab0ae:x64:Darwin 32-bit floating point");

    // With a null handle the 16-bit call reports 0 samples and leaves the output alone, so the
    // 0x55 fill reads back as 0x5555.
    int16_t in16[480] = {}, out16[480];
    std::memset(out16, 0x55, sizeof(out16));
    EXPECT_EQ(Watermark_Encode_Process_Block(nullptr, in16, out16, 0), 0);
    EXPECT_EQ(out16[0], 0x5555);
    float f[480] = {};
    // These calls return nothing to check; the requirement is that they get through a null handle
    // without crashing.
    Watermark_Encode_Process_Block_FP(nullptr, f, f, 0);
    Watermark_Encode_Set_Level(nullptr, 0.5f);
    Watermark_Encode_Destroy(nullptr);
    Watermark_Encode_Destroy(h48);
    Watermark_Encode_Destroy(h16);
}

// A channel index outside the stream copies the input and leaves the
// encoder's state untouched.
TEST(WatermarkApi, ChannelOutOfRangeCopiesInput) {
    Blobs b;
    void* h = Watermark_Encode_Initialize(48000, 0, 1, b.org, 20);
    void* ref = Watermark_Encode_Initialize(48000, 0, 1, b.org, 20);
    // Both encoders get the same mark, so their outputs can differ only if the extra calls on h
    // disturb it.
    Watermark_Encode_Set_Mark(h, b.id, 8, 3);
    Watermark_Encode_Set_Mark(ref, b.id, 8, 3);
    qix_test::ToneGenerator tone(440.0, 48000.0, 0.3);
    for (int f = 0; f < 20; ++f) {
        float in[480], out[480], outRef[480], bad[480];
        tone.Fill(in, 480);
        Watermark_Encode_Process_Block_FP(h, in, out, 0);
        Watermark_Encode_Process_Block_FP(ref, in, outRef, 0);
        ASSERT_EQ(0, std::memcmp(out, outRef, sizeof(out))) << f;
        // With one channel, index 1 is the first invalid one, and 0xFFFFFFFF is what -1 becomes as
        // an unsigned index. A state changed here would show in the next frame's comparison with
        // ref.
        for (uint32_t ch : {1u, 7u, 0xFFFFFFFFu}) {
            Watermark_Encode_Process_Block_FP(h, in, bad, ch);
            ASSERT_EQ(0, std::memcmp(in, bad, sizeof(in)));
        }
    }
    Watermark_Encode_Destroy(h);
    Watermark_Encode_Destroy(ref);
}

// The 16-bit entry point is the float path on samples / 32768, saturated and
// truncated toward zero.
TEST(WatermarkApi, SixteenBitPathMatchesFloatPath) {
    Blobs b;
    for (uint32_t rate : {16000u, 48000u}) {
        void* h16 = Watermark_Encode_Initialize(rate, 0, 1, b.org, 20);
        void* hf = Watermark_Encode_Initialize(rate, 0, 1, b.org, 20);
        const int n = rate == 16000 ? 160 : 480;
        // The peak of 1.2 drives the input into its limits, so the saturation of the output is
        // exercised too.
        qix_test::ToneGenerator tone(300.0, rate, 1.2);  // clips at full scale
        for (int f = 0; f < 30; ++f) {
            int16_t in[480], out[480];
            float x[480];
            if (f < 10) {
                std::memset(in, 0, sizeof(in));  // silent, before any mark
            } else {
                for (int i = 0; i < n; ++i) {
                    const double v = tone.Next() * 32767.0;
                    // Clamping comes before the cast because converting a double outside the range
                    // of int16_t is undefined.
                    in[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
                }
            }
            for (int i = 0; i < n; ++i) x[i] = in[i] / 32768.0f;
            ASSERT_EQ(Watermark_Encode_Process_Block(h16, in, out, 0), n);
            Watermark_Encode_Process_Block_FP(hf, x, x, 0);
            for (int i = 0; i < n; ++i) {
                // Recomputes the expected conversion: a sample of 1.0 scales to 32768 and
                // saturates at 32767, while -0.00005 scales to about -1.64 and becomes -1, not -2.
                const double e = std::trunc(std::max(-32768.0, std::min(32767.0, x[i] * 32768.0)));
                ASSERT_EQ(out[i], static_cast<int16_t>(e)) << rate << " frame " << f << " i " << i;
            }
        }
        Watermark_Encode_Destroy(h16);
        Watermark_Encode_Destroy(hf);
    }
}

}  // namespace
