/*
 * Drives the external playback engine against a platform owned by the test, calling OnNeedData
 * directly where a device would pull. The platform's default format sets the channel layout, a
 * mono receiver supplies the samples, and the platform's call log shows what opening, switching
 * and closing did.
 */
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "playback/QixAeAudioExternalPlayback.h"
#include "support/AudioThreadHarness.h"

using namespace ulmarin;

namespace {

// Only the mono overload produces samples and the stereo one returns 0, so the ramp can reach the
// buffer only by the mono path.
struct MonoRamp : IPlaybackReceiver {
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short* out, int samples, unsigned) override {
        asked = samples;
        for (int i = 0; i < samples; ++i) out[i] = static_cast<short>(100 + i);
        // deliver changes just the claimed count; the loop above never writes beyond samples.
        return deliver < 0 ? samples : deliver;
    }
    int OnPlaybackData(short*, int, unsigned, unsigned short, short*) override { return 0; }
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface*) override { return 0; }
    int asked = 0;
    int deliver = -1;  // -1: all asked
};

struct External : ::testing::Test {
    // Members are destroyed in reverse order, so ext goes first, while app and varod still exist.
    Varod varod{3};
    pbtest::ScriptedPlatform app;  // outlives the engine, as the application's platform must
    CQixAeAudioExternalPlayback ext{&varod};
};

TEST_F(External, SpreadsTheMonoPullOverTheChannels) {
    app.defaultFormat = MakeQixWaveFormat(48000, 2, 16);
    ext.SetExternalPlayPlatform(&app);
    EXPECT_EQ(static_cast<IQixAeAudioPlaybackDataSink*>(&ext), app.sink);
    MonoRamp r;
    ext.AddPlaybackReceiver(&r);
    std::vector<short> buf(960, -1);
    // 1920 bytes are 960 shorts, or 480 frames of two channels, so the receiver is asked for 480
    // samples and each one is written twice.
    ASSERT_EQ(1920, ext.OnNeedData(reinterpret_cast<unsigned char*>(buf.data()), 1920, false));
    EXPECT_EQ(480, r.asked);
    for (int i = 0; i < 480; ++i) {
        ASSERT_EQ(100 + i, buf[2 * i]);
        ASSERT_EQ(100 + i, buf[2 * i + 1]);
    }
    qix_test::AudioThreadScope scope("external OnNeedData");
    // Only this second pull runs inside the audio-thread scope; whatever the first one had to set
    // up stays outside it.
    ext.OnNeedData(reinterpret_cast<unsigned char*>(buf.data()), 1920, false);
}

TEST_F(External, NoReceiverPlaysSilenceAndOversizedReceiverIsBounded) {
    app.defaultFormat = MakeQixWaveFormat(48000, 2, 16);
    ext.SetExternalPlayPlatform(&app);
    std::vector<short> buf(480, 1234);
    EXPECT_EQ(960, ext.OnNeedData(reinterpret_cast<unsigned char*>(buf.data()), 960, false));
    for (short s : buf) ASSERT_EQ(0, s);  // not the stale contents
    MonoRamp r;
    r.deliver = 100000;  // claims more than it was asked
    ext.AddPlaybackReceiver(&r);
    // 960 bytes cover 480 shorts, and the 16 extra ones are a guard: a copy that believed the
    // claimed 100000 samples would overwrite their 7s.
    std::vector<short> big(480 + 16, 7);
    EXPECT_EQ(960, ext.OnNeedData(reinterpret_cast<unsigned char*>(big.data()), 960, false));
    for (size_t i = 480; i < big.size(); ++i) ASSERT_EQ(7, big[i]);
}

TEST_F(External, OpenCloseAndPlatformSwitch) {
    pbtest::RecordingSink sink;
    ext.SetMetricsSink(&sink);
    EXPECT_EQ(0, ext.Open(kAudioDeviceOpenEngine));  // no platform yet: started all the same
    EXPECT_TRUE(ext.IsStarted());
    ext.SetExternalPlayPlatform(&app);
    // The earlier Open is remembered, so attaching a platform starts it at once, after asking for
    // its format.
    std::vector<std::string> want{"GetDefaultFormat", "StartPlayback"};
    EXPECT_EQ(want, app.calls);
    static pbtest::ScriptedPlatform other;  // outlives the fixture's engine
    ext.SetExternalPlayPlatform(&other);
    EXPECT_EQ("StopPlayback", app.calls.back());
    // The old platform is stopped and also loses its sink, so it can no longer pull from this
    // engine.
    EXPECT_EQ(nullptr, app.sink);
    EXPECT_EQ("StartPlayback", other.calls.back());
    ext.SetExternalPlayPlatform(&other);  // the same platform: nothing
    EXPECT_EQ(2u, other.calls.size());
    EXPECT_EQ(0, ext.Close(kAudioDeviceOpenEngine));
    EXPECT_EQ("StopPlayback", other.calls.back());
    // One start record in total, although two platforms were started after Open.
    EXPECT_EQ(1, sink.kinds[kPlaybackMetricsStartResult]);
    EXPECT_EQ(0, sink.records[0].result);
}

TEST(ExternalLifetime, DestructionDetachesTheApplicationsPlatform) {
    pbtest::ScriptedPlatform app;
    {
        CQixAeAudioExternalPlayback ext(nullptr);
        ext.SetExternalPlayPlatform(&app);
        ASSERT_NE(nullptr, app.sink);
    }
    // The platform lives on after the engine, so a sink left in place would point to a destroyed
    // object.
    EXPECT_EQ(nullptr, app.sink);
}

TEST_F(External, SetDeviceRules) {
    QixAEdeviceID id;
    id.flow = 5;
    QixWaveFormat f = MakeQixWaveFormat(16000, 1, 16);
    EXPECT_EQ(static_cast<int>(TAV_E_SET_DEVICE_FAILED), ext.SetDevice(nullptr, &f));
    EXPECT_EQ(0, ext.SetDevice(&id, &f));  // no platform: nothing stored
    ext.SetExternalPlayPlatform(&app);
    app.formatSupported = false;
    app.defaultFormat = MakeQixWaveFormat(44100, 2, 16);
    // An unsupported format is not an error: the platform's default replaces the 16000 Hz mono
    // request.
    EXPECT_EQ(0, ext.SetDevice(&id, &f));
    EXPECT_EQ(44100u, f.nSamplesPerSec);  // the caller's record now holds the default
    app.defaultResult = 0x77;
    // If the default cannot be read either, the platform's code comes back unchanged, and the
    // device still counts as the current one.
    EXPECT_EQ(0x77, ext.SetDevice(&id, &f));
    EXPECT_TRUE(ext.IsSameDevice(&id));
    // A different flow alone makes it another device.
    id.flow = 1;
    EXPECT_FALSE(ext.IsSameDevice(&id));
    EXPECT_EQ(QIXAE_PLAYBACK_STREAM_MODE_NONE, ext.GetPlaybackStreamMode());
    EXPECT_EQ(static_cast<int>(TAV_E_NOTIMPL), ext.InitParam());
}

}  // namespace
