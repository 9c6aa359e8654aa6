// The macOS playback platform and its output unit over the simulated HAL.
#include <gtest/gtest.h>

#include <limits>

#include "PlaybackTestSupport.h"
#include "coreaudio/SimHal.h"
#include "foundation/TavErrorCodes.h"
#include "playback/mac/AudioUnitPlayChannel.h"
#include "playback/mac/QixAeAudioPlaybackPlatformMac.h"

using namespace ulmarin;

namespace {

// Fills planar 16-bit PCM: channel 0 = 1000 + i, channel 1 = -1000 - i.
struct PlanarSink : IQixAeAudioPlaybackDataSink {
    // Must match the channel count of the opened format, because the frame count is derived from
    // it.
    int channels = 2;
    int calls = 0;
    int lastBytes = 0;
    bool shortChange = false;
    // The buffer is planar: channel 1 starts after all of channel 0. For 16384 bytes and two
    // channels there are 4096 frames, so the right channel begins at s[4096].
    int OnNeedData(unsigned char* data, int bytes, bool) override {
        ++calls;
        lastBytes = bytes;
        short* s = reinterpret_cast<short*>(data);
        const int frames = bytes / 2 / channels;
        for (int i = 0; i < frames; ++i) {
            s[i] = static_cast<short>(1000 + i);
            if (channels == 2) s[frames + i] = static_cast<short>(-1000 - i);
        }
        // Two bytes less is one missing 16-bit sample, the smallest short fill there can be.
        return shortChange ? bytes - 2 : bytes;
    }
};

struct MacPlatform : ::testing::Test {
    Varod varod{21};
    pbtest::RecordingSink metrics;
    std::unique_ptr<QixAeAudioPlaybackPlatformMac> p;
    // Shared with the simulated device, which writes the rendered samples into it while the test
    // reads them.
    std::shared_ptr<qixsim::BufferSink> out = std::make_shared<qixsim::BufferSink>();

    void SetUp() override {
        qixsim::Reset();
        // With the stepped clock a device cycle runs only when a test calls StepDevice, so the
        // number of pulls is exact.
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        varod.m_uInternalSampleRate.Store(48000);
        p.reset(new QixAeAudioPlaybackPlatformMac(&varod));
        p->SetMetricsDataSink(&metrics);
    }
    void TearDown() override {
        // The platform goes before the simulated HAL is reset, so that its own teardown still
        // finds the devices it used.
        p.reset();
        qixsim::Reset();
    }
    AudioDeviceID Add(const char* uid, UInt32 channels, Float64 rate, int unitChannels = -1) {
        qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig(uid, channels, rate);
        cfg.uid = uid;
        cfg.unitFormatChannels = unitChannels;
        AudioDeviceID d = qixsim::AddDevice(cfg);
        qixsim::SetOutputSink(d, out);
        return d;
    }
    static QixAEdeviceID Id(AudioDeviceID d, const char* uid) { return pbtest::SpeakerRecord(d, uid); }
};

TEST_F(MacPlatform, DefaultFormatFollowsTheDeviceAndKeepsTheLastRate) {
    AudioDeviceID d = Add("dev-441", 2, 44100);
    QixAEdeviceID id = Id(d, "dev-441");
    ASSERT_EQ(0, p->SetDevice(&id));
    EXPECT_FALSE(p->IsFormatSupport(MakeQixWaveFormat(16000, 1, 16)));  // fullband engine
    QixWaveFormat f{};
    ASSERT_EQ(0, p->GetDefaultFormat(&f));
    EXPECT_EQ(44100u, f.nSamplesPerSec);
    EXPECT_EQ(2, f.nChannels);
    EXPECT_EQ(16, f.wBitsPerSample);
    // Two channels of 16 bits make 4 bytes a frame, and 44100 x 4 gives the 176400 bytes a second
    // below.
    EXPECT_EQ(4, f.nBlockAlign);
    EXPECT_EQ(176400u, f.nAvgBytesPerSec);
    EXPECT_EQ(28u, f.dwSize);
    qixsim::PropertyFault fault;
    // From here on reading the nominal rate fails, until ClearFaults at the end. The platform p
    // falls back on the 44100 it read before.
    fault.selector = kAudioDevicePropertyNominalSampleRate;
    qixsim::InjectPropertyFault(fault);
    QixWaveFormat g{};
    ASSERT_EQ(0, p->GetDefaultFormat(&g));  // the cached rate
    EXPECT_EQ(44100u, g.nSamplesPerSec);
    // A fresh platform has nothing cached: open result and error notification.
    QixAeAudioPlaybackPlatformMac fresh(&varod);
    fresh.SetMetricsDataSink(&metrics);
    fresh.SetDevice(&id);
    EXPECT_EQ(static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), fresh.GetDefaultFormat(&g));
    // Both platforms report to the same sink, so a count of one also shows that the fallback on
    // the cached rate above reported no open result.
    EXPECT_EQ(1, metrics.kinds[kPlaybackMetricsOpenResult]);
    EXPECT_EQ(static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), metrics.firstOfKind[kPlaybackMetricsOpenResult].result);
    EXPECT_EQ(1u, metrics.Statuses().size());
    qixsim::ClearFaults();
}

