// The engine over the macOS platform and the simulated output unit: a
// stepped speaker pulls device buffers, the engine fills them from a
// recording receiver double, and the device sink must hold exactly what the
// double produced (16-bit PCM / 32768 as float).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "PlaybackTestSupport.h"
#include "coreaudio/SimHal.h"
#include "coreaudio/SimWavFile.h"
#include "foundation/TavErrorCodes.h"
#include "playback/QixAeAudioPlayback.h"
#include "support/AudioThreadHarness.h"

using namespace ulmarin;

namespace {

struct SimSpeaker : ::testing::Test {
    Varod varod{11};
    pbtest::RecordingSink metrics;
    std::shared_ptr<qixsim::BufferSink> sink = std::make_shared<qixsim::BufferSink>();
    AudioDeviceID dev = 0;
    std::unique_ptr<CQixAeAudioPlayback> pb;
    QixAEdeviceID id;

    void SetUp() override {
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    }
    void TearDown() override {
        if (pb) pb->UnInit();
        pb.reset();
        qixsim::Reset();
    }
    void Start(UInt32 channels, Float64 rate, std::vector<UInt32> pattern = {}, qixsim::SinkPtr deviceSink = nullptr) {
        qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Speaker", channels, rate);
        cfg.uid = "spk-uid";
        dev = qixsim::AddDevice(cfg);
        qixsim::SetOutputSink(dev, deviceSink ? deviceSink : qixsim::SinkPtr(sink));
        if (!pattern.empty()) qixsim::SetCyclePattern(dev, pattern);
        id = pbtest::SpeakerRecord(dev, "spk-uid");
        varod.m_uInternalSampleRate.Store(48000);  // fullband: the device's own rate
        pb.reset(new CQixAeAudioPlayback(&varod));
        ASSERT_EQ(0, pb->Init());
        pb->SetMetricsSink(&metrics);
        QixWaveFormat f = MakeQixWaveFormat(48000, static_cast<uint16_t>(channels), 16);
        ASSERT_EQ(0, pb->SetDevice(&id, &f));
        ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
    }
};

struct ChunkCase {
    UInt32 channels;
    Float64 rate;
    std::vector<UInt32> pattern;  // empty: the 10 ms buffer the engine asks for
    UInt32 expectFrames;
};

TEST_F(SimSpeaker, DeviceSinkHoldsExactlyWhatTheReceiverProduced) {
    const ChunkCase cases[] = {
        {1, 48000, {}, 480}, {2, 48000, {}, 480}, {1, 44100, {}, 441},
        {2, 44100, {}, 441}, {1, 48000, {512}, 512}, {2, 48000, {512}, 512},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.rate << " Hz, pattern "
                                        << (c.pattern.empty() ? 0u : c.pattern[0]));
        sink->Clear();
        pbtest::RampReceiver receiver(&varod);
        Start(c.channels, c.rate, c.pattern);
        pb->AddPlaybackReceiver(&receiver);
        ASSERT_EQ(10u, qixsim::StepDevice(dev, 10));
        EXPECT_EQ(10, receiver.pulls);
        ASSERT_EQ(c.channels, sink->Channels());
        ASSERT_EQ(10ull * c.expectFrames, sink->Frames());
        const std::vector<float> got = sink->Samples();
        ASSERT_EQ(receiver.produced.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(receiver.produced[i] * (1.0f / 32768.0f), got[i]) << "sample " << i;
        }
        QixWaveFormat f{};
        pb->GetWaveFormat(f);
        EXPECT_EQ(static_cast<uint32_t>(c.rate), f.nSamplesPerSec);
        pb->Close(kAudioDeviceOpenEngine);
        pb->UnInit();
        pb.reset();
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    }
}

