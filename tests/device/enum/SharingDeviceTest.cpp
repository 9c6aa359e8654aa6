// The sharing device through the virtual driver: hiding it, naming it and
// restoring the defaults; the success path of PrepareSharingDevice starts
// the driver-host program (the tests of this program hold the CTest lock of
// the host's fixed shared-memory names).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EnumTestSupport.h"
#include "coreaudio/SimHal.h"
#include "device/AudioDriverClient.h"
#include "device/ChildReaper.h"
#include "device/DeviceLinkTestUtil.h"
#include "device/IpcProtocol.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

using devenum_test::LogSink;
using devenum_test::SteppedDispatch;

namespace {

struct LostSink : LogSink {
    using LogSink::LogSink;
    void OnAudioSessionDisconnected(int reason, QixAEdeviceID* device) override {
        reasons.push_back(reason);
        delete device;
    }
    std::vector<int> reasons;
};

struct SharingTest : ::testing::Test {
    void SetUp() override {
        qixsim::Reset();
        qixsim::DeviceConfig s = qixsim::OutputDeviceConfig("Speakers", 2, 48000);
        s.uid = "SpkUID";
        spk = qixsim::AddDevice(s);
        spk2 = qixsim::AddDevice(qixsim::OutputDeviceConfig("Monitor", 2, 48000));
        mic = qixsim::AddDevice(qixsim::InputDeviceConfig("Mic", 1, 48000));
    }
    void Start(ulmarin::Varod* settings = nullptr) {
        e = new QIXDeviceEnumeratorMac(settings);
        e->AddRef();
        e->AddDispatcher(&d);
        ASSERT_EQ(e->Init(), 0);
        e->RegisterNotification(&sink);
        Drain();
    }
    void TearDown() override {
        if (e != nullptr) {
            e->UnregisterNotification(&sink, false);
            Drain();
            e->Release();
        }
        qixsim::Reset();
    }
    AudioDeviceID AddVirtual() {
        plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId,
                                 QIXDeviceEnumeratorMac::kVirtualPluginHideSelector);
        return qixsim::AddVirtualDriverDevice(plug, std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");
    }
    // Delivers the HAL's news and runs every job it leads to, until both
    // are quiet (a job may cause further news).
    void Drain() {
        do {
            qixsim::FlushNotifications();
        } while (d.RunPending() > 0);
    }
    AudioDeviceID spk = 0, spk2 = 0, mic = 0;
    AudioObjectID plug = 0;
    QIXDeviceEnumeratorMac* e = nullptr;
    SteppedDispatch d;
    std::vector<std::string> log;
    LostSink sink{"S", &log};
};

}  // namespace

TEST_F(SharingTest, PrepareWithoutPluginAnnouncesTheLoss) {
    Start();
    EXPECT_EQ(e->PrepareSharingDevice(), static_cast<int>(TAV_E_AUDIO_FAIL));
    Drain();
    EXPECT_EQ(sink.reasons, std::vector<int>{1});
    EXPECT_FALSE(e->InSharing());
}

TEST_F(SharingTest, HideAndShowThroughThePlugIn) {
    AddVirtual();
    Start();
    EXPECT_EQ(e->HandleTavAudioDevice(false), 0);
    EXPECT_TRUE(qixsim::PlugInHidden(plug));
    EXPECT_EQ(e->HandleTavAudioDevice(true), 0);
    EXPECT_FALSE(qixsim::PlugInHidden(plug));
    qixsim::SetPlugInLookupBroken(true);
    EXPECT_EQ(e->HandleTavAudioDevice(false), static_cast<int>(TAV_E_AUDIO_FAIL));
    qixsim::SetPlugInLookupBroken(false);
    EXPECT_EQ(e->SetDefaultSystemSpeaker(0), 0);
}

