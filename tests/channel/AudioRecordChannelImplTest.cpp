#include "channel/AudioRecordChannelImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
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
#include "support/ParkableLoop.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/RecordAudioProcessing.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "processing/EchoPathSignals.h"
#include <algorithm>
#include <cstring>
#include <vector>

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
    EXPECT_EQ(counts.locks, 0u);  // the reference buffer's read included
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
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and infinities give 0 (converting them to int16 was undefined).
    const float in[] = {1.5f, -1.5f, 0.49999f / 32767.0f, -0.49999f / 32767.0f, 1.0f, -1.0f, 0.5f, -32768.0f / 32767.0f,
                        std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e20f, -1e20f};
    const int16_t expected[] = {32767, -32768, 0, 0, 32767, -32767, 16383, -32768, 0, 0, 0, 32767, -32768};
    int16_t out[13];
    AudioRecordChannelImpl::ConvertToPcm16(in, out, 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i], expected[i]) << i;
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
    ch->UpdateSwitches([](RecordSwitches& s) { s.bnr_enable = 1; });
    ch->SetAEC_NREnable(true);
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 0);
    EXPECT_EQ(ch->Switches().nr_enable, 0);
    ch->UpdateSwitches([](RecordSwitches& s) {
        s.bnr_enable = 0;
        s.music_mode = 1;
    });
    ch->SetAEC_NREnable(true);
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 0);
    ch->UpdateSwitches([](RecordSwitches& s) { s.music_mode = 0; });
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
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);  // reference reads and resets included
    EXPECT_EQ(ch->GetState(), kAudioModuleStateRunning);
}

// ---- Echo-canceller settings through the running channel

namespace {

constexpr int kEchoRate = 48000;
constexpr int kEchoFrame = 480;
constexpr size_t kEchoLatency = 240 + 544;  // adapter start silence + canceller latency

short ToPcm(float v) { return static_cast<short>(std::lround(std::max(-1.0f, std::min(1.0f, v)) * 32767.0f)); }

struct EchoRun {
    std::vector<float> out;
    std::vector<UlmarinAEAECMetricsOnline> aec;  // record 7 of every frame
};

// Plays `far` into the channel's reference buffer and the microphone `mic`
// into the channel, frame by frame; `contentFar` marks the far frames as
// sharing content. The processed frames are read off the chain's output.
EchoRun RunEchoPath(AudioRecordChannelImpl& ch, const std::vector<float>& far, const std::vector<float>& mic,
                    bool contentFar = false) {
    qix_test::RecordingMetricsSink sink(16384);
    EXPECT_EQ(ch.SetAudioMetricsDataSink(&sink), 0u);
    EXPECT_EQ(ch.ReferenceBuffer()->Start(), 0u);  // the playback channel's start
    EchoRun r;
    r.out.assign(mic.size(), 0.0f);
    AudioFrame played;
    std::vector<short> pcm(kEchoFrame);
    const int frames = static_cast<int>(mic.size()) / kEchoFrame;
    for (int k = 0; k < frames; ++k) {
        UpdateFrame(played, 0, static_cast<uint32_t>(k) * 10u, &far[k * kEchoFrame], kEchoFrame, kEchoRate, 0, 0, 1,
                    -1);
        if (contentFar) played.stream_type = 2;
        EXPECT_GE(ch.ReferenceBuffer()->SaveOneFrame(&played), 0);
        for (int i = 0; i < kEchoFrame; ++i) pcm[i] = ToPcm(mic[k * kEchoFrame + i]);
        if (k < 5) {
            EXPECT_EQ(ch.OnCaptureData(pcm.data(), kEchoFrame, kEchoRate), 0);  // settings, creation
        } else {
            qix_test::AudioThreadScope rt("record channel with its chosen canceller");
            EXPECT_EQ(ch.OnCaptureData(pcm.data(), kEchoFrame, kEchoRate), 0);
            const qix_test::RtCounts counts = rt.Counts();
            rt.Dismiss();
            EXPECT_EQ(counts.allocs + counts.frees + counts.locks, 0u) << "frame " << k;
        }
        std::memcpy(&r.out[k * kEchoFrame], ch.RecordChain()->Share().time_domain.out_data,
                    kEchoFrame * sizeof(float));
    }
    for (const auto& item : sink.OfType(kQixAeMetricsAecOnline)) r.aec.push_back(item.As<UlmarinAEAECMetricsOnline>());
    return r;
}

}  // namespace

