// The external capture engine over an application platform (a scripted one
// the test owns) and data the application hands in through the sink.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioExternalCapture.h"
#include "foundation/Varod.h"

using capture_test::FullMetricsSink;
using capture_test::RecordingReceiver;
using capture_test::ScriptedPlatform;

namespace {

// Only flow is assigned; every other field keeps whatever default initialisation gives it, so
// tests should compare flow alone.
QixAEdeviceID Device(uint32_t flow) {
    QixAEdeviceID d;
    d.flow = flow;
    return d;
}

// Members are destroyed in reverse order of declaration, so app would go first, then the engine,
// then varod. The engine holds raw pointers to both, which is why TearDown drops it explicitly
// while app still exists.
class ExternalCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        varod = std::make_unique<ulmarin::Varod>(11u);
        engine = std::make_unique<ulmarin::CQixAeAudioExternalCapture>(varod.get());
        ASSERT_EQ(engine->Init(), 0);
        EXPECT_EQ(engine->PlatformInUse(), nullptr);
    }
    void TearDown() override {
        engine->UnInit();
        engine.reset();
    }
    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<ulmarin::CQixAeAudioExternalCapture> engine;
    ScriptedPlatform app;
};

TEST_F(ExternalCaptureTest, OpenWithoutPlatformFailsAndAnyOpenTypeStartsWithOne) {
    EXPECT_EQ(engine->Open(ulmarin::kAudioDeviceOpenEngine), static_cast<int>(TAV_E_START_DEVICE_FAILED));
    engine->SetExternalCapturePlatform(&app);
    // The cast matters: the engine's sink base may sit at another address inside the object, and
    // app.sink holds a pointer to that base.
    EXPECT_EQ(app.sink, static_cast<IQixAeAudioDataSink*>(engine.get()));
    for (auto type : {ulmarin::kAudioDeviceOpenEngine, ulmarin::kAudioDeviceOpenExternalTransport,
                      ulmarin::kAudioDeviceOpenSharing}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(engine->Open(type), 0);
        EXPECT_TRUE(engine->IsStarted());
        EXPECT_EQ(engine->Close(type), 0);
        EXPECT_FALSE(engine->IsStarted());
    }
    // One start and one close for each of the three open types. The failed Open above came before
    // app was attached, so it adds nothing.
    EXPECT_EQ(app.Count("StartCapture"), 3u);
    EXPECT_EQ(app.Count("CloseDevice"), 3u);
}

TEST_F(ExternalCaptureTest, SetDeviceRecordsAndFormat) {
    QixAEdeviceID d = Device(QIXAE_DEVICE_EXTERNAL_CAPTURE);
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    // A null device or a null format is refused even while no platform is attached, so the
    // argument check comes before the platform check.
    EXPECT_EQ(engine->SetDevice(nullptr, &f), static_cast<int>(TAV_E_SET_DEVICE_FAILED));
    EXPECT_EQ(engine->SetDevice(&d, nullptr), static_cast<int>(TAV_E_SET_DEVICE_FAILED));
    // Without a platform nothing changes and the answer is 0.
    EXPECT_EQ(engine->SetDevice(&d, &f), 0);

    engine->SetExternalCapturePlatform(&app);
    app.formatSupported = true;
    f.nBlockAlign = 7;  // wrong: recomputed as 2 x 16 / 8
    f.nAvgBytesPerSec = 1;
    EXPECT_EQ(engine->SetDevice(&d, &f), 0);
    QixWaveFormat got{};
    engine->GetWaveFormat(got);
    // 2 channels x 16 bits / 8 = 4 bytes a frame, and 48000 x 4 = 192000 bytes a second. Both
    // replace the caller's 7 and 1.
    EXPECT_EQ(got.nBlockAlign, 4);
    EXPECT_EQ(got.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(got.nSamplesPerSec, 48000u);

    // The platform's own error code comes back as it is, not mapped to TAV_E_SET_DEVICE_FAILED.
    app.setDeviceResult = 0x1234;
    EXPECT_EQ(engine->SetDevice(&d, &f), 0x1234);
}

TEST_F(ExternalCaptureTest, DeviceChangeRestartsRunningCapture) {
    engine->SetExternalCapturePlatform(&app);
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenEngine), 0);
    QixAEdeviceID d = Device(QIXAE_DEVICE_EXTERNAL_CAPTURE);
    QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    // Drops the calls made by Open, so the counts below cover only the restart done by SetDevice:
    // one stop and one start.
    app.calls.clear();
    EXPECT_EQ(engine->SetDevice(&d, &f), 0);
    EXPECT_TRUE(engine->IsStarted());
    EXPECT_EQ(app.Count("StopCapture"), 1u);
    EXPECT_EQ(app.Count("StartCapture"), 1u);
}

TEST_F(ExternalCaptureTest, IsSameDeviceOnlyForFlow4) {
    struct Case {
        uint32_t flow;
        bool same;
    } cases[] = {{0, false}, {2, false}, {4, true}, {6, false}};
    for (const Case& c : cases) {
        QixAEdeviceID d = Device(c.flow);
        EXPECT_EQ(engine->IsSameDevice(&d), c.same) << c.flow;
    }
    EXPECT_FALSE(engine->IsSameDevice(nullptr));
}

