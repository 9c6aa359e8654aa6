// Life cycle of the capture engine over a scripted platform: open/close
// reference rules, result mapping, asynchronous statuses from "a-cap-ctrl",
// device change and restart.
#include <gtest/gtest.h>

#include <memory>

#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioCapture.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/TaskThread.h"

using namespace capture_test;
using ulmarin::CQixAeAudioCapture;

namespace {

class NullTransport : public IQixAeAudioDataExternalTransport {
public:
    int OnAudioData(const unsigned char*, unsigned, const QixWaveFormat*, unsigned) override { return 0; }
};

class CaptureLifecycleTest : public ::testing::Test {
protected:
    void Make(int asyncMode = 0) {
        varod = std::make_unique<ulmarin::Varod>(7u);
        varod->m_nAsyncMode = asyncMode;
        cap = std::make_unique<CQixAeAudioCapture>(varod.get());
        ASSERT_EQ(cap->Init(), 0);
        ASSERT_EQ(hook.created.size(), 1u);
        platform = hook.created.back();
        cap->SetMetricsSink(&metrics);
        cap->SetErrorMessageSink(&errors);
        QixAEdeviceID id;
        std::strcpy(id.sCoreID, "mic-1");
        id.nCoreIDLen = 5;
        std::strcpy(id.sFriendlyName, "Mic");
        id.nFriendlyNameLen = 3;
        QixWaveFormat f = MakeQixWaveFormat(48000, 1, 32);
        ASSERT_EQ(cap->SetDevice(&id, &f), 0);
        Drain();
    }
    // A job sent to the control thread and waited for: everything posted
    // before it has run.
    void Drain() { cap->SetExternalCapturePlatform(cap->PlatformInUse()); }
    void TearDown() override {
        if (cap) {
            cap->Close(ulmarin::kAudioDeviceCloseForce);
            cap->UnInit();
        }
    }

    ScriptedPlatformHook hook;
    FullMetricsSink metrics;
    RecordingErrorSink errors;
    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<CQixAeAudioCapture> cap;
    ScriptedPlatform* platform = nullptr;
};

TEST_F(CaptureLifecycleTest, InitWiresTheFactoryPlatformAndUnInitDestroysIt) {
    Make();
    EXPECT_EQ(platform->sink, static_cast<IQixAeAudioDataSink*>(cap.get()));
    EXPECT_EQ(platform->errorSink, &errors);
    EXPECT_EQ(platform->metricsSink, &metrics);
    cap->UnInit();
    EXPECT_EQ(hook.destroyed, 1);
    EXPECT_EQ(cap->PlatformInUse(), nullptr);
    cap.reset();
}

TEST_F(CaptureLifecycleTest, InitFailures) {
    CQixAeAudioCapture noRecord;
    EXPECT_EQ(noRecord.Init(), static_cast<int>(TAV_E_POINTER));
    ulmarin::Varod v(1u);
    hook.createResult = 7;
    CQixAeAudioCapture failing(&v);
    EXPECT_EQ(failing.Init(), static_cast<int>(TAV_E_AUDIO_FAIL));
    failing.UnInit();
}

// Whether capture still runs after each step of an open/close sequence.
struct OpenCloseCase {
    const char* name;
    ulmarin::Audio_DeviceOpenType open;
    bool transport;
    ulmarin::Audio_DeviceOpenType close;
    bool runningAfterClose;
};

TEST_F(CaptureLifecycleTest, CloseStopsOnlyWhenNothingElseUsesCapture) {
    const OpenCloseCase cases[] = {
        {"plain open with a local transport", ulmarin::kAudioDeviceOpenEngine, true, ulmarin::kAudioDeviceOpenEngine, true},
        {"plain open alone", ulmarin::kAudioDeviceOpenEngine, false, ulmarin::kAudioDeviceOpenEngine, false},
        {"transport open alone", ulmarin::kAudioDeviceOpenLocalTransport, false, ulmarin::kAudioDeviceOpenLocalTransport, false},
        {"transport open with a transport", ulmarin::kAudioDeviceOpenLocalTransport, true, ulmarin::kAudioDeviceOpenLocalTransport, true},
    };
    Make();
    NullTransport t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.transport) {
            ASSERT_EQ(cap->AddLocalDataTransport(&t), 0);
        }
        ASSERT_EQ(cap->Open(c.open), 0);
        EXPECT_TRUE(cap->IsStarted());
        EXPECT_EQ(cap->Close(c.close), 0);
        EXPECT_EQ(cap->IsStarted(), c.runningAfterClose);
        EXPECT_EQ(cap->Close(ulmarin::kAudioDeviceCloseForce), 0);
        EXPECT_FALSE(cap->IsStarted());
        cap->RemoveLocalDataTransport(&t);
    }
}