// The engine's switches land in the channel's echo group (value, mark,
// configuration flag); the next frame runs the canceller they choose: the
// in-house canceller with its enable (or the stereo one) and joint NLP,
// otherwise the alpha canceller. The in-house canceller reaches above 30 dB
// on this room, the alpha one about 25 dB.
TEST(AudioRecordChannel, EchoSwitchesChooseTheCancellerOfTheNextFrame) {
    echo_path::Path p;
    const int frames = 600;
    const auto s = echo_path::Make(p, frames * kEchoFrame);
    struct Case {
        const char* name;
        uint8_t vorn, stereo, joint;
        uint8_t type;     // record 7's canceller type
        double minErle;   // dB
    } cases[] = {
        {"defaults: alpha", 0, 0, 0, 0, 20.0},
        {"in-house without joint NLP: alpha", 1, 0, 0, 0, 20.0},
        {"in-house generation 1", 1, 0, 1, 1, 30.0},
        {"stereo: in-house generation 2", 0, 1, 1, 2, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = MakeChannel();
        ASSERT_EQ(ch->Init(), 0u);
        ASSERT_EQ(ch->Start(), 0u);
        AudioAECProperty& a = ch->Share().aec_property;
        ch->UpdateSwitches([&c](RecordSwitches& sw) {
            sw.vorn_aec_enable = c.vorn;
            sw.joint_nlp_enable = c.joint;
            sw.stereo_aec_enable = c.stereo;
        });
        RaiseMark(a.config_changed);
        ch->RaiseConfigChange();
        const EchoRun r = RunEchoPath(*ch, s.far, s.mic);
        ASSERT_EQ(r.aec.size(), static_cast<size_t>(frames));
        EXPECT_EQ(r.aec.front().canceller_type, c.type) << "from the first frame after the switch";
        EXPECT_EQ(r.aec.back().canceller_type, c.type);
        const size_t from = s.mic.size() * 6 / 10, to = s.mic.size() - kEchoLatency;
        const double erle = echo_path::ErleDb(s.mic, r.out, from, to, kEchoLatency);
        EXPECT_GT(erle, c.minErle);
        ch->UnInit();
    }
}

// The alpha canceller takes the group's NLP, extended delay estimation and
// joint NLP switches at its next configuration (its settings line says so).
TEST(AudioRecordChannel, AlphaCancellerTakesTheGroupSwitches) {
    CMrScopedTraceCapture cap(4);
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    short pcm[480] = {};
    ch->OnCaptureData(pcm, 480, 48000);
    EXPECT_TRUE(cap.Sink().Contains(" enable AEC=1")) << "NLP on by default";
    AudioAECProperty& a = ch->Share().aec_property;
    ch->UpdateSwitches([](RecordSwitches& sw) {
        sw.nlp_enable = 0;
        sw.joint_nlp_enable = 1;
        sw.delay_est_enable = 1;
        sw.less_echo_enable = 1;
    });
    RaiseMark(a.config_changed);
    ch->RaiseConfigChange();
    ch->OnCaptureData(pcm, 480, 48000);
    EXPECT_TRUE(cap.Sink().Contains(" enable AEC=0"));
    EXPECT_TRUE(cap.Sink().Contains(",enable DelayEst in aaec =1,enable JointNLP in aaec =1"));
    ch->UnInit();
}

// Sharing content whose echo reaches the microphone 30 ms before its
// reference: with non-causal alignment on (toggle 228) the in-house
// canceller starts delaying the microphone once its negative delay estimate
// is valid by the threshold of toggle 216 (record 7 then carries the causal
// delay); a threshold above any validity, or alignment left off, never
// starts it.
TEST(AudioRecordChannel, AlignmentTogglesReachTheInHouseCanceller) {
    echo_path::Path p;
    p.delayMs = 0.0;
    const int frames = 400;
    const int lead = kEchoRate * 30 / 1000;
    auto s = echo_path::Make(p, frames * kEchoFrame + lead);
    std::vector<float> far(s.far.begin(), s.far.begin() + frames * kEchoFrame);
    std::vector<float> mic(s.mic.begin() + lead, s.mic.end());  // the echo leads
    struct Case {
        bool nonCausal;
        int threshold;  // -1: toggle absent (36)
        bool starts;
    } cases[] = {{true, -1, true}, {true, 101, false}, {false, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "non-causal " << c.nonCausal << ", threshold " << c.threshold);
        tavStore::TavConfigStore::Reset();
        constexpr uint32_t kCall = 91;
        if (c.nonCausal)
            tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleNonCausal, ConfigData(true),
                                                       kCall);
        if (c.threshold >= 0)
            tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleDelayValidThreshold,
                                                       ConfigData(c.threshold), kCall);
        Varod v(kCall);
        auto ch = MakeChannel(48000, &v);
        ASSERT_EQ(ch->InitTavConfig(kCall, 0, 0), 0u);
        ASSERT_EQ(ch->Init(), 0u);
        ASSERT_EQ(ch->Start(), 0u);
        AudioAECProperty& a = ch->Share().aec_property;
        ch->UpdateSwitches([](RecordSwitches& sw) {
            sw.joint_nlp_enable = 1;
            sw.stereo_aec_enable = 1;
        });
        RaiseMark(a.config_changed);
        ch->RaiseConfigChange();
        const EchoRun r = RunEchoPath(*ch, far, mic, true);
        int correcting = 0;
        for (const auto& rec : r.aec) correcting += rec.causal_delay > 0 ? 1 : 0;
        if (c.starts) {
            EXPECT_GT(correcting, 0);
        } else {
            EXPECT_EQ(correcting, 0);
        }
        ch->UnInit();
        ch.reset();
    }
    tavStore::TavConfigStore::Reset();
}

