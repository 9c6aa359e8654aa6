/*
 * Drives the playback engine's control calls over a scripted platform and checks the returned
 * codes, the order of the platform's calls and the statuses that reach the metrics sink. Make
 * builds and initialises an engine for the wanted mode: with 0 no statuses are sent, with 2 the
 * work runs on a control thread. A device must be set before a start can succeed, so the tests
 * that render call SetDevice first. P() then gives access to the scripted platform, to make its
 * calls fail or to read what it recorded.
 */
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "playback/QixAeAudioPlayback.h"

using namespace ulmarin;
using pbtest::ScriptedPlatform;

namespace {

QixAEdeviceID Speaker() {
    QixAEdeviceID d;
    d.flow = 1;
    std::strcpy(d.sCoreID, "spk-1");
    // The length leaves out the terminating zero: "spk-1" has five characters. Change it together
    // with the string.
    d.nCoreIDLen = 5;
    return d;
}

struct LifeCycle : ::testing::Test {
    pbtest::ScriptedPlatformHook hook;
    Varod varod{7};
    pbtest::RecordingSink sink;
    // Declared last and so destroyed first, while the hook, the Varod and the sink that the engine
    // was given still exist.
    std::unique_ptr<CQixAeAudioPlayback> pb;
    // The mode is stored before the engine is constructed, so that construction and Init both run
    // with it.
    void Make(int async) {
        varod.m_nAsyncMode.Store(async);
        pb.reset(new CQixAeAudioPlayback(&varod));
        ASSERT_EQ(0, pb->Init());
        pb->SetMetricsSink(&sink);
    }
    // Needs an earlier Make, since back() on an empty list is undefined. After Restart(true) it
    // returns the replacement platform.
    ScriptedPlatform* P() { return hook.created.back(); }
    // The pointer is null when a test has already deleted the engine.
    void TearDown() override {
        if (pb) pb->UnInit();
    }
};

TEST_F(LifeCycle, StartNeedsDeviceAndOpenTypesGuardTheStop) {
    Make(0);
    EXPECT_EQ(static_cast<int>(TAV_E_DEVICE_NOT_SET), pb->StartRender());
    EXPECT_FALSE(pb->IsStarted());
    QixAEdeviceID d = Speaker();
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, pb->SetDevice(&d, &f));
    ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
    EXPECT_TRUE(pb->IsStarted());
    EXPECT_EQ(0, pb->StartRender());  // already started
    // Closing a type that was never opened succeeds and leaves the other open type in force.
    EXPECT_EQ(0, pb->Close(kAudioDeviceOpenLocalTransport));
    EXPECT_TRUE(pb->IsStarted());  // the plain open keeps it running
    EXPECT_EQ(0, pb->Close(kAudioDeviceOpenEngine));
    EXPECT_FALSE(pb->IsStarted());
    EXPECT_EQ(0, pb->StopRender());
    // One round of calls only: the start without a device, the second StartRender and the
    // StopRender after the last Close never reach the platform.
    std::vector<std::string> want{"SetDevice", "OpenDevice", "StartPlayback", "StopPlayback", "CloseDevice"};
    EXPECT_EQ(want, P()->calls);
    EXPECT_TRUE(sink.Statuses().empty());  // synchronous mode sends no status
}

TEST_F(LifeCycle, PlatformFailuresMapToTheirCodes) {
    struct Case {
        // A pointer to member picks the one scripted result that fails, so the same loop body
        // serves each row.
        int ScriptedPlatform::*field;
        uint32_t expectStart;
        uint32_t expectStop;
    } cases[] = {
        {&ScriptedPlatform::openResult, TAV_E_OPEN_DEVICE_FAILED, 0},
        {&ScriptedPlatform::startResult, TAV_E_START_DEVICE_FAILED, 0},
        {&ScriptedPlatform::stopResult, 0, TAV_E_STOP_DEVICE_FAILED},
        {&ScriptedPlatform::closeResult, 0, TAV_E_START_DEVICE_FAILED},
    };
    for (const Case& c : cases) {
        Make(0);
        QixAEdeviceID d = Speaker();
        QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
        ASSERT_EQ(0, pb->SetDevice(&d, &f));
        // Set after SetDevice, so that only the later start or stop meets the failure. The -5
        // itself is not passed on; the engine answers with its own code.
        P()->*c.field = -5;
        EXPECT_EQ(static_cast<int>(c.expectStart), pb->StartRender());
        // After a failed start there is nothing left to stop and the result is 0. A failed stop or
        // close still leaves the engine stopped.
        EXPECT_EQ(static_cast<int>(c.expectStop), pb->StopRender());
        EXPECT_FALSE(pb->IsStarted());
        CAPTUREPLAYBACKSTATUS st;
        pb->GetPlaybackStatus(st);
        EXPECT_EQ(kCapturePlaybackStatusStopped, st);
        pb->UnInit();
    }
}

TEST_F(LifeCycle, RefusedDeviceClearsItAndUnsupportedFormatAsksTheDefault) {
    Make(0);
    QixAEdeviceID d = Speaker();
    QixWaveFormat f = MakeQixWaveFormat(16000, 1, 16);
    P()->setDeviceResult = 0x1234;
    // The platform's own code comes back unchanged here, and the refused record is not kept, which
    // is why the next start finds no device.
    EXPECT_EQ(0x1234, pb->SetDevice(&d, &f));
    EXPECT_EQ(static_cast<int>(TAV_E_DEVICE_NOT_SET), pb->StartRender());
    P()->setDeviceResult = 0;
    P()->formatSupported = false;
    ASSERT_EQ(0, pb->SetDevice(&d, &f));
    ASSERT_EQ(0, pb->StartRender());
    QixWaveFormat got{};
    pb->GetWaveFormat(got);
    EXPECT_EQ(48000u, got.nSamplesPerSec);  // the platform's default
    // The format in use is also published in the shared Varod, so both places must show 48000 and
    // not the 16000 asked for.
    EXPECT_EQ(48000u, varod.m_playbackFormat.Load().nSamplesPerSec);
    EXPECT_EQ(static_cast<int>(TAV_E_SET_DEVICE_FAILED), pb->SetDevice(nullptr, &f));
}

