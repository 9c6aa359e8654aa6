// The sharing capture engine over scripted platforms from the factory hook:
// platform choice, open/close rules, device changes, share-engine records and
// the multi-channel data path.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioSharingCapture.h"
#include "foundation/Varod.h"

using capture_test::FullMetricsSink;
using capture_test::RecordingReceiver;
using capture_test::ScriptedPlatform;

namespace {

// Hands out scripted platforms and remembers the platform types asked for.
class TypedHook {
public:
    // The lambda captures this, so the object must stay in place while the hook is installed. The
    // hook that was active before is kept and put back by the destructor, which lets tests follow
    // one another.
    TypedHook() {
        m_previous = setInjectHook([this](IQixHookAudioCapturePlatformInterface*& out) {
            // A new Impl goes out on every request and nothing in this class deletes it. It only
            // points back to the TypedHook and so must not be used after it.
            out = new Impl(this);
            return 0;
        });
    }
    ~TypedHook() { setInjectHook(m_previous); }
    std::vector<long> types;
    // Not owned, and not updated by Destroy: an entry dangles once its platform has been deleted.
    // Tests that build a second engine clear the list first.
    std::vector<ScriptedPlatform*> created;
    int destroyed = 0;

private:
    class Impl : public IQixHookAudioCapturePlatformInterface {
    public:
        explicit Impl(TypedHook* o) : m_o(o) {}
        int32_t Create(IQixAeAudioCapturePlatform** out, long type, ulmarin::Varod*) override {
            m_o->types.push_back(type);
            auto* p = new ScriptedPlatform();
            m_o->created.push_back(p);
            *out = p;
            return 0;
        }
        // Pairs with the new in Create; the count lets a test see that the engine gave its
        // platform back.
        int32_t Destroy(IQixAeAudioCapturePlatform* p, long) override {
            ++m_o->destroyed;
            delete p;
            return 0;
        }

    private:
        TypedHook* m_o;
    };
    std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> m_previous;
};

QixAEdeviceID Device(uint32_t flow) {
    QixAEdeviceID d;
    d.flow = flow;
    return d;
}

// Picks the share-engine records of one event, in the order they arrived. The size check runs on
// each share-engine record before it is read as the struct, including those of other events.
std::vector<tagQIXAEShareEngineMetrics> ShareEvents(const FullMetricsSink& sink, uint32_t event) {
    std::vector<tagQIXAEShareEngineMetrics> out;
    for (const auto& i : sink.All()) {
        if (i.type != kQixAeMetricsShareEngine) continue;
        EXPECT_EQ(i.size, kShareEngineMetricsSize);
        auto r = i.As<tagQIXAEShareEngineMetrics>();
        if (r.event == event) out.push_back(r);
    }
    return out;
}

// The hook is declared first, so it is installed before an engine exists and restored after the
// engine is gone. Tests call Make themselves instead of relying on SetUp, because the system-audio
// setting must be stored before Init picks the platform type.
class SharingCaptureTest : public ::testing::Test {
protected:
    void Make(bool systemAudio) {
        varod = std::make_unique<ulmarin::Varod>(21u);
        varod->m_bSCKAudioSharinglOnMacEnable.Store(systemAudio ? 1 : 0);
        engine = std::make_unique<ulmarin::CQixAeAudioSharingCapture>(varod.get());
        // A failed ASSERT returns from Make only, not from the calling test, which would then go
        // on with platform still null.
        ASSERT_EQ(engine->Init(), 0);
        // Init must create exactly one platform. The list therefore has to be empty whenever Make
        // is called.
        ASSERT_EQ(hook.created.size(), 1u);
        platform = hook.created.back();
        // Set after Init, so it serves only the format queries made from Open or SetDevice
        // onwards.
        platform->defaultFormat = MakeQixWaveFormat(48000, 2, 32);
        engine->SetMetricsSink(&metrics);
    }
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(engine->UnInit(), 0);
        }
        engine.reset();
    }
    TypedHook hook;
    FullMetricsSink metrics;
    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<ulmarin::CQixAeAudioSharingCapture> engine;
    ScriptedPlatform* platform = nullptr;
};

TEST_F(SharingCaptureTest, PlatformTypeFollowsSystemAudioSetting) {
    Make(true);
    // Setting on gives type 3, setting off gives type 2.
    EXPECT_EQ(hook.types.back(), 3);
    EXPECT_TRUE(platform->GetShareCaptureFlag());
    EXPECT_EQ(platform->sink, static_cast<IQixAeAudioDataSink*>(engine.get()));
    // UnInit deletes the platform through the hook, so the platform member dangles until the next
    // Make replaces it.
    engine->UnInit();
    EXPECT_EQ(hook.destroyed, 1);
    engine.reset();
    hook.created.clear();
    Make(false);
    EXPECT_EQ(hook.types.back(), 2);
}

TEST_F(SharingCaptureTest, OnlySharingOpenTypeAndStartRules) {
    Make(true);
    for (auto type : {ulmarin::kAudioDeviceOpenEngine, ulmarin::kAudioDeviceOpenExternalTransport}) {
        EXPECT_EQ(engine->Open(type), static_cast<int>(TAV_E_NOTIMPL));
        EXPECT_EQ(engine->Close(type), static_cast<int>(TAV_E_NOTIMPL));
    }
    // The unsupported open types are turned away before the platform is touched.
    EXPECT_EQ(platform->Count("OpenDevice"), 0u);
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), 0);
    EXPECT_TRUE(engine->IsStarted());
    // The sharing slot carries the capture format for the share channel.
    QixWaveFormat slot = varod->m_sharingFormat.Load();
    EXPECT_EQ(slot.nSamplesPerSec, 48000u);
    EXPECT_EQ(slot.nChannels, 2);
    EXPECT_EQ(slot.wBitsPerSample, 32);
    // A second start is refused and capture keeps running.
    EXPECT_EQ(engine->StartCapture(), static_cast<int>(TAV_E_START_DEVICE_FAILED));
    EXPECT_TRUE(engine->IsStarted());
    // Event 2 is the start record and event 3, below, the one left by Close. The refused second
    // start adds no record, so one remains.
    auto starts = ShareEvents(metrics, 2);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].result, 0);
    EXPECT_TRUE(metrics.CaptureKind(kCaptureMetricsNdkStatus).empty());
    EXPECT_EQ(engine->Close(ulmarin::kAudioDeviceOpenSharing), 0);
    EXPECT_FALSE(engine->IsStarted());
    EXPECT_EQ(ShareEvents(metrics, 3).size(), 1u);
}

