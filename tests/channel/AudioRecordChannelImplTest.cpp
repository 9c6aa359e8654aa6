#include "channel/AudioRecordChannelImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <memory>

#include "channel/AudioBusService.h"
#include "channel/ChangeMark.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "stovara/TavConfigHelper.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/RecordAudioProcessing.h"
#include "engine/IQixAudioMetricsDataSink.h"
#include <cstring>

using namespace ulmarin;

namespace {
std::unique_ptr<AudioRecordChannelImpl> MakeChannel(uint32_t rate = 48000, Varod* v = nullptr) {
    return std::make_unique<AudioRecordChannelImpl>(rate, nullptr, v);
}
}  // namespace

TEST(AudioRecordChannel, FrameSizeFollowsSupportedRates) {
    struct Case {
        uint32_t rate, frame;
    } cases[] = {{8000, 80},   {11025, 110}, {16000, 160}, {22050, 220}, {24000, 240},
                 {32000, 320}, {44100, 441}, {48000, 480}, {96000, 960}, {12000, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(MakeChannel(c.rate)->frame_size, c.frame) << c.rate;
}

TEST(AudioRecordChannel, LifeCycleWithStateNames) {
    CMrScopedTraceCapture cap(4);
    auto ch = MakeChannel();
    EXPECT_EQ(ch->Start(), TAV_E_WRONG_STATE);
    EXPECT_TRUE(cap.Sink().Contains("[AudioState]AudioRecordChannelImpl::Start transit state error, current state = "
                                    "[kAudioModuleStateCreated]."));
    EXPECT_EQ(ch->Init(), 0u);
    EXPECT_EQ(ch->Share().dagc_property.is_mic, 1);
    EXPECT_EQ(ch->Init(), TAV_E_WRONG_STATE);
    EXPECT_TRUE(cap.Sink().Contains("AudioRecordChannelImpl::Init() end."));
    EXPECT_EQ(ch->StartWithoutProcessReset(), 0u);
    EXPECT_FALSE(ch->ProcessResetRequested());
    EXPECT_EQ(ch->Stop(), 0u);
    EXPECT_EQ(ch->Start(), 0u);
    EXPECT_TRUE(ch->ProcessResetRequested());
    // UnInit stops a running channel first.
    EXPECT_EQ(ch->UnInit(), 0u);
    EXPECT_EQ(ch->GetState(), kAudioModuleStateUnInited);
    EXPECT_EQ(ch->Init(), TAV_E_WRONG_STATE);
}

TEST(AudioRecordChannel, CaptureDataOnlyWhileRunningAndNeverAllocates) {
    auto ch = MakeChannel();
    short pcm[480] = {};
    ASSERT_EQ(ch->Init(), 0u);
    EXPECT_EQ(ch->OnCaptureData(pcm, 480, 48000), 0);
    EXPECT_TRUE(ch->ConfigChanged()) << "an Inited channel drops the chunk without applying settings";
    ASSERT_EQ(ch->Start(), 0u);
    EXPECT_EQ(ch->OnCaptureData(pcm, 480, 48000), 0);  // warm-up
    EXPECT_FALSE(ch->ConfigChanged()) << "the first running callback takes the settings mark";
    EXPECT_FALSE(ch->ProcessResetRequested());
    const uint32_t before = ch->FrameCount();
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope rt("record channel OnCaptureData");
        ch->SetAEC_NREnable(true);  // a pending setting is taken inside the scope
        for (int i = 0; i < 100; ++i) EXPECT_EQ(ch->OnCaptureData(pcm, 480, 48000), 0);
        EXPECT_EQ(ch->OnCaptureData(nullptr, 480, 48000), 0);
        EXPECT_EQ(ch->OnCaptureData(pcm, -5, 48000), 0);
        counts = rt.Counts();
        rt.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // The one lock is the echo reference buffer's, taken once per frame.
    if (qix_test::LocksCounted()) {
        EXPECT_EQ(counts.locks, ch->FrameCount() - before);
    }
    EXPECT_EQ(ch->FrameCount() - before, 100u) << "one 10 ms frame per 480-sample chunk";
}

// The captured frames run through the record chain against the far-end
// frames the playback side saved into the reference buffer; each frame's
// processing time goes to the metrics sink (type 21, 16 bytes).
TEST(AudioRecordChannel, FramesRunThroughTheChainAgainstTheReference) {
    auto ch = MakeChannel();
    qix_test::RecordingMetricsSink sink;
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_NE(ch->ReferenceBuffer(), nullptr);
    ASSERT_NE(ch->RecordChain(), nullptr);
    EXPECT_EQ(ch->SetAudioMetricsDataSink(&sink), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    auto pcm = qix_test::Tone<short>(480, 1000.0, 48000.0, 8000.0);
    ch->OnCaptureData(pcm.data(), 480, 48000);  // applies settings, starts the reference buffer
    EXPECT_EQ(ch->ReferenceBuffer()->GetState(), kAudioModuleStateRunning);
    AudioFrame far;
    UpdateFrame(far, 0, 0, nullptr, 480, 48000, 0, 0, 1, -1);
    for (int i = 0; i < 2; ++i) ch->ReferenceBuffer()->SaveOneFrame(&far);
    sink.Clear();
    for (int i = 0; i < 3; ++i) ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_EQ(ch->ReferenceBuffer()->Fill(), 0u) << "one far-end frame taken per near-end frame";
    auto times = sink.OfType(kQixAeMetricsCaptureNodeOnline);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0].size, 16);
    int64_t t[2];
    std::memcpy(t, times[0].bytes, sizeof t);
    EXPECT_LE(t[0], t[1]) << "start before end";
    EXPECT_GT(ch->RecordChain()->FrameCount(), 0u);
    EXPECT_GT(ch->Share().time_domain.out_level, 0.0f) << "the chain's output level is copied back";
}

// The send road starts the record channel before the capture engine's
// (asynchronous) start opens the device and publishes its float format: the
// chunks that follow must be read as floats, not as 16-bit samples.
TEST(AudioRecordChannel, ReadsChunksInTheFormatPublishedAfterItsStart) {
    Varod v(7);
    v.m_captureFormat.Store(MakeQixWaveFormat(48000, 1, 16));
    AudioBusService service{nullptr, &v};
    AudioRecordChannelImpl ch(48000, &service, &v);
    ASSERT_EQ(ch.Init(), 0u);
    ASSERT_EQ(ch.Start(), 0u);
    ASSERT_NE(ch.StreamAdapter(), nullptr);
    EXPECT_EQ(ch.StreamAdapter()->GetInputBits(), 16);

    v.m_captureFormat.Store(MakeQixWaveFormat(48000, 1, 32));
    std::vector<float> tone = qix_test::Tone<float>(480, 1000.0, 48000.0, 0.25);
    EXPECT_EQ(ch.OnCaptureData(reinterpret_cast<short*>(tone.data()), 480, 48000), 0);
    EXPECT_EQ(ch.StreamAdapter()->GetInputBits(), 32);
    // 5 ms of silence lead the adapter's output, so after one 10 ms frame
    // the chunk's second half waits there, as it came in.
    float rest[240];
    ASSERT_EQ(ch.StreamAdapter()->GetResampleOutBufferData(rest, 240), 0u);
    for (int i = 0; i < 240; ++i) ASSERT_FLOAT_EQ(rest[i], tone[240 + i]) << i;
}

TEST(AudioRecordChannel, PcmConversionClampsAndTruncates) {
    const float in[] = {1.5f, -1.5f, 0.49999f / 32767.0f, -0.49999f / 32767.0f, 1.0f, -1.0f, 0.5f, -32768.0f / 32767.0f};
    const int16_t expected[] = {32767, -32768, 0, 0, 32767, -32767, 16383, -32768};
    int16_t out[8];
    AudioRecordChannelImpl::ConvertToPcm16(in, out, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(AudioRecordChannel, CodecChannelMadeByInitTakesMuteVolumeAndSsrc) {
    CMrScopedTraceCapture cap(4);
    auto ch = MakeChannel();
    unsigned v = 7;
    EXPECT_EQ(ch->Mute(), TAV_E_POINTER) << "no codec channel before Init";
    EXPECT_EQ(ch->GetVolume(v), TAV_E_POINTER);
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(cap.Sink().Contains("AudioRecordChannelImpl::Mute() record_channel = nullptr"));
    ASSERT_EQ(ch->Init(), 0u);
    CQixAeRecordChannel* codec = ch->CreatQixAeRecordChannel(20, 0);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->GetChannelId(), 20);
    EXPECT_EQ(codec->GetEncoderThreadName(), "a-enc-record");
    EXPECT_EQ(ch->CreatQixAeRecordChannel(21, 0), nullptr);
    EXPECT_TRUE(cap.Sink().Contains("AudioRecordChannelImpl::CreatQixAeRecordChannel() end, return NULL."));
    EXPECT_EQ(ch->CreatQixAeRecordChannel(20, 0x2468)->GetSSRC(), 0x2468u);
    EXPECT_EQ(ch->Mute(), 0u);
    EXPECT_EQ(ch->UnMute(), 0u);
    EXPECT_EQ(ch->SetVolume(32767), 0u);
    EXPECT_EQ(ch->GetVolume(v), 0u);
    EXPECT_EQ(v, 32767u);
    EXPECT_EQ(ch->SetChannelAudioEventSink(nullptr), 0u) << "handed to the record chain";
    EXPECT_EQ(ch->SetAudioMetricsDataSink(nullptr), TAV_E_POINTER);
    EXPECT_TRUE(cap.Sink().Contains("AudioRecordChannelImpl::SetAudioMetricsDataSink() failed"));
}

TEST(AudioRecordChannel, SettersAndMarks) {
    auto ch = MakeChannel();
    // Proximity group: 128 and above mean none.
    struct {
        unsigned char group;
        bool leader;
        int16_t stored;
    } groups[] = {{5, false, 5}, {127, true, 127}, {128, false, -1}, {200, true, -1}};
    for (auto& g : groups) {
        EXPECT_EQ(ch->SetMultiMicProximityGroup(g.group, g.leader), 0u);
        EXPECT_EQ(ch->ProximityGroup(), g.stored) << static_cast<int>(g.group);
        EXPECT_EQ(ch->ProximityLeader(), g.leader);
    }
    EXPECT_EQ(ch->ProcessMultiMicRzssToken(123456789ull, 3), 0u);

    // Noise reduction stays off while BNR or music mode is on.
    ch->bnr_enable = true;
    ch->SetAEC_NREnable(true);
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 0);
    ch->bnr_enable = false;
    ch->Share().aec_property.music_mode = 1;
    ch->SetAEC_NREnable(true);
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 0);
    ch->Share().aec_property.music_mode = 0;
    ch->TakeConfigChange();
    ClearMark(ch->Share().aec_property.config_changed);
    ch->SetAEC_NREnable(true);
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 1);
    EXPECT_TRUE(IsMarkRaised(ch->Share().aec_property.config_changed));
    EXPECT_TRUE(ch->ConfigChanged());

    EXPECT_FALSE(ch->ResetReferencePending());
    ch->OnCaptureRestarted();
    EXPECT_TRUE(ch->ResetReferencePending());
    EXPECT_FALSE(ch->GetLastAecFlag());
    EXPECT_EQ(ch->GetLastVadAverage(), 0.0f);
}

