// The sharing device through the virtual driver: hiding it, naming it and
// restoring the defaults. The success path of PrepareSharingDevice starts
// the driver-host process and is covered by the link tests' environment, not
// here.
#include <gtest/gtest.h>

#include <string>

#include "EnumTestSupport.h"
#include "coreaudio/SimHal.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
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