// Each block for the send channel carries the capture digital AGC's values
// of the settings record (version 2 adds the gain and five gains) while the
// new AGC is on, and the proximity fields while toggle 223 and the stereo
// canceller are on; otherwise those fields of the block stay untouched.
TEST(AudioRecordChannel, SendBlocksCarryAgcValuesAndProximityFields) {
    tavStore::TavConfigStore::Reset();
    constexpr uint32_t kCall = 92;
    Varod v(kCall);
    AudioBusService bus{nullptr, &v};
    auto ch = std::make_unique<AudioRecordChannelImpl>(48000, &bus, &v);
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    auto pcm = qix_test::Tone<short>(480, 440.0, 48000.0, 6000.0);
    const float sentinel[5] = {7, 7, 7, 7, 7};
    auto stamped = [&](CQixAeMediaBlock* b) {
        b->SetDagcV2Parameters(sentinel, 9, 7.0f, sentinel);
        b->GetMultiMicInfo() = tagQixAeMultiMicInfo{};
        b->GetMultiMicInfo().uTokenTag = 77;
        ch->StampSendBlock(b);
    };
    CQixAeMediaBlock* block = CQixAeMediaBlock::Acquire();
    ASSERT_NE(block, nullptr);

    ch->OnCaptureData(pcm.data(), 480, 48000);
    stamped(block);
    EXPECT_EQ(block->GetDagcParameterCount(), 9) << "old AGC: nothing stamped";
    EXPECT_EQ(block->GetMultiMicInfo().uTokenTag, 77);

    struct Case {
        uint8_t v2;
        uint8_t talkerMode;
        bool withGains;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v2 " << int(c.v2) << ", talker mode " << int(c.talkerMode));
        ch->UpdateSwitches([&c](RecordSwitches& s) {
            s.new_agc_enable = 1;
            s.new_agc_v2_enable = c.v2;
            s.bnr_talker_mode = c.talkerMode;
        });
        RaiseMark(ch->Share().dagc_property.config_changed);
        ch->RaiseConfigChange();
        for (int i = 0; i < 3; ++i) ch->OnCaptureData(pcm.data(), 480, 48000);
        stamped(block);
        EXPECT_EQ(block->GetDagcParameterCount(), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(block->GetDagcParameters()[i], static_cast<float>(v.m_fVadResult[i]));
        if (c.withGains) {
            EXPECT_EQ(block->GetDagcGain(), static_cast<float>(v.m_fDagcV2Value));
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(block->GetDagcParametersV2()[i], static_cast<float>(v.m_fDagcV2Values[i]));
        } else {
            EXPECT_EQ(block->GetDagcGain(), 7.0f);
        }
    }

    ch->SetMultiMicProximityGroup(12, true);
    ch->ProcessMultiMicRzssToken(123456789ull, 3);
    ch->UpdateSwitches([](RecordSwitches& sw) { sw.stereo_aec_enable = 1; });
    RaiseMark(ch->Share().aec_property.config_changed);
    ch->RaiseConfigChange();
    ch->OnCaptureData(pcm.data(), 480, 48000);
    stamped(block);
    EXPECT_EQ(block->GetMultiMicInfo().uTokenTag, 77) << "toggle 223 off";
    tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleMultiMic, ConfigData(true), kCall);
    ASSERT_EQ(ch->InitTavConfig(kCall, 0, 0), 0u);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    stamped(block);
    const tagQixAeMultiMicInfo& mm = block->GetMultiMicInfo();
    EXPECT_EQ(mm.bLeader, 1) << "group present";
    EXPECT_EQ(mm.uProximityGroup, 12u);
    EXPECT_EQ(mm.uSecondValue, 1) << "leader";
    EXPECT_EQ(mm.uTokenTimeMs, 123456789ull);
    EXPECT_EQ(mm.uTokenTag, 3);
    ch->SetMultiMicProximityGroup(200, false);
    stamped(block);
    EXPECT_EQ(block->GetMultiMicInfo().bLeader, 0) << "no group";
    EXPECT_EQ(block->GetMultiMicInfo().uProximityGroup, 0xFFFFFFFFu) << "-1 as a 32-bit value";
    block->ReleaseReference();
    ch->UnInit();
    ch.reset();
    tavStore::TavConfigStore::Reset();
}

