/*
 * Checks the SHA-1 class against published digests, against itself and against the system's
 * sha1sum. Digests are compared as lowercase hex through one helper, except in the byte-order
 * test, which reads the raw bytes. The random generators have fixed seeds, so a failing length or
 * chunk split comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "processing/Sha1.h"

namespace {

std::string Hex(const ulmarin::Sha1Digest& d) {
    char buf[41];
    // Five words of eight digits plus the terminator fill the 41 bytes; the zero padding keeps a
    // word with leading zeros from shortening the string.
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x%08x", d.h[0], d.h[1], d.h[2], d.h[3], d.h[4]);
    return buf;
}

// FIPS 180-4 examples and RFC 3174 section 7.3 test cases.
TEST(Sha1, StandardVectors) {
    struct Case {
        std::string message;
        size_t repeat;
        const char* digest;
    };
    const Case cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases) {
        std::string m;
        // The last case makes 64 * 10 = 640 bytes, exactly ten blocks, so its padding needs a
        // block of its own.
        for (size_t i = 0; i < c.repeat; ++i) m += c.message;
        EXPECT_EQ(Hex(ulmarin::Sha1::Of(m.data(), m.size())), c.digest) << c.message.substr(0, 16) << " x" << c.repeat;
    }
}

TEST(Sha1, BytesAreBigEndianWords) {
    uint8_t b[20];
    ulmarin::Sha1::Of("abc", 3).ToBytes(b);
    EXPECT_EQ(b[0], 0xA9);
    EXPECT_EQ(b[3], 0x36);
    EXPECT_EQ(b[19], 0x9D);
}

// Feeding a message in arbitrary chunks gives the digest of the whole, and
// Final starts the next message afresh.
TEST(Sha1, PiecewiseUpdateMatchesOneShot) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1000);
    for (auto& x : data) x = static_cast<uint8_t>(rng());
    const std::string whole = Hex(ulmarin::Sha1::Of(data.data(), data.size()));
    ulmarin::Sha1 sha;
    for (int round = 0; round < 3; ++round) {
        size_t at = 0;
        while (at < data.size()) {
            // Sizes run from 0 to 129: empty updates, partial blocks and spans over two block
            // ends. A zero leaves the position unchanged and the loop draws again.
            size_t n = std::min<size_t>(rng() % 130, data.size() - at);
            sha.Update(data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(Hex(sha.Final()), whole) << "round " << round;
    }
}

// Against the system's sha1sum for random messages around the padding
// boundaries (55/56 and 63/64 bytes) and longer ones.
TEST(Sha1, MatchesSystemSha1sum) {
    if (std::system("command -v sha1sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha1sum on this machine";
    std::mt19937 rng(42);
    // Padding adds at least 9 bytes: 119 + 9 = 128 just fills two blocks, while 120 spills into a
    // third.
    std::vector<size_t> lengths = {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000};
    for (int i = 0; i < 8; ++i) lengths.push_back(rng() % 5000);
    const std::string path = ::testing::TempDir() + "sha1_input.bin";
    for (size_t len : lengths) {
        std::vector<uint8_t> data(len);
        for (auto& x : data) x = static_cast<uint8_t>(rng());
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (len) {
            ASSERT_EQ(std::fwrite(data.data(), 1, len, f), len);
        }
        // Closing flushes the buffered bytes, which must be in the file before sha1sum reads it.
        std::fclose(f);
        FILE* p = popen(("sha1sum '" + path + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[128] = {};
        ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
        pclose(p);
        // sha1sum prints the file name after the digest, so only the first 40 characters count.
        EXPECT_EQ(Hex(ulmarin::Sha1::Of(data.data(), data.size())), std::string(out, 40)) << "length " << len;
    }
    std::remove(path.c_str());
}

}  // namespace
