// Device selection on the simulated HAL: choosing devices by id, swapping the
// device under a running capture or playback, and the refused virtual device.
#include "devices_fixture.h"

namespace devtest {
namespace {

// The checks after the second selection follow without a Flush, so the swap must be complete when
// SetRecordDevice returns: old microphone stopped, new one running, and the started flag still
// set.
TEST_F(DeviceEngineTest, CaptureSwapsToTheSelectedMicrophoneWhileRunning) {
    QixAEdeviceID first = DeviceRecord("sim-mic-1", true);
    QixAEdeviceID second = DeviceRecord("sim-mic-2", true);
    StartRecordChannel();
    ASSERT_EQ(engine->SetRecordDevice(&first), 0);
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic));
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic2));

    ASSERT_EQ(engine->SetRecordDevice(&second), 0);
    EXPECT_TRUE(engine->m_bCaptureStarted);
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic));
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic2));
    QixAEdeviceID stored;
    ASSERT_EQ(engine->GetRecordDevice(&stored), 0);
    EXPECT_STREQ(stored.sCoreID, "sim-mic-2");

    // Data of the new device reaches the record channel.
    const uint32_t before = RecordChannel()->FrameCount();
    // The simulated device delivers data when it is stepped. The check asks for growth rather than
    // an exact number, since a device cycle need not match one frame of the record channel.
    qixsim::StepDevice(m_mic2, 10);
    EXPECT_GT(RecordChannel()->FrameCount(), before);
}

TEST_F(DeviceEngineTest, SelectingTheRunningDeviceAgainChangesNothing) {
    QixAEdeviceID first = DeviceRecord("sim-mic-1", true);
    ASSERT_EQ(engine->SetRecordDevice(&first), 0);
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    // The baseline is read after the start, so cycles run by then drop out. Three steps follow,
    // and the count must be exactly three higher after the second selection; an extra cycle or a
    // cleared counter would show.
    const uint64_t cycles = qixsim::DeviceCycles(m_mic);
    qixsim::StepDevice(m_mic, 3);
    ASSERT_EQ(engine->SetRecordDevice(&first), 0);
    // Not stopped and started again: the device keeps running its cycles.
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic));
    EXPECT_EQ(qixsim::DeviceCycles(m_mic), cycles + 3);
}

// A selection made while capture is stopped must not start the device, yet the next
// StartCaptureEngine has to open it without a further selection.
TEST_F(DeviceEngineTest, SelectionWhileStoppedOnlyStoresTheDevice) {
    QixAEdeviceID second = DeviceRecord("sim-mic-2", true);
    ASSERT_EQ(engine->SetRecordDevice(&second), 0);
    EXPECT_FALSE(engine->m_bCaptureStarted);
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic2));
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_mic2));
}

TEST_F(DeviceEngineTest, PlaybackSwapReturnsTheRestartResult) {
    qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Headphones");
    cfg.uid = "sim-spk-2";
    cfg.bufferFrameSize = 480;
    const AudioDeviceID spk2 = qixsim::AddDevice(cfg);
    // Order matters: the HAL's news of the added device is delivered first, then Flush lets the
    // engine finish work that news may have queued. The device is selected by its uid after that.
    qixsim::FlushNotifications();
    Flush();
    QixAEdeviceID first = DeviceRecord("sim-spk-1", false);
    QixAEdeviceID second = DeviceRecord("sim-spk-2", false);
    ASSERT_EQ(engine->SetPlaybackDevice(&first), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(m_spk));
    // Playback is running, so this call performs the swap itself, and its return value covers the
    // start on the new speaker as well as the storing of the record.
    ASSERT_EQ(engine->SetPlaybackDevice(&second), 0);
    EXPECT_FALSE(qixsim::DeviceRunning(m_spk));
    EXPECT_TRUE(qixsim::DeviceRunning(spk2));
    QixAEdeviceID stored;
    ASSERT_EQ(engine->GetPlaybackDevice(&stored), 0);
    EXPECT_STREQ(stored.sCoreID, "sim-spk-2");
}

