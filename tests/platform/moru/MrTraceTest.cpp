/*
 * Checks the trace path from text formatting through the level mask to the sink, and the writer
 * thread behind it. A tracing call stamps its line and puts it in a ring; the writer takes it out
 * and calls the sink on its own thread. Mask and sink are shared by the process, so tests replace
 * them through scoped objects or put them back by hand. To examine lines still in the ring, a gate
 * sink parks the writer until it is released. Lines are read after a flush, since delivery is
 * asynchronous.
 */
#include "moru/MrTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "moru/MrTime.h"
#include "support/AudioThreadHarness.h"

namespace {

// The mask is checked before any formatting, so a disabled line costs one comparison. A level
// passes when it is not above the mask: with mask 2, levels 0, 1 and 2 go through.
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
        // Leaving the block must bring back the outer mask and also the outer sink, which the next
        // line traced then reaches.
        EXPECT_EQ(get_external_trace_mask(), 4);
        Emit(3, "outer");
        EXPECT_TRUE(outer.Sink().Contains("outer"));
        EXPECT_FALSE(outer.Sink().Contains("inner"));
    }
    EXPECT_EQ(get_external_trace_mask(), before);
}

TEST(MrTrace, FormatorCutsAtBufferAndNeverWritesPast) {
    // The 16 bytes beyond the size given to the formator are guards; a write past its end would
    // change a 'Z'.
    char buf[1024 + 16];
    std::memset(buf, 'Z', sizeof buf);
    CMrTextFormator f(buf, 1024);
    std::string big(3000, 'a');
    // The first string alone fills the buffer, so the number and the second string arrive with no
    // room left and must add nothing.
    f << big << 12345 << big;
    // The count leaves out the terminator: 1023 characters and one null make up the 1024 bytes.
    EXPECT_EQ(f.tell(), 1023);
    EXPECT_EQ(buf[1023], '\0');
    for (std::size_t i = 1024; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z');
}

TEST(MrTrace, FormatorValueForms) {
    char buf[256];
    CMrTextFormator f(buf, sizeof buf);
    // CMrOrdix is a switch that stays on until turned off, so the first 255 prints as ff and the
    // second as 255. Pointers print in hexadecimal without a prefix even when it is off, and a
    // null string prints as (null).
    f << "i=" << -7 << " u=" << 4000000000u << " ll=" << -9000000000LL << " f=" << 0.1f << " d=" << 3.14159265
      << " b=" << true << " c=" << 'x' << " h=" << CMrOrdix(true) << 255 << CMrOrdix(false) << " n=" << 255
      << " p=" << reinterpret_cast<const void*>(0x1f2e) << " s=" << CMrString("str") << " null=" << static_cast<const char*>(nullptr);
    EXPECT_STREQ(static_cast<char*>(f),
                 "i=-7 u=4000000000 ll=-9000000000 f=0.1 d=3.14159 b=true c=x h=ff n=255 p=1f2e s=str null=(null)");
    EXPECT_EQ(f.tell(), static_cast<int>(std::strlen(buf)));
    // Negative codes in hexadecimal keep their own width.
    char hex[64];
    CMrTextFormator h(hex, sizeof hex);
    // The digits follow the size of the type: 8 for an int, 4 for a short, 16 for a long long. A
    // short widened to int first would print fffffffe instead of fffe.
    h << CMrOrdix(true) << -1 << " " << static_cast<int>(0x86004006u) << " " << static_cast<short>(-2) << " " << -1LL;
    EXPECT_STREQ(hex, "ffffffff 86004006 fffe ffffffffffffffff");
}

TEST(MrTrace, SinkCallIsCutToLineAndNeverReadsPastText) {
    CMrScopedTraceCapture cap(4);
    std::string huge(5000, 'q');
    util_adapter_trace(1, "AudioEngine", huge.c_str(), static_cast<int>(huge.size()));
    const char shortText[] = "abc";
    // The given length is an upper limit. Reading stops at the terminator after 3 characters,
    // although 500 were announced.
    util_adapter_trace(1, "AudioEngine", shortText, 500);  // length beyond the text
    util_adapter_trace(1, "AudioEngine", nullptr, 10);
    auto lines = cap.Sink().Lines();
    // Three calls give two lines, because the null text produces none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 1023u);
    EXPECT_EQ(lines[1].text, "abc");
}

TEST(MrTrace, PoolJobIdentityIsPerThread) {
    EXPECT_EQ(cm_get_current_threadpool_job_id(), 0);
    EXPECT_STREQ(cm_get_current_threadpool_job_name(), "");
    cm_set_current_threadpool_job(42, "decode");
    int64_t otherId = -1;
    // A new thread has never set a job, so it must read 0 while this thread holds 42. otherId
    // starts at -1 to show that the thread really stored a value.
    std::thread([&] { otherId = cm_get_current_threadpool_job_id(); }).join();
    EXPECT_EQ(cm_get_current_threadpool_job_id(), 42);
    EXPECT_STREQ(cm_get_current_threadpool_job_name(), "decode");
    EXPECT_EQ(otherId, 0);
    // Clears this thread's identity, since later tests may run on the same thread.
    cm_set_current_threadpool_job(0, nullptr);
}

TEST(MrTrace, FuncTracerWritesEntryAndExitOnlyWhenEnabled) {
    CMrScopedTraceCapture cap(4);
    { CMrUtilFuncTracer t(false, 0, "UTIL", "Quiet"); }
    EXPECT_EQ(cap.Sink().Lines().size(), 0u);
    { CMrUtilFuncTracer t(true, 0, "UTIL", "CFoo::Start,line=12", "CFoo::Start"); }
    auto lines = cap.Sink().Lines();
    // One line on entry and one from the destructor at the closing brace of the block above.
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

// The counter is atomic because the sink is called on a different thread from the one that reads
// it.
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
        // Once the swap below has returned, the old sink must have no call in progress, or the
        // delete would pull it from under a running OnTrace. Two hundred rounds with three busy
        // writers give such an overlap many chances to show.
        mr_set_trace_sink(temp);
        mr_set_trace_sink(&counting);
        delete temp;  // no writer may still be inside it
    }
    stop.store(true);
    for (auto& t : writers) t.join();
    EXPECT_GT(counting.m_n.load(), 0);
    // counting is a local object, so the former sink goes back before it leaves scope, and after
    // the writers have been joined.
    mr_set_trace_sink(prev);
    set_external_trace_mask(prevMask);
}