TEST(AudioRecordChannel, TavConfigSessionsAndJointNlpKey) {
    tavStore::TavConfigStore::Reset();
    Varod v(77);
    auto ch = MakeChannel(48000, &v);
    EXPECT_EQ(ch->CallId(), 77);
    EXPECT_EQ(ch->InitTavConfig(77, 1, 0), TAV_E_UNSUPPORTED_VALUE);
    EXPECT_EQ(ch->InitTavConfig(77, 3, 0), 0u);
    EXPECT_EQ(ch->InitTavConfig(77, 0, 0), 0u);
    EXPECT_EQ(tavStore::TavConfigStore::SubscriberCount("SubscribeConfigSample"), 2u);
    EXPECT_EQ(ch->Share().aec_property.is_joint_nlp_v3_disabled_by_perf, 1);
    tavStore::TavConfigStore::Publish("JointNlpV3Perf", ConfigData(false), 77);
    EXPECT_EQ(ch->Share().aec_property.is_joint_nlp_v3_disabled_by_perf, 0);
    tavStore::TavConfigStore::Publish("JointNlpV3Perf", ConfigData(true), 77);
    EXPECT_EQ(ch->Share().aec_property.is_joint_nlp_v3_disabled_by_perf, 1);
    ch.reset();
    tavStore::TavConfigStore::Reset();
}

