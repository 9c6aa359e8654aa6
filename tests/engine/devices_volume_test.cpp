// Volume and mute: device volume 0..65535 and in dB through the simulated
// HAL's controls, the dB split onto the device's steps, digital and
// receive-channel volumes (linear gain = value / 65535), and engine mute.
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "devices_fixture.h"

namespace devtest {
namespace {

constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);

TEST(MicLevel, TargetsAreClampedAndRoundedUpToTheDeviceSteps) {
    struct Case {
        float target, min, max, step, expected;
    } cases[] = {
        {-20.0f, -60.0f, 0.0f, 1.5f, -19.5f},
        {-70.0f, -60.0f, 0.0f, 1.5f, -60.0f},
        {5.0f, -60.0f, 0.0f, 1.5f, 0.0f},
        {-19.5f, -60.0f, 0.0f, 1.5f, -19.5f},  // already on a step
        {3.0f, -10.0f, 10.0f, 1.5f, 3.0f},
        {3.1f, -10.0f, 10.0f, 1.5f, 4.5f},
        {9.9f, -10.0f, 10.0f, 1.5f, 10.0f},    // the step above is clamped again
        {-20.3f, -60.0f, 0.0f, 0.0f, -20.3f},  // a device without steps
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(CQixAudioEngineImpl::MicLevelForTarget(c.target, c.min, c.max, c.step), c.expected) << c.target;
}

class VolumeTest : public DeviceEngineTest {
protected:
    void SelectDevices() {
        QixAEdeviceID mic = DeviceRecord("sim-mic-1", true);
        QixAEdeviceID spk = DeviceRecord("sim-spk-1", false);
        ASSERT_EQ(engine->SetRecordDevice(&mic), 0);
        ASSERT_EQ(engine->SetPlaybackDevice(&spk), 0);
        Flush();  // the posted volume refresh jobs
    }
};

TEST_F(VolumeTest, WithoutMicrophoneControlNothingIsRead) {
    unsigned v = 1234;
    EXPECT_EQ(engine->GetMicVolume(v), 0u);
    EXPECT_EQ(v, 1234u);
    float db = 7.0f;
    EXPECT_EQ(engine->GetMicVolumeInDB(db, false), 0u);
    EXPECT_EQ(db, 7.0f);
    EXPECT_EQ(engine->AdjustMicVolume(100), 0u);
}

TEST_F(VolumeTest, DeviceSelectionRefreshesTheVolumesOfTheSettingsRecord) {
    SelectDevices();
    // The simulated controls start at scalar 0.75.
    EXPECT_EQ(engine->m_uMicVolume.Load(), static_cast<uint32_t>(0.75f * 65535.0f));
    EXPECT_EQ(engine->m_uSpeakerVolume.Load(), static_cast<uint32_t>(0.75f * 65535.0f));
}

TEST_F(VolumeTest, MicrophoneVolumeRoundTrips) {
    SelectDevices();
    ASSERT_EQ(engine->AdjustMicVolume(32768), 0u);
    EXPECT_FLOAT_EQ(qixsim::GetVolumeScalar(m_mic, true, 0), 32768.0f / 65535.0f);
    unsigned v = 0;
    ASSERT_EQ(engine->GetMicVolume(v), 0u);
    EXPECT_EQ(v, 32768u);
    ASSERT_EQ(engine->AdjustMicVolume(65535), 0u);
    ASSERT_EQ(engine->GetMicVolume(v), 0u);
    EXPECT_EQ(v, 65535u);
}

TEST_F(VolumeTest, MicrophoneDecibelsFollowTheDeviceRange) {
    SelectDevices();
    float min = 0, baseMax = 1, max = 1, step = 0;
    ASSERT_EQ(engine->GetMicVolumeRangeDB(min, baseMax, max, step, false), 0u);
    EXPECT_FLOAT_EQ(min, -64.0f);  // the simulated device's range
    EXPECT_FLOAT_EQ(max, 0.0f);
    EXPECT_FLOAT_EQ(baseMax, max);
    ASSERT_EQ(engine->AdjustMicVolumeInDB(-20.2f, false), 0u);
    float db = 0;
    ASSERT_EQ(engine->GetMicVolumeInDB(db, false), 0u);
    EXPECT_NEAR(db, -20.0f, 1e-3);  // rounded up to the 0.5 dB step
    ASSERT_EQ(engine->AdjustMicVolumeInDB(-100.0f, false), 0u);
    ASSERT_EQ(engine->GetMicVolumeInDB(db, false), 0u);
    EXPECT_NEAR(db, -64.0f, 1e-3);
}

// A volume control that is not this platform's: a decibel scale of -40..+12
// dB in 0.5 dB steps and a boost stage of 0..20 dB in 10 dB steps. The engine
// reaches both through the control's interface alone.
class DecibelControl : public IQIXVolumeControl {
public:
    int SetVolume(unsigned, QixAEVolumeCtrlType) override { return 0; }
    int GetVolume(QixAEVolumeCtrlType) override { return 0; }
    int Mute(QixAEVolumeCtrlType) override { return 0; }
    int UnMute(QixAEVolumeCtrlType) override { return 0; }
    bool IsMute(QixAEVolumeCtrlType) override { return false; }
    int RegisterNotification(IQIXVolumeControlSink*) override { return 0; }
    int UnregisterNotification(IQIXVolumeControlSink*) override { return 0; }
    bool GetDeviceVolumeRangeDB(float* min, float* max, float* increment) override {
        *min = -40.0f;
        *max = 12.0f;
        *increment = 0.5f;
        return true;
    }
    int SetVolumeInDB(float db) override { return level = db, 0; }
    float GetVolumeInDB() override { return level; }
    int GetBoostRangeDB(float* maxDb, float* minDb, float* incrementDb, float* currentDb) override {
        *maxDb = 20.0f;
        *minDb = 0.0f;
        *incrementDb = 10.0f;
        *currentDb = boost;
        return 0;
    }
    int GetBoostInDB(float* db) override { return *db = boost, 0; }
    int SetBoostInDB(float db) override { return boost = db, 0; }
    std::atomic<float> level{-30.0f};
    std::atomic<float> boost{10.0f};
};

TEST_F(VolumeTest, DecibelsAndBoostGoThroughTheVolumeControlInterface) {
    DecibelControl ctrl;
    // The control slot is "a-engine"'s: installed and removed by jobs there.
    auto install = [&](IQIXVolumeControl* c) {
        engine->Invoke(new CMrInvokeEvent<>([this, c] { return engine->m_pMicVolumeCtrl = c, 0; }), false, -1);
    };
    install(&ctrl);
    float min = 0, baseMax = 0, max = 0, step = 0;
    ASSERT_EQ(engine->GetMicVolumeRangeDB(min, baseMax, max, step, false), 0u);
    EXPECT_FLOAT_EQ(min, -40.0f);
    EXPECT_FLOAT_EQ(max, 12.0f);
    EXPECT_FLOAT_EQ(step, 0.5f);
    ASSERT_EQ(engine->GetMicVolumeRangeDB(min, baseMax, max, step, true), 0u);
    EXPECT_FLOAT_EQ(baseMax, 12.0f);
    EXPECT_FLOAT_EQ(max, 32.0f);  // the boost stage on top
    float db = 0;
    ASSERT_EQ(engine->GetMicVolumeInDB(db, false), 0u);
    EXPECT_FLOAT_EQ(db, -30.0f);
    ASSERT_EQ(engine->GetMicVolumeInDB(db, true), 0u);
    EXPECT_FLOAT_EQ(db, -20.0f);
    ASSERT_EQ(engine->AdjustMicVolumeInDB(-20.2f, false), 0u);
    EXPECT_FLOAT_EQ(ctrl.level.load(), -20.0f);  // up to the 0.5 dB step
    // -5 dB with the boost: the 10 dB boost stays, the device level takes -15.
    ASSERT_EQ(engine->AdjustMicVolumeInDB(-5.0f, true), 0u);
    EXPECT_FLOAT_EQ(ctrl.boost.load(), 10.0f);
    EXPECT_FLOAT_EQ(ctrl.level.load(), -15.0f);
    install(nullptr);
}

TEST_F(VolumeTest, DigitalVolumeTargets) {
    unsigned v = 0;
    EXPECT_EQ(engine->SetDigitalVolume(1000, static_cast<QixAEDeviceType>(3)), kInvalidArg);
    EXPECT_EQ(engine->GetDigitalVolume(v, static_cast<QixAEDeviceType>(2)), kInvalidArg);
    EXPECT_EQ(engine->SetDigitalVolume(30000, kQixAEDeviceTypePlayback), 0);
    ASSERT_EQ(engine->GetDigitalVolume(v, kQixAEDeviceTypePlayback), 0);
    EXPECT_EQ(v, 30000u);
    EXPECT_EQ(engine->SetDigitalVolume(40000, static_cast<QixAEDeviceType>(4)), 0);
    ASSERT_EQ(engine->GetDigitalVolume(v, static_cast<QixAEDeviceType>(4)), 0);
    EXPECT_EQ(v, 40000u);
}

TEST_F(VolumeTest, ReceiveChannelVolume) {
    const int id = engine->CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    ASSERT_EQ(engine->SetChannelVolume(32768, kQixAEDeviceTypePlayback, id), 0);
    EXPECT_FLOAT_EQ(engine->m_fReceiveChannelVolume[id], 32768.0f / 65535.0f);
    unsigned v = 0;
    ASSERT_EQ(engine->GetChannelVolume(v, kQixAEDeviceTypePlayback, id), 0);
    EXPECT_EQ(v, 32768u);
    EXPECT_EQ(engine->SetChannelVolume(100, kQixAEDeviceTypeCapture, id), kInvalidArg);
    EXPECT_EQ(static_cast<uint32_t>(engine->SetChannelVolume(100, kQixAEDeviceTypePlayback, 20)), TAV_E_INVALID_CHANNELID);
    EXPECT_EQ(static_cast<uint32_t>(engine->GetChannelVolume(v, kQixAEDeviceTypePlayback, -1)), TAV_E_INVALID_CHANNELID);
    EXPECT_EQ(static_cast<uint32_t>(engine->SetChannelVolume(100, kQixAEDeviceTypePlayback, id + 1)),
              TAV_E_CHANNEL_STATE_MISTAKE);
}

TEST_F(VolumeTest, EngineMuteReachesTheSettingsRecord) {
    bool muted = false;
    ASSERT_EQ(engine->SetPlaybackEngineMuteStatus(true), 0);
    ASSERT_EQ(engine->GetPlaybackEngineMuteStatus(muted), 0);
    EXPECT_TRUE(muted);
    EXPECT_EQ(engine->ulmarin::Varod::m_bPlaybackEngineMute.Load(), 1);
    ASSERT_EQ(engine->SetCaptureEngineMuteStatus(true), 0);
    ASSERT_EQ(engine->GetCaptureEngineMuteStatus(muted), 0);
    EXPECT_TRUE(muted);
    EXPECT_EQ(engine->ulmarin::Varod::m_bCaptureEngineMute.Load(), 1);
    ASSERT_EQ(engine->SetCaptureEngineMuteStatus(false), 0);
    EXPECT_EQ(engine->ulmarin::Varod::m_bCaptureEngineMute.Load(), 0);
}

TEST_F(VolumeTest, MicrophoneIdIsCopiedOnlyWhenItFits) {
    SelectDevices();
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    engine->GetMicDeviceID(buffer, 9);  // "sim-mic-1" is 9 characters
    EXPECT_EQ(buffer[0], 'x');
    engine->GetMicDeviceID(buffer, 10);
    EXPECT_STREQ(buffer, "sim-mic-1");
}

// The enumerator on a thread of its own (feature toggle 261) and the new
// AGC on, so the system-volume processor reads the microphone's dB (a job on
// "a-engine") when the microphone's volume changes.
class OwnThreadEnumeratorVolumeTest : public DeviceEngineTest {
protected:
    static constexpr int kEnumOwnThreadToggle = 261;
    void SetUp() override {
        tavStore::TavConfigStore::SetFeatureToggle(kEnumOwnThreadToggle, true);
        DeviceEngineTest::SetUp();
        if (HasFatalFailure()) return;
        // The processor takes the AGC regime from the engine when it is built.
        m_enumerator->Release();
        m_enumerator = nullptr;
        ASSERT_EQ(engine->Terminate(), 0);
        engine->m_bNewAgcEnable = true;
        ASSERT_EQ(engine->Init(), 0);
        engine->GetDeviceEnumeratorInst(m_enumerator);
        ASSERT_NE(m_enumerator, nullptr);
        ASSERT_NE(engine->m_pSystemVolumeAutoAdjust, nullptr);
    }
    void TearDown() override {
        DeviceEngineTest::TearDown();
        tavStore::TavConfigStore::ClearFeatureToggle(kEnumOwnThreadToggle);
    }
};

TEST_F(OwnThreadEnumeratorVolumeTest, VolumeNewsNeverWaitOnTheEngineThreadUnderTheControlsLock) {
    QixAEdeviceID mic = DeviceRecord("sim-mic-1", true);
    ASSERT_EQ(engine->SetRecordDevice(&mic), 0);
    ASSERT_NE(engine->m_pMicVolumeCtrl, nullptr);
    Flush();
    // "a-engine" busy (as with a device change waiting for the control's
    // sink lock) while the control sends its news on the enumerator's thread.
    std::atomic<bool> release{false};
    engine->Invoke(new CMrInvokeEvent<>([&release] {
                       while (!release.load()) std::this_thread::yield();
                       return 0;
                   }),
                   true, -1);
    ASSERT_EQ(qixsim::SetVolumeScalar(m_mic, true, {0}, 0.5f), 0);
    qixsim::FlushNotifications();
    // A job behind the news on the enumerator's thread: it runs only once the
    // news are out of the way (bounded wait, to fail rather than hang).
    std::future<int> probe = std::async(std::launch::async, [this, mic] {
        IQIXVolumeControl* control = nullptr;
        return m_enumerator->GetVolumeControl(mic, control, true);
    });
    const bool enumeratorFree = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.store(true);
    EXPECT_TRUE(enumeratorFree);
    EXPECT_EQ(probe.get(), 0);
    Flush();
    // The news still reached the processor, on "a-engine".
    EXPECT_EQ(engine->m_uMicVolume.Load(), static_cast<uint32_t>(0.5f * 65535.0f));
}

}  // namespace
}  // namespace devtest