// ---- the writer thread and its ring ----

// Keeps the writer inside its first OnTrace until Release, so the lines
// traced meanwhile wait in the ring. Records every line it gets.
class GateSink : public IMrTraceSink {
public:
    struct Rec {
        std::string text;
        MrWallTime time;
        std::thread::id thread;
    };
    void OnTrace(int level, const char* module, const char* text, int length) override {
        // Forwards with a zero time so that both entry points record and block in one place.
        OnTraceAt(level, module, text, length, MrWallTime{0, 0});
    }
    void OnTraceAt(int, const char*, const char* text, int length, const MrWallTime& time) override {
        // A unique_lock is needed because the wait below gives up the mutex while parked, which
        // lets WaitForLines and Release run meanwhile.
        std::unique_lock<std::mutex> lk(m_lock);
        // Recorded before the wait, so a test can see the line that holds the writer. The text is
        // taken by length, and the thread id shows who made the call.
        m_lines.push_back(Rec{std::string(text, static_cast<std::size_t>(length)), time, std::this_thread::get_id()});
        m_cv.notify_all();
        // Bounded, so a sink wrongly called on the tracing thread fails the
        // test instead of hanging it.
        m_cv.wait_for(lk, std::chrono::seconds(10), [&] { return m_released; });
    }
    // Waits (up to 10 s, a failure then) until the sink holds n lines.
    bool WaitForLines(std::size_t n) {
        std::unique_lock<std::mutex> lk(m_lock);
        // The predicate is checked before sleeping, so a line that arrived before this call is not
        // missed.
        return m_cv.wait_for(lk, std::chrono::seconds(10), [&] { return m_lines.size() >= n; });
    }
    // Works one way: m_released is never cleared, so after this call later lines pass through
    // without stopping.
    void Release() {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_cv.notify_all();
    }
    std::vector<Rec> Lines() {
        // Flushes before taking the mutex. The writer needs the same mutex to deliver, so holding
        // it here would block the lines the flush waits for. Call Release first, or the flush has
        // to sit out a parked writer.
        mr_trace_flush();
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Rec> m_lines;
    bool m_released = false;
};

// Installs a gate sink and parks the writer in it on a "hold" line.
class HeldWriter {
public:
    // The address of m_gate is taken after its construction, since members are built in
    // declaration order. If no line arrives within the limit, Held stays false and the test must
    // stop there.
    HeldWriter() : m_previous(mr_set_trace_sink(&m_gate)) {
        util_adapter_trace(0, "UTIL", "hold", 4);
        m_held = m_gate.WaitForLines(1);
    }
    // The gate opens before the swap, so the writer can leave the sink. The former sink is
    // installed in the body, before the members and with them m_gate are destroyed.
    ~HeldWriter() {
        m_gate.Release();
        mr_set_trace_sink(m_previous);
    }
    bool Held() const { return m_held; }
    GateSink& Gate() { return m_gate; }

private:
    GateSink m_gate;
    IMrTraceSink* m_previous;
    bool m_held = false;
};

TEST(MrTraceWriter, IdleWriterIsWokenAndCallsTheSinkOnItsOwnThread) {
    ASSERT_TRUE(mr_trace_writer_running());
    HeldWriter held;  // the "hold" line reaches the sink without any flush
    ASSERT_TRUE(held.Held());
    held.Gate().Release();
    auto lines = held.Gate().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "hold");
    // Shows that the sink ran on the writer and not inside the tracing call.
    EXPECT_NE(lines[0].thread, std::this_thread::get_id());
}