TEST(AudioRecordChannel, ControlThreadSettersRaceTheCaptureThread) {
    // Marks, sharing settings and the state word are read by the capture
    // thread while the control thread writes them; the thread-sanitizer build
    // checks that this is race-free.
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    std::atomic<bool> done{false};
    std::atomic<bool> warm{false};
    std::thread capture([&] {
        short pcm[480] = {};
        // The thread's first trace line sets up its trace buffer: warm up
        // before the thread counts as an audio thread.
        ch->OnCaptureRestarted();
        ch->OnCaptureData(pcm, 480, 48000);
        warm.store(true);
        qix_test::AudioThreadMark mark;
        while (!done.load()) ch->OnCaptureData(pcm, 480, 48000);
    });
    while (!warm.load()) std::this_thread::yield();
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadWatch watch("capture thread");
        for (int i = 0; i < 2000; ++i) {
            ch->Reset();
            ch->ResetWithoutProcess();
            ch->SetSharingSettings(nullptr, static_cast<uint32_t>(i % 3), 0);
            ch->OnCaptureRestarted();
            if (i % 100 == 0) {
                ch->Stop();
                ch->Start();
            }
        }
        done.store(true);
        capture.join();
        counts = watch.Counts();
        watch.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);  // locks: the reference buffer's, one per frame and reset
    EXPECT_EQ(ch->GetState(), kAudioModuleStateRunning);
}