TEST_F(SharingCaptureTest, OpenAndStartFailures) {
    Make(false);
    // Open fails at the device, before any start is tried, so this attempt leaves no event 2
    // record. The single record found at the end belongs to the second attempt and carries the
    // platform's raw -6, while the caller gets TAV_E_START_DEVICE_FAILED.
    platform->openResult = -5;
    EXPECT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), static_cast<int>(TAV_E_OPEN_DEVICE_FAILED));
    platform->openResult = 0;
    platform->startResult = -6;
    platform->calls.clear();
    EXPECT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), static_cast<int>(TAV_E_START_DEVICE_FAILED));
    EXPECT_FALSE(engine->IsStarted());
    // The device had already opened when the start failed, so Open has to close it again.
    EXPECT_EQ(platform->Count("CloseDevice"), 1u);
    auto starts = ShareEvents(metrics, 2);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].result, -6);
}

TEST_F(SharingCaptureTest, ProcessBasedSharingDevice) {
    Make(false);
    QixAEdeviceID d6 = Device(QIXAE_DEVICE_PROCESS_SHARING_CAPTURE);
    QixAEdeviceID d2 = Device(QIXAE_DEVICE_SHARING_CAPTURE);
    EXPECT_TRUE(engine->IsSameDevice(&d2));
    // Zeroed on purpose: SetDevice writes the format back into the caller's record.
    QixWaveFormat f{};
    ASSERT_EQ(engine->SetDevice(&d6, &f), 0);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);  // filled with the platform's default
    EXPECT_TRUE(engine->ProcessBasedSharing());
    // The match follows the current mode: flow 2 matched before the change, and now only the
    // process-sharing device does.
    EXPECT_TRUE(engine->IsSameDevice(&d6));
    EXPECT_FALSE(engine->IsSameDevice(&d2));
    EXPECT_FALSE(engine->IsSameDevice(nullptr));
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), 0);
    // In process mode a start leaves an event 6 record, and the format goes to
    // m_processSharingFormat.
    EXPECT_EQ(ShareEvents(metrics, 6).size(), 1u);
    EXPECT_EQ(varod->m_processSharingFormat.Load().nChannels, 2);
}

TEST_F(SharingCaptureTest, DeviceChangeStopsAndPassesErrorsThrough) {
    Make(false);
    QixAEdeviceID d = Device(QIXAE_DEVICE_SHARING_CAPTURE);
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), 0);
    QixWaveFormat f{};
    EXPECT_EQ(engine->SetDevice(&d, &f), 0);
    EXPECT_FALSE(engine->IsStarted());  // stays stopped until the next Open
    platform->setDeviceResult = 0x77;
    // Errors from setting the device (0x77) and from reading the default format (0x55) both reach
    // the caller unmapped.
    EXPECT_EQ(engine->SetDevice(&d, &f), 0x77);
    platform->setDeviceResult = 0;
    platform->defaultFormatResult = 0x55;
    EXPECT_EQ(engine->SetDevice(&d, &f), 0x55);
    // Without a caller's record the device is still stored; the error comes back.
    d.dwWaveID = 9;
    EXPECT_EQ(engine->SetDevice(&d, nullptr), 0x55);
    QixAEdeviceID got;
    engine->GetDeviceID(&got);
    EXPECT_EQ(got.dwWaveID, 9u);
}

// Stereo float blocks keep both channels (no down-mix) and reach the
// receiver sample for sample; the steady state is real-time safe.
TEST_F(SharingCaptureTest, StereoBlocksKeepEveryChannelInsideHarness) {
    Make(true);
    RecordingReceiver rec(true);
    ASSERT_EQ(engine->AddCaptureReceiver(&rec), 0);
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenSharing), 0);
    std::vector<float> block(2 * 480);
    // Even indices are channel 0 with values from 0 up, odd ones channel 1 with values below or
    // equal to 0. The different sign and scale expose a swap or a down-mix; index 1, for example,
    // is -0.5 x 1 / 97.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0 ? 0.25f : -0.5f) * static_cast<float>(i % 97) / 97.0f;
    auto feed = [&] {
        // The length is in bytes: 2 x 480 floats x 4 = 3840.
        platform->sink->OnData(reinterpret_cast<unsigned char*>(block.data()), static_cast<int>(block.size() * 4));
    };
    feed();
    {
        qix_test::AudioThreadScope scope("sharing OnData");
        for (int i = 0; i < 20; ++i) feed();
    }
    // One warm-up block plus 20 in the scope: 21 x 960 = 20160 floats. A mix to mono would give
    // half of that.
    ASSERT_EQ(rec.Floats().size(), 21u * block.size());
    for (size_t i = 0; i < rec.Floats().size(); ++i) ASSERT_EQ(rec.Floats()[i], block[i % block.size()]) << i;
    engine->Close(ulmarin::kAudioDeviceOpenSharing);
    engine->RemoveCaptureReceiver(&rec);
}

}  // namespace
