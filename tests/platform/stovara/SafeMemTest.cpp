/*
 * Exercises the bounds-checked memory and string functions: a refusal returns 22 and reports to a
 * constraint handler. The fixture installs a handler that records reports, so tests can count
 * refusals as well as see return codes. The SafeMemDefault tests run without the fixture and so
 * meet the default handler, which matters for the audio thread case because the recording one
 * allocates.
 */
#include "stovara/SafeMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace {

struct Report {
    std::string msg;
    int code;
};
std::vector<Report> g_reports;
void Capture(const char* msg, void*, int code) { g_reports.push_back({msg, code}); }

class SafeMemTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        set_mem_constraint_handler_s(&Capture);
        set_str_constraint_handler_s(&Capture);
    }
    void TearDown() override {
        // Null brings back the default handler, on which the tests outside this fixture depend.
        set_mem_constraint_handler_s(nullptr);
        set_str_constraint_handler_s(nullptr);
    }
};

TEST_F(SafeMemTest, MemcpyCopiesWithinBoundsAndRefusesOverlongCount) {
    unsigned char guard[32];
    std::memset(guard, 0xEE, sizeof guard);
    // The destination is guard[8] to guard[23], so a write too far in either direction changes a
    // 0xEE byte.
    unsigned char* dest = guard + 8;  // 16 usable bytes, guards either side
    unsigned char src[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(memcpy_s(dest, 16, src, 16), 0);
    EXPECT_EQ(std::memcmp(dest, src, 16), 0);
    EXPECT_EQ(memcpy_s(dest, 16, src, 17), 22);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dest[i], 0) << i;  // no half copy left behind
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(guard[i], 0xEE);
        EXPECT_EQ(guard[24 + i], 0xEE);
    }
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().code, 22);
}

TEST_F(SafeMemTest, MemcpyRefusals) {
    char buf[8] = "abcdefg";
    EXPECT_EQ(memcpy_s(nullptr, 8, "x", 1), 22);
    // A refused call normally clears the destination, but that needs a believable size. With one
    // above RSIZE_MAX the buffer is left as it was.
    EXPECT_EQ(memcpy_s(buf, RSIZE_MAX + 1, "x", 1), 22);
    EXPECT_STREQ(buf, "abcdefg");  // a size that exceeds max is not trusted for clearing
    EXPECT_EQ(memcpy_s(buf, 8, nullptr, 1), 22);
    EXPECT_EQ(buf[0], 0);
    // The null source just before this cleared the buffer, so the text is restored.
    std::memcpy(buf, "abcdefg", 8);
    // Bytes 1 to 4 would be written from bytes 0 to 3. Clearing the destination here would destroy
    // the source.
    EXPECT_EQ(memcpy_s(buf + 1, 7, buf, 4), 22);  // overlap: refused, source kept
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(memcpy_s(buf, 8, buf, 8), 0);
    EXPECT_EQ(memcpy_s(buf, 8, "zz", 0), 0);
    // Null destination, oversized limit, null source and overlap. The copy onto itself and the
    // zero count are accepted and report nothing.
    EXPECT_EQ(g_reports.size(), 4u);
}

TEST_F(SafeMemTest, MemsetFillsAndNeverWritesPastDestination) {
    unsigned char buf[20];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(memset_s(buf, 10, 0, 10), 0);
    EXPECT_EQ(buf[9], 0);
    EXPECT_EQ(buf[10], 0xEE);
    // Unlike a copy, an overlong fill still fills the 10 bytes it may touch, and then returns 22.
    EXPECT_EQ(memset_s(buf, 10, 0x11, 1024), 22);
    EXPECT_EQ(buf[9], 0x11);
    EXPECT_EQ(buf[10], 0xEE);
    EXPECT_EQ(memset_s(nullptr, 10, 0, 1), 22);
    EXPECT_EQ(memset_s(buf, 10, 0, RSIZE_MAX + 1), 22);
    EXPECT_EQ(g_reports.size(), 3u);
}

TEST_F(SafeMemTest, StrnlenNeverReadsPastMaximum) {
    char noTerm[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strnlen_s(noTerm, 4), 4u);
    EXPECT_EQ(strnlen_s("abc", 10), 3u);
    EXPECT_EQ(strnlen_s("abc", 2), 2u);
    EXPECT_EQ(strnlen_s(nullptr, 10), 0u);
    EXPECT_EQ(strnlen_s("abc", 0), 0u);
    EXPECT_EQ(strnlen_s("abc", RSIZE_MAX + 1), 0u);
}

TEST_F(SafeMemTest, StrncpyTruncationAndRefusals) {
    char dest[8];
    std::memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(strncpy_s(dest, 8, "hello world", 5), 0);
    EXPECT_STREQ(dest, "hello");
    // Eight characters and a terminator need 9 bytes. Below, a count of 100 is fine because the
    // source ends after 7 and fits exactly.
    EXPECT_EQ(strncpy_s(dest, 8, "12345678", 8), 22);  // does not fit with its terminator
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(strncpy_s(dest, 8, "1234567", 100), 0);
    EXPECT_STREQ(dest, "1234567");
    EXPECT_EQ(strncpy_s(dest, 0, "a", 1), 22);
    EXPECT_EQ(strncpy_s(nullptr, 8, "a", 1), 22);
    EXPECT_EQ(strncpy_s(dest, 8, nullptr, 1), 22);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(g_reports.size(), 4u);
}

TEST(SafeMemDefault, DefaultHandlerIgnoresReports) {
    char buf[4];
    EXPECT_EQ(memcpy_s(buf, 4, "abcdef", 6), 22);
    invoke_safe_str_constraint_handler(nullptr, nullptr, 22);
}

// Codec and device paths call these per frame; with the default handler,
// refusals included, they stay real-time safe.
TEST(SafeMemDefault, CallsOnAnAudioThreadNeitherAllocateNorLock) {
    char dst[16];
    const char src[] = "0123456789";
    // Stays in force to the end of the test, so the accepted and the refused calls are both
    // covered.
    qix_test::AudioThreadScope rt("bounded memory functions");
    EXPECT_EQ(memcpy_s(dst, sizeof dst, src, sizeof src), 0);
    EXPECT_EQ(memcpy_s(dst, 4, src, sizeof src), 22);
    EXPECT_EQ(memset_s(dst, sizeof dst, 0, sizeof dst), 0);
    EXPECT_EQ(memset_s(dst, 4, 0, 8), 22);
    EXPECT_EQ(strnlen_s(src, 4), 4u);
    EXPECT_EQ(strncpy_s(dst, sizeof dst, src, 5), 0);
    EXPECT_EQ(strncpy_s(dst, 4, src, 10), 22);
}

}  // namespace
