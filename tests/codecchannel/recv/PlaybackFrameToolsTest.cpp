// The receive channel's sample-level helpers, the underrun bookkeeping and
// the end-to-end delay window, each against values worked out by hand from
// the channel's rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecchannel/PlaybackDecodeStats.h"
#include "codecchannel/PlaybackFrameTools.h"
#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "moru/MrTrace.h"

namespace {

TEST(PlaybackFrameTools, SmoothDelaysBy128AndFadesBothEdges) {
    short tail[128], save[128];
    for (int i = 0; i < 128; ++i) tail[i] = 1000;  // the previous block's last 128 samples
    std::vector<short> block(480, 2000);
    ASSERT_EQ(PlaybackFrame_SmoothDoZero(block.data(), 480, tail, save, kPlaybackFadeOut), 0);
    // Fade-out of the delayed samples: t[i] x (128 - i) / 128, truncated.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(block[i], static_cast<short>(1000 * (128 - i) / 128)) << i;
    for (int i = 128; i < 480; ++i) EXPECT_EQ(block[i], 2000);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(tail[i], 2000);  // the block's last 128 now wait

    std::vector<short> next(480, -3000);
    ASSERT_EQ(PlaybackFrame_SmoothDoZero(next.data(), 480, tail, save, kPlaybackFadeIn), 0);
    // Fade-in acts on the block's own first samples, which come out 128 later.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(next[i], 2000);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(next[128 + i], static_cast<short>(-3000 * i / 128)) << i;
    for (int i = 256; i < 480; ++i) EXPECT_EQ(next[i], -3000);
}

TEST(PlaybackFrameTools, SmoothLeavesShortBlocksAndTheDelayLineAlone) {
    short tail[128], save[128];
    for (int i = 0; i < 128; ++i) tail[i] = static_cast<short>(i);
    std::vector<short> block(127, 5);  // 254 bytes
    EXPECT_EQ(PlaybackFrame_SmoothDoZero(block.data(), 127, tail, save, kPlaybackFadeIn), -1);
    for (short s : block) EXPECT_EQ(s, 5);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(tail[i], i);
    EXPECT_EQ(PlaybackFrame_SmoothDoZero(nullptr, 480, tail, save, 0), -1);
}

TEST(PlaybackFrameTools, SplitsInterleavedStereoIntoPlanarHalves) {
    std::vector<float> f(2880, -1.0f);
    for (int i = 0; i < 480; ++i) {
        f[2 * i] = static_cast<float>(i);
        f[2 * i + 1] = 1000.0f + i;
    }
    ASSERT_TRUE(PlaybackFrame_SplitInterleavedStereo(f.data(), 960));
    for (int i = 0; i < 480; ++i) {
        EXPECT_EQ(f[i], static_cast<float>(i));
        EXPECT_EQ(f[480 + i], 1000.0f + i);
    }
    std::vector<float> big(2880, 7.0f);
    EXPECT_FALSE(PlaybackFrame_SplitInterleavedStereo(big.data(), 1921));
    for (float v : big) EXPECT_EQ(v, 7.0f);
}

TEST(PlaybackFrameTools, VolumeCurveFollowsThirtyDecibels) {
    const double floor = std::pow(10.0, -1.5);
    struct Case {
        float v;
        double gain;
    } cases[] = {{-0.5f, 0.0}, {0.0f, 0.0}, {0.5f, (std::pow(10.0, -0.75) - floor) / (1.0 - floor)}, {1.0f, 1.0},
                 {2.0f, 1.0}};
    for (const Case& c : cases) EXPECT_NEAR(PlaybackFrame_NormalizedToLinear(c.v), c.gain, 1e-6) << c.v;
}

TEST(PlaybackUnderrunMonitor, ThresholdTextsFollowTheirRules) {
    struct Case {
        const char* json;
        bool ok;
        uint32_t window, underrun, overtimeMs, overtimeThd;
    } cases[] = {
        {R"({"window_size":"3000","mac":{"underrun_thd":"8","overtime_thd":"3","overtime_ms":"12"}})", true, 3000, 8,
         12, 3},
        {R"({"window_size":"20000"})", true, 2000, 5, 10, 2},                 // above 10000: ignored
        {R"({"window_size":"-5","overtime_ms":"7"})", true, 2000, 5, 7, 2},   // negative: ignored, goes on
        {R"({"window_size":3000,"overtime_ms":"7"})", false, 2000, 5, 10, 2},  // a number: fails before the rest
        {R"({"overtime_ms":"4","window_size":" 12abc"})", true, 12, 5, 4, 2},  // leading blank, trailing text
        {R"({"window_size":null,"mac":5})", true, 2000, 5, 10, 2},
        {R"([1,2])", false, 2000, 5, 10, 2},
    };
    for (const Case& c : cases) {
        CQixAePlaybackUnderrunMonitor m;
        EXPECT_EQ(m.ApplyThresholdConfig(c.json), c.ok) << c.json;
        EXPECT_EQ(m.WindowSizeMs(), c.window) << c.json;
        EXPECT_EQ(m.UnderrunThreshold(), c.underrun) << c.json;
        EXPECT_EQ(m.OvertimeMs(), c.overtimeMs) << c.json;
        EXPECT_EQ(m.OvertimeThreshold(), c.overtimeThd) << c.json;
    }
}

TEST(PlaybackUnderrunMonitor, DeltaPerWindowAcrossTheCounterWrap) {
    CQixAePlaybackUnderrunMonitor m;  // 2000 ms window = 200 pulls
    m.UpdateDelta(10, 400);          // baseline
    m.UpdateDelta(15, 499);          // 99 pulls: window still open
    EXPECT_EQ(m.Delta(), 0u);
    m.UpdateDelta(17, 100);          // 200 pulls across the wrap
    EXPECT_EQ(m.Delta(), 7u);
    EXPECT_EQ(m.WindowsOverThreshold(), 1u);  // 7 > 5
    m.UpdateDelta(3, 300);           // the device counter restarted: the whole total
    EXPECT_EQ(m.Delta(), 3u);
    EXPECT_EQ(m.WindowMax(), 7u);
    EXPECT_EQ(m.WindowsOverThreshold(), 1u);
}

TEST(PlaybackUnderrunMonitor, WindowZeroTracesAndLargeWindowIsCut) {
    CMrScopedTraceCapture capture(4);
    CQixAePlaybackUnderrunMonitor m;
    ASSERT_TRUE(m.ApplyThresholdConfig(R"({"window_size":"0"})"));
    m.UpdateDelta(0, 0);
    m.UpdateDelta(50, 300);
    EXPECT_EQ(m.Delta(), 0u);
    EXPECT_TRUE(capture.Sink().Contains("m_uUpdatePlaybackUnderrunWindowSize is 0"));
    ASSERT_TRUE(m.ApplyThresholdConfig(R"({"window_size":"8000"})"));
    m.UpdateDelta(60, 301);
    EXPECT_EQ(m.WindowSizeMs(), 5000u);
}

// The engine skips a channel whose report said a repeat changes nothing until
// its stamp moves: for every settings case, whenever UpdateDelta says so, a
// second call with the same counter (and any total) leaves every figure and
// the trace as they were; the pulls and each settings change move the stamp.
TEST(PlaybackUnderrunMonitor, ASettledReportRepeatsAsANoOpAndChangesMoveTheStamp) {
    const char* configs[] = {nullptr, R"({"window_size":"0"})", R"({"window_size":"8000"})",
                             R"({"window_size":"30","mac":{"underrun_thd":"1"}})"};
    for (const char* config : configs) {
        const std::string name = config != nullptr ? config : "default";
        CMrScopedTraceCapture capture(4);
        std::atomic<uint32_t> stamp{0};
        CQixAePlaybackUnderrunMonitor m;
        m.AttachChangeStamp(&stamp);
        if (config != nullptr) {
            ASSERT_TRUE(m.ApplyThresholdConfig(config));
            EXPECT_EQ(stamp.load(), 1u) << name;
        }
        uint16_t pull = 0;
        int settled = 0;
        for (int step = 0; step < 700; ++step) {
            if (step % 3 != 0) {  // two pulls in three steps, across the counter's wrap
                const uint32_t before = stamp.load();
                pull = static_cast<uint16_t>((pull + 1) % 500);
                m.SetPullCounter(pull);
                ASSERT_EQ(stamp.load(), before + 1) << name;
            }
            const uint32_t total = static_cast<uint32_t>(step / 4);
            if (!m.UpdateDelta(total, pull)) continue;
            ++settled;
            const uint32_t figures[] = {m.Delta(), m.WindowMax(), m.WindowsOverThreshold(), m.WindowSizeMs()};
            const std::size_t traced = capture.Sink().Lines().size();
            EXPECT_TRUE(m.UpdateDelta(total + 9, pull)) << name << " step " << step;
            const uint32_t again[] = {m.Delta(), m.WindowMax(), m.WindowsOverThreshold(), m.WindowSizeMs()};
            EXPECT_EQ(std::memcmp(figures, again, sizeof figures), 0) << name << " step " << step;
            EXPECT_EQ(capture.Sink().Lines().size(), traced) << name << " step " << step;
        }
        // Only the zero window is never settled (it traces on every report).
        EXPECT_EQ(settled == 0, name == R"({"window_size":"0"})") << name;
    }
}

TEST(PlaybackE2EDelay, RejectsUnknownOrImplausibleSamplesAndClosesTheFirstWindowAtOnce) {
    CQixAePlaybackE2EDelay e;
    CQixAePlaybackE2EDelay::Window w;
    const uint64_t now = 100000;
    EXPECT_FALSE(e.Add(now, 5, 0, 99990, w));                 // no capture time
    EXPECT_FALSE(e.Add(now, 0, 99900, 99990, w));             // no clock delta
    EXPECT_FALSE(e.Add(now, 10, now - 10 - 10001, 99990, w));  // above 10 s
    EXPECT_FALSE(e.Add(now, 10, now + 50, 99990, w));          // negative: wraps, dropped
    EXPECT_EQ(e.Count(), 0u);
    // Delay 150 ms of which 40 ms waited in the buffer: transmit 110 ms.
    ASSERT_TRUE(e.Add(now, 10, now - 10 - 150, static_cast<uint32_t>(now - 40), w));
    EXPECT_EQ(w.minimum, 150u);
    EXPECT_EQ(w.maximum, 150u);
    EXPECT_EQ(w.average, 150u);
    EXPECT_EQ(w.averageTransmit, 110u);
    // The next window runs 30 s.
    EXPECT_FALSE(e.Add(now + 1000, 10, now + 1000 - 10 - 100, static_cast<uint32_t>(now + 1000), w));
    EXPECT_FALSE(e.Add(now + 2000, 10, now + 2000 - 10 - 300, static_cast<uint32_t>(now + 2000), w));
    ASSERT_TRUE(e.Add(now + 30000, 10, now + 30000 - 10 - 200, static_cast<uint32_t>(now + 30000), w));
    EXPECT_EQ(w.minimum, 100u);
    EXPECT_EQ(w.maximum, 300u);
    EXPECT_EQ(w.average, 200u);
    EXPECT_EQ(e.Last().average, 200u);
}

}  // namespace
