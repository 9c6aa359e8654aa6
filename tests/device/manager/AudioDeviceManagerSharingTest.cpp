// Sharing devices and the virtual-device volume alignment.
#include "DeviceManagerFixture.h"

using namespace dmtest;

namespace {

// Runs the manager against doubles: shareCtrl is the virtual device's volume control, speakerCtrl
// the real speaker's. The enumerator is in place before _init runs. The doubles are members of
// this class and are destroyed before the base fixture, so TearDown must make the manager let go
// of them first.
class SharingTest : public DeviceManagerTest {
protected:
    EnumeratorDouble en;
    VolumeDouble shareCtrl, speakerCtrl;
    Receiver r1, r2;

    void SetUp() override {
        dm.enumerator = &en;
        // The comma discards what _init returns and makes the job answer 0.
        dm.OnEngine([&] { return dm._init(false), 0; });
        en.control = &shareCtrl;
        dm.m_pSpeakerVolumeCtrl = &speakerCtrl;
    }
    void TearDown() override {
        dm.OnEngine([&] { return dm._uninit(), 0; });
        EXPECT_EQ(en.refs, 0u);  // the manager's reference was given back
    }
    // Both helpers pass the same r1 and r2, so Delete names the receivers that Prepare was given.
    int Prepare() { return dm.OnEngine([&] { return dm.PrepareSharingDevice(&r1, &r2); }); }
    int Delete() { return dm.OnEngine([&] { return dm.DeleteSharingDevice(&r1, &r2); }); }
};

}  // namespace

TEST_F(SharingTest, PrepareOpensConnectsAndAlignsThenDeleteUndoes) {
    speakerCtrl.volume = 40000;
    speakerCtrl.muted = true;
    EXPECT_EQ(Prepare(), 0);
    EXPECT_TRUE(dm.ShareOpened());
    EXPECT_EQ(dm.log.Count("VirtualShare-1:Open3"), 1);
    EXPECT_EQ(dm.log.Count("VirtualShare-1:AddCaptureReceiver"), 1);
    EXPECT_EQ(dm.ShareCtrl(), &shareCtrl);
    EXPECT_EQ(shareCtrl.sink, dm.Adaptor());
    // The speaker's state set at the top is copied to the virtual device, volume before mute.
    // Comparing the whole list also proves that nothing else was called.
    EXPECT_EQ(shareCtrl.calls, (std::vector<std::string>{"SetVolume40000/1", "Mute"}));

    IQIXVolumeControl* c = nullptr;
    ulmarin::IAudioVirtualDeviceAdaptor* adaptor = dm.Adaptor();
    EXPECT_EQ(dm.GetMacShareVolumeControl(c), 0);
    EXPECT_EQ(c, &shareCtrl);
    EXPECT_EQ(dm.Adaptor(), adaptor);  // no new adaptor

    // A nonzero erase result is planted to show that deleting the sharing device still answers 0.
    // Close, tested further down, does return it.
    en.eraseResult = 0x1234;
    EXPECT_EQ(Delete(), 0);
    EXPECT_FALSE(dm.ShareOpened());
    EXPECT_EQ(dm.ShareCtrl(), nullptr);
    EXPECT_EQ(dm.Adaptor(), nullptr);
    EXPECT_EQ(shareCtrl.sink, nullptr);
    EXPECT_EQ(dm.live, 0);
    EXPECT_EQ(en.calls.back(), "DeleteSharingDevice");
}

TEST_F(SharingTest, ProcessBasedSharingKeepsFirstDeviceWhenSecondIsMissing) {
    varod.m_bProcessSharing.Store(1);
    // The missing second device makes the call fail, but the first one stays open. A caller
    // therefore has to run the delete even after a failed prepare.
    EXPECT_EQ(Prepare(), kNotImpl);
    EXPECT_EQ(dm.live, 1);
    EXPECT_TRUE(dm.ShareOpened());
    // The delete reports the missing second device too, yet it still removes the first.
    EXPECT_EQ(Delete(), kNotImpl);
    EXPECT_EQ(dm.live, 0);
    en.processResult = 0;
    EXPECT_EQ(Prepare(), 0);
    EXPECT_EQ(dm.log.Count("ProcShare-1:Open3"), 1);
    EXPECT_EQ(Delete(), 0);
    EXPECT_EQ(dm.live, 0);
}

TEST_F(SharingTest, FailuresStopEarly) {
    // Every step gets its own code and the earlier ones are set back to 0, so -3, -4 or -5 tells
    // which step stopped the sequence.
    en.prepareResult = -3;
    EXPECT_EQ(Prepare(), -3);
    en.prepareResult = 0;
    en.sharingResult = -4;
    EXPECT_EQ(Prepare(), -4);
    EXPECT_EQ(dm.live, 0);
    en.sharingResult = 0;
    // scripts is indexed by flow, so entry 2 is the sharing engine. Its failed open must come
    // before a receiver is attached.
    dm.scripts[2].open = -5;
    EXPECT_EQ(Prepare(), -5);
    EXPECT_FALSE(dm.ShareOpened());
    EXPECT_EQ(dm.log.Count("VirtualShare-1:AddCaptureReceiver"), 0);
}

