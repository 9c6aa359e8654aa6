// Start and stop of the capture and playback device engines on the simulated
// HAL, the status events of a synchronous start, a failed open, and an
// application playback platform in place of the speaker.
#include <string>
#include <vector>

#include "devices_fixture.h"
#include "playback/IQixAeAudioPlayPlatform.h"

namespace devtest {
namespace {

// An application playback platform that records what the engine asks of it.
class AppPlayPlatform : public IQixAeAudioPlayPlatform {
public:
    // Holds, in call order, the names of the four device operations that go through Log; the other
    // methods leave no trace here.
    std::vector<std::string> calls;
    // The last pointer handed over, null after a reset; the platform does not own it.
    IQixAeAudioPlaybackDataSink* sink = nullptr;

    bool IsFormatSupport(const QixWaveFormat&) override { return true; }
    // A null format pointer is accepted and still reported as success.
    int GetDefaultFormat(QixWaveFormat* f) override {
        if (f != nullptr) *f = MakeQixWaveFormat(48000, 2, 16);
        return 0;
    }
    int OpenDevice(QixWaveFormat*) override { return Log("OpenDevice"); }
    int CloseDevice() override { return Log("CloseDevice"); }
    int StartPlayback() override { return Log("StartPlayback"); }
    int StopPlayback() override { return Log("StopPlayback"); }
    int SetDevice(const QixAEdeviceID*) override { return 0; }
    bool IsDeviceSet(const QixAEdeviceID*) override { return true; }
    int SetSink(IQixAeAudioPlaybackDataSink* s) override {
        sink = s;
        return 0;
    }
    void AddCaptureTimer(IUnifiedTimer*) override {}
    void RmvCaptureTimer(IUnifiedTimer*) override {}
    void SetMetricsDataSink(IQixAudioMetricsDataSink*) override {}
    int SetErrorMessageSink(AudioErrorMessageInterface*) override { return 0; }
    void SetVarodSink(ulmarin::Varod*) override {}
    // Returns 0 for a name that was never logged, so a misspelt name looks the same as a call that
    // did not happen.
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }

private:
    // Returns 0 so that each recorded operation counts as a success to the engine.
    int Log(const char* what) {
        calls.push_back(what);
        return 0;
    }
};

// Repeated calls must return 0 without side effects. The timer count is compared around the second
// start, since a second watchdog would not show in the return value.
TEST_F(DeviceEngineTest, CaptureStartAndStopAreIdempotent) {
    EXPECT_EQ(engine->StopCaptureEngine(), 0);  // not started: nothing happens
    // Still -1: a stop without a start does not reach the code that sets the status to 5 further
    // down.
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, -1);
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    const int timers = CMrTimerService::ScheduledCount();
    EXPECT_EQ(engine->StartCaptureEngine(), 0);
    EXPECT_EQ(CMrTimerService::ScheduledCount(), timers);
    EXPECT_TRUE(engine->m_captureTimer.IsScheduled());
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 1);  // synchronous mode
    EXPECT_EQ(engine->m_bCaptureRunning.Load(), 1);

    ASSERT_EQ(engine->StopCaptureEngine(), 0);
    EXPECT_FALSE(engine->m_bCaptureStarted);
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 5);
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic));
    EXPECT_TRUE(engine->m_bCaptureEngineActive);  // the last start succeeded
}

// Both starts have finished when they return, but the status events reach the sink through queued
// jobs, so the queues are flushed before counting. Exactly one event per start is expected.
TEST_F(DeviceEngineTest, SynchronousStartsReportTheirDeviceStatus) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_spk));
    EXPECT_TRUE(engine->m_playbackTimer.IsScheduled());
    EXPECT_TRUE(engine->m_bPlaybackDelayValid);
    Flush();
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_CaptureStarted), 1);
    EXPECT_EQ(sink.StatusCount(tav::TavMediaEngineEvent_PlaybackStarted), 1);
}

// Unlike the capture stop, which leaves its status alone when nothing runs, the playback stop goes
// through and sets status 5.
TEST_F(DeviceEngineTest, PlaybackStopRunsAlsoWhenNotStarted) {
    EXPECT_EQ(engine->StopPlaybackEngine(), 0);
    EXPECT_EQ(engine->m_nPlaybackDeviceStatus, 5);
    EXPECT_FALSE(engine->m_playbackTimer.IsScheduled());
}

