/*
 * Emits traces through the QIXAE_TRACE macros and checks the text, order and level filtering of
 * the lines that come out. A test opens a CMrScopedTraceCapture with a level before it traces,
 * then reads the recorded lines back from the capture's sink. The last test uses no capture: it
 * drives a hot-path counter and notes which calls ask for logging.
 */
#include "foundation/AeTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Traced {
    void Line() const { QIXAE_TRACE_THIS(2, "[Audio]" << "Traced::Line, v=" << 5); }
    void WithCid(unsigned cid) const { QIXAE_TRACE_CID(1, cid, "Traced::WithCid"); }
    void WithCallId(unsigned cid) const { QIXAE_TRACE_CALLID(2, cid, "[CheckPoint]" << "Traced::WithCallId"); }
};

}  // namespace

TEST(AeTrace, LineFormatAndGating) {
    CMrScopedTraceCapture capture(2);
    Traced t;
    t.Line();
    t.WithCid(77);
    t.WithCallId(78);
    // Level 3 is above the capture's level of 2, so this line is dropped and three of the four
    // emitted lines remain.
    QIXAE_TRACE(3, "too detailed");
    auto lines = capture.Sink().Lines();
    ASSERT_EQ(3u, lines.size());
    // Position 0 makes this a prefix check; the object address after 0x differs between runs and
    // is left out.
    EXPECT_EQ(0u, lines[2].text.find(" [Callid=78][CheckPoint]Traced::WithCallId [cid=78] [this=0x"));
    EXPECT_EQ("AudioEngine", lines[0].module);
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ(0u, lines[0].text.find("[Audio]Traced::Line, v=5 [this=0x"));
    EXPECT_EQ(']', lines[0].text.back());
    EXPECT_EQ(0u, lines[1].text.find("Traced::WithCid [cid=77] [this=0x"));
}

TEST(AeTrace, PoolJobPrefixes) {
    CMrScopedTraceCapture capture(4);
    cm_set_current_threadpool_job(12, "job-a");
    QIXAE_TRACE(2, "inside");
    // An empty name drops only the [Job=...] part; job id 0 below drops both prefixes.
    cm_set_current_threadpool_job(13, "");
    QIXAE_TRACE(2, "unnamed");
    cm_set_current_threadpool_job(0, "");
    QIXAE_TRACE(2, "outside");
    auto lines = capture.Sink().Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("[JobId=12] [Job=job-a] inside", lines[0].text);
    EXPECT_EQ("[JobId=13] unnamed", lines[1].text);
    EXPECT_EQ("outside", lines[2].text);
}

TEST(AeTrace, LongLinesStayInTheBuffer) {
    CMrScopedTraceCapture capture(4);
    std::string big(5000, 'x');
    QIXAE_TRACE(2, big);
    auto lines = capture.Sink().Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_LT(lines[0].text.size(), 1024u);
}

TEST(AeTrace, HotPathLogsFirstFiveThenEveryThousandth) {
    QixAeHotPathCounter c;
    std::vector<int> logged;
    for (int i = 1; i <= 11000; ++i) {
        if (c.Next()) logged.push_back(i);
    }
    // 1..5, then 1000, 2000, ..., 10000; the count then restarts from 5, so
    // call 10995 (count 1000) is the next one.
    std::vector<int> expected = {1, 2, 3, 4, 5};
    for (int k = 1000; k <= 10000; k += 1000) expected.push_back(k);
    expected.push_back(10995);
    EXPECT_EQ(expected, logged);
}
