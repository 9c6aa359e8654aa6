// The device watchdog's 1 s ticks on the mock clock: data available, data
// missing, no data at all (with and without the automatic restart), an
// asynchronous start that never completes, the self-cancel, the playback
// callback checks and their two classifiers.
#include "devices_fixture.h"

namespace devtest {
namespace {

constexpr int kNoCaptureData = static_cast<int>(TAV_E_NO_CAPTURE_DATA);

class WatchdogTest : public DeviceEngineTest {
protected:
    // One watchdog second with `cycles` microphone cycles (10 ms each) in it.
    void SecondWithData(UInt32 cycles) {
        qixsim::StepDevice(m_mic, cycles);
        Seconds(1);
    }
};

TEST_F(WatchdogTest, DataFlowingIsReportedOnce) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    for (int i = 0; i < 4; ++i) SecondWithData(10);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureDataAvailable), 1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 0);
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 2);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 0);
}

TEST_F(WatchdogTest, DataThatStopsAndResumesIsReportedEachTime) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    SecondWithData(10);
    Seconds(3);  // the device delivers nothing
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 1);
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 3);
    SecondWithData(10);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureDataAvailable), 2);
    // Frames were counted before the stall: no "No Data" error, and the gap
    // went to the metrics store as an ended (positive) interval.
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 0);
    EXPECT_TRUE(traces.Sink().Contains("UpdateCaptureCallbackLostDurationMetrics, callback drop duration: 3000"));
}

TEST_F(WatchdogTest, CaptureThatNeverDeliveredIsReportedAtTheThirdTick) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    Seconds(1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 1);
    Seconds(1);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 0);
    Seconds(1);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 1);
    EXPECT_FALSE(engine->m_bCaptureNoDataCheck);
    Seconds(5);  // one report per start
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 1);
}

TEST_F(WatchdogTest, WithoutStatusReportsTheTimerCancelsItselfAfterTheNoDataReport) {
    engine->m_bDeviceStatusNotify = false;  // option 1001 off
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 0);
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
}

TEST_F(WatchdogTest, TickQueuedBeforeAStopDoesNothing) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    advance_mock_time(1000000);
    // The timer fires while "a-engine" is busy; the stop that follows on the
    // same thread cancels the timer before the queued tick can run.
    OnEngine([this] {
        CMrTimerService::FireDue();
        return engine->_stopCaptureEngine();
    });
    Flush();
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 0);
    EXPECT_EQ(engine->m_nCaptureWatchdogCount, 0);
}

class WatchdogRestartTest : public WatchdogTest {
protected:
    bool TxRestartOnNoData() const override { return true; }
};

TEST_F(WatchdogRestartTest, CaptureThatNeverDeliveredIsRestartedOnce) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 0);  // restarted instead
    EXPECT_EQ(engine->m_lLastCaptureRestartError, static_cast<int64_t>(TAV_E_NO_CAPTURE_DATA));
    EXPECT_TRUE(engine->m_bCaptureStarted);
    EXPECT_TRUE(traces.Sink().Contains("<Restart Capture Engine....>!"));
    // The same device and raw error are not restarted twice: the error follows.
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(kNoCaptureData), 1);
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 1u);
}

class AsyncWatchdogTest : public WatchdogTest {
protected:
    bool AsyncMode() const override { return true; }
};

TEST_F(AsyncWatchdogTest, AsynchronousStartThatNeverCompletesTimesOut) {
    ASSERT_TRUE(engine->IsAsyncMode());
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    // The simulated device does start and its engine reports that from its
    // control thread; wait for that report (bounded), then make the engine
    // believe no report came: status 0.
    for (int i = 0; i < 2000 && engine->m_nCaptureDeviceStatus == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Flush();
    engine->m_nCaptureDeviceStatus = 0;
    engine->m_nCaptureWatchdogCount = 0;
    Seconds(1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureStartTimeout), 1);
    Seconds(7);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_CAPTURE_START_TIMEOUT)), 0);
    Seconds(1);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_CAPTURE_START_TIMEOUT)), 1);
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_CAPTURE_START_TIMEOUT)), 1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureStartTimeout), 1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureNoDataTimeout), 0);
}

TEST_F(WatchdogTest, SpeakerWithoutSystemCallbacksIsReportedEveryThirdTick) {
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_PLAYBACK_NO_SYSTEM_CALLBACK)), 1);
    Seconds(3);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_PLAYBACK_NO_SYSTEM_CALLBACK)), 2);
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_NO_PLAYBACK_DATA)), 1);
}

TEST_F(WatchdogTest, CallbackDropClassifier) {
    // Callbacks covering part of a 3000 ms window: the missing share picks the sub-code.
    struct Case {
        float covered;
        int reason;
        uint32_t subCode;
    } cases[] = {
        {3000.0f, 0, 0},
        {2750.0f, 0, 0},
        {2400.0f, static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR), TAV_E_CALLBACK_DROP_10},
        {1800.0f, static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR), TAV_E_CALLBACK_DROP_30},
        {1200.0f, static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR), TAV_E_CALLBACK_DROP_50},
        {300.0f, static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR), TAV_E_CALLBACK_DROP_80},
        {0.0f, static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR), TAV_E_CALLBACK_DROP_100},
    };
    for (const Case& c : cases) {
        engine->m_fLastCallbackSumDuration = 10000.0f;
        int reason = -7;
        int subCode = -7;
        engine->GetSystemCallbackDropError(10000.0f + c.covered, reason, subCode);
        EXPECT_EQ(reason, c.reason) << c.covered;
        EXPECT_EQ(static_cast<uint32_t>(subCode), c.subCode) << c.covered;
    }
}

TEST_F(WatchdogTest, DecodeClassifier) {
    const int error = static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR);
    struct Case {
        AEDecodePacketStatistics now;
        int reason;
        uint32_t subCode;
    } cases[] = {
        {{10, 10, 1, 1}, -1, 0},                                   // no new packets
        {{20, 20, 2, 2}, error, TAV_E_NO_FRAME_DECODE_D},          // overflow tested first
        {{20, 20, 2, 1}, error, TAV_E_NO_FRAME_DECODE_C},
        {{20, 20, 1, 1}, 0, 0},                                    // decoded
        {{20, 10, 1, 1}, -2, 0},                                   // packets, nothing else
    };
    for (const Case& c : cases) {
        engine->m_lastDecodeStatistics = AEDecodePacketStatistics{10, 10, 1, 1};
        int reason = 7;
        int subCode = 7;
        engine->GetNoFrameDecodeError(c.now, reason, subCode);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(static_cast<uint32_t>(subCode), c.subCode);
    }
}

}  // namespace
}  // namespace devtest
