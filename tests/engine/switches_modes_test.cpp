// Mode switches: echo-canceller modes and how extended delay estimation waits
// for the next marking of its group, the multi-channel preprocessing answer,
// stereo content, the call id, CSI filters and the unsupported operations.
#include "devices_fixture.h"

#include <atomic>
#include <thread>

#include "channel/AudioShareChannelImpl.h"
#include "channel/ChangeMark.h"
#include "foundation/QixWaveFormat.h"
#include "processing/AECReferencBuf.h"
#include "processing/FarendVoiceCancellProcessing.h"
#include "processing/PlaybackAudioProcessing.h"
#include "processing/RecordAudioProcessing.h"

namespace devtest {
namespace {

constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);

using ModesTest = DeviceEngineTest;

TEST_F(ModesTest, LessEchoClearsTheAlternativeNlpForGood) {
    ulmarin::AudioAECProperty& aec = RecordChannel()->Share().aec_property;
    RecordChannel()->UpdateSwitches([](ulmarin::RecordSwitches& s) { s.pelk_nlp_enable = 1; });
    EXPECT_EQ(engine->SetLessEchoMode(true), 0);
    EXPECT_EQ(aec.less_echo_enable, 1);
    EXPECT_EQ(aec.pelk_nlp_enable, 0);
    EXPECT_EQ(engine->SetLessEchoMode(false), 0);
    EXPECT_EQ(aec.less_echo_enable, 0);
    EXPECT_EQ(aec.pelk_nlp_enable, 0);
    bool b = true;
    EXPECT_EQ(engine->GetLessEchoMode(b), 0);
    EXPECT_FALSE(b);
}

TEST_F(ModesTest, DelayEstimationWaitsForTheNextGroupMark) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    qixsim::StepDevice(m_mic, 2);
    ulmarin::AudioAECProperty& mine = RecordChannel()->Share().aec_property;
    // The echo-canceller group is marked by nothing else meanwhile.
    ulmarin::ClearMark(mine.config_changed);
    EXPECT_EQ(engine->SetDelayEstEx(true), 0);
    EXPECT_EQ(mine.delay_est_enable, 1);
    EXPECT_EQ(mine.reset_request, 1);
    EXPECT_EQ(mine.config_changed, 0);  // no changed mark of its own
    bool b = false;
    EXPECT_EQ(engine->GetDelayEstEx(b), 0);
    EXPECT_TRUE(b);
}