// The engine's send-side switches land in the channel's settings; the next
// captured frame hands them to the send channel's noise removal and
// post-AGC, read back from those components.
TEST(AudioRecordChannel, SendSwitchesReachTheSendChannelOnTheNextFrame) {
    tavStore::TavConfigStore::Reset();
    constexpr uint32_t kCall = 93;
    Varod v(kCall);
    AudioBusService bus{nullptr, &v};
    auto ch = std::make_unique<AudioRecordChannelImpl>(48000, &bus, &v);
    ASSERT_EQ(ch->InitTavConfig(kCall, 0, 0), 0u);
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    CQixAeRecordChannel* send = ch->CreatQixAeRecordChannel(AudioRecordChannelImpl::kCodecChannelId, 0);
    ASSERT_NE(send, nullptr);
    SendNoiseRemoval& nr = send->NoiseRemoval();
    SendPostAgc& agc = send->PostAgc();
    nr.SetAvx2ProbeForTesting([] { return true; });  // the profile is taken only with AVX2
    auto pcm = qix_test::Tone<short>(480, 440.0, 48000.0, 6000.0);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_FALSE(nr.IsBNREnabled());
    EXPECT_FALSE(nr.IsNewAgcEnabled());
    EXPECT_FALSE(agc.IsRvnAgcFadeOutDisabled());
    // A toggle published while the call runs goes with the digital-AGC group.
    tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleDisableAgcFadeOut, ConfigData(true),
                                               kCall);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_TRUE(agc.IsRvnAgcFadeOutDisabled());

    // As the engine's SetBNRStatus, SetBNRProfileModeStatus and
    // SetBNRTalkerModeStatus write them: the value, then the settings mark.
    ch->UpdateSwitches([](RecordSwitches& s) {
        s.bnr_enable = 1;
        s.bnr_profile_mode = kTavBNRProfileLP;
        s.bnr_talker_mode = kTavBNRTalkerMulti;
    });
    ch->RaiseConfigChange();
    EXPECT_FALSE(nr.IsBNREnabled()) << "nothing reaches the send channel before the next frame";
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_TRUE(nr.IsBNREnabled());
    EXPECT_EQ(nr.GetProfileMode(), static_cast<uint32_t>(kTavBNRProfileLP));
    EXPECT_EQ(nr.GetTalkerMode(), static_cast<uint32_t>(kTavBNRTalkerMulti));

    // The digital-AGC group (SetDesktopST20Status writes new_agc_v2_enable).
    struct Case {
        uint8_t newAgc, v2;
    } cases[] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "new AGC " << int(c.newAgc) << ", ST mode 2 " << int(c.v2));
        ch->UpdateSwitches([&c](RecordSwitches& s) {
            s.new_agc_enable = c.newAgc;
            s.new_agc_v2_enable = c.v2;
        });
        RaiseMark(ch->Share().dagc_property.config_changed);
        ch->RaiseConfigChange();
        ch->OnCaptureData(pcm.data(), 480, 48000);
        EXPECT_EQ(nr.IsNewAgcEnabled(), c.newAgc != 0);
        EXPECT_EQ(nr.IsSTModeV2Enabled(), c.v2 != 0);
    }
    // The noise-removal AGC enable alone does not turn the post-AGC on: the
    // new-AGC enable handed after it decides.
    ch->Share().dagc_property.bnr_agc_enable = 1;
    RaiseMark(ch->Share().dagc_property.config_changed);
    ch->RaiseConfigChange();
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_FALSE(nr.IsNewAgcEnabled());

    ch->UpdateSwitches([](RecordSwitches& s) { s.bnr_enable = 0; });
    ch->RaiseConfigChange();
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_FALSE(nr.IsBNREnabled());
    ch->UnInit();
    ch.reset();
    tavStore::TavConfigStore::Reset();
}