TEST_F(CaptureLifecycleTest, PlatformResultsMapToEngineResults) {
    struct Case {
        const char* name;
        int ScriptedPlatform::*field;
        int platformResult;
        bool onStart;
        int expected;
        bool startedAfter;
    } const cases[] = {
        {"default format failure passes through", &ScriptedPlatform::defaultFormatResult, 0x123, true, 0x123, false},
        {"open failure", &ScriptedPlatform::openResult, 0x42, true, static_cast<int>(TAV_E_OPEN_DEVICE_FAILED), false},
        {"open platform error passes", &ScriptedPlatform::openResult, static_cast<int>(TAV_E_CAPTURE_OPEN_PLATFORM_ERROR),
         true, static_cast<int>(TAV_E_CAPTURE_OPEN_PLATFORM_ERROR), false},
        {"start failure", &ScriptedPlatform::startResult, -1, true, static_cast<int>(TAV_E_START_DEVICE_FAILED), false},
        {"stop failure", &ScriptedPlatform::stopResult, -1, false, static_cast<int>(TAV_E_STOP_DEVICE_FAILED), false},
        {"close failure", &ScriptedPlatform::closeResult, -1, false, static_cast<int>(TAV_E_CLOSE_DEVICE_FAILED), false},
    };
    Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPlatform* p = platform;
        p->*(c.field) = c.platformResult;
        p->calls.clear();
        if (c.onStart) {
            EXPECT_EQ(cap->StartCapture(), c.expected);
        } else {
            p->*(c.field) = 0;
            ASSERT_EQ(cap->StartCapture(), 0);
            p->*(c.field) = c.platformResult;
            EXPECT_EQ(cap->StopCapture(), c.expected);
        }
        EXPECT_EQ(cap->IsStarted(), c.startedAfter);
        if (c.field == &ScriptedPlatform::startResult || c.field == &ScriptedPlatform::stopResult) {
            EXPECT_GE(p->Count("CloseDevice"), 1u);
        }
        p->*(c.field) = 0;
        cap->StopCapture();
    }
}

TEST_F(CaptureLifecycleTest, StartAndStopWhileInThatStateChangeNothing) {
    Make();
    EXPECT_EQ(cap->StopCapture(), 0);
    ASSERT_EQ(cap->StartCapture(), 0);
    platform->calls.clear();
    EXPECT_EQ(cap->StartCapture(), 0);
    EXPECT_TRUE(platform->calls.empty());
    int count = -1;
    EXPECT_EQ(cap->GetCaptureCount(count), static_cast<int>(TAV_E_NO_CAPTURE_DATA));
    EXPECT_EQ(count, 0);
}

TEST_F(CaptureLifecycleTest, AsynchronousModeRunsJobsOnTheControlThreadAndReportsStatuses) {
    Make(2);
    metrics.Clear();
    EXPECT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);  // the post's result
    Drain();
    EXPECT_TRUE(cap->IsStarted());
    EXPECT_EQ(cap->Close(ulmarin::kAudioDeviceCloseForce), 0);
    Drain();
    EXPECT_FALSE(cap->IsStarted());
    const std::vector<int64_t> expected = {TAV_S_CAPTURE_START_PENDING, TAV_S_CAPTURE_STARTED, TAV_S_CAPTURE_STOP_PENDING,
                                           TAV_S_CAPTURE_STOPPED};
    EXPECT_EQ(metrics.Statuses(), expected);
    // A failing start reports no further status.
    metrics.Clear();
    platform->startResult = -1;
    cap->StartCapture();
    Drain();
    EXPECT_EQ(metrics.Statuses(), std::vector<int64_t>{TAV_S_CAPTURE_START_PENDING});
}

TEST_F(CaptureLifecycleTest, SynchronousModeSendsNoStatuses) {
    Make(0);
    metrics.Clear();
    ASSERT_EQ(cap->StartCapture(), 0);
    ASSERT_EQ(cap->StopCapture(), 0);
    EXPECT_TRUE(metrics.Statuses().empty());
}

