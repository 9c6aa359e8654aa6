// The jitter buffer's statistics sink of the metrics store, driven by a real
// jitter buffer fed with a packet stream on the mock clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsJitterBufferSink.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"

using audio_jitter_buffer::QixAEJitterBufMetricsInfoEx;

namespace {

// Counts the calls passed on to it and keeps their latest arguments. The return values 7 and 9
// differ from each other and from 0, so a test can tell that the sink hands back the downstream's
// answer.
class Downstream : public IQixAudioJitterBufferStatisticsSink {
public:
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics&, int lq, int cq) override {
        ++statistics;
        mosLQ = lq;
        mosCQ = cq;
        return 7;
    }
    int ReportJitterBufferMetrics(const QixAEJitterBufMetricsInfoEx& m) override {
        ++metrics;
        last = m;
        return 9;
    }
    int statistics = 0, metrics = 0, mosLQ = 0, mosCQ = 0;
    QixAEJitterBufMetricsInfoEx last{};
};

class AudioMetricsJitterBufferSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In manual mode the tests drive the statistics timer themselves, through OnTimer in Tick.
        CMrTimerService::SetManualMode(true);
        set_mock_time(1000000ull * 1000);
    }
    void TearDown() override { clear_mock_time(); }
    // The mock clock counts microseconds. The cast comes before the multiplication so that long
    // steps do not overflow 32 bits.
    static void AdvanceMs(uint32_t ms) { advance_mock_time(static_cast<uint64_t>(ms) * 1000); }

    // 20 ms packets, sequence 1..count, `lost` of them left out.
    static void Feed(CAudioJitterBuffer& jb, uint16_t count, const std::vector<uint16_t>& lost) {
        std::vector<uint8_t> payload(60, 0x55);
        for (uint16_t q = 1; q <= count; ++q) {
            bool skip = false;
            for (uint16_t l : lost) skip = skip || l == q;
            if (!skip) {
                QIX_RtpMediaData d{};
                d.wSequence = q;
                // 960 timestamp units per packet are 20 ms at 48 kHz, matching dwDurationMs and
                // the clock step below.
                d.dwTimestamp = 960u * q;
                d.byPayloadType = 101;
                d.dwSSRC = 1234;
                d.dwAudioCsi = 77;
                d.dwDurationMs = 20;
                d.pPayload = payload.data();
                d.dwPayloadLen = static_cast<uint32_t>(payload.size());
                jb.InputPacket(&d, nullptr);
            }
            // The clock moves on for a lost packet too, so the next one arrives on schedule and
            // the loss shows only as a gap in the sequence.
            AdvanceMs(20);
        }
    }
    static void Tick(CAudioJitterBuffer& jb, int n) {
        for (int i = 0; i < n; ++i) {
            // Time must advance before the timer call, so that each call sees 200 ms more than the
            // one before.
            AdvanceMs(200);
            jb.OnTimer(jb.GetStatisticsTimer());
        }
    }
    // Copying the bytes gives the exact bit pattern of the float, which is the form the record
    // keeps in its integer words.
    static uint32_t Bits(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }
};

}  // namespace

