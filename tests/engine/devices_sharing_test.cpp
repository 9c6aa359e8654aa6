// Sharing's restart after a change of the default output device (once, not
// for the companion virtual device), the sharing switches without a share,
// and the external capture stream with its deferred mute.
#include "devices_fixture.h"

namespace devtest {
namespace {

class SharingRestartTest : public DeviceEngineTest {
protected:
    size_t Restarts() { return traces.Sink().Count("CQixAudioEngineImpl::_restartAudioSharingEngine() [cid="); }
    AudioDeviceID AddVirtualOutput() {
        const AudioObjectID plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId,
                                                     QIXDeviceEnumeratorMac::kVirtualPluginHideSelector);
        return qixsim::AddVirtualDriverDevice(plug, CQixAudioEngineImpl::kVirtualAudioDeviceUid);
    }
};

TEST_F(SharingRestartTest, DefaultOutputChangeRestartsARunningShareOnce) {
    engine->OnDefaultDeviceChange(kQixAEDeviceTypePlayback);  // not sharing: nothing
    Flush();
    EXPECT_EQ(Restarts(), 0u);

    engine->m_bSharingStarted = true;  // a share in progress
    // Changes arriving before the restart job runs are dropped.
    OnEngine([this] {
        for (int i = 0; i < 3; ++i) engine->OnDefaultDeviceChange(kQixAEDeviceTypePlayback);
        return 0;
    });
    Flush();
    EXPECT_EQ(Restarts(), 1u);
    EXPECT_FALSE(engine->m_bSharingRestart.load());
    EXPECT_NE(engine->m_bSharingStarted, true);  // the simulated host has no sharing device to prepare

    engine->m_bSharingStarted = true;
    engine->OnDefaultDeviceChange(kQixAEDeviceTypePlayback);
    Flush();
    EXPECT_EQ(Restarts(), 2u);
}

TEST_F(SharingRestartTest, CompanionVirtualDeviceAsDefaultOutputIsNoReason) {
    const AudioDeviceID virt = AddVirtualOutput();
    ASSERT_EQ(qixsim::SetDefaultOutputDevice(virt), 0);
    qixsim::FlushNotifications();
    Flush();
    engine->m_bSharingStarted = true;
    engine->OnDefaultDeviceChange(kQixAEDeviceTypePlayback);
    Flush();
    EXPECT_EQ(Restarts(), 0u);
    EXPECT_TRUE(traces.Sink().Contains("current is virtual device, don't need restart and return"));
    engine->m_bSharingStarted = false;
}

TEST_F(SharingRestartTest, HalDefaultOutputChangeReachesTheRestart) {
    qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Monitor");
    cfg.uid = "sim-spk-2";
    const AudioDeviceID monitor = qixsim::AddDevice(cfg);
    qixsim::FlushNotifications();
    Flush();
    engine->m_bSharingStarted = true;
    ASSERT_EQ(qixsim::SetDefaultOutputDevice(monitor), 0);
    qixsim::FlushNotifications();
    Flush();
    Flush();
    EXPECT_EQ(Restarts(), 1u);
    engine->m_bSharingStarted = false;
}

TEST_F(DeviceEngineTest, SharingSwitchesWithoutAShare) {
    EXPECT_EQ(engine->StopSharing(), 0u);
    engine->m_bSharingStarted = true;
    EXPECT_EQ(engine->StartSharing(), 0u);  // already running: nothing prepared again
    EXPECT_FALSE(traces.Sink().Contains("_startSharing(), prepare sharing device cost = "));
    engine->m_bSharingStarted = false;
    EXPECT_EQ(engine->SetAudioDeviceSettings("{}"), static_cast<int>(TAV_E_NOTIMPL));
}

TEST_F(DeviceEngineTest, ExternalStreamTakesTheMuteAskedBeforeItsStart) {
    EXPECT_EQ(engine->StopExternalAudioStream(), 0);  // not running
    EXPECT_EQ(engine->MuteExternalAudioStream(true), 0);
    EXPECT_EQ(engine->m_bNeedMuteLater.Load(), 1);
    ASSERT_EQ(engine->StartExternalAudioStream(), 0);
    EXPECT_TRUE(engine->is_using_external_capture_);
    EXPECT_TRUE(traces.Sink().Contains("call MuteExternalAudioStream() since m_bNeedMuteLater is true."));
    EXPECT_EQ(engine->StartExternalAudioStream(), 0);  // running: nothing more
    EXPECT_EQ(engine->MuteExternalAudioStream(false), 0);
    EXPECT_EQ(engine->m_bNeedMuteLater.Load(), 0);
    EXPECT_EQ(engine->StopExternalAudioStream(), 0);
    EXPECT_FALSE(engine->is_using_external_capture_);
}

}  // namespace
}  // namespace devtest
