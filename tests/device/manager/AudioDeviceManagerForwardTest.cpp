// Forwarders, per-device modes, switches, hooks and the factories.
#include "DeviceManagerFixture.h"

#include "device/AudioDeviceManagerFactories.h"
#include "capture/QixAeAudioCapture.h"
#include "capture/QixAeAudioSharingCapture.h"
#include "playback/QixAeAudioPlayback.h"

using namespace dmtest;

// Engines for the mic, the speaker, a flow 4 device and a flow 2 device exist before the first
// check, so a refusal for one of them comes from the flow or an argument and not from a missing
// engine.
TEST_F(DeviceManagerTest, ForwardersCheckFlowsInsideTheJob) {
    QixAEdeviceID ext = MakeId(4, "ExtCap");
    QixAEdeviceID share = MakeId(2, "Share");
    for (QixAEdeviceID* id : {&mic, &spk, &ext, &share}) ASSERT_EQ(dm.Init(id, &fmt), 0);
    Receiver r;
    EXPECT_EQ(dm.AddCaptureReceiver(&spk, &r), kAudioFail);  // wrong flow
    // A failure code alone would also fit an engine that was called and failed. The missing log
    // entry shows that the speaker engine was not reached.
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:AddCaptureReceiver"), 0);
    EXPECT_EQ(dm.AddCaptureReceiver(&mic, &r), 0);
    EXPECT_EQ(dm.AddCaptureReceiver(&mic, nullptr), static_cast<int>(TAV_E_LOCAL_DATA_INVALID));
    EXPECT_EQ(dm.AddCaptureReceiver(nullptr, &r), kAudioFail);

    // The preset -1 cannot pass for a real count. Reading 42 afterwards proves that the call wrote
    // it, and the second round uses the same marker to prove that a refused call writes nothing.
    int count = -1;
    EXPECT_EQ(dm.getCaptureCount(&ext, count), 0);
    EXPECT_EQ(count, 42);
    count = -1;
    EXPECT_EQ(dm.getCaptureCount(&share, count), kAudioFail);
    EXPECT_EQ(count, -1);  // untouched when no engine answers
    // The expected values 11, 20, 60, 9.5 and 1234 all differ, so a forwarder wired to the wrong
    // engine call would be noticed.
    EXPECT_EQ(dm.sendDeviceNotification(&mic, kAudioDeviceNotificationNone, 1, 2), 11);
    int delay = 0;
    EXPECT_EQ(dm.getCaptureDelay(&mic, delay), 0);
    EXPECT_EQ(delay, 20);
    // delay still holds 20 from the capture call, so 60 can only come from the playback call.
    EXPECT_EQ(dm.getPlaybackDelay(&spk, delay), 0);
    EXPECT_EQ(delay, 60);
    float dur = 0;
    EXPECT_EQ(dm.getPlaybackSystemCallbackSumDuration(&spk, dur), 0);
    EXPECT_FLOAT_EQ(dur, 9.5f);

    EXPECT_EQ(dm.setDigitalVolume(&share, 30000), 0);  // any flow
    // The volume is part of the log entry, so one count checks both that the flow 2 engine was
    // reached and that 30000 arrived unchanged.
    EXPECT_EQ(dm.log.Count("Share:SetDigitalVolume30000"), 1);
    EXPECT_EQ(dm.setDigitalVolume(nullptr, 1), kAudioFail);
    unsigned vol = 0;
    EXPECT_EQ(dm.getDigitalVolume(&spk, vol), 0);
    EXPECT_EQ(vol, 1234u);

    // Always 0, also without an engine; the engine's own result is dropped.
    QixAEdeviceID missing = MakeId(1, "NoSuchSpeaker");
    // No engine was created for this id, so the 0 cannot be an engine's answer.
    EXPECT_EQ(dm.AddPlaybackReceiver(&missing, nullptr), 0);
    EXPECT_EQ(dm.AddPlaybackReceiver(&spk, nullptr), 0);
    // With the return value fixed at 0, the log is the only evidence that the speaker engine got
    // the call. The earlier call for the unknown id must not add to this count.
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:AddPlaybackReceiver"), 1);
    EXPECT_EQ(dm.RemovePlaybackReceiver(&spk), 0);
    EXPECT_EQ(dm.setExternalCapturePlatform(&ext, nullptr), 0);
    EXPECT_EQ(dm.log.Count("ExtCap:SetExternalCapturePlatform"), 1);
}