TEST_F(ExternalCaptureTest, PlatformSwitchDetachesTheOldOne) {
    // A local of the test body is destroyed before TearDown runs, so it has to be detached by the
    // null call below; otherwise the engine would still point at it in UnInit.
    ScriptedPlatform other;
    engine->SetExternalCapturePlatform(&app);
    app.calls.clear();
    engine->SetExternalCapturePlatform(&app);  // already in use: nothing
    EXPECT_TRUE(app.calls.empty());
    engine->SetExternalCapturePlatform(&other);
    EXPECT_EQ(app.sink, nullptr);
    // Capture was never opened here, yet the outgoing platform still gets a StopCapture: the
    // switch stops it whatever its state.
    EXPECT_EQ(app.Count("StopCapture"), 1u);
    EXPECT_EQ(engine->PlatformInUse(), &other);
    engine->SetExternalCapturePlatform(nullptr);
    EXPECT_EQ(other.sink, nullptr);
    EXPECT_EQ(engine->PlatformInUse(), nullptr);
}

// A new platform's default format becomes the engine's format at once (the
// engine used to keep the one it was constructed with until a SetDevice); a
// failing GetDefaultFormat keeps the previous one.
TEST_F(ExternalCaptureTest, NewPlatformsDefaultFormatIsTakenOver) {
    // Has to be set before the platform is attached, because the engine asks for the default
    // format inside SetExternalCapturePlatform.
    app.defaultFormat = MakeQixWaveFormat(44100, 2, 16);
    engine->SetExternalCapturePlatform(&app);
    QixWaveFormat got{};
    engine->GetWaveFormat(got);
    EXPECT_EQ(got.nSamplesPerSec, 44100u);
    EXPECT_EQ(got.nChannels, 2);
    EXPECT_EQ(got.wBitsPerSample, 16);
    EXPECT_EQ(app.Count("GetDefaultFormat"), 1u);
    EXPECT_EQ(app.sink, static_cast<IQixAeAudioDataSink*>(engine.get()));

    ScriptedPlatform failing;
    failing.defaultFormat = MakeQixWaveFormat(16000, 1, 32);
    // With this result the 16000 Hz mono format must be ignored and 44100 Hz stereo stays. The
    // platform is attached all the same and receives the sink.
    failing.defaultFormatResult = 0x77;
    engine->SetExternalCapturePlatform(&failing);
    engine->GetWaveFormat(got);
    EXPECT_EQ(got.nSamplesPerSec, 44100u);
    EXPECT_EQ(got.nChannels, 2);
    EXPECT_EQ(failing.sink, static_cast<IQixAeAudioDataSink*>(engine.get()));

    ScriptedPlatform other;
    other.defaultFormat = MakeQixWaveFormat(16000, 1, 32);
    engine->SetExternalCapturePlatform(&other);
    engine->GetWaveFormat(got);
    EXPECT_EQ(got.nSamplesPerSec, 16000u);
    EXPECT_EQ(got.wBitsPerSample, 32);
    // Both failing and other end with this body, before TearDown, so the engine must let go of the
    // last one here.
    engine->SetExternalCapturePlatform(nullptr);
}

// The application's data reaches a receiver unchanged (mono 16-bit, 10 ms
// chunks of 160 samples at 16 kHz), and the steady state is real-time safe.
TEST_F(ExternalCaptureTest, ApplicationDataReachesReceiverInsideHarness) {
    app.defaultFormat = MakeQixWaveFormat(16000, 1, 16);
    engine->SetExternalCapturePlatform(&app);
    RecordingReceiver rec(false);
    ASSERT_EQ(engine->AddCaptureReceiver(&rec), 0);
    ASSERT_EQ(engine->Open(ulmarin::kAudioDeviceOpenEngine), 0);
    std::vector<short> block(160);
    // A ramp from -1000 to 159 x 13 - 1000 = 1067, which fits a short. No value repeats within a
    // block, so a shifted or swapped sample shows up.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>(i * 13 - 1000);
    // 320 is a byte count: 160 samples x 2 bytes.
    auto feed = [&] { app.sink->OnData(reinterpret_cast<unsigned char*>(block.data()), 320); };
    feed();  // warm-up may allocate
    {
        qix_test::AudioThreadScope scope("external OnData");
        for (int i = 0; i < 50; ++i) feed();
    }
    // One warm-up block plus 50 inside the scope. The size is asserted first so that a short
    // recording fails here and not as a confusing mismatch below.
    ASSERT_EQ(rec.Shorts().size(), 51u * 160u);
    for (size_t i = 0; i < rec.Shorts().size(); ++i) ASSERT_EQ(rec.Shorts()[i], block[i % 160]) << i;
    // Capture is closed before the receiver is removed, and rec must be unregistered before it
    // goes out of scope.
    engine->Close(ulmarin::kAudioDeviceOpenEngine);
    engine->RemoveCaptureReceiver(&rec);
}

}  // namespace
