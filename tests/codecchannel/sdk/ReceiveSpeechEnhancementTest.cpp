// Receive speech enhancement driven through a scripted speech SDK: call noise
// removal and SNR measuring, path choice, run timing and counters, the run
// report, dynamic performance control and the energy records. Expected values
// follow the component's specified behaviour.
#include "codecchannel/ReceiveSpeechEnhancement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/sdk/FakeTessarine.h"
#include "speechsdk/runtime/TessarineApiForTesting.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

using csdk_test::FakeTessarine;
using csdk_test::SdkCall;

namespace {

bool AvxOn() { return true; }
bool AvxOff() { return false; }

class FakeHost : public IReceiveSpeechEnhancementHost {
public:
    int32_t RxSePayloadType() const override { return pt; }
    uint32_t RxSeMediaRate() const override { return rate; }
    IQixAudioMetricsDataSink* RxSeMetricsSink() const override { return sink; }
    void RxSeOnDisabledByDpc() override { ++dpcEvents; }
    void RxSeSendRemoteMetrics(const QixAEChannelMetricsInfo& r) override {
        if (reportCount < kReports) reports[reportCount++] = r;
    }
    static constexpr int kReports = 64;
    int32_t pt = 101;
    uint32_t rate = 48000;
    IQixAudioMetricsDataSink* sink = nullptr;
    int dpcEvents = 0;
    QixAEChannelMetricsInfo reports[kReports];
    int reportCount = 0;
};

class RxSeTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.sink = &metrics;
        se.SetInlineBuildForTesting(true);  // builds at the request, in order with the blocks
        se.SetAvx2ProbeForTesting(&AvxOn);
        block = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 8000.0);  // 20 ms at 48 kHz
    }
    void TearDown() override { clear_mock_time(); }
    void EnableEnhancement(int32_t pt = 101) {
        host.pt = pt;
        se.SetRxCapabilityBNR(true);
        se.EnableRxSpeechEnhancements(true);
    }
    void Run(int times) {
        for (int i = 0; i < times; ++i) se.ProcessRxSpeechEnhancements(block.data(), 480);
    }
    // Underrun delta of 10 over one 2-second window (threshold 5).
    void Underruns() {
        underrun.UpdateDelta(0, 0);
        underrun.UpdateDelta(10, 200);
    }

    FakeTessarine fake;
    FakeHost host;
    qix_test::RecordingMetricsSink metrics;
    CQixAePlaybackUnderrunMonitor underrun;
    ReceiveSpeechEnhancement se{host, underrun};
    std::vector<int16_t> block;
};

}  // namespace

TEST(RxSeNoSdk, BlocksPassUnchangedAndFailureTracesAreThinned) {
    // A table whose Initialize fails (a refused rate or a failed allocation).
    TessarineApi refusing = TessarineDefaultApi();
    refusing.Initialize = [](int, uint32_t, uint32_t) -> se_session* { return nullptr; };
    const TessarineApi* prev = SetTessarineApiForTesting(&refusing);
    CMrScopedTraceCapture cap(2);
    FakeHost host;
    CQixAePlaybackUnderrunMonitor underrun;
    ReceiveSpeechEnhancement se(host, underrun);
    std::vector<int16_t> block = qix_test::Tone<int16_t>(480, 440.0, 48000.0, 8000.0);
    const std::vector<int16_t> original = block;
    se.EnableRxCallBNR(true);
    // The builder thread fails between blocks.
    for (int i = 0; i < 50; ++i) {
        se.ProcessRxCallBNR(block.data(), 480);
        ASSERT_TRUE(se.WaitBuiltForTesting());
    }
    se.SetRxCapabilityBNR(true);
    se.EnableRxSpeechEnhancements(true);
    for (int i = 0; i < 50; ++i) {
        se.ProcessRxSpeechEnhancements(block.data(), 480);
        ASSERT_TRUE(se.WaitBuiltForTesting());
    }
    EXPECT_EQ(block, original);
    EXPECT_FALSE(se.HasInstance());
    const size_t lines = cap.Sink().Count("InitRxSpeechEnhancementsInstance() failed, return.");
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, 10u);
    EXPECT_GE(se.OffThreadBuildsForTesting(), 90);
    SetTessarineApiForTesting(prev);
}

