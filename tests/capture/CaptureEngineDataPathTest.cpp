// The captured-data path driven through the engine's data sink: chunking,
// down-mix, digital volume, restart notice, taps, and the timing records
// under the mock clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioCapture.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"
#include "support/AudioThreadHarness.h"

using namespace capture_test;
using ulmarin::CQixAeAudioCapture;

namespace {

class CaptureDataPathTest : public ::testing::Test {
protected:
    void SetUp() override { set_mock_time(1000000000ull); }
    void TearDown() override {
        if (cap) {
            cap->Close(ulmarin::kAudioDeviceCloseForce);
            cap->UnInit();
        }
        clear_mock_time();
    }
    // Starts capture on a platform whose default format is `format`
    // (asyncMode 2: the control jobs run on "a-cap-ctrl").
    void Start(const QixWaveFormat& format, bool floats, int asyncMode = 0) {
        varod = std::make_unique<ulmarin::Varod>(9u);
        varod->m_nAsyncMode = asyncMode;
        cap = std::make_unique<CQixAeAudioCapture>(varod.get());
        ASSERT_EQ(cap->Init(), 0);
        ASSERT_EQ(cap->InitParam(), 0);
        platform = hook.created.back();
        platform->defaultFormat = format;
        cap->SetMetricsSink(&metrics);
        receiver = std::make_unique<RecordingReceiver>(floats);
        ASSERT_EQ(cap->AddCaptureReceiver(receiver.get()), 0);
        ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
        // A posted start sets the sink on "a-cap-ctrl": the caller checks it once that has run.
        if (asyncMode != 2) {
            ASSERT_EQ(platform->sink, static_cast<IQixAeAudioDataSink*>(cap.get()));
        }
    }
    template <class T>
    void Feed(std::vector<T> data, uint64_t advanceUs = 0) {
        advance_mock_time(advanceUs);
        cap->OnData(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size() * sizeof(T)));
    }

    ScriptedPlatformHook hook;
    FullMetricsSink metrics;
    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<CQixAeAudioCapture> cap;
    std::unique_ptr<RecordingReceiver> receiver;
    ScriptedPlatform* platform = nullptr;
};

TEST_F(CaptureDataPathTest, CallbacksAreCutIntoChunksOfTheInterval) {
    struct Case {
        const char* name;
        QixWaveFormat format;
        int bytes;
        std::vector<int> chunks;  // samples per OnCaptureData
    } const cases[] = {
        {"stereo 48 kHz float, 10 ms", MakeQixWaveFormat(48000, 2, 32), 3840, {480}},
        {"mono 48 kHz float, 2.5 chunks", MakeQixWaveFormat(48000, 1, 32), 4800, {480, 480, 240}},
        {"22050 Hz mono 16-bit: 440-byte chunks", MakeQixWaveFormat(22050, 1, 16), 882, {220, 220, 1}},
        {"44.1 kHz mono float, 512 frames", MakeQixWaveFormat(44100, 1, 32), 2048, {441, 71}},
        {"shorter than a chunk", MakeQixWaveFormat(48000, 1, 16), 200, {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.format, c.format.wBitsPerSample == 32);
        std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 1);
        Feed(data);
        EXPECT_EQ(receiver->Chunks(), c.chunks);
        EXPECT_EQ(receiver->Rate(), c.format.nSamplesPerSec);
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        cap->UnInit();
        cap.reset();
    }
}