// Both initialised devices have engines, so a refusal for the flow 4 one shows that the flow
// decides and not whether an engine exists.
TEST_F(DeviceManagerTest, MobileUnitOperationsOnlyReachCaptureAndPlayback) {
    QixAEdeviceID ext = MakeId(4, "ExtCap");
    ASSERT_EQ(dm.Init(&mic, &fmt), 0);
    ASSERT_EQ(dm.Init(&ext, &fmt), 0);
    // A nonzero answer such as 5 gets through to the caller here, unlike in AddPlaybackReceiver,
    // which turns it into 0.
    EXPECT_EQ(dm.SpecialInit4Platform(&mic, nullptr), 5);
    EXPECT_EQ(dm.SpecialInit4Platform(&ext, nullptr), kOperationFailed);
    EXPECT_EQ(dm.SpecialInit4Platform(nullptr, nullptr), kOperationFailed);
    EXPECT_EQ(dm.ForceStartOrStopIOSAudioUnit(&mic, true), 7);
    // The speaker has a suitable flow but was not initialised in this test, so here the missing
    // engine is the reason for the failure.
    EXPECT_EQ(dm.ForceStartOrStopIOSAudioUnit(&spk, true), kOperationFailed);
    dm.DisposeIOSAudioUnit(&ext, nullptr);
    dm.DisposeIOSAudioUnit(&mic, nullptr);
    // The dispose calls give the test no result to check, so the two log counts carry the proof:
    // none for flow 4, one for the mic.
    EXPECT_EQ(dm.log.Count("ExtCap:Dispose"), 0);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:Dispose"), 1);
}

// Different failures must keep their codes: a null id gives kPointer, a wrong flow gives
// kInvalidArg even if that device has an engine, and a right flow without an engine gives kPointer
// again.
TEST_F(DeviceManagerTest, ModeJobsReportNullWrongFlowAndMissingEngine) {
    QixAEdeviceID share = MakeId(2, "Share");
    ASSERT_EQ(dm.Init(&mic, &fmt), 0);
    ASSERT_EQ(dm.Init(&share, &fmt), 0);
    EXPECT_EQ(dm.setAECStatus(nullptr, 1), kPointer);
    EXPECT_EQ(dm.setAECStatus(&share, 1), kInvalidArg);
    EXPECT_EQ(dm.log.Count("Share:AEC1"), 0);
    EXPECT_EQ(dm.setAECStatus(&mic, 1), 0);
    EXPECT_EQ(dm.setNSStatus(&mic, 2), 0);
    EXPECT_EQ(dm.setAGCStatus(&mic, 3), 0);
    // The digit at the end of an entry is the mode that was passed. The sum reaches 3 when AEC1,
    // NS2 and AGC3 were logged once each.
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AEC1") + dm.log.Count("BuiltInMic-1:NS2") +
                  dm.log.Count("BuiltInMic-1:AGC3"),
              3);
    EXPECT_EQ(dm.setPlaybackStreamMode(&spk, QIXAE_PLAYBACK_STREAM_MODE_DEFAULT), kPointer);  // no engine
    EXPECT_EQ(dm.setPlaybackStreamMode(&mic, QIXAE_PLAYBACK_STREAM_MODE_DEFAULT), kInvalidArg);
    // 9 is a marker: a getter that answers kNotImpl must leave the out parameter as it was.
    QIXAECaptureSourceMode m = static_cast<QIXAECaptureSourceMode>(9);
    EXPECT_EQ(dm.getCaptureSourceMode(&mic, m), kNotImpl);
    EXPECT_EQ(static_cast<int>(m), 9);
    // The speaker has no engine, yet this gives 0, unlike the mode setters above. A null id is
    // still an error.
    EXPECT_EQ(dm.EnableDump(&spk, true), 0);
    EXPECT_EQ(dm.EnableDump(nullptr, true), kPointer);
    EXPECT_EQ(dm.EnableDump(&mic, true), 0);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:EnableDump1"), 1);
    bool ex = false;
    EXPECT_EQ(dm.SetExclusiveMode(nullptr, true), kPointer);
    // Here a missing engine is reported again, so callers cannot carry the lenient result of
    // EnableDump over to the exclusive mode calls.
    EXPECT_EQ(dm.GetExclusiveMode(&spk, ex), kPointer);
    EXPECT_EQ(dm.GetExclusiveMode(&mic, ex), 0);
    EXPECT_TRUE(ex);
}

