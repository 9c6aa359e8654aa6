/*
 * Drives QoEM_MonitorProcess through its control commands, packet input and two kinds of request,
 * and checks the answers and the trace text. The monitor does its work in 2 s cycles on a thread
 * of its own, timed by the mock clock, so SpeakCycle feeds 2 s of packets and then waits until the
 * due cycle has run. Reports and metrics are only meaningful after such waits. A capturing sink
 * records the monitor's messages for the tests to search.
 */
#include "diagnostics/qoe/QoEM_MonitorProcess.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/qoe/QoEMApi.h"
#include "moru/MrTime.h"

using namespace QoEM;

namespace {

// Stores each message as kind, level, a space and the text, for example "E1 QoECtl: ...". The
// mutex lets the test read the lines while the monitor's thread adds more.
class CapturingQoESink : public QoEM_TraceSink {
public:
    void OnQoEMError(int level, const char* text) override { Add("E", level, text); }
    void OnQoEMTrace(int level, const char* text) override { Add("T", level, text); }
    // Counts the lines that contain the text; a line holding it twice still counts once.
    int Count(const std::string& needle) {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (const auto& l : m_lines) n += l.find(needle) != std::string::npos;
        return n;
    }
    // Searches from the newest line back and matches a prefix, so "E1" selects errors of level 1.
    // With no match the result is an empty string.
    std::string Last(const std::string& kind) {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->compare(0, kind.size(), kind) == 0) return *it;
        }
        return "";
    }

private:
    void Add(const char* kind, int level, const char* text) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(std::string(kind) + std::to_string(level) + " " + text);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class QoEMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { set_mock_time(5000000000ull); }
    void TearDown() override { clear_mock_time(); }

    struct Stream {
        unsigned ssrc;
        unsigned payload = 30;
        int dropEvery = 0;
        uint16_t seq = 1;
        uint32_t ts = 0;
    };
    // One 2 s cycle of speech from the given streams, then waits for the
    // monitor's cycle that the 2 s make due.
    void SpeakCycle(QoEM_MonitorProcess& m, std::vector<Stream*> streams) {
        for (int i = 0; i < 100; ++i) {
            for (auto* s : streams) {
                const uint16_t seq = s->seq++;
                const uint32_t ts = s->ts;
                s->ts += 960;
                if (s->dropEvery && seq % s->dropEvery == 0) continue;
                unsigned char payload[64] = {};
                m.SnoopFlowMedia(1, 111, seq, ts, s->ssrc, s->payload + 12, s->payload, payload, QoEM_CODE_MEASURED,
                                 0, false, 0);
            }
            advance_mock_time(20000);
        }
        // WaitForCycles is given the total since the monitor started, not an increment. The
        // counter belongs to the fixture, so a test can use SpeakCycle with one monitor only.
        ++m_cycles;
        ASSERT_TRUE(m.WaitForCycles(m_cycles, 5000));
    }
    uint32_t m_cycles = 0;
};

}  // namespace

TEST_F(QoEMonitorTest, ControlCommandsAndStoppedRefusals) {
    // Declared before the monitor, the sink is destroyed after it, so the monitor never holds a
    // pointer to a dead sink.
    CapturingQoESink sink;
    QoEM_MonitorProcess m;
    m.SetTraceSink(&sink, 1);
    EXPECT_EQ(m.QoECtl(static_cast<QoEM_CTL_CMD>(2)), 3);
    EXPECT_EQ(sink.Last("E1"), "E1 QoECtl: QoEM_MonitorProcess::QoECtl, unknown cmd 2");

    QoEM_state st = QoEM_RUNNING;
    EXPECT_EQ(m.GetQoEState(st), 0);
    EXPECT_EQ(st, QoEM_STOPPED);
    QoEM_RptParams rpt;
    QoEM_Metrics met;
    EXPECT_EQ(m.GetOoEParam(rpt), 7);
    EXPECT_EQ(m.GetOoEParam(met), 7);
    EXPECT_EQ(m.SnoopFlowMedia(1, 111, 1, 0, 1, 40, 28, nullptr, QoEM_CODE_MEASURED, 0, false, 0), 7);
    EXPECT_EQ(m.FeedPlayStatus(1, 1, 100, 1.0f), 7);

    // Starting a running monitor is not an error: both calls return 0, and each of the two start
    // messages appears once.
    EXPECT_EQ(m.QoECtl(QoEM_CTL_START), 0);
    EXPECT_EQ(m.QoECtl(QoEM_CTL_START), 0);
    EXPECT_EQ(sink.Count("Start successful(2)"), 1);
    EXPECT_EQ(sink.Count("Start successful(1)"), 1);
    EXPECT_EQ(m.GetQoEState(st), 0);
    EXPECT_EQ(st, QoEM_RUNNING);
    EXPECT_EQ(m.FlushFlowMedia(0), 7);  // refused while running
    EXPECT_EQ(m.QoECtl(QoEM_CTL_STOP), 0);
    EXPECT_EQ(m.GetOoEParam(rpt), 7);
}