// A device change asked for while capture runs waits for its job on the
// control thread: callbacks before that job has stopped capture keep the
// format in use, and the wish (with block align and byte rate worked out)
// takes over after it.
TEST_F(CaptureDataPathTest, DeviceChangeTakesTheNewFormatOnlyAfterTheStop) {
    Start(MakeQixWaveFormat(48000, 1, 32), true, 2);
    cap->SetExternalCapturePlatform(platform);  // sent and waited for: the posted start has run
    ASSERT_TRUE(cap->IsStarted());
    ASSERT_EQ(platform->sink, static_cast<IQixAeAudioDataSink*>(cap.get()));
    platform->formatSupported = true;
    std::promise<void> inStop, release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> armed{true};
    // The gate opens on every way out, so a failed check never leaves the job waiting.
    std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> opener(&release,
                                                                           [](std::promise<void>* p) { p->set_value(); });
    platform->onCall = [&](const char* name) {
        if (std::strcmp(name, "StopCapture") != 0 || !armed.exchange(false)) return;
        inStop.set_value();
        gate.wait();
    };
    QixAEdeviceID id;
    id.dwWaveID = 3;
    QixWaveFormat wish = MakeQixWaveFormat(16000, 2, 16);
    wish.nBlockAlign = 0;
    wish.nAvgBytesPerSec = 0;
    ASSERT_EQ(cap->SetDevice(&id, &wish), 0);  // posted
    ASSERT_EQ(inStop.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QixWaveFormat now{};
    cap->GetWaveFormat(now);
    EXPECT_EQ(now.nSamplesPerSec, 48000u);
    Feed(std::vector<float>(480, 0.5f));  // a callback the stop has not yet ended
    EXPECT_EQ(receiver->Rate(), 48000u);
    EXPECT_EQ(receiver->Chunks(), (std::vector<int>{480}));
    opener.reset();
    cap->SetExternalCapturePlatform(platform);  // the device job has run
    cap->GetWaveFormat(now);
    EXPECT_EQ(now.nSamplesPerSec, 16000u);
    EXPECT_EQ(now.nChannels, 2u);
    EXPECT_EQ(now.nBlockAlign, 4u);
    EXPECT_EQ(now.nAvgBytesPerSec, 64000u);
    EXPECT_TRUE(cap->IsStarted());
    cap->Close(ulmarin::kAudioDeviceCloseForce);
    cap->UnInit();  // joins "a-cap-ctrl" before the locals the hook uses go
    cap.reset();
}

TEST_F(CaptureDataPathTest, MultiChannelCallbacksBecomeMonoInPlace) {
    Start(MakeQixWaveFormat(48000, 2, 16), false);
    Feed(std::vector<short>{-3, 0, 100, 301, -32768, -32768});
    EXPECT_EQ(receiver->Shorts(), (std::vector<short>{-1, 200, -32768}));  // truncated toward zero
    varod->m_bLeftChannelOnly = 1;
    Feed(std::vector<short>{5, 9, 6, 10});
    EXPECT_EQ(std::vector<short>(receiver->Shorts().begin() + 3, receiver->Shorts().end()), (std::vector<short>{5, 6}));
}

TEST_F(CaptureDataPathTest, DigitalVolume) {
    Start(MakeQixWaveFormat(48000, 1, 16), false);
    Feed(std::vector<short>{1000});  // first callback: scale from the default settings (1.0)
    cap->SetDigitalVolume(1.005f);
    Feed(std::vector<short>{1001, -1001});  // unset level, scale within 1 +- 0.01: untouched
    cap->SetDigitalVolume(1.0f);
    cap->SetDigitalVolume(32768u);
    Feed(std::vector<short>{1001, -1001, 32767});
    const float g = 32768.0f / 65535.0f;
    EXPECT_EQ(receiver->Shorts(), (std::vector<short>{1000, 1001, -1001, static_cast<short>(1001 * g),
                                                      static_cast<short>(-1001 * g), static_cast<short>(32767 * g)}));
    cap->Close(ulmarin::kAudioDeviceCloseForce);
    cap->UnInit();
    cap.reset();
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    Feed(std::vector<float>{0.25f});
    cap->SetDigitalVolume(2.0f);
    Feed(std::vector<float>{0.9f, -0.3f});
    EXPECT_EQ(receiver->Floats(), (std::vector<float>{0.25f, 1.0f, -0.6f}));
}

// The sample boundary at the engine's entry: whatever a float device
// delivers, the receivers (and every step before them) get finite samples in
// [-1, 1]; a non-finite sample becomes 0. Before it, NaN and infinities
// passed through untouched at unit digital volume.
TEST_F(CaptureDataPathTest, FloatDeviceSamplesCrossTheBoundaryFiniteAndInRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denorm = std::numeric_limits<float>::denorm_min();
    struct Case {
        float in, out;
    } cases[] = {{nan, 0.0f},     {inf, 0.0f},        {-inf, 0.0f},        {1e20f, 1.0f},        {-1e20f, -1.0f},
                 {denorm, denorm}, {-denorm, -denorm}, {1.0f, 1.0f},        {-1.0f, -1.0f},       {1.0000001f, 1.0f},
                 {-1.0000001f, -1.0f}, {0.5f, 0.5f},   {32767.0f, 1.0f},    {-32768.0f, -1.0f}};
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    std::vector<float> block;
    for (const Case& c : cases) block.push_back(c.in);
    {
        qix_test::AudioThreadScope rt("capture boundary");
        cap->OnData(reinterpret_cast<unsigned char*>(block.data()), static_cast<int>(block.size() * sizeof(float)));
    }
    ASSERT_EQ(receiver->Floats().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(receiver->Floats()[i], cases[i].out) << i << ": " << cases[i].in;
        EXPECT_EQ(block[i], cases[i].out) << "in place, before the taps: " << i;
    }
}

// Stereo: the down-mix averages boundary-cleaned samples; a NaN channel
// counts as silence, an infinite one as silence, 1e20 as full scale.
TEST_F(CaptureDataPathTest, BoundaryRunsBeforeTheDownMix) {
    const float inf = std::numeric_limits<float>::infinity();
    Start(MakeQixWaveFormat(48000, 2, 32), true);
    Feed(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f, -inf, -0.5f, 1e20f, 0.0f});
    EXPECT_EQ(receiver->Floats(), (std::vector<float>{0.25f, -0.25f, 0.5f}));
}