TEST_F(AudioMetricsJitterBufferSinkTest, FiveSecondRecordReachesTheCallRecordInItsOrder) {
    CAudioMetrics metrics(48000);
    Downstream next;
    CAudioMetricsJitterBufferSink sink(metrics, &next);
    // -1 means that no statistics have arrived yet.
    EXPECT_EQ(sink.LastMosCQx10(), -1);
    CAudioJitterBuffer jb;
    jb.SetJitterBufferStatisticsSink(&sink);
    jb.Start();
    // 101 slots of 20 ms take about two seconds, with three packets missing. The timer is not
    // called meanwhile; that starts with Tick.
    Feed(jb, 101, {20, 40, 60});
    Tick(jb, 30);  // six seconds: one five-second report
    jb.Stop();
    // Detached after the stop, so the buffer no longer refers to the sink.
    jb.SetJitterBufferStatisticsSink(nullptr);

    // Fatal, because everything below reads the one report that next has stored.
    ASSERT_EQ(sink.Reports(), 1u);
    ASSERT_EQ(next.metrics, 1);
    EXPECT_GE(next.statistics, 5);
    EXPECT_EQ(sink.LastMosCQx10(), next.mosCQ);
    EXPECT_EQ(sink.LastMosLQx10(), next.mosLQ);
    // Comparing with the buffer's own getters as well shows that the CQ and LQ values were not
    // swapped on the way.
    EXPECT_EQ(sink.LastMosCQx10(), jb.getMOSCQ());
    EXPECT_EQ(sink.LastMosLQx10(), jb.getMOSLQ());

    const QixAEJitterBufMetricsInfoEx& m = next.last;
    // A live stream: the input-rate shares (percent) add up to 100.
    const auto& in = m.inputBps;
    // The five shares are rounded floats, so their sum is compared with a small tolerance.
    EXPECT_NEAR(in.veryBad + in.bad + in.medium + in.good + in.excellent, 100.0f, 1e-3f);

    tagQIXAEAudioDataMetics rec;
    metrics.GetAudioMetricsData(rec);
    // The record's order of the summary's shares: PESQ-LQO levels, average
    // jitter, buffer size, input rate, output rate, abnormal play delay.
    const float expected[28] = {
        m.pesqLqo.veryBad,    m.pesqLqo.bad,    m.pesqLqo.medium,    m.pesqLqo.good,    m.pesqLqo.excellent,
        m.avgJitter.veryBad,  m.avgJitter.bad,  m.avgJitter.medium,  m.avgJitter.good,  m.avgJitter.excellent,
        m.bufferSize.veryBad, m.bufferSize.bad, m.bufferSize.medium, m.bufferSize.good, m.bufferSize.excellent,
        m.inputBps.veryBad,   m.inputBps.bad,   m.inputBps.medium,   m.inputBps.good,   m.inputBps.excellent,
        m.outputBps.veryBad,  m.outputBps.bad,  m.outputBps.medium,  m.outputBps.good,  m.outputBps.excellent,
        m.abPlayDelay.veryBad, m.abPlayDelay.bad, m.abPlayDelay.medium};
    // Six groups of five shares make 30 values. The first 28 have a word each and are compared bit
    // for bit; the last two are packed into jitter_tail.
    for (int i = 0; i < 28; ++i) EXPECT_EQ(rec.jitter_words[i], Bits(expected[i])) << i;
    // good takes the low 32 bits and excellent the high ones. The cast must come before the shift,
    // since shifting a 32-bit value by 32 is undefined.
    const uint64_t tail = Bits(m.abPlayDelay.good) | static_cast<uint64_t>(Bits(m.abPlayDelay.excellent)) << 32;
    EXPECT_EQ(rec.jitter_tail, tail);
    EXPECT_FLOAT_EQ(rec.jitter_word2, m.fPesqLqo);
    // These two words hold float bit patterns in integers, whereas jitter_word2 is compared as a
    // float.
    EXPECT_EQ(rec.jitter_word1, Bits(m.fDupRtpTimestampRatio));
    EXPECT_EQ(rec.jitter_word0, Bits(m.fDupInsertSequenceRatio));
}

TEST_F(AudioMetricsJitterBufferSinkTest, WithoutDownstreamAnswersZero) {
    CAudioMetrics metrics(48000);
    CAudioMetricsJitterBufferSink sink(metrics);
    QixAEJitterBufMetricsInfoEx m{};
    m.fPesqLqo = 3.5f;
    // With no downstream the answer is 0, but the report still reaches the metrics store and the
    // MOS values are still remembered, as the checks below show.
    EXPECT_EQ(sink.ReportJitterBufferMetrics(m), 0);
    EXPECT_EQ(sink.onJitterBufferStatisticsDataChanged(QixAEAJBStatistics{}, 41, 38), 0);
    EXPECT_EQ(sink.LastMosLQx10(), 41);
    tagQIXAEAudioDataMetics rec;
    metrics.GetAudioMetricsData(rec);
    EXPECT_FLOAT_EQ(rec.jitter_word2, 3.5f);

    Downstream next;
    CAudioMetricsJitterBufferSink chained(metrics, &next);
    // The same calls with a downstream return its answers instead of 0.
    EXPECT_EQ(chained.ReportJitterBufferMetrics(m), 9);
    EXPECT_EQ(chained.onJitterBufferStatisticsDataChanged(QixAEAJBStatistics{}, 41, 38), 7);
}