TEST_F(RxSeTest, CallInstanceSetUp) {
    struct Case {
        bool avx;
        uint32_t features;
    } cases[] = {{true, 0x801}, {false, 0x8801}};
    for (const Case& c : cases) {
        se.SetAvx2ProbeForTesting(c.avx ? &AvxOn : &AvxOff);
        se.InitRxCallBNRInstance(10);
        EXPECT_EQ(fake.Last(SdkCall::kInitialize)->features, c.features);
        EXPECT_EQ(fake.Last(SdkCall::kInitialize)->rate, 48000);
        EXPECT_EQ(fake.Last(SdkCall::kInitialize)->mode, 0u);
    }
    EXPECT_EQ(fake.Count(SdkCall::kEnableSnr), 2);
    EXPECT_EQ(fake.Count(SdkCall::kSelectQuality), 1);  // quality 1 is kept
    EXPECT_TRUE(se.IsSnrEnabled());
    EXPECT_EQ(fake.LiveSessions(), 1);
    se.InitRxCallBNRInstance(30);  // refused
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);

    se.SwitchRxCallBNRPowerMode(2);
    se.SwitchRxCallBNRPowerMode(2);
    EXPECT_EQ(fake.Count(SdkCall::kSelectQuality), 2);
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 2);

    // An unknown media rate runs the session at 48 kHz.
    host.rate = 0;
    se.InitRxCallBNRInstance(10);
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->rate, 48000);
}

TEST_F(RxSeTest, MeasuringOnlyLeavesTheAudioAndKeepsTheSnr) {
    se.EnableMeasureSNR(true);
    fake.snr = 12.0;
    const std::vector<int16_t> original = block;
    se.ProcessRxCallBNR(block.data(), 960);
    EXPECT_EQ(block, original);
    EXPECT_EQ(fake.Count(SdkCall::kProcessBlock), 2);
    EXPECT_FALSE(fake.Last(SdkCall::kProcessBlock)->inPlace);
    EXPECT_DOUBLE_EQ(se.FrameSnr(), 12.0);

    // Noise removal replaces the audio.
    se.EnableRxCallBNR(true);
    se.ProcessRxCallBNR(block.data(), 960);
    EXPECT_TRUE(fake.Last(SdkCall::kProcessBlock)->inPlace);
    EXPECT_EQ(block[10], static_cast<int16_t>(original[10] * 0.5f));

    // Silence reports 25 dB; a short block is not processed but still
    // updates the SNR.
    fake.signalMagnitude = 0.005;
    const int calls = fake.Count(SdkCall::kProcessBlock);
    fake.snr = 3.0;
    se.ProcessRxCallBNR(block.data(), 100);
    EXPECT_EQ(fake.Count(SdkCall::kProcessBlock), calls);
    EXPECT_DOUBLE_EQ(se.FrameSnr(), 25.0);

    // Both call switches off: the session is freed at the next block.
    se.EnableRxCallBNR(false);
    se.EnableMeasureSNR(false);
    se.ProcessRxCallBNR(block.data(), 960);
    EXPECT_FALSE(se.HasInstance());
    EXPECT_EQ(fake.LiveSessions(), 0);
}

// With no media rate the block is 480 samples; the measuring output takes a
// whole block.
TEST_F(RxSeTest, UnknownMediaRateMeasuresWholeBlocks) {
    host.rate = 0;
    se.EnableMeasureSNR(true);
    const std::vector<int16_t> original = block;
    se.ProcessRxCallBNR(block.data(), 960);
    EXPECT_EQ(fake.Count(SdkCall::kProcessBlock), 2);
    EXPECT_EQ(block, original);
}

// The SNR sum grows once per call and the block count once per 10 ms block,
// so 3000 calls of two blocks at 12 dB average to 6 dB.
TEST_F(RxSeTest, SixtySecondAverageIsReported) {
    se.EnableRxCallBNR(true);
    fake.snr = 12.0;
    for (int i = 0; i < 3000; ++i) se.ProcessRxCallBNR(block.data(), 960);
    EXPECT_DOUBLE_EQ(se.AverageSnr(), 6.0);
    EXPECT_EQ(se.SnrBlockCount(), 0u);
    auto recs = metrics.OfType(kQixAeMetricsPlaybackEngine);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].size, 112);
    const uint8_t* b = recs[0].bytes;
    EXPECT_EQ(b[36], 1);  // call noise-removal switch
    EXPECT_EQ(b[37], 1);  // SNR enabled
    double avg = 0;
    std::memcpy(&avg, b + 40, sizeof avg);
    EXPECT_DOUBLE_EQ(avg, 6.0);
    EXPECT_EQ(b[48], 1);  // status flag
}