// No device is initialised in this test: the switches work without an engine and their values are
// read back through the getters or straight from varod.
TEST_F(DeviceManagerTest, SwitchesWriteTheSettingsRecord) {
    bool b = true;
    dm.SetRawDataModeForCapture(false);
    dm.SetRawDataModeForCapture(true);  // true only keeps the flag
    dm.GetRawDataModeForCapture(b);
    EXPECT_FALSE(b);
    dm.SetMultiChannelPreprocess(true);
    // Music mode works against the multichannel switch: the true stored just before reads back as
    // false while music mode is on, and as true once it is off.
    dm.SetMusicModeForMultiChannelPreprocess(true);
    dm.GetMultiChannelPreprocess(b);
    EXPECT_FALSE(b);
    dm.SetMusicModeForMultiChannelPreprocess(false);
    dm.GetMultiChannelPreprocess(b);
    EXPECT_TRUE(b);
    dm.SetRawDataModeForPlayback(true);
    dm.GetRawDataModeForPlayback(b);
    EXPECT_TRUE(b);
    dm.SetUsingLeftChannelOnly(true);
    EXPECT_EQ(varod.m_bLeftChannelOnly.Load(), 1);
    dm.SetTrainSolutionFlag(true);
    dm.GetTrainSolutionFlag(b);
    EXPECT_TRUE(b);
    EXPECT_EQ(dm.SetVPIOEnable(true), 0);
    EXPECT_TRUE(varod.GetVPIOFlag());
}

