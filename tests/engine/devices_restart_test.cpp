// Device-error restarts on the simulated HAL: the restart of a device engine
// (once per device and raw error), the device engines' error reports (here a
// physical-format change injected through the HAL), and the enumerator's
// session news.
#include "devices_fixture.h"

#include <thread>

namespace devtest {
namespace {

constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);

class RestartTest : public DeviceEngineTest {
protected:
    QixAEdeviceID SelectedMic() {
        QixAEdeviceID d;
        engine->GetRecordDevice(&d);
        return d;
    }
};

TEST_F(RestartTest, OncePerDeviceAndRawError) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    const QixAEdeviceID mic = SelectedMic();
    EXPECT_EQ(engine->RestartAudioEngine4DeviceError(mic, 5, 0x1234), 0);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 1u);
    EXPECT_TRUE(engine->m_bCaptureStarted);
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic));

    EXPECT_EQ(engine->RestartAudioEngine4DeviceError(mic, 5, 0x1234), kOperationFailed);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 1u);

    // Another raw error on the same device is acted on and replaces the record.
    EXPECT_EQ(engine->RestartAudioEngine4DeviceError(mic, 5, 0x5678), 0);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 2u);
    EXPECT_EQ(engine->m_lLastCaptureRestartError, 0x5678);
    // Data flows again after the restart.
    const uint32_t before = RecordChannel()->FrameCount();
    qixsim::StepDevice(m_mic, 5);
    EXPECT_GT(RecordChannel()->FrameCount(), before);
}

TEST_F(RestartTest, OnlyCaptureAndPlaybackFlowsAreRestarted) {
    for (uint32_t flow : {2u, 4u, 5u, 6u}) {
        QixAEdeviceID d = SelectedMic();
        d.flow = flow;
        EXPECT_EQ(engine->RestartAudioEngine4DeviceError(d, 1, 1), kOperationFailed) << flow;
    }
    EXPECT_EQ(engine->m_lLastCaptureRestartError, 0);
}

TEST_F(RestartTest, StoppedDeviceIsOnlyStopped) {
    QixAEdeviceID spk;
    engine->GetPlaybackDevice(&spk);
    EXPECT_EQ(engine->RestartAudioEngine4DeviceError(spk, 1, 7), 0);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Playback Engine...>!"), 1u);
    EXPECT_FALSE(engine->m_bPlaybackStarted);
    EXPECT_FALSE(qixsim::DeviceRunning(m_spk));
}

TEST_F(RestartTest, FailedStartStillCountsAsStarted) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    const QixAEdeviceID mic = SelectedMic();
    ASSERT_EQ(qixsim::RemoveDevice(m_mic), 0);
    ASSERT_EQ(qixsim::RemoveDevice(m_mic2), 0);  // no input left to fall back to
    qixsim::FlushNotifications();
    Flush();
    EXPECT_EQ(engine->RestartAudioEngine4DeviceError(mic, 5, 9), 0);
    Flush();
    EXPECT_TRUE(engine->m_bCaptureStarted);
    EXPECT_FALSE(engine->m_captureTimer.IsScheduled());
}

TEST_F(RestartTest, PhysicalFormatChangeOnTheHalRestartsTheMicrophone) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    qixsim::StepDevice(m_mic, 5);
    AudioStreamBasicDescription fmt{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 4, 1, 4, 1, 32, 0};
    ASSERT_EQ(qixsim::SetStreamFormat(m_mic, true, fmt), 0);
    // Two roads restart the microphone: the input unit's stream listener
    // reports REINIT to the engine, and the enumerator's stream-format news
    // makes the device manager restart it. Whichever comes first rebuilds the
    // input unit (and its listener), so the restart is checked by its effect:
    // capture starts again in the new format.
    const char* restartedAt44k = "_startCapture() Format set by GetDefaultFormat, ChannelNum = 1, SamplesPerSec = 44100";
    for (int i = 0; i < 5000 && traces.Sink().Count(restartedAt44k) == 0; ++i) {
        qixsim::FlushNotifications();
        Flush();
        std::this_thread::yield();
    }
    EXPECT_GE(traces.Sink().Count(restartedAt44k), 1u);
    EXPECT_TRUE(engine->m_bCaptureStarted);
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic));
    const uint32_t before = RecordChannel()->FrameCount();
    qixsim::StepDevice(m_mic, 5);
    EXPECT_GT(RecordChannel()->FrameCount(), before);
}

TEST_F(RestartTest, ErrorKindsDecideWhichChannelIsReset) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    const QixAEdeviceID mic = SelectedMic();
    struct Case {
        int type;
        bool recordReset;
        const char* trace;
    } cases[] = {
        {1, false, "QIXAE_CAPTURE_ENGINE_REINIT result = "},
        {2, true, "QIXAE_CAPTURE_ENGINE_PLUGINOUT result = "},
        {4, false, nullptr},
    };
    for (const Case& c : cases) {
        OnEngine([this] {
            RecordChannel()->TakeProcessReset();
            return 0;
        });
        traces.Sink().Clear();
        EXPECT_EQ(engine->OnErrorMessage(static_cast<QIXAEErrorMessageType>(c.type), &mic), 0);
        Flush();
        EXPECT_EQ(RecordChannel()->ProcessResetRequested(), c.recordReset) << c.type;
        if (c.trace != nullptr) {
            EXPECT_TRUE(traces.Sink().Contains(c.trace)) << c.type;
        }
    }
    // A null device is copied as an empty record; nothing breaks.
    EXPECT_EQ(engine->OnErrorMessage(QIXAE_CAPTURE_ENGINE_REINIT, nullptr), 0);
    Flush();
}

TEST_F(RestartTest, SessionNews) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    engine->OnAudioSessionDisconnected(0, nullptr);
    EXPECT_TRUE(traces.Sink().Contains("OnAudioSessionDisconnected(), devID = nullptr"));

    // Unchanged rate: the running device is left alone.
    QixAEdeviceID* same = new QixAEdeviceID();
    *same = SelectedMic();
    engine->OnAudioSessionDisconnected(0, same);
    Flush();
    EXPECT_TRUE(traces.Sink().Contains("QIXAE_DEVICE_CAPTURE QixAe_AudioDiscooection_AudioServiceRestart sampalate NOT change"));

    // A lost session reaches every sink as a device-status record.
    QixAEdeviceID* lost = new QixAEdeviceID();
    *lost = SelectedMic();
    engine->OnAudioSessionDisconnected(1, lost);
    Flush();
    Flush();
    bool seen = false;
    for (const auto& m : sink.metrics)
        seen = seen || (m.first == static_cast<long>(TAV_E_AUDIO_SESSION_DISCONNECTED) && m.second == 1);
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace devtest