// The speaker writes a 16-bit WAV file through the device's WAV sink; read
// back with the WAV reader, every sample equals the receiver's 16-bit output.
TEST_F(SimSpeaker, WavFileSinkHoldsTheReceiversSamplesBitExact) {
    const ChunkCase cases[] = {{1, 48000, {}, 480}, {2, 48000, {}, 480}, {2, 44100, {}, 441}, {2, 48000, {512}, 512}};
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.rate << " Hz, pattern "
                                        << (c.pattern.empty() ? 0u : c.pattern[0]));
        const std::string path = ::testing::TempDir() + "playback_sink_" + std::to_string(c.channels) + "_" +
                                 std::to_string(static_cast<int>(c.rate)) + ".wav";
        auto wavSink = qixsim::MakeWavFileSink(path, qixsim::WavSampleFormat::Pcm16);
        pbtest::RampReceiver receiver(&varod);
        Start(c.channels, c.rate, c.pattern, wavSink);
        pb->AddPlaybackReceiver(&receiver);
        ASSERT_EQ(20u, qixsim::StepDevice(dev, 20));
        pb->Close(kAudioDeviceOpenEngine);
        wavSink->Close();
        ASSERT_FALSE(wavSink->Failed());
        qixsim::WavData wav;
        std::string why;
        ASSERT_TRUE(qixsim::ReadWavFile(path, wav, &why)) << why;
        EXPECT_EQ(static_cast<uint32_t>(c.rate), wav.sampleRate);
        EXPECT_EQ(c.channels, wav.channels);
        EXPECT_EQ(qixsim::WavSampleFormat::Pcm16, wav.format);
        ASSERT_EQ(20ull * c.expectFrames * c.channels, wav.samples.size());
        ASSERT_EQ(receiver.produced.size(), wav.samples.size());
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(receiver.produced[i], qixsim::FloatToPcm16(wav.samples[i])) << "sample " << i;
        }
        pb->UnInit();
        pb.reset();
        std::remove(path.c_str());
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    }
}

TEST_F(SimSpeaker, DigitalVolumeScalesAndTruncates) {
    pbtest::RampReceiver receiver(&varod);
    Start(1, 48000);
    pb->AddPlaybackReceiver(&receiver);
    pb->SetDigitalVolume(32767);
    qixsim::StepDevice(dev, 2);
    const std::vector<float> got = sink->Samples();
    ASSERT_EQ(receiver.produced.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // sample x 32767 / 65535, truncated toward zero (20000 -> 9999).
        const short want = static_cast<short>(static_cast<float>(receiver.produced[i]) * 32767.0f / 65535.0f);
        ASSERT_EQ(want * (1.0f / 32768.0f), got[i]) << i;
    }
    short s = 20000;
    pb->AdjustDataByDigitalVolume(&s, 1);
    EXPECT_EQ(9999, s);
}

TEST_F(SimSpeaker, RendersSilenceWithoutReceiverOrProviderAndStopsCleanly) {
    Start(2, 48000);
    qixsim::StepDevice(dev, 3);
    for (float v : sink->Samples()) ASSERT_EQ(0.0f, v);
    CAPTUREPLAYBACKSTATUS st;
    pb->GetPlaybackStatus(st);
    EXPECT_EQ(kCapturePlaybackStatusRunning, st);
    EXPECT_EQ(0, pb->Close(kAudioDeviceOpenEngine));
    EXPECT_EQ(0u, qixsim::StepDevice(dev, 1));  // the unit no longer runs
}

TEST_F(SimSpeaker, RestartAfterInjectedStartFailureRecovers) {
    pbtest::RampReceiver receiver(&varod);
    Start(2, 48000);
    pb->AddPlaybackReceiver(&receiver);
    qixsim::StepDevice(dev, 2);
    // The next unit start fails once: the restart reports it, a second restart recovers.
    int fault = qixsim::InjectUnitFault(qixsim::UnitFault{qixsim::kUnitStart, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0,
                                                          kAudioUnitErr_FailedInitialization, 1});
    EXPECT_EQ(static_cast<int>(TAV_E_START_DEVICE_FAILED), pb->Restart(true));
    EXPECT_FALSE(pb->IsStarted());
    qixsim::ClearFault(fault);
    EXPECT_EQ(0, pb->StartRender());
    const int before = receiver.pulls;
    EXPECT_EQ(3u, qixsim::StepDevice(dev, 3));
    EXPECT_EQ(before + 3, receiver.pulls);
}

