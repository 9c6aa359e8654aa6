#include "moru/MrTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void Emit(int level, const std::string& text) {
    if (get_external_trace_mask() < level) return;
    char buf[1024];
    CMrTextFormator f(buf, sizeof buf);
    f << text;
    util_adapter_trace(level, "AudioEngine", buf, f.tell());
}

TEST(MrTrace, MaskGatesLevelsAndSinkKeepsModuleAndLevel) {
    CMrScopedTraceCapture cap(2);
    for (int level = 0; level <= 4; ++level) Emit(level, "line" + std::to_string(level));
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "line0");
    EXPECT_EQ(lines[2].text, "line2");
    EXPECT_EQ(lines[2].level, 2);
    EXPECT_EQ(lines[2].module, "AudioEngine");
}

TEST(MrTrace, ScopedCaptureRestoresMaskAndSink) {
    int before = get_external_trace_mask();
    {
        CMrScopedTraceCapture outer(4);
        {
            CMrScopedTraceCapture inner(0);
            EXPECT_EQ(get_external_trace_mask(), 0);
            Emit(0, "inner");
        }
        EXPECT_EQ(get_external_trace_mask(), 4);
        Emit(3, "outer");
        EXPECT_TRUE(outer.Sink().Contains("outer"));
        EXPECT_FALSE(outer.Sink().Contains("inner"));
    }
    EXPECT_EQ(get_external_trace_mask(), before);
}

TEST(MrTrace, FormatorCutsAtBufferAndNeverWritesPast) {
    char buf[1024 + 16];
    std::memset(buf, 'Z', sizeof buf);
    CMrTextFormator f(buf, 1024);
    std::string big(3000, 'a');
    f << big << 12345 << big;
    EXPECT_EQ(f.tell(), 1023);
    EXPECT_EQ(buf[1023], '\0');
    for (std::size_t i = 1024; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z');
}

TEST(MrTrace, FormatorValueForms) {
    char buf[256];
    CMrTextFormator f(buf, sizeof buf);
    f << "i=" << -7 << " u=" << 4000000000u << " ll=" << -9000000000LL << " f=" << 0.1f << " d=" << 3.14159265
      << " b=" << true << " c=" << 'x' << " h=" << CMrOrdix(true) << 255 << CMrOrdix(false) << " n=" << 255
      << " p=" << reinterpret_cast<const void*>(0x1f2e) << " s=" << CMrString("str") << " null=" << static_cast<const char*>(nullptr);
    EXPECT_STREQ(static_cast<char*>(f),
                 "i=-7 u=4000000000 ll=-9000000000 f=0.1 d=3.14159 b=true c=x h=ff n=255 p=1f2e s=str null=(null)");
    EXPECT_EQ(f.tell(), static_cast<int>(std::strlen(buf)));
    // Negative codes in hexadecimal keep their own width.
    char hex[64];
    CMrTextFormator h(hex, sizeof hex);
    h << CMrOrdix(true) << -1 << " " << static_cast<int>(0x86004006u) << " " << static_cast<short>(-2) << " " << -1LL;
    EXPECT_STREQ(hex, "ffffffff 86004006 fffe ffffffffffffffff");
}

TEST(MrTrace, SinkCallIsCutToLineAndNeverReadsPastText) {
    CMrScopedTraceCapture cap(4);
    std::string huge(5000, 'q');
    util_adapter_trace(1, "AudioEngine", huge.c_str(), static_cast<int>(huge.size()));
    const char shortText[] = "abc";
    util_adapter_trace(1, "AudioEngine", shortText, 500);  // length beyond the text
    util_adapter_trace(1, "AudioEngine", nullptr, 10);
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 1023u);
    EXPECT_EQ(lines[1].text, "abc");
}

TEST(MrTrace, PoolJobIdentityIsPerThread) {
    EXPECT_EQ(cm_get_current_threadpool_job_id(), 0);
    EXPECT_STREQ(cm_get_current_threadpool_job_name(), "");
    cm_set_current_threadpool_job(42, "decode");
    int64_t otherId = -1;
    std::thread([&] { otherId = cm_get_current_threadpool_job_id(); }).join();
    EXPECT_EQ(cm_get_current_threadpool_job_id(), 42);
    EXPECT_STREQ(cm_get_current_threadpool_job_name(), "decode");
    EXPECT_EQ(otherId, 0);
    cm_set_current_threadpool_job(0, nullptr);
}

TEST(MrTrace, FuncTracerWritesEntryAndExitOnlyWhenEnabled) {
    CMrScopedTraceCapture cap(4);
    { CMrUtilFuncTracer t(false, 0, "UTIL", "Quiet"); }
    EXPECT_EQ(cap.Sink().Lines().size(), 0u);
    { CMrUtilFuncTracer t(true, 0, "UTIL", "CFoo::Start,line=12", "CFoo::Start"); }
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].module, "UTIL");
    EXPECT_NE(lines[0].text.find("CFoo::Start,line=12"), std::string::npos);
    EXPECT_NE(lines[1].text.find("CFoo::Start"), std::string::npos);
    // A parameter text shows on the entry line, and the exit line still names the function.
    cap.Sink().Clear();
    { CMrUtilFuncTracer t(true, 0, "UTIL", "virtual int CQixAudioEngineImpl::StartSend(int)", "channel = 20"); }
    lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_NE(l.text.find("CQixAudioEngineImpl::StartSend"), std::string::npos) << l.text;
        EXPECT_NE(l.text.find("channel = 20"), std::string::npos) << l.text;
    }
    // The same text given twice shows once.
    cap.Sink().Clear();
    { CMrUtilFuncTracer t(true, 0, "UTIL", "Start,line=7", "Start,line=7"); }
    lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Enter: Start,line=7");
}

class CountingSink : public IMrTraceSink {
public:
    void OnTrace(int, const char*, const char*, int) override { m_n.fetch_add(1); }
    std::atomic<long> m_n{0};
};

TEST(MrTrace, SinkSwapWhileOtherThreadsTraceIsSafe) {
    CountingSink counting;
    IMrTraceSink* prev = mr_set_trace_sink(&counting);
    int prevMask = get_external_trace_mask();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            while (!stop.load()) util_adapter_trace(0, "AudioEngine", "x", 1);
        });
    while (counting.m_n.load() == 0) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        CMrCapturingTraceSink* temp = new CMrCapturingTraceSink();
        mr_set_trace_sink(temp);
        mr_set_trace_sink(&counting);
        delete temp;  // no writer may still be inside it
    }
    stop.store(true);
    for (auto& t : writers) t.join();
    EXPECT_GT(counting.m_n.load(), 0);
    mr_set_trace_sink(prev);
    set_external_trace_mask(prevMask);
}

}  // namespace