// Stamps come from the call, not from the delivery: every line is delivered
// after the clock moved on.
TEST(MrTraceWriter, TimeStampIsTheMockWallClockAtTheCall) {
    ASSERT_TRUE(mr_trace_writer_running());
    HeldWriter held;
    ASSERT_TRUE(held.Held());
    mr_set_mock_wall_time(1000, 250000);
    util_adapter_trace(2, "UTIL", "first", 5);
    mr_set_mock_wall_time(2000, 500000);
    util_adapter_trace(2, "UTIL", "second", 6);
    // The clock moves once more before anything is delivered, so a stamp taken at delivery would
    // read 3000 instead of 1000 or 2000.
    mr_set_mock_wall_time(3000, 0);
    held.Gate().Release();
    auto lines = held.Gate().Lines();
    // Cleared ahead of the assertions, because a failing ASSERT returns at once and would leave
    // the mock time set for later tests.
    mr_clear_mock_wall_time();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "first");
    EXPECT_EQ(lines[1].time.sec, 1000);
    EXPECT_EQ(lines[1].time.usec, 250000);
    EXPECT_EQ(lines[2].text, "second");
    EXPECT_EQ(lines[2].time.sec, 2000);
    EXPECT_EQ(lines[2].time.usec, 500000);
}

// A writer that cannot keep up never holds a tracing thread: the ring takes
// its capacity, the rest is dropped and counted, and the writer says so after
// the lines queued before the drops.
TEST(MrTraceWriter, FullRingDropsAndCountsWithoutBlockingThenReportsTheDrops) {
    ASSERT_TRUE(mr_trace_writer_running());
    HeldWriter held;
    ASSERT_TRUE(held.Held());
    const std::size_t capacity = mr_trace_ring_capacity();
    // The counter keeps running across tests, so only the difference from this value is checked.
    const uint64_t droppedBefore = mr_trace_dropped_count();
    {
        // The full ring is reached inside the scope, so both the accepted and the refused calls
        // are held to the audio-thread rules.
        qix_test::AudioThreadScope rt("trace into a full ring");
        for (std::size_t i = 0; i < capacity + 5; ++i) {
            char buf[32];
            CMrTextFormator f(buf, sizeof buf);
            f << "n" << static_cast<unsigned long long>(i);
            util_adapter_trace(2, "UTIL", buf, f.tell());
        }
    }
    // The parked writer has already taken the hold line, so the whole capacity is free and of
    // capacity + 5 lines exactly 5 are refused.
    EXPECT_EQ(mr_trace_dropped_count() - droppedBefore, 5u);
    held.Gate().Release();
    auto lines = held.Gate().Lines();
    // The hold line, one line for each place in the ring and the closing drop report. The hold
    // line comes first, which is why text n0 is found at index 1.
    ASSERT_EQ(lines.size(), capacity + 2);
    EXPECT_EQ(lines.front().text, "hold");
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(lines[1 + i].text, "n" + std::to_string(i));
    EXPECT_EQ(lines.back().text, "MrTrace: dropped 5 lines");
}