TEST_F(CaptureLifecycleTest, DeviceChangeRefusedClearsTheDeviceAndStaysStopped) {
    Make();
    ASSERT_EQ(cap->StartCapture(), 0);
    platform->setDeviceResult = 0x4601AAAA;
    QixAEdeviceID other;
    std::strcpy(other.sCoreID, "mic-2");
    other.nCoreIDLen = 5;
    std::strcpy(other.sFriendlyName, "Other");
    other.nFriendlyNameLen = 5;
    QixWaveFormat f = MakeQixWaveFormat(16000, 1, 16);
    EXPECT_EQ(cap->SetDevice(&other, &f), 0x4601AAAA);
    EXPECT_FALSE(cap->IsStarted());
    QixAEdeviceID stored;
    cap->GetDeviceID(&stored);
    EXPECT_EQ(stored.nCoreIDLen, 0u);
    EXPECT_FALSE(cap->IsSameDevice(&other));
    EXPECT_EQ(cap->SetDevice(nullptr, &f), static_cast<int>(TAV_E_SET_DEVICE_FAILED));
}

TEST_F(CaptureLifecycleTest, UnsupportedFormatMakesTheNextStartAskTheDefaultFormat) {
    Make();
    platform->defaultFormat = MakeQixWaveFormat(44100, 2, 32);
    ASSERT_EQ(cap->StartCapture(), 0);
    EXPECT_EQ(platform->Count("GetDefaultFormat"), 1u);
    QixWaveFormat f{};
    cap->GetWaveFormat(f);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(varod->m_captureFormat.Load().nSamplesPerSec, 44100u);
}

TEST_F(CaptureLifecycleTest, RestartRecreatesThePlatformAndKeepsItsSinks) {
    Make();
    ASSERT_EQ(cap->StartCapture(), 0);
    ASSERT_EQ(cap->Restart(true), 0);
    ASSERT_EQ(hook.created.size(), 2u);
    EXPECT_EQ(hook.destroyed, 1);
    ScriptedPlatform* fresh = hook.created.back();
    EXPECT_EQ(cap->PlatformInUse(), fresh);
    EXPECT_TRUE(cap->IsStarted());
    EXPECT_EQ(fresh->Count("SetDevice"), 1u);
    EXPECT_EQ(fresh->Count("StartCapture"), 1u);
    // Device recovery keeps working on the new platform.
    EXPECT_EQ(fresh->errorSink, &errors);
    EXPECT_EQ(fresh->metricsSink, &metrics);
    platform = fresh;
}

TEST_F(CaptureLifecycleTest, ExternalPlatformIsUsedAndRestartLeavesItAlone) {
    Make();
    ScriptedPlatform external;
    cap->SetExternalCapturePlatform(&external);
    EXPECT_EQ(cap->PlatformInUse(), &external);
    EXPECT_EQ(external.sink, static_cast<IQixAeAudioDataSink*>(cap.get()));
    EXPECT_EQ(cap->Restart(true), 0);
    EXPECT_EQ(hook.created.size(), 1u);
    metrics.Clear();
    ASSERT_EQ(cap->StartCapture(), 0);
    // An application platform's start is reported at once with no delay.
    auto starts = metrics.CaptureKind(kCaptureMetricsStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].firstFrameDelayMs, kCaptureNoTimeMs);
    cap->StopCapture();
    cap->SetExternalCapturePlatform(nullptr);
    EXPECT_EQ(cap->PlatformInUse(), platform);
}

TEST_F(CaptureLifecycleTest, PropertyGettersAndPassThroughs) {
    CQixAeAudioCapture none;
    EXPECT_EQ(none.GetAECStatus(), -1);
    EXPECT_EQ(none.GetCaptureSourceMode(), static_cast<QIXAECaptureSourceMode>(-1));
    bool excl = true;
    EXPECT_EQ(none.GetExclusiveMode(excl), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(none.SendDeviceNotification(kAudioDeviceNotificationNone, 0, 0), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(none.ForceStartOrStopIOSAudioUnit(true), static_cast<int>(TAV_E_OPERATION_FAILED));
    Make();
    EXPECT_EQ(cap->GetAECStatus(), 0);
    EXPECT_EQ(cap->GetNSStatus(), 0);
    EXPECT_EQ(cap->GetAGCStatus(), 0);
    EXPECT_EQ(cap->GetCaptureSourceMode(), static_cast<QIXAECaptureSourceMode>(-1));
    EXPECT_EQ(cap->SetPlaybackDeviceForBuildInAEC(nullptr), -1);
    EXPECT_EQ(cap->SpecialInit4Platform(), static_cast<int>(TAV_E_NOTIMPL));
    EXPECT_EQ(cap->SetExclusiveMode(true), 0);
    EXPECT_EQ(cap->GetExclusiveMode(excl), 0);
    EXPECT_TRUE(excl);
    EXPECT_EQ(cap->AddCaptureReceiver(nullptr), static_cast<int>(TAV_E_LOCAL_DATA_INVALID));
    EXPECT_EQ(cap->AddLocalDataTransport(nullptr), static_cast<int>(TAV_E_LOCAL_DATA_INVALID));
}

}  // namespace