// A monitor whose thread could not be created must not leave a request
// waiting for an answer that never comes.
TEST_F(QoEMonitorTest, RequestsWithoutThreadFailAtOnce) {
    CapturingQoESink sink;
    QoEM_MonitorProcess m(false);
    m.SetTraceSink(&sink, 1);
    ASSERT_EQ(m.QoECtl(QoEM_CTL_START), 0);
    QoEM_RptParams rpt;
    QoEM_Metrics met;
    EXPECT_EQ(m.GetOoEParam(rpt), 7);
    EXPECT_EQ(m.GetOoEParam(met), 7);
    // Both requests fail with 7, but the message appears once, so only one of the two writes it.
    EXPECT_EQ(sink.Count("[Report]Not running or is updating"), 1);
}

TEST_F(QoEMonitorTest, MetricsBeforeAnyCycle) {
    QoEM_MonitorProcess m;
    m.QoECtl(QoEM_CTL_START);
    QoEM_Metrics met;
    // The fields are preset to 0 so that the answer has to overwrite them. With no measurement yet
    // the metrics hold one sample of 4.5, so sum divided by count gives 4.5 rather than a division
    // by zero.
    met.count = 0;
    met.netMosMin = 0;
    ASSERT_EQ(m.GetOoEParam(met), 0);
    EXPECT_EQ(met.count, 1u);
    EXPECT_FLOAT_EQ(met.netMosSum, 4.5f);
    EXPECT_FLOAT_EQ(met.netMosMin, 4.5f);
    EXPECT_FLOAT_EQ(met.jitMosSum, 4.5f);
    EXPECT_FLOAT_EQ(met.jitMosMin, 4.5f);
    EXPECT_EQ(met.d2cLossSum, 0u);
    QoEM_RptParams rpt;
    ASSERT_EQ(m.GetOoEParam(rpt), 0);
    EXPECT_EQ(rpt.overall.valid, -1);  // no cycle at all
    EXPECT_EQ(rpt.speakerCount, 0);
}

TEST_F(QoEMonitorTest, ReportAveragesCyclesAndForgetsSpeakers) {
    CapturingQoESink sink;
    QoEM_MonitorProcess m;
    m.SetTraceSink(&sink, 1);
    m.QoECtl(QoEM_CTL_START);
    Stream a{0xA};
    SpeakCycle(m, {&a});  // nothing has left the 3 s window yet
    EXPECT_EQ(sink.Count("QoE: no report for silence or too short audio"), 1);
    // After the second and third cycle 4 s and 6 s have passed, more than the 3 s window, so these
    // cycles have packets to report.
    SpeakCycle(m, {&a});
    SpeakCycle(m, {&a});
    QoEM_RptParams rpt;
    ASSERT_EQ(m.GetOoEParam(rpt), 0);
    EXPECT_EQ(rpt.overall.valid, 1);
    EXPECT_EQ(rpt.overall.channel, -1);
    EXPECT_EQ(rpt.overall.rNet, 82);
    EXPECT_NEAR(rpt.overall.netMos, 4.130001f, 1e-4f);
    EXPECT_FLOAT_EQ(rpt.overall.word4, 4.1f);
    ASSERT_EQ(rpt.speakerCount, 1);
    EXPECT_EQ(rpt.speakers[0].ssrc, 0xAu);
    EXPECT_EQ(rpt.speakers[0].ssrc2, 0xAu);
    EXPECT_EQ(rpt.speakers[0].rNet, 82);
    EXPECT_EQ(rpt.speakers[0].dropRate, 0);
    // Copies are deep.
    QoEM_RptParams copy = rpt;
    ASSERT_NE(copy.speakers, rpt.speakers);
    EXPECT_EQ(copy.speakers[0].ssrc, 0xAu);

    // A second speaker only: the first one is not in the next report.
    Stream b{0xB};
    b.dropEvery = 10;
    // The new speaker also needs more than one cycle, because its first 2 s still lie inside the
    // window.
    for (int i = 0; i < 3; ++i) SpeakCycle(m, {&b});
    ASSERT_EQ(m.GetOoEParam(rpt), 0);
    EXPECT_EQ(rpt.overall.valid, 1);
    ASSERT_EQ(rpt.speakerCount, 1);
    EXPECT_EQ(rpt.speakers[0].ssrc, 0xBu);
    EXPECT_GT(rpt.speakers[0].dropRate, 0);
    EXPECT_LT(rpt.overall.netMos, 4.0f);
}