TEST_F(ModesTest, MultiChannelPreprocessingWithoutSupportTellsTheDeviceManagerFalse) {
    EXPECT_EQ(engine->SetMultiChannelPreprocessStatus(true), 0);
    bool b = false;
    EXPECT_EQ(engine->GetMultiChannelPreprocessStatus(b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(engine->SetCaptureRawDataStatus(true), 0);
    EXPECT_EQ(engine->GetCaptureRawDataStatus(b), 0);
    EXPECT_TRUE(b);
    EXPECT_TRUE(traces.Sink().Contains("SetCaptureRawDataStatus, m_bCaptureRawDataEnabled = 1, after="));
}

TEST_F(ModesTest, StereoContentCallIdAndMethods) {
    EXPECT_EQ(engine->SetStereoContentAudioStatus(true), 0);
    EXPECT_EQ(engine->m_pPlaybackChannel->Share().channel_property.stereo_content_enable, 1);
    bool b = false;
    EXPECT_EQ(engine->GetStereoContentAudioStatus(b), 0);
    EXPECT_TRUE(b);

    EXPECT_EQ(engine->SetCallID(99), 0);
    EXPECT_EQ(engine->GetCallID(), 99u);
    traces.Sink().Clear();
    engine->SetLessEchoMode(false);
    EXPECT_TRUE(traces.Sink().Contains("[cid=99]"));

    int method = -1;
    EXPECT_EQ(engine->SetAudioCaptureMethod(3), 0);
    EXPECT_EQ(engine->GetAudioCaptureMethod(method), 0);
    EXPECT_EQ(method, 3);
    EXPECT_EQ(engine->SetAudioPlaybackMethod(4), 0);
    EXPECT_EQ(engine->GetAudioPlaybackMethod(method), 0);
    EXPECT_EQ(method, 4);
}

TEST_F(ModesTest, CsiFiltersFollowTheirSwitch) {
    unsigned csi[2] = {11, 12};
    EXPECT_EQ(engine->SetCsi4Playback(csi, 2, true), 0);
    EXPECT_EQ(engine->ResetCsiStatus4Playback(), 0);
    engine->m_bCsiFilterEnabled = false;
    EXPECT_EQ(engine->SetCsi4Playback(csi, 2, true), kPointer);
    EXPECT_EQ(engine->SetCsi4Stream(csi, 2, true, 1), kPointer);
    EXPECT_EQ(engine->ResetCsiStatus4Stream(), kPointer);
    // The multi-microphone switch off: nothing is told.
    EXPECT_EQ(engine->SetMultiMicProximityGroup(3, true), 0);
}

TEST(ModesWithoutInit, UnsupportedOperationsLeaveTheirArgumentsAlone) {
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 6};
    QIXAEPlaybackStreamMode mode = static_cast<QIXAEPlaybackStreamMode>(5);
    EXPECT_EQ(engine.GetPlaybackStreamMode(mode), kNotImpl);
    EXPECT_EQ(static_cast<int>(mode), 5);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::GetPlaybackStreamMode, NOT IMPLEMENT"));
    BypassWindowsAPOMode apo = static_cast<BypassWindowsAPOMode>(2);
    unsigned value = 8;
    EXPECT_EQ(engine.GetBypassWindowsAPO(apo, value), kNotImpl);
    EXPECT_EQ(value, 8u);
    const bool duck = true;
    EXPECT_EQ(engine.EnableAutoAudioDucking(duck), 0);
    EXPECT_FALSE(engine.IsProcessBasedSharingSupport());
    EXPECT_EQ(engine.UpdateEnableBypassWindowsAPOAllowListFlagOnline(), kPointer);
    bool b = true;
    EXPECT_EQ(engine.GetContentAudioSubscribeStereo(b), 0);
    EXPECT_FALSE(b);
    // Set before Init: only the engine field.
    EXPECT_EQ(engine.SetStereoContentAudioStatus(true), 0);
    EXPECT_EQ(engine.SetCsi4Playback(nullptr, 0, false), kPointer);
}

// The mode setters and the dump switch from two control threads while the
// capture and render devices run: the engine's own flags are atomic or
// locked, and the I/O threads adopt the channels' switches whole (the
// thread-sanitizer build checks there is no race). The last writes win.
TEST_F(ModesTest, ModeSettersFromTwoThreadsBesideTheIoThreadsDoNotRace) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    std::atomic<bool> done{false};
    std::thread io([&] {
        while (!done.load()) {
            qixsim::StepDevice(m_mic, 1);
            qixsim::StepDevice(m_spk, 1);
        }
    });
    auto flip = [&](int seed) {
        for (int i = 0; i < 200; ++i) {
            const bool on = ((i + seed) & 1) != 0;
            engine->SetLessEchoMode(on);
            engine->SetDelayEstEx(on);
            engine->SetStereoContentAudioStatus(on);
            engine->SetMusicModeStatus(on);
            AdaptiveAudioBWConfig c{};
            c.minBandwidth = seed * 1000 + i;
            c.maxBandwidth = c.minBandwidth;
            engine->SetAdaptiveAudioBandwidthConfig(c);
            AdaptiveAudioBWConfig back{};
            engine->GetAdaptiveAudioBandwidthConfig(back);
            EXPECT_EQ(back.minBandwidth, back.maxBandwidth) << "a configuration is read whole";
            engine->SetDumpdataEnable(static_cast<AudioDataModuleType>(4), on ? 1 : 0);  // AEC output
        }
    };
    std::thread second([&] { flip(1); });
    flip(0);
    second.join();
    engine->SetLessEchoMode(true);
    engine->SetDelayEstEx(true);
    engine->SetStereoContentAudioStatus(true);
    done.store(true);
    io.join();
    EXPECT_EQ(RecordChannel()->Switches().less_echo_enable, 1);
    EXPECT_EQ(RecordChannel()->Switches().pelk_nlp_enable, 0);
    EXPECT_EQ(RecordChannel()->Switches().delay_est_enable, 1);
    EXPECT_EQ(engine->m_pPlaybackChannel->Switches().stereo_content_enable, 1);
    RecordChannel()->RaiseConfigChange();
    qixsim::StepDevice(m_mic, 2);
    EXPECT_EQ(RecordChannel()->AppliedSwitches().less_echo_enable, 1) << "the capture thread takes the last write";
}