TEST_F(DeviceEngineTest, VirtualDeviceAndNullArgumentsAreRefused) {
    QixAEdeviceID first = DeviceRecord("sim-mic-1", true);
    ASSERT_EQ(engine->SetRecordDevice(&first), 0);
    // The copy differs from an accepted record in its id alone, so the refusal can come from
    // nothing else. Playback refuses the same record too, and the earlier microphone selection
    // must survive both attempts.
    QixAEdeviceID virt = first;
    std::strcpy(virt.sCoreID, CQixAudioEngineImpl::kVirtualAudioDeviceUid);
    EXPECT_EQ(engine->SetRecordDevice(&virt), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(engine->SetPlaybackDevice(&virt), static_cast<int>(TAV_E_AUDIO_FAIL));
    QixAEdeviceID stored;
    engine->GetRecordDevice(&stored);
    EXPECT_STREQ(stored.sCoreID, "sim-mic-1");

    // The selected-device getters and setters report a null record to the
    // sinks; the external-device getters do not.
    EXPECT_EQ(engine->SetRecordDevice(nullptr), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(engine->GetRecordDevice(nullptr), static_cast<int>(TAV_E_POINTER));
    // One report comes from the setter and one from the getter. The count must still be 2 after
    // the two external getters, which return the same code without telling the sinks.
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_POINTER)), 2);
    EXPECT_EQ(engine->GetExternalRecordDevice(nullptr), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(engine->GetExternalPlaybackDevice(nullptr), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(sink.ErrorCount(static_cast<int>(TAV_E_POINTER)), 2);
}

// Either condition is enough: form factor 2 whatever the name, or a name containing "codi a050" at
// any position and in any case. "Codi A05" lacks the final 0 and must not match. The predicate is
// static, so no engine is needed.
TEST(DevicePredicates, LeftChannelOnlyMicrophones) {
    struct Case {
        const char* name;
        int formFactor;
        bool leftOnly;
    } cases[] = {
        {"USB Mic", 2, true},            // a line input
        {"CODI A050 Array", 0, true},    // any mix of cases
        {"my codi a050", 0, true},
        {"Codi A05", 0, false},
        {"Desk Mic", 0, false},
    };
    for (const Case& c : cases) {
        QixAEdeviceID d;
        std::strcpy(d.sFriendlyName, c.name);
        d.nFormFactor = c.formFactor;
        EXPECT_EQ(CQixAudioEngineImpl::IsLeftChannelOnlyMicrophone(d), c.leftOnly) << c.name;
    }
}

// Every capture start matches the microphone's friendly name against the
// allow list of toggle 39 and sets the single-talker low-gain mode, which the
// record chain reads; the trace masks the name.
TEST_F(DeviceEngineTest, CaptureStartAppliesTheLowGainDeviceList) {
    constexpr int kAllowListToggle = 39;
    // Two entries separated by a semicolon, the second with a space before it. With this list
    // sim-mic-2 is expected to get mode 1 and sim-mic-1 mode 0.
    tavStore::TavConfigStore::SetFeatureToggle(kAllowListToggle, tavStore::ConfigData(std::string("jabra; headset")));
    QixAEdeviceID desk = DeviceRecord("sim-mic-1", true);
    QixAEdeviceID headset = DeviceRecord("sim-mic-2", true);
    struct Case {
        QixAEdeviceID* device;
        uint8_t mode;
    } cases[] = {{&headset, 1}, {&desk, 0}, {&headset, 1}};
    // The order headset, desk, headset makes the mode go on, off and on again, so a mode that
    // sticks after the first match would be caught.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device->sFriendlyName);
        ASSERT_EQ(engine->SetRecordDevice(c.device), 0);
        // The flag is preset to the opposite of the expected mode, for example 0 before the
        // headset's 1. Without this, a start that leaves the flag alone could pass on a leftover
        // value.
        engine->m_bLowGainMode = c.mode != 0 ? 0 : 1;
        // Clearing here, after the selection, limits the line count below to what this one start
        // traces.
        traces.Sink().Clear();
        ASSERT_EQ(engine->StartCaptureEngine(), 0);
        EXPECT_EQ(static_cast<uint8_t>(engine->m_bLowGainMode), c.mode);
        int lines = 0;
        for (const auto& line : traces.Sink().Lines()) {
            if (line.text.find("SetSingleTalker20LowGainModeForDevices = ") == std::string::npos) continue;
            ++lines;
            EXPECT_EQ(line.text.find(c.device->sFriendlyName), std::string::npos) << line.text;
        }
        // Exactly one line also keeps the name check honest: if the trace disappeared, the loop
        // would find nothing to test and pass silently.
        EXPECT_EQ(lines, 1);
        // Stopping each round makes the next selection merely store its device, so the mode is set
        // by a fresh start and not by a swap under running capture.
        ASSERT_EQ(engine->StopCaptureEngine(), 0);
    }
    // The toggle store is reached through static calls and outlives this test's engine, so the
    // list is removed to keep it from affecting later tests.
    tavStore::TavConfigStore::ClearFeatureToggle(kAllowListToggle);
}

}  // namespace
}  // namespace devtest