TEST_F(QoEMonitorTest, MetricsPublishLiveSumsThenEveryTenCycles) {
    CapturingQoESink sink;
    QoEM_MonitorProcess m;
    m.SetTraceSink(&sink, 1);
    m.QoECtl(QoEM_CTL_START);
    Stream a{0x77};
    a.dropEvery = 25;
    // The first cycle yields nothing because of the 3 s window, so three cycles give a count of 2.
    for (int i = 0; i < 3; ++i) SpeakCycle(m, {&a});  // two cycles carry speech
    QoEM_Metrics first;
    ASSERT_EQ(m.GetOoEParam(first), 0);
    EXPECT_EQ(first.count, 2u);
    EXPECT_GT(first.netMosSum, 6.0f);
    EXPECT_EQ(first.maxLossSsrc, 0x77u);
    EXPECT_EQ(first.maxJitterSsrc, 0x77u);

    for (int i = 0; i < 3; ++i) SpeakCycle(m, {&a});
    QoEM_Metrics same;
    ASSERT_EQ(m.GetOoEParam(same), 0);
    EXPECT_EQ(same.count, first.count);  // the same snapshot until 10 cycles
    EXPECT_EQ(sink.Count("QOEM_VERSION_NUMBER1.01rep_cnt"), 0);

    // 3 + 3 + 4 cycles make ten, which triggers a new snapshot. All but the first carried speech,
    // hence the count of 9. The minimum can't exceed the average, sum / 9.
    for (int i = 0; i < 4; ++i) SpeakCycle(m, {&a});  // 10 cycles since the thread began
    QoEM_Metrics fresh;
    ASSERT_EQ(m.GetOoEParam(fresh), 0);
    EXPECT_EQ(fresh.count, 9u);
    EXPECT_LE(fresh.netMosMin, fresh.netMosSum / 9 + 1e-5f);
    EXPECT_GT(fresh.netMosMin, 1.0f);
    // The trace prints the SSRC in decimal: 0x77 is 119. It is written once per new snapshot, so
    // reading the same one again below adds no second line.
    EXPECT_EQ(sink.Count("QOEM_VERSION_NUMBER1.01rep_cnt9 maxJitSSRC=119,maxLossSSRC=119,d2cLossAvg="), 1);
    QoEM_Metrics again;
    ASSERT_EQ(m.GetOoEParam(again), 0);
    EXPECT_EQ(again.count, 9u);
    EXPECT_EQ(sink.Count("QOEM_VERSION_NUMBER"), 1);
}

TEST_F(QoEMonitorTest, CreateAndDeleteEntryPoints) {
    EXPECT_EQ(CreateQoEMInst(nullptr), 3);
    void* p = nullptr;
    EXPECT_EQ(DeleteQoEMInst(&p), 0);
    ASSERT_EQ(CreateQoEMInst(&p), 0);
    ASSERT_NE(p, nullptr);
    // The cast from void* is valid only if the creating function stored the pointer as an
    // IQoE_Measure*.
    auto* q = static_cast<IQoE_Measure*>(p);
    EXPECT_EQ(q->QoECtl(QoEM_CTL_START), 0);
    EXPECT_EQ(q->FeedPlayStatus(1, 2, 600, 1.0f), 0);
    // Deleting clears p but not q, so q must not be used from here on.
    EXPECT_EQ(DeleteQoEMInst(&p), 0);
    EXPECT_EQ(p, nullptr);
}