// The speaker in use disappears mid-stream: its render callbacks end while
// the engine stays started (nothing on the output unit hears of a removal).
// The restart the device error asks for cannot find the device by its UID;
// the unit then has no device whose rate it could read, so the open fails and
// is reported (open result and device error record with the HAL's status).
// Moving the engine to the system's new default output, as the device
// change that follows does, renders there again.
TEST_F(SimSpeaker, RemovedSpeakerStopsPullingAndTheRestartReportsItUntilTheDeviceChanges) {
    pbtest::RampReceiver receiver(&varod);
    Start(2, 48000);
    pb->AddPlaybackReceiver(&receiver);
    qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Spare", 2, 48000);
    cfg.uid = "spare-uid";
    const AudioDeviceID spare = qixsim::AddDevice(cfg);
    auto spareSink = std::make_shared<qixsim::BufferSink>();
    qixsim::SetOutputSink(spare, spareSink);
    ASSERT_EQ(3u, qixsim::StepDevice(dev, 3));
    EXPECT_EQ(3, receiver.pulls);

    ASSERT_EQ(0, qixsim::RemoveDevice(dev));
    qixsim::FlushNotifications();
    ASSERT_EQ(spare, qixsim::DefaultOutputDevice());
    EXPECT_EQ(0u, qixsim::StepDevice(spare, 2));  // nothing renders to the spare yet
    EXPECT_EQ(3, receiver.pulls);
    EXPECT_TRUE(pb->IsStarted());

    EXPECT_EQ(static_cast<int>(TAV_E_OPEN_DEVICE_FAILED), pb->Restart(false));
    EXPECT_FALSE(pb->IsStarted());
    const std::vector<int64_t> codes = metrics.Statuses();
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), static_cast<int64_t>(kAudioHardwareBadObjectError)));

    QixAEdeviceID spareId = pbtest::SpeakerRecord(spare, "spare-uid");
    QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
    ASSERT_EQ(0, pb->SetDevice(&spareId, &f));
    ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
    ASSERT_TRUE(qixsim::DeviceRunning(spare));
    receiver.produced.clear();
    ASSERT_EQ(4u, qixsim::StepDevice(spare, 4));
    EXPECT_EQ(7, receiver.pulls);
    const std::vector<float> got = spareSink->Samples();
    ASSERT_EQ(receiver.produced.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(receiver.produced[i] * (1.0f / 32768.0f), got[i]) << i;
}

TEST_F(SimSpeaker, PerCallbackPathAllocatesNothingAndTakesNoLock) {
    pbtest::RampReceiver receiver(&varod);
    receiver.recording = false;
    pbtest::CountingSink counting;
    Start(2, 48000);
    qixsim::SetOutputSink(dev, qixsim::MakeNullSink());  // the buffer sink grows and locks: the test's side
    pb->SetMetricsSink(&counting);
    pb->AddPlaybackReceiver(&receiver);
    qixsim::StepDevice(dev, 5);  // warm-up
    const int before = counting.count.load();
    qix_test::RtCounts cycle;
    {
        // The whole cycle runs on this thread: the unit's callback, the
        // platform's pull, the engine's fill, the receiver and the metrics
        // sink. The layer's device lookup and device lock, taken once for the
        // run, are all that may be counted.
        qix_test::AudioThreadScope scope("stepped playback cycle");
        ASSERT_EQ(600u, qixsim::StepDevice(dev, 600));  // one statistics trace included
        cycle = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(0u, cycle.allocs);
    EXPECT_EQ(0u, cycle.frees);
    EXPECT_LE(cycle.locks, 2u);
    EXPECT_GE(counting.count.load() - before, 600 * 4);  // kinds 9, 11, 12 and 8 each callback
}

TEST_F(SimSpeaker, FirstFrameAndCallbackRecordsReachTheSink) {
    pbtest::RampReceiver receiver(&varod);
    Start(2, 48000);
    pb->AddPlaybackReceiver(&receiver);
    qixsim::StepDevice(dev, 3);
    std::lock_guard<std::mutex> g(metrics.m);
    EXPECT_EQ(0, metrics.badSize);
    EXPECT_EQ(3, metrics.kinds[kPlaybackMetricsCallbackDuration]);
    EXPECT_EQ(3, metrics.kinds[kPlaybackMetricsUnderrun]);
    EXPECT_EQ(3, metrics.kinds[kPlaybackMetricsBufferInfo]);
    EXPECT_EQ(3, metrics.kinds[kPlaybackMetricsProcessingOverrun]);
    bool sawFirstFrame = false;
    for (size_t i = 0; i < metrics.n2; ++i) {
        const tagQIXAEPlaybackEngineMetrics& r = metrics.records[i];
        if (r.kind == kPlaybackMetricsCallbackDuration) {
            EXPECT_FLOAT_EQ(10.0f, r.callbackDataDurationMs);
        }
        if (r.kind == kPlaybackMetricsStartResult && r.sampleRate == 48000) {
            sawFirstFrame = true;
            EXPECT_EQ(0, r.result);
            EXPECT_LT(r.startTimeMs, 3600000u);
        }
    }
    EXPECT_TRUE(sawFirstFrame);
    // The platform's own open and start results came first (kinds 1 and 2, from its metric manager).
    EXPECT_EQ(1, metrics.kinds[kPlaybackMetricsOpenResult]);
}

}  // namespace