TEST_F(RxSeTest, PathAndFeaturesFollowCapabilitiesAndCodec) {
    struct Case {
        bool bwe, passMusic;
        int32_t pt;
        uint32_t path, features;
    } cases[] = {
        {false, false, 101, 1, 0x1801},
        {true, false, 0, 2, 0x1803},
        {true, false, 101, 4, 0x1805},
        {true, true, 8, 2, 0x8001803},
    };
    for (const Case& c : cases) {
        FakeHost h;
        h.pt = c.pt;
        CQixAePlaybackUnderrunMonitor u;
        ReceiveSpeechEnhancement s(h, u);
        s.SetInlineBuildForTesting(true);
        s.SetAvx2ProbeForTesting(&AvxOn);
        s.SetPassMusicInBwe(c.passMusic);
        s.SetRxCapabilityBWE(c.bwe);
        s.SetRxCapabilityBNR(true);
        s.EnableRxSpeechEnhancements(true);
        s.ProcessRxSpeechEnhancements(block.data(), 480);
        EXPECT_EQ(fake.Last(SdkCall::kInitialize)->features, c.features) << c.pt;
        EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->value, static_cast<int>(c.path)) << c.pt;
        // Speech enhancements off select no processing.
        s.EnableRxSpeechEnhancements(false);
        EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->value, 8);
    }
    // Without a codec no session is made.
    FakeHost h;
    h.pt = -1;
    CQixAePlaybackUnderrunMonitor u;
    ReceiveSpeechEnhancement s(h, u);
    s.SetInlineBuildForTesting(true);
    s.SetRxCapabilityBNR(true);
    const int made = fake.Count(SdkCall::kInitialize);
    s.ProcessRxSpeechEnhancements(block.data(), 480);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), made);
}

// A session made after the capability was withdrawn and given again starts
// on the SDK's own path, so the wanted path is applied to it again.
TEST_F(RxSeTest, ARecreatedSessionGetsThePathAgain) {
    EnableEnhancement();
    Run(1);
    ASSERT_EQ(fake.Count(SdkCall::kSelectAudioPath), 1);
    se.SetRxCapabilityBNR(false);
    Run(1);  // frees the session
    EXPECT_FALSE(se.HasInstance());
    se.SetRxCapabilityBNR(true);
    Run(1);
    ASSERT_EQ(fake.Count(SdkCall::kSelectAudioPath), 2);
    EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->session, 1);
    EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->value, 1);
    EXPECT_EQ(fake.Faults(), 0);
}

TEST_F(RxSeTest, OneCycleStatisticsCountSecondsOfRuns) {
    EnableEnhancement();
    fake.network = 1;
    Run(49);
    fake.network = 2;
    fake.bypass = 4;
    Run(100);
    fake.bypass = 2;
    Run(24);
    uint32_t n1 = 0, n2 = 0, music = 0, beep = 0;
    EXPECT_EQ(se.GetRxSpeechEnhancementsOneCycleStats(n1, n2, music, beep), 0);
    EXPECT_EQ(n1, 1u);    // 49 x 20 ms, rounded
    EXPECT_EQ(n2, 2u);    // 124 runs
    EXPECT_EQ(music, 2u);
    EXPECT_EQ(beep, 0u);  // 24 runs: 0.48 s
    se.GetRxSpeechEnhancementsOneCycleStats(n1, n2, music, beep);
    EXPECT_EQ(n1, 1u);  // reading does not clear
    se.EnableRxSpeechEnhancements(false);
    se.EnableRxSpeechEnhancements(true);  // switching on clears
    se.GetRxSpeechEnhancementsOneCycleStats(n1, n2, music, beep);
    EXPECT_EQ(n1 + n2 + music + beep, 0u);
}