TEST_F(LifeCycle, AsyncModeRunsOnTheControlThreadAndReportsStatuses) {
    Make(2);
    QixAEdeviceID d = Speaker();
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, pb->SetDevice(&d, &f));
    ASSERT_EQ(0, pb->StartRender());
    ASSERT_EQ(0, pb->StopRender());
    ASSERT_EQ(0, pb->Restart(false));  // posted; a synchronous no-op drains the queue below
    pb->SetExternalPlayPlatform(nullptr);  // sent and waited for: everything before has run
    // Each request gives a pending status and then its outcome. The restart adds none, because
    // rendering had already stopped.
    std::vector<int64_t> want{TAV_S_PLAYBACK_START_PENDING, TAV_S_PLAYBACK_STARTED, TAV_S_PLAYBACK_STOP_PENDING,
                              TAV_S_PLAYBACK_STOPPED};
    EXPECT_EQ(want, sink.Statuses());
}

TEST_F(LifeCycle, RestartRecreatesTheLocalPlatformAndStartsAgain) {
    Make(0);
    QixAEdeviceID d = Speaker();
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, pb->SetDevice(&d, &f));
    ASSERT_EQ(0, pb->StartRender());
    ASSERT_EQ(0, pb->Restart(true));
    ASSERT_EQ(2u, hook.created.size());
    // A new platform knows nothing of the old one's set-up, so the sink, the Varod and the metrics
    // sink must all be handed over again.
    EXPECT_EQ(static_cast<IQixAeAudioPlaybackDataSink*>(pb.get()), P()->sink);
    EXPECT_EQ(&varod, P()->varod);
    EXPECT_EQ(&sink, P()->metrics);
    EXPECT_TRUE(pb->IsStarted());
    EXPECT_EQ(1, hook.destroyed);
    // A failing re-creation leaves no platform: later starts fail.
    hook.createResult = -1;
    EXPECT_EQ(static_cast<int>(TAV_E_AUDIO_FAIL), pb->Restart(true));
    EXPECT_EQ(nullptr, pb->GetPlayPlatform());
    // The device record outlives the platform, so the code is the start failure and not
    // TAV_E_DEVICE_NOT_SET.
    EXPECT_EQ(static_cast<int>(TAV_E_START_DEVICE_FAILED), pb->StartRender());
    EXPECT_EQ(QIXAE_PLAYBACK_STREAM_MODE_NONE, pb->GetPlaybackStreamMode());
}

TEST_F(LifeCycle, ExternalPlatformTakesTheSinkWithoutBeingStarted) {
    Make(0);
    QixAEdeviceID d = Speaker();
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, pb->SetDevice(&d, &f));
    ASSERT_EQ(0, pb->StartRender());
    ScriptedPlatform ext;
    pb->SetExternalPlayPlatform(&ext);
    EXPECT_EQ(&ext, pb->GetPlayPlatform());
    EXPECT_EQ(pb.get(), static_cast<CQixAeAudioPlayback*>(ext.sink));
    EXPECT_EQ(nullptr, P()->sink);
    EXPECT_EQ(0, pb->Restart(true));  // nothing for an application's platform
    EXPECT_EQ(1u, hook.created.size());
    std::vector<std::string> none{"GetDefaultFormat"};
    EXPECT_EQ(none, ext.calls);  // neither opened nor started
    EXPECT_EQ(0, pb->StopRender());
    // Entry 0 is GetDefaultFormat. The engine was started before the swap, so its stop goes to the
    // platform now in place.
    EXPECT_EQ("StopPlayback", ext.calls[1]);
    // ext is a local that dies before TearDown calls UnInit, so the engine must let go of it here.
    pb->SetExternalPlayPlatform(nullptr);
}

TEST_F(LifeCycle, DeletedWithoutUnInitReleasesThreadAndPlatform) {
    // Mode 2, so that the destructor has a control thread to end as well as a platform to destroy.
    Make(2);
    pb.reset();  // as the device manager does when the set-up fails
    EXPECT_EQ(1, hook.destroyed);
}

TEST_F(LifeCycle, ProvidersAndReceiversAreWired) {
    Make(0);
    pbtest::RampReceiver r(&varod);
    struct NullProvider : IPlaybackProviderInterface {
        int ProvideData(unsigned char*&, unsigned&, QixWaveFormat&) override { return 0; }
    } p1, p2;
    EXPECT_EQ(static_cast<int>(TAV_E_POINTER), pb->AddLocalProvider(nullptr));
    EXPECT_EQ(0, pb->AddLocalProvider(&p1));
    EXPECT_EQ(0, pb->AddPlaybackReceiver(&r));
    EXPECT_EQ(&p1, r.provider);
    EXPECT_EQ(0, pb->RemoveLocalProvider(&p2));  // not the current one
    EXPECT_EQ(&p1, r.provider);
    // Removing the receiver also clears the provider pointer it was given, so it keeps no link to
    // p1.
    EXPECT_EQ(0, pb->RemovePlaybackReceiver());
    EXPECT_EQ(nullptr, r.provider);
}

}  // namespace
