// The processing-switch mechanism and the send-side switches: the results of
// the common sequence (ids, values, missing targets) with the error report
// seen by an engine sink, the noise-suppression overrides, and a switch's
// effect reaching the running record chain at the next captured buffer.
#include "devices_fixture.h"

#include <functional>
#include <sstream>

#include "diagnostics/metrics/AudioMetrics.h"
#include "processing/RecordAudioProcessing.h"

namespace devtest {
namespace {

// Checks what a processing switch returns, what it reports to the engine sink and when it takes
// effect. The engine without channels separates three outcomes: a bad id or value is returned and
// reported, a missing target mostly gives 0 in silence, and an unimplemented switch returns its
// code without a report. The running engine then shows which setting wins when several compete,
// and how a change waits in the record channel until a captured buffer carries it into the
// processing chain.
constexpr int kInvalidId = static_cast<int>(TAV_E_INVALID_CHANNELID);
constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);

// An engine object that was never initialised: no channel exists.
class SwitchesWithoutChannels : public ::testing::Test {
protected:
    void SetUp() override { engine.AddAudioEngineSink(&sink); }
    // The sink is declared after the engine and so destroyed before it. Without this removal the
    // engine would still be registered with a dead object during its own destruction.
    void TearDown() override { engine.RemoveAudioEngineSink(&sink); }
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 77};
    RecordingEngineSink sink;
};

TEST_F(SwitchesWithoutChannels, ResultsOfTheCommonSequence) {
    struct Case {
        const char* what;
        // Stored as a callable so that the loop can clear the sink before the switch runs.
        std::function<int()> call;
        int result;
        int reported;  // error code the sink sees, 0: none
    };
    // Targets for the getter in the table; the lambdas capture them by reference, so they must
    // outlive the loop.
    bool b = true;
    int level = 7;
    // The VAD rows mark the accepted send ids: 20, 21 and 22 pass and merely find no channel,
    // while the neighbours 19 and 23 are refused. The noise-suppression level is checked before
    // the channel is looked up: level 4 gives an argument error, but level 3 gets as far as the
    // missing channel and returns 0.
    const std::vector<Case> cases = {
        {"VAD id 19", [&] { return engine.SetVADStatus(19, true, 1); }, kInvalidId, kInvalidId},
        {"VAD id 23", [&] { return engine.SetVADStatus(23, true, 1); }, kInvalidId, kInvalidId},
        {"VAD id -1 (unsigned)", [&] { return engine.SetVADStatus(-1, true, 1); }, kInvalidId, kInvalidId},
        {"VAD id 21 never has a codec channel", [&] { return engine.SetVADStatus(21, true, 1); }, 0, 0},
        {"VAD id 20 before CreateRecordChannel", [&] { return engine.SetVADStatus(20, true, 1); }, 0, 0},
        {"get VAD id 22", [&] { return engine.GetVADStatus(22, b, level); }, 0, 0},
        {"Opus VBR id 24", [&] { return engine.EnableOpusVBR(24, true); }, kInvalidId, kInvalidId},
        {"DRED id 0", [&] { return engine.SetDREDEncStatusByPerf(0, true); }, kInvalidId, kInvalidId},
        {"music config id 40", [&] { return engine.SetMusicModeConfig(40, true); }, kInvalidId, kInvalidId},
        {"full band id 20", [&] { return engine.SetFullbandVoipStatus(20, true); }, 0, 0},
        {"NS level 4", [&] { return engine.SetNSStatus(true, static_cast<QIX_NSLevel>(4)); }, kInvalidArg, kInvalidArg},
        {"NS level -1", [&] { return engine.SetNSStatus(true, static_cast<QIX_NSLevel>(-1)); }, kInvalidArg,
         kInvalidArg},
        {"NS level 3 without channel", [&] { return engine.SetNSStatus(true, static_cast<QIX_NSLevel>(3)); }, 0, 0},
        {"EC without channel", [&] { return engine.SetECStatus(false, static_cast<QIX_ECmode>(0)); }, 0, 0},
        {"BNR without channel", [&] { return engine.SetBNRStatus(true); }, 0, 0},
        {"joint NLP without channel", [&] { return engine.SetJointNLPStatus(true); }, 0, 0},
        {"BNR profile without channel", [&] { return engine.SetBNRProfileModeStatus(5); }, 0, 0},
        {"BNR talker without channel", [&] { return engine.SetBNRTalkerModeStatus(1); }, kNotImpl, 0},
        {"BNR AGC", [&] { return engine.SetBnrAgcStatus(true); }, kNotImpl, 0},
        {"DPC module 1", [&] { return engine.UpdateAudioDPC(static_cast<tav::NEW_DPC_AUDIO_MODULE>(1), true); },
         kNotImpl, 0},
    };
    for (const Case& c : cases) {
        sink.Clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        // A nonzero result does not imply a report, as the kNotImpl rows show. GetLastError is
        // compared only where a report is due, since the loop never resets it between cases.
        if (c.reported != 0) {
            EXPECT_EQ(sink.ErrorCount(c.reported), 1) << c.what;
            EXPECT_EQ(engine.GetLastError(), c.reported) << c.what;
        } else {
            EXPECT_TRUE(sink.errors.empty()) << c.what;
        }
    }
    // A rejected switch writes no trace line.
    EXPECT_FALSE(traces.Sink().Contains("[Settings]SetVADStatus"));
}