TEST_F(RxSeTest, ARunAsLongAsTheLimitIsOvertime) {
    set_mock_time(1000000);
    EnableEnhancement();
    Run(1);  // session made
    fake.advanceUsPerBlock = 9999;
    Run(1);
    EXPECT_EQ(se.OvertimeCount(), 0u);
    fake.advanceUsPerBlock = 10000;
    Run(1);
    EXPECT_EQ(se.OvertimeCount(), 1u);
}

TEST_F(RxSeTest, PerformanceControlNeedsOvertimeAndUnderruns) {
    set_mock_time(1000000);
    se.SetDpcEnabled(true);
    EnableEnhancement();
    Run(1);
    Underruns();
    fake.advanceUsPerBlock = 12000;
    Run(2);  // the second run sees one overtime: below the threshold of 2
    EXPECT_TRUE(se.IsRxSpeechEnhancements());
    EXPECT_EQ(host.dpcEvents, 0);
    Run(1);  // two overtimes and a delta of 10 > 5: switched off
    EXPECT_FALSE(se.IsRxSpeechEnhancements());
    EXPECT_EQ(host.dpcEvents, 1);
    EXPECT_EQ(se.DpcDisableCount(), 1u);
    EXPECT_EQ(fake.Last(SdkCall::kSelectAudioPath)->value, 8);
    EXPECT_EQ(underrun.Delta(), 0u);
    EXPECT_EQ(se.OvertimeCount(), 1u);  // reset, then this run's own overtime
}

TEST_F(RxSeTest, RunReportEveryFiftyRuns) {
    set_mock_time(1000000);
    EnableEnhancement();
    Underruns();
    fake.network = 2;
    fake.bypass = 4;
    fake.advanceUsPerBlock = 3000;
    Run(50);
    ASSERT_EQ(host.reportCount, 1);
    const QixAEChannelMetricsInfo& r = host.reports[0];
    EXPECT_EQ(r.play_denominator, 50u);
    EXPECT_EQ(r.play_numerator, 3u * 50u);
    EXPECT_EQ(r.play_peak, 3u);
    EXPECT_EQ(r.play_counts[1], 50u);
    EXPECT_EQ(r.play_counts[2], 50u);
    EXPECT_EQ(r.play_channel_peak, 10u);
    EXPECT_EQ(r.play_channel_sum, 1u);
    EXPECT_EQ(underrun.WindowMax(), 0u);
    EXPECT_EQ(se.RemoteMetrics().play_denominator, 0u);
    EXPECT_EQ(se.RemoteMetrics().noise_removal_status, -1);
}

TEST_F(RxSeTest, EnergiesAccumulateAndAreReported) {
    EnableEnhancement();
    fake.signalSq = 640.0f;
    fake.outputSq = 320.0f;
    fake.noiseSq = 32.0f;
    Run(1);
    se.UpdateRxBNRInfoForLog();
    se.UpdateRxBNRInfoForLog();
    EXPECT_FLOAT_EQ(se.SignalEnergy(), 4.0f);
    EXPECT_FLOAT_EQ(se.NoiseEnergy(), 0.2f);
    se.UpdateRxSEPowerMetrics();
    auto recs = metrics.OfType(kQixAeMetricsReceiveEnergy);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].size, 8);
    EXPECT_FLOAT_EQ(recs[0].As<RxSePowerMetrics>().signal, 2.0f);
    EXPECT_FLOAT_EQ(recs[0].As<RxSePowerMetrics>().output, 1.0f);
    se.EnableRxSpeechEnhancements(false);
    se.UpdateRxBNRInfoForLog();
    EXPECT_FLOAT_EQ(se.SignalEnergy(), 0.0f);
}

TEST_F(RxSeTest, SteadyStateBlocksAllocateNothing) {
    EnableEnhancement();
    se.EnableRxCallBNR(true);
    se.SetDpcEnabled(true);
    Run(2);
    qix_test::AudioThreadScope scope("receive speech enhancement");
    for (int i = 0; i < 300; ++i) {
        se.ProcessRxSpeechEnhancements(block.data(), 480);
        se.UpdateRxBNRInfoForLog();
        se.UpdateRxSEPowerMetrics();
    }
}