TEST_F(MacPlatform, OpenAdaptsRateAndChannelsToTheDevice) {
    // Six device channels are brought down to stereo, and a unit that gives 0 channels still ends
    // up with two.
    struct Case {
        UInt32 deviceChannels;
        int unitChannels;
        uint16_t expect;
    } cases[] = {{2, -1, 2}, {1, -1, 1}, {6, -1, 2}, {2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceChannels << " / " << c.unitChannels);
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        p.reset(new QixAeAudioPlaybackPlatformMac(&varod));
        AudioDeviceID d = Add("dev", c.deviceChannels, 44100, c.unitChannels);
        QixAEdeviceID id = Id(d, "dev");
        p->SetDevice(&id);
        QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
        // Set to planar on purpose: a stereo open has to clear the flag, while a mono one leaves
        // it at 1.
        f.bNonInterleaved = 1;
        ASSERT_EQ(0, p->OpenDevice(&f));
        // OpenDevice rewrites the caller's record: 48000 was asked for and the device's 44100
        // comes back, so the caller must go on with the returned values.
        EXPECT_EQ(44100u, f.nSamplesPerSec);
        EXPECT_EQ(c.expect, f.nChannels);
        EXPECT_EQ(c.expect >= 2 ? 0 : 1, f.bNonInterleaved);
        EXPECT_EQ(c.expect * 2, f.nBlockAlign);
        QixWaveFormat again = f;
        EXPECT_EQ(0, p->OpenDevice(&again));  // a channel exists: only re-recorded
        // The stop drops the channel even though playback was never started. The next case resets
        // the HAL while this platform object still exists, so no channel may remain.
        EXPECT_EQ(0, p->StopPlayback());
        EXPECT_EQ(nullptr, p->Channel());
    }
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    QixAeAudioPlaybackPlatformMac noDevice(&varod);
    EXPECT_EQ(static_cast<int>(TAV_E_POINTER), noDevice.OpenDevice(&f));
    // Without an open there is no channel to start, and the start reports that with its own code.
    EXPECT_EQ(static_cast<int>(TAV_E_PLAYBACK_UNIT_START_FAILED), noDevice.StartPlayback());
}