// A gain that is not a number, or one that drives samples past full scale,
// still leaves finite in-range samples: 0 for a NaN gain, the format's
// bounds for an over-range product (16-bit extremes included).
TEST_F(CaptureDataPathTest, DigitalVolumeProductsFollowTheBoundaryRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Start(MakeQixWaveFormat(48000, 1, 16), false);
    Feed(std::vector<short>{1});
    cap->SetDigitalVolume(2.0f);
    Feed(std::vector<short>{32767, -32768, 20000, -3});
    cap->SetDigitalVolume(nan);
    Feed(std::vector<short>{32767, -32768});
    EXPECT_EQ(receiver->Shorts(), (std::vector<short>{1, 32767, -32768, 32767, -6, 0, 0}));
    cap->Close(ulmarin::kAudioDeviceCloseForce);
    cap->UnInit();
    cap.reset();
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    Feed(std::vector<float>{0.25f});
    cap->SetDigitalVolume(nan);
    Feed(std::vector<float>{0.5f, -1.0f});
    cap->SetDigitalVolume(4.0f);
    Feed(std::vector<float>{0.5f, -1.0f, 0.125f});
    EXPECT_EQ(receiver->Floats(), (std::vector<float>{0.25f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f}));
}

// At a rate whose 20 ms chunk is not a whole number of samples (14087 Hz
// float: 1126.96 bytes), every chunk still starts on a sample: the
// receivers get the device's samples in order, none made of two halves.
TEST_F(CaptureDataPathTest, ChunksHoldWholeSamplesAtAnyRate) {
    for (uint16_t bits : {16, 32}) {
        SCOPED_TRACE(bits);
        Start(MakeQixWaveFormat(14087, 1, bits), bits == 32);
        std::vector<float> f(1000);
        std::vector<short> s(1000);
        for (size_t i = 0; i < f.size(); ++i) {
            f[i] = static_cast<float>(i) / 1000.0f;
            s[i] = static_cast<short>(i * 7);
        }
        if (bits == 32) {
            Feed(f);
            EXPECT_EQ(receiver->Floats(), f);
        } else {
            Feed(s);
            EXPECT_EQ(receiver->Shorts(), s);
        }
        for (int c : receiver->Chunks()) EXPECT_LE(c, bits == 32 ? 281 : 563);
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        cap->UnInit();
        cap.reset();
    }
}