// The start-up writes the record and playback channels' switches after the
// channels took their records at construction: they reach the chains at the
// first frame through the switch records (written into the shares alone, the
// capture and render threads never saw them).
TEST_F(ModesTest, StartUpSwitchesReachTheChainsAtTheFirstFrame) {
    m_enumerator->Release();
    m_enumerator = nullptr;
    ASSERT_EQ(engine->Terminate(), 0);
    // No record channel now: the modes wait for the next start-up.
    EXPECT_EQ(engine->SetLessEchoMode(true), 0);
    EXPECT_EQ(engine->SetDelayEstEx(true), 0);
    ASSERT_EQ(engine->Init(), 0);
    engine->GetDeviceEnumeratorInst(m_enumerator);
    StartRecordChannel();
    engine->m_pPlaybackChannel->share_check_enable = false;  // the render chain runs without a send road
    OnEngine([this] { return static_cast<int>(engine->m_pPlaybackChannel->Start()); });
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    qixsim::StepDevice(m_mic, 1);
    qixsim::StepDevice(m_spk, 1);
    const ulmarin::AudioAECProperty& rec = RecordChannel()->RecordChain()->Share().aec_property;
    EXPECT_EQ(rec.less_echo_enable, 1);
    EXPECT_EQ(rec.pelk_nlp_enable, 0) << "the alternative NLP gives way to less echo";
    EXPECT_EQ(rec.delay_est_enable, 1);
    EXPECT_EQ(rec.pitch_detection_enable, 1);
    const ulmarin::AudioDataShare& play = engine->m_pPlaybackChannel->MainChain()->Share();
    EXPECT_EQ(play.cng_property.enable, 1) << "the engine's comfort noise is on by default";
    EXPECT_EQ(play.aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    EXPECT_EQ(play.aec_property.enable, 1);
}

// The share channel's setters, the start-up switch writes and the optimal
// AGC's switch from a control thread while the capture, render and sharing
// capture threads run: every I/O thread adopts its channel's switch record
// whole (the thread-sanitizer build checks there is no race); the last
// writes win.
TEST_F(ModesTest, ShareAndStartUpSwitchesBesideTheRunningIoThreadsDoNotRace) {
    engine->m_sharingFormat.Store(MakeQixWaveFormat(48000, 2, 16));
    ulmarin::AudioShareChannelImpl* share = engine->m_pShareChannel;
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(OnEngine([share] {
                  share->SetSharingSettings(share->SharingToPlaybackBuffer(), 1, 0);
                  return static_cast<int>(share->Start());
              }),
              0);
    StartRecordChannel();
    engine->m_pPlaybackChannel->share_check_enable = false;  // the render chain runs without a send road
    OnEngine([this] { return static_cast<int>(engine->m_pPlaybackChannel->Start()); });
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    std::atomic<bool> done{false};
    std::thread io([&] {
        while (!done.load()) {
            qixsim::StepDevice(m_mic, 1);
            qixsim::StepDevice(m_spk, 1);
        }
    });
    // The sharing capture thread of its own: the device steps take locks the
    // control thread takes too, which would hide its races.
    std::thread sharing([&] {
        std::vector<short> pcm(960, 0);
        while (!done.load()) share->OnCaptureData(pcm.data(), static_cast<int>(pcm.size()), 48000);
    });
    constexpr int kContentDump = 4096;
    for (int i = 0; i < 200; ++i) {
        const bool on = (i & 1) != 0;
        engine->SetStereoContentAudioStatus(on);
        engine->SetContentAudioSubscribeStereo(on);
        engine->ulmarin::AudioChannelManagerImpl::SetStereoAECStatus(on);
        engine->SetAudioShairngECType(on ? AUDIO_AEC_TYPE_ALPHA : AUDIO_AEC_TYPE_NONE);
        engine->SetDumpdataEnable(static_cast<AudioDataModuleType>(kContentDump), on ? 1 : 0);
        engine->WriteStartUpSwitches();
        RecordChannel()->SetAgcOptimalEnable(on);
    }
    done.store(true);
    io.join();
    sharing.join();
    bool subscribed = false;
    EXPECT_EQ(engine->GetContentAudioSubscribeStereo(subscribed), 0);
    EXPECT_TRUE(subscribed);
    EXPECT_EQ(share->Switches().stereo_content_enable, 1);
    share->RaiseConfigChange();
    std::vector<short> pcm(960, 0);
    share->OnCaptureData(pcm.data(), static_cast<int>(pcm.size()), 48000);
    EXPECT_EQ(share->ChannelCount(), 2) << "stereo content, subscribed, stereo echo cancelling";
    EXPECT_EQ(share->Chain(1)->Share().aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    EXPECT_EQ(share->Chain(0)->Share().aec_property.dump_enable, 1);
    RecordChannel()->RaiseConfigChange();
    qixsim::StepDevice(m_mic, 1);
    EXPECT_EQ(RecordChannel()->RecordChain()->Share().agc_optimal_property.enable, 1);
    OnEngine([share] { return static_cast<int>(share->Stop()); });
}

}  // namespace
}  // namespace devtest