// While the new AGC is on, the chain's digital AGC reads the send channel's
// post-AGC fields every callback: before any post-AGC frame they are the
// published start values (-10 dB, -10 dB, 0), and the talker mode chooses
// the AGC configuration type.
TEST(AudioRecordChannel, ChainReadsThePostAgcFieldsOfTheSendChannel) {
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    auto pcm = qix_test::Tone<short>(480, 440.0, 48000.0, 6000.0);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    AudioDataShare& chain = ch->RecordChain()->Share();
    EXPECT_NE(chain.post_agc_parameters[3], -10.0f) << "old AGC: the send channel's fields are not read";
    struct Case {
        uint8_t talker;
        uint32_t type;
    } cases[] = {{2, 2}, {1, 1}, {0, 0}, {7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.talker));
        ch->UpdateSwitches([&c](RecordSwitches& s) {
            s.bnr_talker_mode = c.talker;
            s.new_agc_enable = 1;
        });
        RaiseMark(ch->Share().dagc_property.config_changed);
        ch->RaiseConfigChange();
        ch->OnCaptureData(pcm.data(), 480, 48000);
        EXPECT_EQ(chain.agc_config_type, c.type);
        EXPECT_EQ(chain.post_agc_parameters[3], -10.0f);
        EXPECT_EQ(chain.post_agc_parameters[4], -10.0f);
        EXPECT_EQ(chain.post_agc_parameters[5], 0.0f);
        EXPECT_EQ(chain.post_agc_talk_flag, 0);
    }
    ch->UnInit();
}

// A learnt optimal-AGC text (the chain's save state 7) goes once to the send
// channel's event sink as event 1 while the optimal AGC is on; the state
// becomes 8. With the optimal AGC off it stays where it is.
TEST(AudioRecordChannel, LearntOptimalAgcTextGoesToTheSendChannelOnce) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        auto ch = MakeChannel();
        ASSERT_EQ(ch->Init(), 0u);
        ASSERT_EQ(ch->Start(), 0u);
        qix_test::RecordingEventSink sink;
        CQixAeRecordChannel* send = ch->CreatQixAeRecordChannel(AudioRecordChannelImpl::kCodecChannelId, 0);
        ASSERT_NE(send, nullptr);
        ASSERT_EQ(send->SetChannelAudioEventSink(&sink), 0);
        ch->SetAgcOptimalEnable(enabled);
        auto pcm = qix_test::Tone<short>(480, 440.0, 48000.0, 6000.0);
        ch->OnCaptureData(pcm.data(), 480, 48000);
        AudioAgcOptimaParamProperty& p = ch->RecordChain()->Share().agc_optimal_property;
        const char text[] = "mic:-12.5;";
        std::memcpy(p.optimal_param_text, text, sizeof text);
        p.optimal_param_length = sizeof text - 1;
        p.optimal_save_state = 7;
        for (int i = 0; i < 3; ++i) ch->OnCaptureData(pcm.data(), 480, 48000);
        const auto events = sink.OfType(1);
        if (enabled) {
            ASSERT_EQ(events.size(), 1u);
            ASSERT_EQ(events[0].size, static_cast<int>(sizeof text - 1));
            EXPECT_EQ(std::memcmp(events[0].bytes, text, sizeof text - 1), 0);
            EXPECT_EQ(p.optimal_save_state, 8u);
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(p.optimal_save_state, 7u);
        }
        ch->UnInit();
    }
}