TEST_F(SwitchesWithoutChannels, GettersWithoutChannelsAndStoredRecords) {
    // The 9 is neither a default nor an expected value, so reading -1 proves a write. The talker
    // getter writes it even though it returns an error.
    int mode = 9;
    EXPECT_EQ(engine.GetBNRProfileModeStatus(mode), 0);
    EXPECT_EQ(mode, -1);
    mode = 9;
    EXPECT_EQ(engine.GetBNRTalkerModeStatus(mode), kNotImpl);
    EXPECT_EQ(mode, -1);
    bool enabled = true;
    EXPECT_EQ(engine.GetBnrAgcStatus(enabled), kNotImpl);
    EXPECT_FALSE(enabled);
    // Seeded again because the AGC getter has just written false, and the echo getter must be seen
    // to leave the variable alone.
    enabled = true;
    QIX_ECmode ecMode = static_cast<QIX_ECmode>(0);
    EXPECT_EQ(engine.GetECStatus(enabled, ecMode), 0);
    EXPECT_TRUE(enabled);  // untouched
    EXPECT_TRUE(engine.GetFixedAudioProcessingArchFlag());

    AdaptiveAudioBWConfig initial;
    // Set against the expected default, so the true below has to come from the engine.
    initial.enable = false;
    EXPECT_EQ(engine.GetAdaptiveAudioBandwidthConfig(initial), 0);
    EXPECT_TRUE(initial.enable);
    EXPECT_FALSE(initial.opusDREDEnabled);
    EXPECT_EQ(initial.minBandwidth, 26000);
    EXPECT_EQ(initial.maxBandwidth, 60000);
    EXPECT_EQ(initial.opusDREDBandwidth, 85000);
    EXPECT_EQ(initial.reserved1, 1);
    EXPECT_EQ(initial.reserved2, 4);
    EXPECT_EQ(initial.reserved3, 4);
    // Both flags are the reverse of the defaults and the numbers all differ, so a field that was
    // skipped or swapped would show.
    AdaptiveAudioBWConfig set{false, true, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(engine.SetAdaptiveAudioBandwidthConfig(set), 0);
    AdaptiveAudioBWConfig got;
    EXPECT_EQ(engine.GetAdaptiveAudioBandwidthConfig(got), 0);
    // Compares whole records, so a newly added field is covered too, but any padding bytes have to
    // match as well.
    EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
}

using SwitchesOnRunningEngine = DeviceEngineTest;

TEST_F(SwitchesOnRunningEngine, SettingTraceLineHasTheStandardForm) {
    traces.Sink().Clear();
    EXPECT_EQ(engine->SetMuteDetectionStatus(true), 0);
    EXPECT_EQ(engine->SetJointNLPStatus(true), 0);
    std::ostringstream suffix;
    // Ends right after "0x" because the object address differs from run to run.
    suffix << " [cid=" << kCallId << "] [this=0x";
    // The two switches word their result differently, "result = 0" and "ret=0", but share the same
    // prefix and suffix.
    EXPECT_TRUE(traces.Sink().Contains("[CheckPoint][Settings]SetMuteDetectionStatus, enable=1, result = 0" +
                                       suffix.str()));
    EXPECT_TRUE(traces.Sink().Contains("[CheckPoint][Settings]SetJointNLPStatus, enable=1, ret=0" + suffix.str()));
}

TEST_F(SwitchesOnRunningEngine, NoiseSuppressionYieldsToNoiseRemovalAndMusicMode) {
    bool ns = false;
    // Starts at 2 so that the 0 read back is known to be written; the level 3 requested below is
    // not returned.
    QIX_NSLevel level = static_cast<QIX_NSLevel>(2);
    EXPECT_EQ(engine->SetNSStatus(true, static_cast<QIX_NSLevel>(3)), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_TRUE(ns);
    EXPECT_EQ(static_cast<int>(level), 0);  // the level is not kept

    EXPECT_EQ(engine->SetBNRStatus(true), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_FALSE(ns);
    // Returns 0 although noise removal keeps suppression off; only the getter reveals that.
    EXPECT_EQ(engine->SetNSStatus(true, static_cast<QIX_NSLevel>(1)), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_FALSE(ns);  // BNR wins
    EXPECT_EQ(engine->SetBNRStatus(false), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_TRUE(ns);

    EXPECT_EQ(engine->SetMusicModeStatus(true), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_FALSE(ns);
    // Music mode reaches beyond the send side: it also turns off playback noise suppression and
    // changes the talker mode held by the metrics.
    EXPECT_EQ(engine->m_pPlaybackChannel->Share().aec_property.nr_enable, 0);
    int talker = 0;
    ASSERT_NE(engine->Metrics(), nullptr);
    EXPECT_TRUE(engine->Metrics()->GetMQEBNRTalkerModeStatus(talker));
    EXPECT_EQ(talker, 65534);
    // The same call brought suppression back earlier in this test, but it cannot do so while music
    // mode is on.
    EXPECT_EQ(engine->SetBNRStatus(false), 0);
    EXPECT_EQ(engine->GetNSStatus(ns, level), 0);
    EXPECT_FALSE(ns);  // music mode still on
}

TEST_F(SwitchesOnRunningEngine, SwitchReachesTheRecordChainAtTheNextBuffer) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    // Buffers have to run first so that the chain holds its starting settings before they are
    // compared.
    qixsim::StepDevice(m_mic, 2);
    ulmarin::AudioDataShare& chain = RecordChannel()->RecordChain()->Share();
    // Fatal on purpose: the "not yet applied" check below means nothing unless the chain starts at
    // 1.
    ASSERT_EQ(chain.aec_property.enable, 1);
    ASSERT_EQ(chain.sa_property.mute_detection_enable, 0);

    // Two changes of one setting while no buffer arrives: the last one wins.
    EXPECT_EQ(engine->SetECStatus(true, static_cast<QIX_ECmode>(0)), 0);
    EXPECT_EQ(engine->SetECStatus(false, static_cast<QIX_ECmode>(0)), 0);
    EXPECT_EQ(engine->SetMuteDetectionStatus(true), 0);
    EXPECT_EQ(chain.aec_property.enable, 1);  // not yet applied
    // One buffer carries both settings over together and clears the pending flag.
    qixsim::StepDevice(m_mic, 1);
    EXPECT_EQ(chain.aec_property.enable, 0);
    EXPECT_EQ(chain.sa_property.mute_detection_enable, 1);
    EXPECT_FALSE(RecordChannel()->ConfigChanged());
}

}  // namespace
}  // namespace devtest
