/*
 * Checks the bounded memory and string functions for their return codes, their effect on the
 * destination and the messages they report. The fixture installs Capture as both the memory and
 * the string constraint handler, so a refused call leaves its message and code in g_reports, where
 * LastMessage() reads the newest one. Refusals return 22 and a truncated append returns 84. The
 * reports are global and are emptied before each test.
 */
#include "foundation/BoundedString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Report {
    std::string msg;
    int code;
};
std::vector<Report> g_reports;

// A null message is stored as empty text, since building a std::string from a null pointer is
// undefined.
void Capture(const char* msg, void*, int code) { g_reports.push_back({msg ? msg : "", code}); }

class BoundedString : public ::testing::Test {
protected:
    // Installing a handler returns the one it replaces; both are kept so that TearDown can put
    // them back for the program's other tests.
    void SetUp() override {
        g_reports.clear();
        m_prevMem = set_mem_constraint_handler_s(&Capture);
        m_prevStr = set_str_constraint_handler_s(&Capture);
    }
    void TearDown() override {
        set_mem_constraint_handler_s(m_prevMem);
        set_str_constraint_handler_s(m_prevStr);
    }
    std::string LastMessage() const { return g_reports.empty() ? "" : g_reports.back().msg; }

    qix_constraint_handler_t m_prevMem = nullptr;
    qix_constraint_handler_t m_prevStr = nullptr;
};

// Only the top bit is set (2^63 where rsize_t has 64 bits), which the functions must reject as a
// size beyond their maximum.
const rsize_t kHuge = static_cast<rsize_t>(1) << (sizeof(rsize_t) * 8 - 1);

}  // namespace

TEST_F(BoundedString, MemcmpChecksInOrder) {
    char a[4] = "abc", b[4] = "abd";
    int diff = 5;
    EXPECT_EQ(22, memcmp_s(a, 4, b, 3, nullptr));
    EXPECT_EQ("memcmp_s: diff is null", LastMessage());

    // Where a row breaks two rules, the message shows which is tested first: with s1max 0 and n 3,
    // the zero size is reported rather than n exceeding it.
    struct Case {
        const void* s1;
        rsize_t s1max;
        const void* s2;
        rsize_t n;
        const char* msg;
    } cases[] = {
        {nullptr, 4, b, 3, "memcmp_s: s1 is null"},   {a, 4, nullptr, 3, "memcmp_s: s2 is null"},
        {a, 0, b, 3, "memcmp_s: s1max is 0"},         {a, kHuge, b, 3, "memcmp_s: s1max exceeds max"},
        {a, 4, b, 0, "memcmp_s: n is 0"},             {a, 2, b, 3, "memcmp_s: n exceeds max"},
    };
    for (const Case& c : cases) {
        // Reset to 5 on each pass, so the -1 expected below must have been written by the failing
        // call itself.
        diff = 5;
        EXPECT_EQ(22, memcmp_s(c.s1, c.s1max, c.s2, c.n, &diff)) << c.msg;
        EXPECT_EQ(-1, diff);
        EXPECT_EQ(c.msg, LastMessage());
        EXPECT_EQ(22, g_reports.back().code);
    }
    EXPECT_EQ(0, memcmp_s(a, 4, b, 3, &diff));
    // The return value only says that the comparison ran; the order is in diff, negative here
    // because 'c' sorts before 'd'.
    EXPECT_LT(diff, 0);
    EXPECT_EQ(0, memcmp_s(a, 4, a, 3, &diff));
    EXPECT_EQ(0, diff);
}

TEST_F(BoundedString, StrcasecmpFoldsAndHonoursTheBound) {
    int ind = 7;
    // A bound of 4 is just enough for "abc", whose terminator sits at index 3.
    EXPECT_EQ(0, strcasecmp_s("abc", 4, "ABC", &ind));
    EXPECT_EQ(0, ind);
    // Position 2 is reached before either text ends.
    EXPECT_EQ(22, strcasecmp_s("abc", 2, "ABC", &ind));
    EXPECT_EQ(-1, ind);
    EXPECT_EQ("strcasecmp_s: s1 is unterminated", LastMessage());

    EXPECT_EQ(0, strcasecmp_s("abd", 8, "ABC", &ind));
    EXPECT_GT(ind, 0);
    // Empty text is valid input and sorts before any other text, on either side.
    EXPECT_EQ(0, strcasecmp_s("", 8, "a", &ind));
    EXPECT_LT(ind, 0);
    EXPECT_EQ(0, strcasecmp_s("abc", 8, "", &ind));
    EXPECT_GT(ind, 0);

    EXPECT_EQ(22, strcasecmp_s("a", 4, "a", nullptr));
    EXPECT_EQ("strcasecmp_s: indicator is null", LastMessage());
    EXPECT_EQ(22, strcasecmp_s(nullptr, 4, "a", &ind));
    EXPECT_EQ("strcasecmp_s: s1 is null", LastMessage());
    EXPECT_EQ(22, strcasecmp_s("a", 4, nullptr, &ind));
    EXPECT_EQ(22, strcasecmp_s("a", 0, "a", &ind));
    EXPECT_EQ("strcasecmp_s: s1max is 0", LastMessage());
    EXPECT_EQ(22, strcasecmp_s("a", kHuge, "a", &ind));
    EXPECT_EQ("strcasecmp_s: s1max exceeds max", LastMessage());
}