namespace {

// The engine switches reach the chain as one record: a capture frame that
// comes while a control thread is in the middle of writing them neither
// waits nor takes half of them; the next frame takes them all.
TEST(AudioRecordChannel, SwitchesAreAdoptedWholeAndNeverWaitedFor) {
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    short pcm[480] = {};
    ch->OnCaptureData(pcm, 480, 48000);
    const AudioAECProperty& chain = ch->RecordChain()->Share().aec_property;
    ASSERT_EQ(chain.joint_nlp_enable, 0);
    ASSERT_EQ(chain.vorn_aec_enable, 0);
    qix_test::RtCounts counts;
    ch->UpdateSwitches([&](RecordSwitches& s) {
        s.joint_nlp_enable = 1;
        RaiseMark(ch->Share().aec_property.config_changed);
        ch->RaiseConfigChange();
        {
            // The capture thread's configuration pass while the write is open.
            qix_test::AudioThreadScope rt("record channel configuration during a switch write");
            ch->ConfigProcessing();
            counts = rt.Counts();
            rt.Dismiss();
        }
        s.vorn_aec_enable = 1;
    });
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);  // the reference buffer's start included
    EXPECT_EQ(ch->AppliedSwitches().joint_nlp_enable, 0) << "a record being written is not adopted";
    EXPECT_EQ(chain.joint_nlp_enable, 0);
    EXPECT_TRUE(ch->ConfigChanged()) << "the settings wait for the next frame";
    ch->ConfigProcessing();
    EXPECT_EQ(chain.joint_nlp_enable, 1);
    EXPECT_EQ(chain.vorn_aec_enable, 1) << "both halves of the write, together";
    EXPECT_EQ(ch->Switches().vorn_aec_enable, 1);
    EXPECT_EQ(ch->Share().aec_property.vorn_aec_enable, 1) << "the control side's copy";
    ch->UnInit();
}

}  // namespace

namespace {

// A switch write that lands while a capture call applies an older record is
// not lost (the call raises the marks it took again). Each round turns the
// noise reduction, then the canceller, while the capture thread applies the
// first write, parks that thread and runs one call here.
TEST(AudioRecordChannel, EveryWriteDuringCaptureCallsReachesTheChain) {
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    short pcm[480] = {};
    short own[480] = {};
    int lost = 0;
    constexpr int kRounds = 300;
    {
        qix_test::ParkableLoop capture([&] { ch->OnCaptureData(pcm, 480, 48000); });
        for (int round = 0; round < kRounds; ++round) {
            const bool ec = (round & 1) != 0;
            ch->SetAEC_NREnable((round & 2) != 0);
            for (int k = 0; k < round % 7; ++k) std::this_thread::yield();
            ch->SetEcEnable(ec);
            capture.Park();
            ch->OnCaptureData(own, 480, 48000);
            if ((ch->RecordChain()->Share().aec_property.enable != 0) != ec) ++lost;
            capture.Resume();
        }
    }
    EXPECT_EQ(lost, 0) << "writes whose marks went with an older record, of " << kRounds;
    ch->UnInit();
}

// The optimal AGC's microphone identifier reaches the chain as one record,
// once per change of device (bounded to the chain's 1023 characters).
TEST(AudioRecordChannel, MicrophoneIdReachesTheChainOncePerDevice) {
    auto ch = MakeChannel();
    ASSERT_EQ(ch->Init(), 0u);
    ASSERT_EQ(ch->Start(), 0u);
    ch->SetAgcOptimalEnable(true);
    ch->SetMobileCurrentMicrophoneID(3, "usb-mic", 7);
    EXPECT_EQ(ch->Share().agc_optimal_property.mic_type, 3u) << "the control side's copy";
    ch->ConfigProcessing();
    AudioAgcOptimaParamProperty& d = ch->RecordChain()->Share().agc_optimal_property;
    EXPECT_STREQ(d.mic_id, "usb-mic");
    EXPECT_EQ(d.mic_device_changed, 1);
    d.mic_device_changed = 0;
    ch->SetMobileCurrentMicrophoneID(3, "usb-mic", 7);  // the same device again
    ch->ConfigProcessing();
    EXPECT_EQ(d.mic_device_changed, 0);
    const std::string longId(1500, 'm');
    ch->SetMobileCurrentMicrophoneID(1, longId.c_str(), 1500);
    ch->ConfigProcessing();
    EXPECT_EQ(d.mic_device_changed, 1);
    EXPECT_EQ(std::strlen(d.mic_id), 1023u);
    ch->UnInit();
}

}  // namespace