TEST_F(DeviceEngineTest, FailedCaptureOpenLeavesCaptureStoppedAndUnwatched) {
    // The record has to be fetched while the device still exists, because the lookup walks the
    // enumerator's current list.
    QixAEdeviceID gone = DeviceRecord("sim-mic-2", true);
    ASSERT_EQ(engine->SetRecordDevice(&gone), 0);
    ASSERT_EQ(qixsim::RemoveDevice(m_mic2), 0);
    // Simulated HAL notifications are delivered first, then the engine jobs they may have queued,
    // so the start below sees the device as gone.
    qixsim::FlushNotifications();
    Flush();
    const int r = engine->StartCaptureEngine();
    EXPECT_NE(r, 0);
    EXPECT_FALSE(engine->m_bCaptureStarted);
    // This flag follows the result of the last start: false here, yet still true after a
    // successful start and a stop.
    EXPECT_FALSE(engine->m_bCaptureEngineActive);
    EXPECT_EQ(engine->m_bCaptureRunning.Load(), 0);
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 0);
    // The text stops before the number, so the test does not depend on which error code the open
    // returns.
    EXPECT_TRUE(traces.Sink().Contains("_startCaptureEngine(), start capture failed,rv = "));
}

TEST_F(DeviceEngineTest, ApplicationPlaybackPlatformTakesThePlaceOfTheSpeaker) {
    AppPlayPlatform platform;
    ASSERT_EQ(engine->SetExternalPlaybackPlatform(&platform), 0);
    EXPECT_TRUE(engine->m_bUsingExternalPlaybackPlatform);
    // Counted before StartPlaybackEngine is called: installing the platform is enough to start it.
    EXPECT_EQ(platform.Count("StartPlayback"), 1);  // the external playback engine runs
    EXPECT_NE(platform.sink, nullptr);

    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    // The start succeeds and arms the watchdog timer, yet the engine's own playback stays
    // unstarted and the speaker stays idle.
    EXPECT_FALSE(engine->m_bPlaybackStarted);
    EXPECT_FALSE(qixsim::DeviceRunning(m_spk));
    EXPECT_TRUE(engine->m_playbackTimer.IsScheduled());

    // The watchdog watches the application's road without a start-timeout phase.
    Seconds(1);
    EXPECT_TRUE(engine->m_bPlaybackDelayValid);

    // The platform is a local that dies before TearDown terminates the engine, so it must be taken
    // out here.
    ASSERT_EQ(engine->SetExternalPlaybackPlatform(nullptr), 0);
    EXPECT_FALSE(engine->m_bUsingExternalPlaybackPlatform);
    EXPECT_GE(platform.Count("StopPlayback"), 1);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_spk));
}

TEST_F(DeviceEngineTest, OpenCallbackGapIsReportedNegativeAtStop) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    // The mock clock counts microseconds, so this is 2500 ms. Timers are manual and none is fired,
    // so the stop itself has to account for the open gap, written as -2500.
    advance_mock_time(2500 * 1000);  // no data for 2.5 s
    ASSERT_EQ(engine->StopCaptureEngine(), 0);
    EXPECT_TRUE(traces.Sink().Contains("UpdateCaptureCallbackLostDurationMetrics, no callback duration: -2500"));
    // Zero means no gap is open, so the next start does not inherit this one.
    EXPECT_EQ(engine->m_uCaptureNoCallbackSince, 0u);
}

TEST_F(DeviceEngineTest, TerminateStopsEveryRunningRoadAndInitBringsThemBack) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    ASSERT_EQ(engine->StartExternalAudioStream(), 0);
    // The test's enumerator reference is given back before Terminate, and the pointer is cleared
    // so that TearDown does not release it a second time.
    m_enumerator->Release();
    m_enumerator = nullptr;
    ASSERT_EQ(engine->Terminate(), 0);
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic));
    EXPECT_FALSE(qixsim::DeviceRunning(m_spk));
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
    EXPECT_FALSE(engine->m_playbackTimer.IsScheduled());
    EXPECT_FALSE(engine->is_using_external_capture_);
    EXPECT_EQ(engine->m_pMicVolumeCtrl, nullptr);

    ASSERT_EQ(engine->Init(), 0);
    // Fetched anew after the second Init; TearDown releases this reference.
    engine->GetDeviceEnumeratorInst(m_enumerator);
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic));
    EXPECT_TRUE(engine->m_captureTimer.IsScheduled());
}