TEST_F(MacPlatform, PullIsPlanarFloatCappedAt4096FramesAndStereoFlagSelectsChannelOne) {
    AudioDeviceID d = Add("dev", 2, 48000);
    QixAEdeviceID id = Id(d, "dev");
    PlanarSink sink;
    p->SetSink(&sink);
    p->SetDevice(&id);
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, p->OpenDevice(&f));
    ASSERT_EQ(0, p->StartPlayback());
    // 5000 frames asked are capped at 4096; 4093 leaves a tail past whole
    // groups of eight samples.
    const struct {
        uint32_t cycle;
        int frames;
    } pulls[] = {{5000, 4096}, {4093, 4093}};
    for (const auto& pull : pulls) {
        // Sets how many frames the device asks for in one cycle; the step below then makes exactly
        // one callback.
        qixsim::SetCyclePattern(d, {pull.cycle});
        for (int stereo = 1; stereo >= 0; --stereo) {
            out->Clear();
            varod.m_bPlaybackStereo.Store(static_cast<uint8_t>(stereo));
            ASSERT_EQ(1u, qixsim::StepDevice(d, 1));
            // For the capped pull this is 4096 x 2 x 2 = 16384 bytes. Stereo is asked for even
            // when the stereo flag is off; the flag only decides which channel feeds the right
            // side.
            EXPECT_EQ(pull.frames * 2 * 2, sink.lastBytes);  // frames of 16-bit stereo asked
            const std::vector<float> got = out->Samples();
            // At least, not exactly: a device cycle of 5000 frames can leave more in the sink than
            // the 4096 frames that were filled, and only those are compared.
            ASSERT_GE(got.size(), static_cast<size_t>(pull.frames) * 2);
            for (int i = 0; i < pull.frames; ++i) {
                // A 16-bit value divided by 32768 is exact in a float, so plain equality works
                // without a tolerance.
                ASSERT_EQ((1000 + i) / 32768.0f, got[2 * i]) << i;
                const float right = stereo ? (-1000 - i) / 32768.0f : (1000 + i) / 32768.0f;
                ASSERT_EQ(right, got[2 * i + 1]) << i;
            }
        }
    }
    sink.shortChange = true;  // a short fill plays nothing
    out->Clear();
    qixsim::StepDevice(d, 1);
    for (float v : out->Samples()) ASSERT_EQ(0.0f, v);
}

TEST_F(MacPlatform, OverloadsCountAsUnderrunsAndADeviceChangeMovesTheUnit) {
    AudioDeviceID a = Add("dev-a", 2, 48000);
    AudioDeviceID b = Add("dev-b", 2, 48000);
    QixAEdeviceID ida = Id(a, "dev-a"), idb = Id(b, "dev-b");
    PlanarSink sink;
    p->SetSink(&sink);
    p->SetDevice(&ida);
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, p->OpenDevice(&f));
    ASSERT_EQ(0, p->StartPlayback());
    qixsim::RaiseProcessorOverload(a);
    qixsim::RaiseProcessorOverload(a);
    // Delivers the two overload notifications before the next pull, which would otherwise store a
    // count that lacks them.
    qixsim::FlushNotifications();
    qixsim::StepDevice(a, 1);  // the pull stores the count for the engine
    uint32_t underruns = 0;
    EXPECT_EQ(2u, p->GetPropertyWord5(underruns));
    EXPECT_EQ(0, p->SetDevice(&ida));  // same device: nothing
    // Changing the device while rendering moves the running unit; no new OpenDevice or
    // StartPlayback is needed.
    ASSERT_EQ(0, p->SetDevice(&idb));
    EXPECT_EQ(b, p->Channel()->OutputDevice());
    EXPECT_TRUE(p->Channel()->IsRunning());
    const int before = sink.calls;
    EXPECT_EQ(0u, qixsim::StepDevice(a, 1));
    EXPECT_EQ(1u, qixsim::StepDevice(b, 1));
    EXPECT_EQ(before + 1, sink.calls);
    // Starts at 7 so that the 0 must have been written by the call. The move has set the count of
    // 2 back to 0.
    UInt32 count = 7;
    p->Channel()->GetPlaybackUnderrunCount(count);
    EXPECT_EQ(0u, count);
    qixsim::RaiseProcessorOverload(a);  // the old device's listener is gone
    qixsim::FlushNotifications();
    p->Channel()->GetPlaybackUnderrunCount(count);
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(p->IsDeviceSet(&idb));
    EXPECT_FALSE(p->IsDeviceSet(&ida));
}

