/*
 * Checks how measured values are sorted into quality levels and how the level counts become the
 * percentages of a report. The update calls add to counters kept in the metric object, so each
 * test builds its own. Many of the values sit next to a level border, so a shifted threshold moves
 * a count and fails the test.
 */
#include "jitterbuffer/AudioJitterBufferMetric.h"

#include <gtest/gtest.h>

using namespace audio_jitter_buffer;

TEST(AudioJitterBufferMetric, RateLevels) {
    CAudioJitterBufferMetric m;
    for (unsigned c : {50u, 70u, 71u, 101u}) m.UpdateInputPacketPerSecond(c, 20);
    EXPECT_EQ(m.m_inputRate.good, 1u);
    EXPECT_EQ(m.m_inputRate.medium, 1u);
    EXPECT_EQ(m.m_inputRate.bad, 1u);
    EXPECT_EQ(m.m_inputRate.veryBad, 1u);
    for (unsigned c : {50u, 40u, 20u, 19u}) m.UpdateOutputPacketPerSecond(c, 20);
    EXPECT_EQ(m.m_outputRate.excellent, 1u);
    EXPECT_EQ(m.m_outputRate.good, 1u);
    EXPECT_EQ(m.m_outputRate.medium, 1u);
    EXPECT_EQ(m.m_outputRate.bad, 1u);
    m.UpdateInputPacketPerSecond(50, 0);  // no frame interval: nothing counted
    EXPECT_EQ(m.m_inputRate.good, 1u);
}

TEST(AudioJitterBufferMetric, ScoreJitterAndDelayLevels) {
    CAudioJitterBufferMetric m;
    m.UpdatePesqLqo(4.0f);
    m.UpdatePesqLqo(3.19f);
    EXPECT_EQ(m.m_pesqLqo.excellent, 1u);
    EXPECT_EQ(m.m_pesqLqo.medium, 1u);
    EXPECT_FLOAT_EQ(m.m_fLatestPesqLqo, 3.19f);
    // Five values must fill five levels once each, so 100 and 101 lie on opposite sides of a
    // border, as do 1000 and 1001.
    for (unsigned ms : {100u, 101u, 500u, 1000u, 1001u}) m.UpdateAvgJitter(ms);
    EXPECT_EQ(m.m_avgJitter.excellent, 1u);
    EXPECT_EQ(m.m_avgJitter.good, 1u);
    EXPECT_EQ(m.m_avgJitter.medium, 1u);
    EXPECT_EQ(m.m_avgJitter.bad, 1u);
    EXPECT_EQ(m.m_avgJitter.veryBad, 1u);
    for (unsigned ms : {999u, 1000u, 1500u, 2000u}) m.UpdatePlayAbnormalDelay(ms);
    EXPECT_EQ(m.m_abnormalPlayDelay.medium, 1u);
    EXPECT_EQ(m.m_abnormalPlayDelay.bad, 1u);
    EXPECT_EQ(m.m_abnormalPlayDelay.veryBad, 1u);
}

TEST(AudioJitterBufferMetric, RatiosAndReport) {
    tagQIXAEAudioExtendDataStatics out{1, 1, 1, 1, 1};
    CAudioJitterBufferMetric::CalculateRatio(DataQualityLevel{}, out);
    // The fields start at 1, so a zero sum shows that empty counters overwrite them and cause no
    // division by zero.
    EXPECT_EQ(out.veryBad + out.bad + out.medium + out.good + out.excellent, 0.0f);
    CAudioJitterBufferMetric m;
    m.UpdateAvgJitter(50);
    m.UpdateAvgJitter(50);
    m.UpdateAvgJitter(700);
    m.UpdatePesqLqo(4.2f);
    QixAEJitterBufMetricsInfoEx rec{};
    rec.nType = -1;
    m.ReportJitterBufferMetric(rec);
    EXPECT_EQ(rec.nType, 2);
    // Two of the three jitter samples are excellent and one is bad: 2/3 gives 66.67 and 1/3 gives
    // 33.33.
    EXPECT_NEAR(rec.avgJitter.excellent, 66.6667f, 1e-3);
    EXPECT_NEAR(rec.avgJitter.bad, 33.3333f, 1e-3);
    EXPECT_FLOAT_EQ(rec.pesqLqo.excellent, 100.0f);
    EXPECT_FLOAT_EQ(rec.fPesqLqo, 4.2f);
    EXPECT_EQ(CAudioJitterBufferMetric::MetricsToStr(rec.pesqLqo), "(excellent, good,medium,bad,veryBad:100,0,0,0,0)");
}