// Once the tear-down has let it go, queues a capture and a playback start on
// "a-engine" behind the tear-down job, as a start from another thread racing
// Terminate would be.
class LateStartSink : public RecordingEngineSink {
public:
    explicit LateStartSink(CQixAudioEngineImpl* e) : engine(e) {}
    // The engine's release of its sinks during termination serves as the trigger. exchange lets
    // only the first such release post the jobs, even if more follow.
    uint32_t Release() override {
        if (engine->IsTerminated() && !posted.exchange(true)) {
            engine->Invoke(new CMrInvokeEvent<>([this] { return captureResult = engine->_startCaptureEngine(); }), true, -1);
            engine->Invoke(new CMrInvokeEvent<>([this] { return playbackResult = engine->_startPlaybackEngine(); }), true,
                           -1);
        }
        return RecordingEngineSink::Release();
    }
    CQixAudioEngineImpl* engine;
    std::atomic<bool> posted{false};
    // Starts at 1, so a job that never ran can be told from a start that returned 0. The results
    // are atomic because the engine thread writes them and the test thread reads them.
    std::atomic<int> captureResult{1};
    std::atomic<int> playbackResult{1};
};

TEST_F(DeviceEngineTest, StartsQueuedBehindTheTearDownOpenNothingAndArmNoTimer) {
    LateStartSink late(engine);
    engine->AddAudioEngineSink(&late);
    m_enumerator->Release();
    m_enumerator = nullptr;
    ASSERT_EQ(engine->Terminate(), 0);
    // Checked first, since the results below mean nothing if the sink never queued its jobs.
    ASSERT_TRUE(late.posted);
    // Both jobs ran while "a-engine" drained its queue.
    EXPECT_EQ(static_cast<uint32_t>(late.captureResult), TAV_E_WRONG_STATE);
    EXPECT_EQ(static_cast<uint32_t>(late.playbackResult), TAV_E_WRONG_STATE);
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
    EXPECT_FALSE(engine->m_playbackTimer.IsScheduled());
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic));
    EXPECT_FALSE(qixsim::DeviceRunning(m_spk));
}

TEST_F(DeviceEngineTest, ApplicationPlaybackPlatformTakesTheVolumeFollowingOffTheSpeaker) {
    QixAEdeviceID spk = DeviceRecord("sim-spk-1", false);
    // The speaker is selected explicitly so that the engine follows its volume before the platform
    // takes over.
    ASSERT_EQ(engine->SetPlaybackDevice(&spk), 0);
    Flush();
    // The speaker's volume news reach the settings record while it is followed.
    auto speakerVolumeAfter = [&](Float32 scalar) {
        EXPECT_EQ(qixsim::SetVolumeScalar(m_spk, false, {0}, scalar), 0);
        qixsim::FlushNotifications();
        Flush();
        return engine->m_uSpeakerVolume.Load();
    };
    // 0.5 * 65535 is 32767.5, which the cast truncates to 32767.
    EXPECT_EQ(speakerVolumeAfter(0.5f), static_cast<uint32_t>(0.5f * 65535.0f));
    AppPlayPlatform platform;
    ASSERT_EQ(engine->SetExternalPlaybackPlatform(&platform), 0);
    EXPECT_EQ(engine->m_pSpeakerVolumeCtrl, nullptr);
    // The forgotten control keeps no sink of the engine's (it can outlive it).
    EXPECT_EQ(speakerVolumeAfter(0.25f), static_cast<uint32_t>(0.5f * 65535.0f));
    // Removed while the platform object is still alive, as it goes out of scope before TearDown.
    ASSERT_EQ(engine->SetExternalPlaybackPlatform(nullptr), 0);
}

}  // namespace
}  // namespace devtest