TEST_F(SharingTest, SharingRecordAndRestore) {
    AudioDeviceID virt = AddVirtual();
    Start();
    qixsim::SetDefaultOutputDevice(spk2);
    Drain();  // the change handling saves the real default
    ASSERT_EQ(e->StoredDefaultOutput(), spk2);

    QixAEdeviceID r;
    ASSERT_EQ(e->GetSharingDevice(r, true), 0);
    EXPECT_EQ(r.flow, static_cast<uint32_t>(QIXAE_DEVICE_SHARING_CAPTURE));
    EXPECT_EQ(r.dwWaveID, virt);
    EXPECT_EQ(std::string(r.sCoreID), std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");
    EXPECT_STREQ(r.sFriendlyName, "TavVirtualDevice");

    qixsim::SetDefaultOutputDevice(virt);
    Drain();
    QixAEdeviceID end;
    end.dwWaveID = 77;
    ASSERT_EQ(e->GetSharingDevice(end, false), 0);
    EXPECT_EQ(qixsim::DefaultOutputDevice(), spk2);  // restored
    EXPECT_EQ(end.dwWaveID, 77u);                    // left as passed in
    EXPECT_FALSE(e->InSharing());
}

TEST_F(SharingTest, ScreenCaptureSharingUsesTheMicrophone) {
    ulmarin::Varod settings(1);
    settings.m_bSCKAudioSharinglOnMacEnable = 1;
    Start(&settings);
    EXPECT_EQ(e->PrepareSharingDevice(), 0);
    EXPECT_TRUE(sink.reasons.empty());
    QixAEdeviceID r;
    ASSERT_EQ(e->GetSharingDevice(r, true), 0);
    EXPECT_EQ(r.flow, static_cast<uint32_t>(QIXAE_DEVICE_SHARING_CAPTURE));
    EXPECT_EQ(r.dwWaveID, mic);
    EXPECT_EQ(e->DeleteSharingDevice(), 0);
    e->UnregisterNotification(&sink, false);
    Drain();
    e->Release();  // before the settings go
    e = nullptr;
}

TEST_F(SharingTest, NotInitialised) {
    e = new QIXDeviceEnumeratorMac(nullptr);
    e->AddRef();
    e->AddDispatcher(&d);
    QixAEdeviceID r;
    EXPECT_EQ(e->PrepareSharingDevice(), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(e->GetSharingDevice(r, true), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(e->DeleteSharingDevice(), static_cast<int>(TAV_E_AUDIO_FAIL));
}

// The process-based sharing device does not exist on this platform.
TEST_F(SharingTest, ProcessBasedSharingDeviceIsNotImplemented) {
    Start();
    QixAEdeviceID id;
    std::snprintf(id.sCoreID, sizeof id.sCoreID, "%s", "untouched");
    EXPECT_EQ(e->GetProcessBasedSharingDevice(id, true), static_cast<int>(TAV_E_NOTIMPL));
    EXPECT_EQ(e->GetProcessBasedSharingDevice(id, false), static_cast<int>(TAV_E_NOTIMPL));
    EXPECT_STREQ(id.sCoreID, "untouched");
}

// With the virtual driver present, the preparation hides its device, starts
// the driver-host client (which launches the host program and gets its
// confirmation) and makes the virtual device the system's default output;
// deleting the sharing device stops the client, and the host ends.
TEST_F(SharingTest, PrepareStartsTheDriverHostAndMakesTheVirtualDeviceTheDefault) {
    // Channel names of this process: a run of another checkout never meets them.
    const std::string cmdName = device_test::UniqueName("share_cmd"), logName = device_test::UniqueName("share_log");
    ipc::unlink_channel(cmdName);
    ipc::unlink_channel(logName);
    AudioDriverClient& client = AudioDriverClient::get();
    client.SetHostPath(ORVHOST_PATH);
    client.SetChannelNames(cmdName, logName);
    const AudioDeviceID virt = AddVirtual();
    Start();
    ASSERT_EQ(qixsim::DefaultOutputDevice(), spk);

    ASSERT_EQ(e->PrepareSharingDevice(), 0);
    EXPECT_TRUE(e->InSharing());
    EXPECT_TRUE(qixsim::PlugInHidden(plug));
    EXPECT_EQ(qixsim::DefaultOutputDevice(), virt);
    EXPECT_TRUE(client.Inited());
    EXPECT_TRUE(device_test::WaitFor([&] { return client.HostConfirmed(); }));
    Drain();
    EXPECT_TRUE(sink.reasons.empty());

    QixAEdeviceID r;
    ASSERT_EQ(e->GetSharingDevice(r, true), 0);
    EXPECT_EQ(r.dwWaveID, virt);
    ASSERT_EQ(e->GetSharingDevice(r, false), 0);
    EXPECT_EQ(qixsim::DefaultOutputDevice(), spk);  // restored
    ASSERT_EQ(e->DeleteSharingDevice(), 0);
    EXPECT_FALSE(e->InSharing());
    EXPECT_FALSE(client.Inited());
    EXPECT_TRUE(device_test::WaitFor([] { return ChildReaper::Instance().Pending() == 0; }));
    EXPECT_FALSE(client.HostRunning());
    ipc::unlink_channel(cmdName);
    ipc::unlink_channel(logName);
    client.SetHostPath("");
    client.SetChannelNames("", "");
}