// The settings store's digital gain is in dB: 8 dB scales by 10^(8/20)
// (2.512), not by the whole-step 10^0 an integer division gives.
TEST_F(CaptureDataPathTest, SettingsDigitalGainIsTakenInDecibels) {
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance();
    ASSERT_NE(store, nullptr);
    struct Restore {
        CAudioDefaultSettings* s;
        ~Restore() {
            const int one = 1;
            s->setRawDataDigitalGain(one);
            s->GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 0L);
        }
    } restore{store};
    const int gain = 8;
    store->setRawDataDigitalGain(gain);
    store->GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    ASSERT_EQ(store->getDigitalGain(), 8);
    Start(MakeQixWaveFormat(48000, 1, 16), false);
    Feed(std::vector<short>{1000, -1000, 10000});
    float scale = 0;
    cap->GetDigitalVolume(scale);
    EXPECT_NEAR(scale, std::pow(10.0, 8.0 / 20.0), 1e-6);
    // 1000 x 2.5119 = 2511.9, truncated; 10000 saturates.
    EXPECT_EQ(receiver->Shorts(), (std::vector<short>{2511, -2511, 25118}));
}

TEST_F(CaptureDataPathTest, RestartNoticeReachesEveryReceiverOnceBeforeTheNextChunk) {
    Start(MakeQixWaveFormat(48000, 1, 16), false);
    RecordingReceiver second(false);
    cap->AddCaptureReceiver(&second);
    cap->AddCaptureReceiver(&second);  // no duplicates
    Feed(std::vector<short>(480, 7));
    cap->OnCaptureRestarted();
    Feed(std::vector<short>(960, 7));
    EXPECT_EQ(receiver->Events(), (std::vector<char>{'d', 'r', 'd', 'd'}));
    EXPECT_EQ(second.Events(), (std::vector<char>{'d', 'r', 'd', 'd'}));
    cap->RemoveCaptureReceiver(&second);
}

TEST_F(CaptureDataPathTest, DataWhileStoppedIsCountedButGoesNowhere) {
    Start(MakeQixWaveFormat(48000, 1, 16), false);
    cap->Close(ulmarin::kAudioDeviceCloseForce);
    metrics.Clear();
    Feed(std::vector<short>(480, 0));
    EXPECT_TRUE(receiver->Chunks().empty());
    EXPECT_EQ(metrics.CaptureKind(kCaptureMetricsCallback).size(), 1u);  // still one per callback
}

class Tap : public IQixAeAudioDataExternalTransport, public IQixAeMediaExternalProcessing {
public:
    int OnAudioData(const unsigned char* data, unsigned length, const QixWaveFormat*, unsigned) override {
        seen.assign(reinterpret_cast<const short*>(data), reinterpret_cast<const short*>(data) + length / 2);
        return 0;
    }
    int ProcessAudioData(unsigned char* data, unsigned length, const QixWaveFormat*, void* extra, int extraSize) override {
        EXPECT_EQ(extraSize, 4);
        EXPECT_EQ(*static_cast<int32_t*>(extra), 0);
        auto* s = reinterpret_cast<short*>(data);
        for (unsigned i = 0; i < length / 2; ++i) s[i] = static_cast<short>(s[i] * 2);
        return 0;
    }
    std::vector<short> seen;
};

TEST_F(CaptureDataPathTest, TapsSeeTheRawCallbackAndHooksChangeWhatReceiversGet) {
    QixWaveFormat planar = MakeQixWaveFormat(48000, 2, 16);
    planar.bNonInterleaved = 1;
    Start(planar, false);
    Tap tap;
    cap->AddLocalDataTransport(&tap);
    cap->AddExternalDataProcessing(&tap);
    // Planar: channel 0 = 1, 2; channel 1 = 10, 20.
    Feed(std::vector<short>{1, 2, 10, 20});
    EXPECT_EQ(tap.seen, (std::vector<short>{1, 10, 2, 20}));  // transports get it interleaved
    // Doubled by the hook; the down-mix then averages adjacent pairs, as it
    // reads every callback as interleaved frames.
    EXPECT_EQ(receiver->Shorts(), (std::vector<short>{3, 30}));
    cap->RemoveExternalDataProcessing(&tap);
    cap->RemoveLocalDataTransport(&tap);
}

// Expected 80-byte record from the field offsets of the record layout.
std::vector<uint8_t> ExpectedRecord(uint32_t kind, std::initializer_list<std::pair<size_t, uint32_t>> words32,
                                    std::initializer_list<std::pair<size_t, uint16_t>> words16 = {}) {
    std::vector<uint8_t> b(80, 0);
    std::memcpy(&b[0], &kind, 4);
    for (auto& w : words32) std::memcpy(&b[w.first], &w.second, 4);
    for (auto& w : words16) std::memcpy(&b[w.first], &w.second, 2);
    return b;
}

