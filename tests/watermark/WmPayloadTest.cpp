#include "watermark/WmPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using wm::PackedBit;

void IdBytes(uint32_t id, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(id >> 24);
    out[1] = static_cast<uint8_t>(id >> 16);
    out[2] = static_cast<uint8_t>(id >> 8);
    out[3] = static_cast<uint8_t>(id);
}

uint32_t Reverse30(uint32_t id) {
    uint32_t u = 0;
    for (int i = 0; i < 30; ++i)
        if ((id >> i) & 1u) u |= 1u << (31 - i);
    return u;
}

TEST(WmPayload, Crc20OfKnownIds) {
    struct Case {
        uint32_t id, crc;
    } cases[] = {{0, 0x3B60D}, {1, 0xD1CC8}, {0x3FFFFFFF, 0x77A8B}};
    for (const auto& c : cases) EXPECT_EQ(wm::Crc20(Reverse30(c.id)), c.crc) << std::hex << c.id;
}

// (A, B) before whitening: whitening words are removed by xor.
TEST(WmPayload, PayloadWordsBeforeWhitening) {
    struct Case {
        uint32_t id, a, b;
    } cases[] = {{0, 0x00000000, 0xED834000}, {1, 0x80000003, 0x47320000}};
    uint32_t org[6] = {};
    for (const auto& c : cases) {
        uint8_t id[4];
        IdBytes(c.id, id);
        wm::MarkPayload p;
        wm::BuildPayload(org, id, 30, 0x1234u, p);
        EXPECT_EQ(p.payload[0] ^ p.whitening[0], c.a);
        EXPECT_EQ(p.payload[1] ^ p.whitening[1], c.b);
    }
}

TEST(WmPayload, HighIdBitsDoNotChangeThePayload) {
    uint32_t org[6] = {0x01234567, 0x89ABCDEF, 0, 7, 0, 0};
    uint8_t a[4], b[4];
    IdBytes(0x12345678, a);
    IdBytes(0xD2345678, b);
    wm::MarkPayload pa, pb;
    wm::BuildPayload(org, a, 30, 9, pa);
    wm::BuildPayload(org, b, 30, 9, pb);
    EXPECT_EQ(0, std::memcmp(&pa, &pb, sizeof(pa)));
}

// Symbols reassemble the codeword, least significant bit first.
TEST(WmPayload, SymbolsFollowCodeword) {
    uint32_t org[6] = {0xDEADBEEF, 1, 2, 3, 0, 0};
    uint8_t id[4];
    IdBytes(0x3FFFFFFF, id);
    wm::MarkPayload p;
    wm::BuildPayload(org, id, 30, 0xCAFEF00Du, p);
    for (int s = 0; s < 62; ++s) {
        ASSERT_LE(p.symbols[s], 15u);
        for (int b = 0; b < 4; ++b) ASSERT_EQ((p.symbols[s] >> b) & 1u, static_cast<uint32_t>(PackedBit(p.codeword, 4 * s + b)));
    }
    EXPECT_LE(p.symbols[62], 3u);
    EXPECT_EQ(p.codeword[7] & 0x3Fu, 0u);
    // The first 40 codeword bits are message bits 10..49.
    for (int k = 0; k < 40; ++k) ASSERT_EQ(PackedBit(p.codeword, k), PackedBit(p.payload, k + 10)) << k;
}

TEST(WmPayload, LdpcCodewordsSatisfyEveryCheck) {
    std::mt19937 g(42);
    for (int trial = 0; trial < 20; ++trial) {
        uint32_t msg[2] = {static_cast<uint32_t>(g()), static_cast<uint32_t>(g()) & 0xFFFFC000u};
        if (trial == 0) msg[0] = msg[1] = 0;
        uint32_t full[9];
        wm::LdpcEncodeFull(msg, full);
        ASSERT_TRUE(wm::LdpcChecksHold(full)) << trial;
        for (int i = 0; i < 50; ++i) ASSERT_EQ(PackedBit(full, i), PackedBit(msg, i));
        if (trial == 0) {
            for (int i = 0; i < 9; ++i) EXPECT_EQ(full[i], 0u);  // linear code
        }
        // A flipped bit breaks at least one check.
        full[3] ^= 0x00010000u;
        EXPECT_FALSE(wm::LdpcChecksHold(full));
    }
}

TEST(WmPayload, ScramblerMatchesPolynomialDivisionReference) {
    // Independent form of the recursion: a 16-bit shift register holding the
    // last outputs, feedback taps at delays 4, 13, 15 and 16.
    std::mt19937 g(1);
    uint32_t bits[6];
    for (auto& w : bits) w = static_cast<uint32_t>(g());
    for (int phase = 0; phase < 4; ++phase) {
        uint32_t reg = 0;  // bit d-1 = y[t-d]
        uint32_t last16 = 0;
        for (int t = 0; t < 48; ++t) {
            int y = PackedBit(bits, phase + 4 * t) ^ ((reg >> 3) & 1) ^ ((reg >> 12) & 1) ^ ((reg >> 14) & 1) ^
                    ((reg >> 15) & 1);
            reg = ((reg << 1) | static_cast<uint32_t>(y)) & 0xFFFFu;
            if (t >= 32) last16 |= static_cast<uint32_t>(y) << (t - 32);
        }
        EXPECT_EQ(wm::UidWord16(bits, phase), last16) << phase;
    }
}

TEST(WmPayload, OrganisationBitsAndSeed) {
    uint8_t org[16];
    for (int i = 0; i < 16; ++i) org[i] = static_cast<uint8_t>(0x11 * i);
    uint32_t bits[6] = {};
    wm::UpdateOrgIdParams(bits, org, 128);
    // Bit 0 is the least significant bit of the last byte (0xFF).
    EXPECT_EQ(PackedBit(bits, 0), 1);
    EXPECT_EQ(PackedBit(bits, 127), 0);   // top bit of byte 0 (0x00)
    EXPECT_EQ(PackedBit(bits, 124), 0);
    EXPECT_EQ(PackedBit(bits, 120), 0);
    EXPECT_EQ(PackedBit(bits, 8), 0);     // byte 14 = 0xEE, bit 0
    EXPECT_EQ(PackedBit(bits, 9), 1);
    // Length 0 leaves the organisation part zero; the seed is then the
    // scrambler of zeros, which is zero.
    uint32_t zero[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    EXPECT_EQ(wm::UpdateOrgIdParams(zero, org, 0), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zero[i], 0u);
    // Different organisations give different seeds.
    uint8_t other[16];
    std::memcpy(other, org, 16);
    other[15] ^= 1;
    uint32_t b2[6] = {};
    EXPECT_NE(wm::UpdateOrgIdParams(b2, other, 128), wm::UpdateOrgIdParams(bits, org, 128));
}

}  // namespace