TEST(MrTraceWriter, ManyProducersLoseNothingAndKeepEachOnesOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;  // 800 lines fit the ring: none may drop
    // Ties the numbers above to the real capacity: with a smaller ring, drops would be legitimate
    // and the exact check below would fail for the wrong reason.
    ASSERT_LE(static_cast<std::size_t>(kThreads * kLines), mr_trace_ring_capacity());
    CMrScopedTraceCapture cap(4);
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < kLines; ++k) {
                char buf[32];
                int n = std::snprintf(buf, sizeof buf, "p%d %d", t, k);
                util_adapter_trace(3, "AudioEngine", buf, n);
            }
        });
    // Opens the start gate for all producers together, so that their calls overlap.
    go.store(true);
    for (auto& p : producers) p.join();
    std::vector<int> next(kThreads, 0);
    for (const auto& l : cap.Sink().Lines()) {
        int t = -1, k = -1;
        ASSERT_EQ(std::sscanf(l.text.c_str(), "p%d %d", &t, &k), 2) << l.text;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Nothing may be dropped here, so equality is required: next[t] is the number due from
        // producer t, and a loss, a repeat or a swap each break it. Lines of different producers
        // may mix freely.
        ASSERT_EQ(k, next[t]) << "producer " << t << " out of order";
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "producer " << t;
}

TEST(MrTraceWriter, TracingOnAnAudioThreadNeitherAllocatesNorLocks) {
    CMrScopedTraceCapture cap(4);
    // One line mixes text, integers, a float, a double and a pointer, so the number conversions
    // come under the audio-thread rules too. The id after CMrOrdix prints in hexadecimal; the
    // switch ends with this call's formator.
    auto emit = [](int i) {
        char buf[1024];
        CMrTextFormator f(buf, sizeof buf);
        f << "[Audio]" << "CBench::OnFrame, frame=" << i << ", level=" << 0.25f * static_cast<float>(i)
          << ", delay=" << 1.5 * i << ", ptr=" << static_cast<const void*>(buf) << CMrOrdix(true) << ", id=" << i;
        util_adapter_trace(3, "AudioEngine", buf, f.tell());
    };
    // Whatever is set up on first use happens here, so the scope measures only the steady state.
    emit(-1);  // warm-up outside the scope
    {
        qix_test::AudioThreadScope rt("trace lines");
        for (int i = 0; i < 200; ++i) emit(i);
    }
    // The warm-up line and the 200 inside the scope all arrive. The searched text stops before the
    // frame number, so it matches each of them.
    EXPECT_EQ(cap.Sink().Count("CBench::OnFrame, frame="), 201u);
}

}  // namespace