TEST_F(SharingTest, WithoutEnumeratorSharingFails) {
    dm.OnEngine([&] { return dm._uninit(), 0; });
    EXPECT_EQ(Prepare(), kAudioFail);
    EXPECT_EQ(Delete(), kAudioFail);
    // Starting from a valid pointer shows that a failed call clears the out parameter.
    IQIXVolumeControl* c = &shareCtrl;
    EXPECT_EQ(dm.GetMacShareVolumeControl(c), kAudioFail);
    EXPECT_EQ(c, nullptr);
    en.refs = 0;
}

TEST_F(SharingTest, VirtualChangesReachTheSpeaker) {
    ASSERT_EQ(Prepare(), 0);
    ulmarin::IAudioVirtualDeviceAdaptor* a = dm.Adaptor();
    // Prepare may already have touched the speaker control, so the list is emptied to leave just
    // the forwarded changes.
    speakerCtrl.calls.clear();
    // The id differs from VirtualShare-1 only in case and must still match, while OtherDevice
    // below must be ignored.
    QixAEdeviceID sameOtherCase = MakeId(2, "virtualshare-1");
    a->OnVolumeChange(sameOtherCase, 40000, kQixAEVolumeCtrlType1);
    QixAEdeviceID other = MakeId(2, "OtherDevice");
    a->OnVolumeChange(other, 100, kQixAEVolumeCtrlType1);
    speakerCtrl.muted = false;
    a->OnMuteChange(sameOtherCase, false, kQixAEVolumeCtrlType1);  // already unmuted: nothing
    a->OnMuteChange(sameOtherCase, true, kQixAEVolumeCtrlType1);
    dm.Drain();
    EXPECT_EQ(speakerCtrl.calls, (std::vector<std::string>{"SetVolume40000/1", "Mute"}));
    EXPECT_EQ(dm.OnEngine([&] { return dm._AlignSoundcardVolumeV2P(2, 5, false); }), 0);
    EXPECT_EQ(speakerCtrl.calls.size(), 2u);
}

TEST_F(SharingTest, QueuedJobAfterTerminateOnlyReleases) {
    ulmarin::IAudioVirtualDeviceAdaptor* a = nullptr;
    QixAEdeviceID id = MakeId(2, "Dev");
    EXPECT_EQ(ulmarin::CreateVirtualDeviceAdaptor(a, &id, &dm), 1);
    a->AddRef();  // the test's own reference while it looks
    dm.OnEngine([&] {
        // Posted from inside a running job, the change cannot be handled until this job ends, so
        // Terminate reliably comes first.
        a->OnVolumeChange(id, 300, kQixAEVolumeCtrlType1);  // queued behind this job
        a->Terminate();
        return 0;
    });
    dm.Drain();
    EXPECT_TRUE(speakerCtrl.calls.empty());
    // One reference is from the creation and one from AddRef. A 3 would mean that the queued job
    // kept its own.
    EXPECT_EQ(a->GetReference(), 2u);
    a->OnVolumeChange(id, 300, kQixAEVolumeCtrlType1);  // after Terminate: nothing posted
    dm.Drain();
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(a->Release(), 0u);  // deletes
}

TEST_F(SharingTest, AlignP2VWhileClosedChangesNothing) {
    CMrScopedTraceCapture cap(2);
    EXPECT_EQ(dm._AlignSoundcardVolumeP2V(), kAudioFail);
    // The trace prints the result in decimal, so the text searched for ends in 1174487296.
    EXPECT_TRUE(cap.Sink().Contains(", volume = -2 ,muted = 0, result = " + std::to_string(0x46014100)));
    EXPECT_TRUE(shareCtrl.calls.empty());
}

TEST_F(SharingTest, AttachVolumeControlToPlaybackPlatform) {
    VolumeDouble ctrl;
    EXPECT_EQ(dm.attachVolumeControl4Playback(&mic, &ctrl), kInvalidArg);
    EXPECT_EQ(dm.attachVolumeControl4Playback(nullptr, &ctrl), kPointer);
    EXPECT_EQ(dm.attachVolumeControl4Playback(&spk, nullptr), kPointer);
    int before = dm.invokes;
    // The job count still rises by one, so the missing engine is found inside the job and not
    // before it.
    EXPECT_EQ(dm.attachVolumeControl4Playback(&spk, &ctrl), kPointer);  // no engine
    EXPECT_EQ(dm.invokes, before + 1);
    ASSERT_EQ(dm.Init(&spk, &fmt), 0);
    EXPECT_EQ(dm.attachVolumeControl4Playback(&spk, &ctrl), kPointer);  // no platform
    PlatformDouble platform;
    dm.platform = &platform;
    // The call answers -1 although the control is handed over, so the pointer stored in the
    // platform is what proves the delivery.
    EXPECT_EQ(dm.attachVolumeControl4Playback(&spk, &ctrl), -1);
    EXPECT_EQ(platform.attached, &ctrl);
}

TEST_F(SharingTest, CloseOfSharingDeviceReportsEraseResult) {
    ASSERT_EQ(Prepare(), 0);
    en.eraseResult = 0x1234;
    // The id comes from the enumerator double, so Close names the very device that Prepare opened.
    QixAEdeviceID id = en.sharingId;
    EXPECT_EQ(dm.Close(&id, nullptr), 0x1234);
    EXPECT_EQ(en.calls.back(), "Erase");
    EXPECT_EQ(shareCtrl.sink, nullptr);  // the adaptor was unregistered
    EXPECT_FALSE(dm.ShareOpened());
    EXPECT_EQ(dm.live, 1);  // closes never delete
}