// The render boundary toward the device: 16-bit samples become floats of at
// most full scale, whatever the gain (before, a gain of 2 handed the device
// 2.0 and a NaN gain NaN).
TEST(MacPlatformConvert, Int16ToFloatStaysWithinFullScale) {
    const short in[] = {-32768, -16384, 0, 16384, 32767};
    float out[5];
    struct Case {
        // With a gain of 2, 16384 lands exactly on 1.0, while 32767 would give about 1.99994 and
        // is held at 1.0. With an infinite gain even the sample 0 has no finite product, since 0
        // times infinity is NaN.
        float gain;
        float expect[5];
    } cases[] = {{1.0f, {-1.0f, -0.5f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
                 {2.0f, {-1.0f, -1.0f, 0.0f, 1.0f, 1.0f}},
                 {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0, 0}},
                 {std::numeric_limits<float>::infinity(), {0, 0, 0, 0, 0}}};  // products not finite: 0
    for (const Case& c : cases) {
        // A static function, so this test needs neither a platform object nor the simulated HAL.
        QixAeAudioPlaybackPlatformMac::Convert_Int16_Float32(in, out, 5, c.gain);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.expect[i]) << "gain " << c.gain << ", sample " << i;
    }
}

TEST(AudioUnitPlayChannel, RxFrameSizeRuleAndEmptyCallbacks) {
    qixsim::Reset();
    qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("d", 2, 44100);
    cfg.uid = "d";
    AudioDeviceID d = qixsim::AddDevice(cfg);
    {
        // The inner scope destroys the channel before the HAL is reset at the end of the test.
        CAudioUnitPlayChannel ch;
        CFStringRef uid = CFStringCreateWithCString(kCFAllocatorDefault, "d", kCFStringEncodingUTF8);
        CAUCommandHandle handle;
        QixAEdeviceID id;
        // Init takes both by reference and may change them: the rate goes in as 48000 and comes
        // back as the device's 44100.
        UInt32 channels = 2, rate = 48000;
        ASSERT_EQ(0, ch.Init(channels, rate, 0, uid, &handle, nullptr, &id, nullptr));
        CFRelease(uid);  // the channel keeps its own reference
        EXPECT_EQ(44100u, rate);
        EXPECT_EQ(d, ch.OutputDevice());
        AudioObjectPropertyAddress a{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
        UInt32 frames = 0, size = sizeof frames;
        ASSERT_EQ(0, AudioObjectGetPropertyData(d, &a, 0, nullptr, &size, &frames));
        // The device's buffer is set from its real rate: 44100 / 100 = 441 frames, not the 480
        // that 48000 would give.
        EXPECT_EQ(441u, frames);  // 10 ms
        // The two values lie one below 4000 and one above 192000; both calls return 0 and not an
        // error.
        EXPECT_EQ(0, ch.ApplyRxFrameSizeControl(3999));
        EXPECT_EQ(0, ch.ApplyRxFrameSizeControl(192001));
        EXPECT_EQ(static_cast<OSStatus>(TAV_E_AUDIO_FAIL), ch.FillOutputData(0, nullptr));
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        // A value other than 0, so that the check below sees the callback clear it. Besides the
        // error, the caller is then told that the buffer holds no bytes.
        list.mBuffers[0].mDataByteSize = 99;
        EXPECT_EQ(static_cast<OSStatus>(TAV_E_AUDIO_FAIL), ch.FillOutputData(10, &list));  // not running
        EXPECT_EQ(0u, list.mBuffers[0].mDataByteSize);
        EXPECT_EQ(0, ch.StopPlayChannel());  // not running: nothing
        UInt32 c2 = 2, r2 = 48000;
        // The null UID does no harm here, because a channel that is already initialised returns
        // before it would need one.
        EXPECT_EQ(0, ch.Init(c2, r2, 0, nullptr, &handle, nullptr, &id, nullptr));  // a second Init: at once
    }
    // Static, so it works after the channel is gone. A null UID gives 0, the value Core Audio uses
    // for an unknown object.
    EXPECT_EQ(0u, CAudioUnitPlayChannel::GetDeviceIDByUID(nullptr));
    qixsim::Reset();
}

}  // namespace