TEST_F(DeviceManagerTest, HooksReachExistingAndLaterEngines) {
    Hook h;
    // Without an engine the capture add reports an error and the playback add gives 0, but the
    // hook is kept in both cases. The engines opened below prove it with one AddHook each.
    EXPECT_EQ(dm.AddCaptureDataExternalProcessing(&h), static_cast<int>(TAV_E_DEVICE_NOT_SET));
    EXPECT_EQ(dm.AddPlaybackDataExternalProcessing(&h), 0);
    EXPECT_EQ(dm.AddCaptureDataExternalProcessing(nullptr), kPointer);
    // Engines opened later receive the listed hooks.
    dm.OnEngine([&] { return dm._open(&mic, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    dm.OnEngine([&] { return dm._open(&spk, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AddHook"), 1);
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:AddHook"), 1);
    Hook other;
    // The mic was opened first and is therefore entry 0. The cast to CaptureDouble depends on that
    // order.
    dynamic_cast<CaptureDouble*>(dm.Engines()[0])->hookResult = 5;
    EXPECT_EQ(dm.AddCaptureDataExternalProcessing(&other), 5);  // the last capture engine's answer
    EXPECT_EQ(dm.RemoveCaptureDataExternalProcessing(&h), 0);
    EXPECT_EQ(dm.RemovePlaybackDataExternalProcessing(&h), 0);
    Hook never;
    // Removing a hook that was never added counts as success.
    EXPECT_EQ(dm.RemoveCaptureDataExternalProcessing(&never), 0);
    // The mic's count goes to 1 for h at the first open, 2 for other at its add and 3 for other at
    // this open. A 4 would mean that h was still listed. It also shows that other stayed listed
    // although its add returned 5.
    dm.OnEngine([&] { return dm._open(&mic, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AddHook"), 3);  // `other` at its add and at the open; `h` no more
}

namespace {

struct FactoryEngine : CaptureDouble {
    using CaptureDouble::CaptureDouble;
};

}  // namespace

TEST(DeviceEngineFactoryTest, ArgumentsAndMissingEngineKinds) {
    ulmarin::Varod v;
    QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    // 0x1 is never dereferenced. It is neither null nor a real engine, so the checks after the
    // loop notice a stored engine as well as a reset to null.
    ulmarin::AudioCaptureInterface* cap = reinterpret_cast<ulmarin::AudioCaptureInterface*>(0x1);
    ulmarin::AudioPlaybackInterface* pb = reinterpret_cast<ulmarin::AudioPlaybackInterface*>(0x1);
    struct Case { uint32_t flow; bool capture; bool nullFormat; };
    // Every case fails: a flow without a factory engine or a null argument.
    const Case cases[] = {{1, true, false}, {6, true, false}, {4, true, false}, {0, true, true},
                          {1, false, true}, {0, false, false}, {5, false, false}};
    // For example, {1, true, false} asks the capture factory for flow 1 with a good format and
    // fails on the flow, while {0, true, true} has a good flow and fails on the null format.
    for (const Case& c : cases) {
        QixAEdeviceID id = MakeId(c.flow, "Dev");
        int r = c.capture ? CreateAudioCapture(&cap, &id, c.nullFormat ? nullptr : &f, &v)
                          : CreateAudioPlayback(&pb, &id, c.nullFormat ? nullptr : &f, &v);
        EXPECT_EQ(r, kInvalidArg) << c.flow;
    }
    EXPECT_EQ(cap, reinterpret_cast<ulmarin::AudioCaptureInterface*>(0x1));
    EXPECT_EQ(pb, reinterpret_cast<ulmarin::AudioPlaybackInterface*>(0x1));
}

// Flow 0 builds the microphone engine and flow 2 the sharing-capture engine,
// and binds it; an unknown device fails the bind, which deletes the engine and
// leaves out untouched.
TEST(DeviceEngineFactoryTest, CaptureFlowsBuildTheirEnginesAndAFailedBindLeavesNothing) {
    // Both outcomes of the bind are accepted, because the platform under the test decides it. What
    // must hold is that the result and the out pointer agree.
    for (uint32_t flow : {0u, 2u}) {
        ulmarin::Varod v;
        QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
        ulmarin::AudioCaptureInterface* cap = reinterpret_cast<ulmarin::AudioCaptureInterface*>(0x1);
        QixAEdeviceID id = MakeId(flow, "NoSuchMicrophone");
        const int r = CreateAudioCapture(&cap, &id, &f, &v);
        if (r == 0) {
            ASSERT_NE(cap, nullptr);
            // The cast to CQixAeAudioCapture below must succeed for both flows, so this one is
            // what tells flow 2 from flow 0.
            const bool sharing = dynamic_cast<ulmarin::CQixAeAudioSharingCapture*>(cap) != nullptr;
            EXPECT_EQ(sharing, flow == 2) << flow;
            EXPECT_NE(dynamic_cast<ulmarin::CQixAeAudioCapture*>(cap), nullptr) << flow;
            // After a 0 result the caller owns the engine and ends it itself, with UnInit before
            // delete.
            cap->UnInit();
            delete cap;
        } else {
            EXPECT_EQ(cap, reinterpret_cast<ulmarin::AudioCaptureInterface*>(0x1)) << flow;
        }
    }
}

// Flow 1 builds the playback engine and binds it; a device the platform does
// not know fails the bind, which deletes the engine and leaves out untouched.
TEST(DeviceEngineFactoryTest, PlaybackFlowBuildsTheEngineAndAFailedBindLeavesNothing) {
    ulmarin::Varod v;
    QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    ulmarin::AudioPlaybackInterface* pb = reinterpret_cast<ulmarin::AudioPlaybackInterface*>(0x1);
    QixAEdeviceID id = MakeId(1, "NoSuchSpeaker");
    const int r = CreateAudioPlayback(&pb, &id, &f, &v);
    if (r == 0) {
        ASSERT_NE(pb, nullptr);
        EXPECT_NE(dynamic_cast<ulmarin::CQixAeAudioPlayback*>(pb), nullptr);
        pb->UnInit();
        delete pb;
    } else {
        EXPECT_EQ(pb, reinterpret_cast<ulmarin::AudioPlaybackInterface*>(0x1));
    }
}

// The bind is stricter than the manager's own device creation: there kNotImpl from a step still
// lists the engine, here it is a failure like the others and is returned unchanged.
TEST(DeviceEngineFactoryTest, BindAcceptsOnlyZeroAndDeletesOnFailure) {
    CallLog log;
    int live = 0;
    QixAEdeviceID id = MakeId(0, "Dev");
    QixWaveFormat f = MakeQixWaveFormat(44100, 2, 16);
    struct Case { EngineScript s; int expected; };
    // The three script values are the results of init, parameter init and device setting, in that
    // order. Each row after the first lets one of them fail, so the returned code names the step.
    const Case cases[] = {{EngineScript{0, 0, 0}, 0},
                          {EngineScript{kPointer, 0, 0}, kPointer},
                          {EngineScript{0, kNotImpl, 0}, kNotImpl},
                          {EngineScript{0, 0, kAudioFail}, kAudioFail}};
    for (const Case& c : cases) {
        auto* e = new FactoryEngine(log, c.s, &live);
        EXPECT_EQ(ulmarin::device_detail::BindNewDeviceEngine(e, &id, &f), c.expected);
        // After a failed bind the engine is already deleted and e dangles, so it may be used and
        // deleted here only when the result is 0.
        if (c.expected == 0) {
            QixWaveFormat got{};
            e->GetWaveFormat(got);
            EXPECT_EQ(got.nSamplesPerSec, 44100u);
            EXPECT_TRUE(e->IsSameDevice(&id));
            delete e;
        }
    }
    // The test deletes just the engine of the successful row, so a count of zero means that the
    // bind deleted the other three.
    EXPECT_EQ(live, 0);
}