// Toggles 40 and 41, when present, take the place of the channel's analog-AGC
// adaptive-step and output-limit switches in the chain; absent, the channel's
// switches stand. A toggle published during the call applies at the next frame.
TEST(AudioRecordChannel, AnalogAgcTogglesOverrideTheChannelSwitches) {
    constexpr uint32_t kCall = 94;
    struct Case {
        int step, limit;                 // -1: toggle absent
        uint8_t ownStep, ownLimit;       // the channel's switches
        uint8_t chainStep, chainLimit;   // what the chain gets
    } cases[] = {{-1, -1, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 1}, {1, 0, 0, 1, 1, 0}, {-1, 1, 0, 0, 0, 1}};
    auto pcm = qix_test::Tone<short>(480, 440.0, 48000.0, 3000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "toggles " << c.step << ", " << c.limit);
        tavStore::TavConfigStore::Reset();
        if (c.step >= 0)
            tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleAagcAdaptiveStep,
                                                       ConfigData(c.step == 1), kCall);
        if (c.limit >= 0)
            tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleAagcMinOutLevelLimit,
                                                       ConfigData(c.limit == 1), kCall);
        Varod v(kCall);
        auto ch = MakeChannel(48000, &v);
        ASSERT_EQ(ch->InitTavConfig(kCall, 0, 0), 0u);
        ASSERT_EQ(ch->Init(), 0u);
        ch->Share().aagc_property.adaptive_step_enable = c.ownStep;
        ch->Share().aagc_property.min_out_level_limit_enable = c.ownLimit;
        RaiseMark(ch->Share().aagc_property.config_changed);
        ASSERT_EQ(ch->Start(), 0u);
        ch->OnCaptureData(pcm.data(), 480, 48000);
        const AudioAAGCProperty& chain = ch->RecordChain()->Share().aagc_property;
        EXPECT_EQ(chain.adaptive_step_enable, c.chainStep);
        EXPECT_EQ(chain.min_out_level_limit_enable, c.chainLimit);
        ch->UnInit();
    }
    tavStore::TavConfigStore::Reset();
    Varod v(kCall);
    auto ch = MakeChannel(48000, &v);
    ASSERT_EQ(ch->InitTavConfig(kCall, 0, 0), 0u);
    ASSERT_EQ(ch->Init(), 0u);
    ch->Share().aagc_property.adaptive_step_enable = 0;
    ASSERT_EQ(ch->Start(), 0u);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    const AudioAAGCProperty& chain = ch->RecordChain()->Share().aagc_property;
    ASSERT_EQ(chain.adaptive_step_enable, 0);
    tavStore::TavConfigStore::SetFeatureToggle(AudioRecordChannelImpl::kToggleAagcAdaptiveStep, ConfigData(true),
                                               kCall);
    ch->OnCaptureData(pcm.data(), 480, 48000);
    EXPECT_EQ(chain.adaptive_step_enable, 1) << "published during the call";
    ch->UnInit();
    tavStore::TavConfigStore::Reset();
}
