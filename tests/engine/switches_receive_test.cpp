// Receive-side switches, AGC, watermark, performance level and SPC status,
// the single-talker allow list and the mobile device setters: results
// without channels, the playback noise-suppression overrides, and the
// settings that go with the AGC switches.
#include "devices_fixture.h"

#include <string>

#include "diagnostics/metrics/AudioMetrics.h"

namespace devtest {
namespace {

// Pins receive-side results on two kinds of engine: one built directly and never initialised, and
// the running one from DeviceEngineTest. A switch is set through its public call, then read back
// through its getter, an engine field or the channel's Share() block, because a return of 0 often
// does not mean that the value was taken. Expectations inside a test build on the state left by
// earlier ones, so their order matters. Output variables are often seeded with the opposite of the
// expected value to tell a write from no write.
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
constexpr int kUnsupported = static_cast<int>(TAV_E_UNSUPPORTED_VALUE);

// Members are destroyed in reverse order, so traces has to stay above engine to capture from its
// construction to its destruction. GoogleTest builds a new fixture object for each test, so engine
// state does not carry over.
class ReceiveSwitchesWithoutChannels : public ::testing::Test {
protected:
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 78};
};

TEST_F(ReceiveSwitchesWithoutChannels, ResultsBeforeInit) {
    bool b = true;
    EXPECT_EQ(engine.SetMeasureSNRStatus(true), kNotImpl);
    EXPECT_EQ(engine.SetRxCallBNRStatus(true), kNotImpl);
    EXPECT_EQ(engine.SetStereoTSMStatus(true), kNotImpl);
    EXPECT_EQ(engine.SetHRTFStatus(true), 0);
    // This getter succeeds without writing, so b must still be true from its initial value.
    EXPECT_EQ(engine.GetStereoTSMStatus(b), 0);
    EXPECT_TRUE(b);  // untouched
    EXPECT_EQ(engine.GetRxCapabilityBNRStatus(b), kNotImpl);
    EXPECT_EQ(engine.GetRxSpeechEnhancementsStatus(b), kNotImpl);
    // Seeded again because the next getter is expected to write false. GetPlaybackCNG then has to
    // turn that false into true, which shows its default is on.
    b = true;
    EXPECT_EQ(engine.GetBypassPlaybackNR(b), 0);
    EXPECT_FALSE(b);  // -1 reads as off
    EXPECT_EQ(engine.GetPlaybackCNG(b), 0);
    EXPECT_TRUE(b);
    traces.Sink().Clear();
    EXPECT_EQ(engine.EnablePlaybackCNG(false), 0);
    EXPECT_EQ(engine.GetPlaybackCNG(b), 0);
    EXPECT_FALSE(b);
    EXPECT_FALSE(traces.Sink().Contains("[Settings]CQixAudioEngineImpl::EnablePlaybackCNG"));
    // The call fails for lack of a playback channel, yet the 40 is stored in the engine first or
    // regardless, as the field shows.
    EXPECT_EQ(engine.EnableReserveDelayForRTX(40), static_cast<int>(TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE));
    EXPECT_EQ(engine.m_enableReserverDelayForRTX, 40);

    EXPECT_EQ(engine.IsWatermarkEnabled(b), kOperationFailed);
    EXPECT_FALSE(b);
    // The same arguments return 0 on the running engine, so the failure here comes from the
    // missing channel and not from the null texts.
    EXPECT_EQ(engine.EnableWatermark(false, nullptr, 0, nullptr, 0), kOperationFailed);

    // AGC without channels: 0 and nothing stored.
    b = true;
    // Asks for false while b holds true: a stored false would show up in the getter below.
    EXPECT_EQ(engine.SetMicAGCStatus(false, static_cast<QIX_AGCMode>(1), static_cast<QIXAE_DAGCType>(0)), 0);
    EXPECT_EQ(engine.GetMicAGCStatus(b, static_cast<QIX_AGCMode>(1), static_cast<QIXAE_DAGCType>(0)), 0);
    EXPECT_TRUE(b);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::SetMicAGCStatus, record channel doesn't start! "));

    // SPC before Init: stored, no main thread to tell.
    EXPECT_EQ(engine.SetAudioSPCStatus(1), 1);
    // The level can be read back only while the SPC status is set; status 1 above makes the 3
    // visible.
    EXPECT_EQ(engine.SetAudioStaticPerfLevel(3), 0);
    EXPECT_EQ(engine.GetAudioStaticPerfLevel(), 3);
    // Out-of-range levels are dropped although the setter returns 0, so the unchanged 3 is the
    // only sign of the refusal.
    for (int bad : {6, -2}) {
        EXPECT_EQ(engine.SetAudioStaticPerfLevel(bad), 0);
        EXPECT_EQ(engine.GetAudioStaticPerfLevel(), 3) << bad;
    }
    // Unsetting the status also resets the stored level to -1, checked in the field as well as
    // through the getter.
    EXPECT_EQ(engine.SetAudioSPCStatus(-1), -1);
    EXPECT_EQ(engine.GetAudioStaticPerfLevel(), -1);
    EXPECT_EQ(static_cast<int32_t>(engine.m_nAudioStaticPerfLevel), -1);
    EXPECT_EQ(engine.SetAudioStaticPerfLevel(3), 0);
    EXPECT_EQ(engine.GetAudioStaticPerfLevel(), -1);  // SPC status unset

    float levels[2] = {9, 9};
    // Type 0 delivers two floats, so a size of 4 is refused and 8 is accepted further down.
    EXPECT_EQ(engine.GetProcessingStatistics(static_cast<tav::TavAudioProcessingStatisticsType>(0), levels, 4),
              kUnsupported);
    EXPECT_EQ(engine.GetProcessingStatistics(static_cast<tav::TavAudioProcessingStatisticsType>(1), nullptr, 8),
              kUnsupported);
    EXPECT_EQ(engine.GetProcessingStatistics(static_cast<tav::TavAudioProcessingStatisticsType>(2), nullptr, 0), 0);
    // The field keeps output before input, while the report puts input first: {-20, -35} comes
    // back as {-35, -20}.
    engine.m_fDagcLevelDB[0] = -20.0f;  // output
    engine.m_fDagcLevelDB[1] = -35.0f;  // input
    EXPECT_EQ(engine.GetProcessingStatistics(static_cast<tav::TavAudioProcessingStatisticsType>(0), levels, 8), 0);
    EXPECT_EQ(levels[0], -35.0f);
    EXPECT_EQ(levels[1], -20.0f);
}

// The list is split at semicolons, and an entry matches when it occurs anywhere in the lower-cased
// name. "  usb headset " trims to "usb headset", which is found in "my usb headset 2". Entries
// that are empty after trimming match nothing, although an empty text is formally part of any
// string.
TEST_F(ReceiveSwitchesWithoutChannels, AllowListMatchesTrimmedEntriesInTheLowerCasedName) {
    constexpr int kToggle = 39;
    QixAEdeviceID device;
    std::strcpy(device.sFriendlyName, "My USB Headset 2");
    // Counts the characters without the terminating null.
    device.nFriendlyNameLen = 16;
    struct Case {
        const char* list;
        bool mode;
    };
    const Case cases[] = {
        {"jabra;  usb headset ;speakerphone", true},
        {"USB", false},  // entries are not case-folded
        {" ; ;  ;", false},
        {"", false},
        {"\tusb", false},  // only spaces are trimmed
        {"x;headset 2", true},
    };
    for (const Case& c : cases) {
        tavStore::TavConfigStore::SetFeatureToggle(kToggle, tavStore::ConfigData(std::string(c.list)));
        // Starts from the opposite of the expected mode, so the call has to write both the on and
        // the off result.
        engine.m_bLowGainMode = c.mode ? 0 : 1;
        engine.SetSingleTalker20LowGainModeForDevices(&device);
        EXPECT_EQ(static_cast<uint8_t>(engine.m_bLowGainMode), c.mode ? 1 : 0) << c.list;
    }
    // A null device, or no toggle: the mode keeps its value.
    engine.m_bLowGainMode = 1;
    engine.SetSingleTalker20LowGainModeForDevices(nullptr);
    EXPECT_EQ(static_cast<uint8_t>(engine.m_bLowGainMode), 1);
    // The toggle store is reached through static calls and outlives this engine, so clearing it
    // also keeps the list away from later tests.
    tavStore::TavConfigStore::ClearFeatureToggle(kToggle);
    engine.SetSingleTalker20LowGainModeForDevices(&device);
    EXPECT_EQ(static_cast<uint8_t>(engine.m_bLowGainMode), 1);

    // A null text with a length and a text with length 0 are both refused, while a proper speaker
    // name gives 0 even without channels.
    EXPECT_EQ(engine.SetMobileCurrentMicrophoneInfo(0, 3, nullptr, 4), kOperationFailed);
    EXPECT_EQ(engine.SetMobileCurrentMicrophoneFriendlyName(6, "x", 0), kOperationFailed);
    EXPECT_EQ(engine.SetMobileCurrentSpeakerFriendlyName(6, "spk", 3), 0);
}

using ReceiveSwitchesOnRunningEngine = DeviceEngineTest;

TEST_F(ReceiveSwitchesOnRunningEngine, PlaybackNoiseSuppressionOverrides) {
    ulmarin::AudioPlaybackChannelImpl* playback = engine->m_pPlaybackChannel;
    ASSERT_NE(playback, nullptr);
    // Reads the shared block anew at each use, so every check sees the effect of the call just
    // before it.
    auto nr = [&] { return playback->Share().aec_property.nr_enable; };
    EXPECT_EQ(engine->SetRxSpeechEnhancementsStatus(true), 0);
    // Two switches hold noise suppression off independently. It returns to 1 only when both are
    // off: on/on gives 0, on/off gives 0, off/off gives 1.
    EXPECT_EQ(engine->SetRxCallBNRStatus(true), 0);
    EXPECT_EQ(nr(), 0);
    EXPECT_EQ(engine->SetRxCallBNRStatus(false), 0);
    EXPECT_EQ(nr(), 0);  // speech enhancements still on
    EXPECT_EQ(engine->SetRxSpeechEnhancementsStatus(false), 0);
    EXPECT_EQ(nr(), 1);
    bool b = false;
    EXPECT_EQ(engine->GetRxSpeechEnhancementsStatus(b), 0);
    EXPECT_FALSE(b);

    // Bypass works in one direction here: turning it on writes 0, and turning it off does not
    // bring the 1 back.
    EXPECT_EQ(engine->SetBypassPlaybackNR(true), 0);
    EXPECT_EQ(nr(), 0);
    EXPECT_EQ(engine->SetBypassPlaybackNR(false), 0);
    EXPECT_EQ(nr(), 0);  // only the stored value changes
    EXPECT_EQ(engine->GetBypassPlaybackNR(b), 0);
    EXPECT_FALSE(b);

    EXPECT_EQ(engine->EnableReserveDelayForRTX(60), 0);  // all 20 receive channels exist after Init
    EXPECT_EQ(engine->SetStereoTSMStatus(true), 0);
    EXPECT_EQ(engine->GetStereoTSMStatus(b), 0);
    EXPECT_TRUE(b);
    // No device is stepped in this test, so the changes are still waiting to be picked up.
    EXPECT_TRUE(playback->ConfigChanged());
}

TEST_F(ReceiveSwitchesOnRunningEngine, AgcFollowsMusicModeAndKeepsTheSettingsRecordInStep) {
    auto mic = [&](int mode, int type, bool on) {
        return engine->SetMicAGCStatus(on, static_cast<QIX_AGCMode>(mode), static_cast<QIXAE_DAGCType>(type));
    };
    // Drops the getter's result and starts from false, so a pair the getter does not write also
    // reads as off. Mode 3 is therefore queried directly below, with a variable seeded true.
    auto micRead = [&](int mode, int type) {
        bool b = false;
        engine->GetMicAGCStatus(b, static_cast<QIX_AGCMode>(mode), static_cast<QIXAE_DAGCType>(type));
        return b;
    };
    ASSERT_EQ(engine->SetMusicModeStatus(true), 0);
    // Music mode blocks the pair (1, 0) but not (1, 1) or (2, 0). The blocked request still
    // returns 0.
    EXPECT_EQ(mic(1, 0, true), 0);
    EXPECT_FALSE(micRead(1, 0));
    EXPECT_FALSE(engine->m_bMicDAGCEnable);
    EXPECT_EQ(mic(1, 1, true), 0);
    EXPECT_TRUE(micRead(1, 1));
    EXPECT_TRUE(engine->GetNewAgcEnable());
    EXPECT_EQ(mic(2, 0, true), 0);
    EXPECT_TRUE(micRead(2, 0));
    EXPECT_TRUE(engine->m_bMicAAGCEnable);
    EXPECT_FALSE(micRead(1, 2));  // noise-removal AGC, initially off
    EXPECT_EQ(mic(1, 2, true), 0);
    EXPECT_FALSE(micRead(1, 2));  // not settable
    bool untouched = true;
    engine->GetMicAGCStatus(untouched, static_cast<QIX_AGCMode>(3), static_cast<QIXAE_DAGCType>(0));
    EXPECT_TRUE(untouched);

    EXPECT_EQ(engine->SetSpeakerAGCStatus(true, static_cast<QIXAE_DAGCType>(0)), 0);
    bool spk = true;
    EXPECT_EQ(engine->GetSpeakerAGCStatus(spk, static_cast<QIXAE_DAGCType>(0)), 0);
    EXPECT_FALSE(spk);
    ASSERT_EQ(engine->SetMusicModeStatus(false), 0);
    // The same request that music mode swallowed takes effect once the mode is off.
    EXPECT_EQ(engine->SetSpeakerAGCStatus(true, static_cast<QIXAE_DAGCType>(0)), 0);
    EXPECT_EQ(engine->GetSpeakerAGCStatus(spk, static_cast<QIXAE_DAGCType>(0)), 0);
    EXPECT_TRUE(spk);
    EXPECT_TRUE(engine->m_bSpkAGCEnable);
}

TEST_F(ReceiveSwitchesOnRunningEngine, WatermarkArgumentsAndStoredTexts) {
    const std::string org = "123e4567-e89b-12d3-a456-426614174000";  // 36 characters
    const char* wid = "0a1b2c3d";
    // Both lengths include the terminating null: 36 + 1 = 37 and 8 + 1 = 9.
    EXPECT_EQ(engine->EnableWatermark(true, org.c_str(), 37, wid, 9), 0);
    bool on = false;
    EXPECT_EQ(engine->IsWatermarkEnabled(on), 0);
    EXPECT_TRUE(on);
    const ulmarin::AudioWatermarkProperty& w = engine->m_pPlaybackChannel->Share().watermark_property;
    EXPECT_EQ(std::string(w.org_id), org);
    EXPECT_EQ(std::string(w.watermark_id), wid);
    // Each row breaks one length and keeps the other valid, so a refusal can be traced to a single
    // argument.
    const struct {
        unsigned orgLength, widLength;
    } bad[] = {{38, 9}, {1, 9}, {37, 10}, {37, 1}};
    for (const auto& b : bad) {
        traces.Sink().Clear();
        EXPECT_EQ(engine->EnableWatermark(true, org.c_str(), b.orgLength, wid, b.widLength), kOperationFailed);
        EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::EnableWatermark, Invalid argument"));
    }
    EXPECT_EQ(engine->EnableWatermark(true, nullptr, 37, wid, 9), kOperationFailed);
    // Null texts are accepted only for switching off, which leaves the stored texts in place.
    EXPECT_EQ(engine->EnableWatermark(false, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(engine->IsWatermarkEnabled(on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(std::string(w.org_id), org);  // kept
}

TEST_F(ReceiveSwitchesOnRunningEngine, MobileMicrophoneIdReachesTheRecordChannelWithItsKind) {
    // Kind 3 arrives as 6 while kind 9 below arrives as 9, so the value is mapped and not simply
    // copied.
    EXPECT_EQ(engine->SetMobileCurrentMicrophoneInfo(0, 3, "m", 1), 0);
    EXPECT_EQ(RecordChannel()->Share().agc_optimal_property.mic_type, 6u);
    EXPECT_EQ(engine->SetMobileCurrentMicrophoneInfo(0, 9, "mic-9", 5), 0);
    EXPECT_EQ(RecordChannel()->Share().agc_optimal_property.mic_type, 9u);
    // The length 5 passed above leaves out the terminating null, unlike the watermark lengths, yet
    // the stored id reads as a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(RecordChannel()->Share().agc_optimal_property.mic_id)),
              "mic-9");
}

}  // namespace
}  // namespace devtest