TEST_F(CaptureDataPathTest, StartCallbackAndPerSecondRecordsByteForByte) {
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    // Start: a native start status record (kind 10, status 0).
    auto all = metrics.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().bytes, ExpectedRecord(10, {}));
    metrics.Clear();
    std::vector<float> cb(480, 0.0f);
    cb[0] = 0.5f;  // first data byte 0 (little-endian float 0.5 = 00 00 00 3F)
    Feed(cb, 37000);
    all = metrics.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].size, 80);
    // First frame: kind 2, delay 37 ms at offset 40, rate at 48.
    EXPECT_EQ(all[0].bytes, ExpectedRecord(2, {{40, 37}, {48, 48000}}));
    EXPECT_EQ(all[1].bytes, ExpectedRecord(9, {}));
    metrics.Clear();
    cb[0] = 0.1f;  // CD CC CC 3D: first byte 0xCD
    for (int i = 0; i < 100; ++i) Feed(cb, 10000);
    auto perSecond = metrics.CaptureKind(kCaptureMetricsOnData);
    ASSERT_EQ(perSecond.size(), 1u);
    auto callbacks = metrics.CaptureKind(kCaptureMetricsCallback);
    ASSERT_EQ(callbacks.size(), 100u);
    EXPECT_EQ(callbacks[0].firstDataByte, 0xCD);
    for (const auto& i : metrics.All()) {
        auto r = i.As<tagQIXAECaptureEngineMetrics>();
        if (r.kind != kCaptureMetricsOnData) continue;
        // Due at the first callback 1000 ms after the start: the 98th (37 ms,
        // then every 10 ms); one chunk per callback so far.
        EXPECT_EQ(i.bytes, ExpectedRecord(5, {{28, 98}, {32, 98}}));
    }
    int count = 0;
    EXPECT_EQ(cap->GetCaptureCount(count), 0);
    EXPECT_EQ(count, 101);
}

TEST_F(CaptureDataPathTest, CallbackJitterWindowReportsAfterFiveSeconds) {
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    metrics.Clear();
    std::vector<float> cb(480, 0.1f);  // 10 ms of audio
    int callbacks = 0;
    auto feed = [&](uint64_t us) {
        Feed(cb, us);
        ++callbacks;
    };
    feed(10000);
    feed(10000);  // both open the window (at this callback's time)
    const uint64_t windowStart = get_mock_time();
    feed(25000);  // |25 - 10| x 10 / 10 = 15
    feed(80000);  // 70: above 60
    while (metrics.CaptureKind(kCaptureMetricsCallbackJitter).empty()) feed(10000);
    EXPECT_GE(get_mock_time() - windowStart, 5000000u);
    const auto r = metrics.CaptureKind(kCaptureMetricsCallbackJitter).front();
    EXPECT_EQ(r.maxCallbackJitterMs, 70u);
    // Every callback's 10 ms counted, scaled from the 5 s threshold to a minute.
    EXPECT_EQ(r.callbackDataPerMinMs, static_cast<uint32_t>(std::lround(10.0 * callbacks * 60000.0 / 5000.0)));
}

TEST_F(CaptureDataPathTest, ProcessingCostIsNormalisedToTenMillisecondsOfAudio) {
    Start(MakeQixWaveFormat(48000, 1, 32), true);
    std::vector<float> cb(960, 0.1f);  // 20 ms callbacks, one 20 ms chunk each
    cap->SetTimerInterval(20);
    uint64_t cost = 0;
    receiver->onData = [&] { advance_mock_time(cost); };
    metrics.Clear();
    Feed(cb, 20000);  // opens the processing window
    cost = 8000;      // 8 ms per 20 ms: 4
    Feed(cb, 20000);
    cost = 6000;  // 3: the maximum stays 4
    Feed(cb, 20000);
    cost = 0;
    while (metrics.CaptureKind(kCaptureMetricsProcessingTime).empty()) Feed(cb, 20000);
    const auto r = metrics.CaptureKind(kCaptureMetricsProcessingTime).front();
    EXPECT_EQ(r.maxProcessCostMs, 4u);
    EXPECT_EQ(r.processCostPerMinMs, (8u + 6u) * 60000u / 5000u);
}

}  // namespace