TEST_F(BoundedString, StrcpyRefusesWhatDoesNotFit) {
    // With its terminator, t511 needs 512 bytes and misses the 511-byte buffer by one, while t510
    // needs exactly 511.
    std::string t511(511, 'x'), t510(510, 'y');
    char dest[511];
    std::memset(dest, 'Q', sizeof dest);
    EXPECT_EQ(22, strcpy_s(dest, sizeof dest, t511.c_str()));
    EXPECT_EQ("strcpy_s: not enough space for src", LastMessage());
    // The fill byte survives, so a refused copy does not touch the destination.
    EXPECT_EQ('Q', dest[0]);
    EXPECT_EQ(0, strcpy_s(dest, sizeof dest, t510.c_str()));
    EXPECT_EQ(t510, std::string(dest));

    EXPECT_EQ(22, strcpy_s(nullptr, 4, "a"));
    EXPECT_EQ("strcpy_s: dest is null", LastMessage());
    EXPECT_EQ(22, strcpy_s(dest, 0, "a"));
    EXPECT_EQ("strcpy_s: dmax is 0", LastMessage());
    EXPECT_EQ(22, strcpy_s(dest, kHuge, "a"));
    EXPECT_EQ("strcpy_s: dmax exceeds max", LastMessage());
    EXPECT_EQ(22, strcpy_s(dest, 4, nullptr));
    EXPECT_EQ("strcpy_s: src is null", LastMessage());

    char buf[16] = "hello";
    // The destination starts inside the source text, so the copy is refused and buf stays as it
    // was.
    EXPECT_EQ(22, strcpy_s(buf + 2, 10, buf));
    EXPECT_EQ("strcpy_s: overlap undefined", LastMessage());
    EXPECT_STREQ("hello", buf);
}

TEST_F(BoundedString, StrncatTruncatesAndReports) {
    char dest[16] = "abcde";
    // Room is 8 - 5 - 1 = 2 characters, so "12" is appended and terminated. Code 84 marks a
    // shortened result, unlike 22, where nothing is appended.
    EXPECT_EQ(84, strncat_s(dest, 8, "12345", 100));
    EXPECT_STREQ("abcde12", dest);
    EXPECT_EQ("strncat_s: copy was truncated (not enough space in dest)", LastMessage());
    EXPECT_EQ(84, g_reports.back().code);

    char d2[16] = "ab";
    // Stopping at n = 3 is what the caller asked for, so it returns 0 and does not count as
    // truncation.
    EXPECT_EQ(0, strncat_s(d2, sizeof d2, "cdefgh", 3));
    EXPECT_STREQ("abcde", d2);
    EXPECT_EQ(0, strncat_s(d2, sizeof d2, "xy", 100));
    EXPECT_STREQ("abcdexy", d2);

    // No terminator within the 4 bytes, so there is no end to append to.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(22, strncat_s(full, 4, "x", 1));
    EXPECT_EQ("strncat_s: no space left in dest", LastMessage());

    char d3[16] = "abc";
    EXPECT_EQ(22, strncat_s(d3, sizeof d3, d3, 2));
    EXPECT_EQ("strncat_s: overlap undefined", LastMessage());
    EXPECT_STREQ("abc", d3);

    EXPECT_EQ(22, strncat_s(nullptr, 4, "a", 1));
    EXPECT_EQ("strncat_s: dest is null", LastMessage());
    EXPECT_EQ(22, strncat_s(d3, 0, "a", 1));
    EXPECT_EQ(22, strncat_s(d3, kHuge, "a", 1));
    EXPECT_EQ(22, strncat_s(d3, sizeof d3, nullptr, 1));
    EXPECT_EQ(22, strncat_s(d3, sizeof d3, "a", kHuge));
    EXPECT_EQ("strncat_s: n exceeds max", LastMessage());
    EXPECT_STREQ("abc", d3);
}
