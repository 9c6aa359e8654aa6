// The engine's level queries: values the record and playback channels
// publish, their dB and 0..100 forms, and the defaults without channels.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/ChangeMark.h"
#include "devices_fixture.h"
#include "processing/EchoPathSignals.h"
#include "processing/RecordAudioProcessing.h"

namespace devtest {
namespace {

constexpr int kObjectNotExist = static_cast<int>(TAV_E_OBJECT_NOT_EXIST);

// The 0..100 speech-level scale worked out by hand: 0 below -60 dB, 0..10
// over -60..-45 dB, then 2 per dB up to 100 at 0 dB.
unsigned ReferenceScale(double dB) {
    if (dB < -60.0) return 0;
    if (dB < -45.0) return static_cast<unsigned>((dB + 60.0) * 10.0 / 15.0);
    if (dB >= 0.0) return 100;
    return static_cast<unsigned>(10.0 + (dB + 45.0) * 2.0);
}

class LevelsTest : public DeviceEngineTest {};

TEST_F(LevelsTest, ToneThroughTheMicrophoneGivesItsLevel) {
    // 1 kHz at 48 kHz fills each 10 ms frame with whole periods: every
    // frame's mean square is amplitude^2 / 2.
    const float amplitude = 0.25f;
    qixsim::SetInputSource(m_mic, qixsim::MakeToneSource(1000.0, amplitude));
    qixsim::SetInputSource(m_mic2, qixsim::MakeToneSource(1000.0, amplitude));
    OnEngine([this] {
        // No canceller and no digital gain: the chain hands the tone on as it came.
        ulmarin::AudioDataShare& s = RecordChannel()->Share();
        RecordChannel()->UpdateSwitches([](ulmarin::RecordSwitches& sw) {
            sw.ec_enable = 0;
            sw.dagc_enable = 0;
        });
        ulmarin::RaiseMark(s.aec_property.config_changed);
        ulmarin::RaiseMark(s.dagc_property.config_changed);
        RecordChannel()->RaiseConfigChange();
        return 0;
    });
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    qixsim::StepDevice(m_mic, 60);
    qixsim::StepDevice(m_mic2, 60);
    ASSERT_GT(RecordChannel()->RecordChain()->FrameCount(), 20u);

    const double power = static_cast<double>(amplitude) * amplitude / 2.0;
    const double expectedDb = 10.0 * std::log10(power);
    // 1 % of the tone's power: far above the 16-bit and float rounding the path adds.
    const double toleranceDb = 10.0 * std::log10(1.01);
    float dB = 0.0f;
    EXPECT_EQ(engine->GetInputSpeechLevelinDB(dB), 0);
    EXPECT_NEAR(dB, expectedDb, toleranceDb);
    unsigned level = 1000;
    EXPECT_EQ(engine->GetInputSpeechLevel(level), 0);
    EXPECT_NEAR(static_cast<double>(level), ReferenceScale(expectedDb), 1.0);

    float noise = 0.0f;
    EXPECT_EQ(engine->GetInputSpeechNoiseLevelInDB(noise), 0);
    EXPECT_EQ(noise, RecordChannel()->InputNoiseLevelDb());
    EXPECT_NE(noise, -100.0f) << "the chain has run frames";
    float erl = 1.0f;
    EXPECT_EQ(engine->GetAECAerlLevel(erl), 0);
    EXPECT_EQ(erl, RecordChannel()->EchoReturnLoss());
}

TEST_F(LevelsTest, SilentChannelsGiveTheFloorOfTheFormula) {
    // A level value of 0: 10 log10(1e-11) = -110 dB, below the scale.
    float dB = 0.0f;
    EXPECT_EQ(engine->GetInputSpeechLevelinDB(dB), 0);
    EXPECT_NEAR(dB, -110.0f, 1e-3f);
    unsigned level = 7;
    EXPECT_EQ(engine->GetInputSpeechLevel(level), 0);
    EXPECT_EQ(level, 0u);
    if (engine->ulmarin::AudioChannelManagerImpl::m_pPlaybackChannel != nullptr) {
        dB = 0.0f;
        EXPECT_EQ(engine->GetOutputSpeechLevelinDB(dB, -1), 0);
        EXPECT_NEAR(dB, -110.0f, 1e-3f);
        level = 7;
        EXPECT_EQ(engine->GetOutputSpeechLevel(level), 0);
        EXPECT_EQ(level, 0u);
    }
    if (engine->ulmarin::AudioChannelManagerImpl::m_pShareChannel != nullptr) {
        dB = 0.0f;
        EXPECT_EQ(engine->GetInputSpeechLevelinDB4Share(dB), 0);
        EXPECT_NEAR(dB, -110.0f, 1e-3f) << "a share channel that has seen no audio";
    }
    bool active = true;
    EXPECT_EQ(engine->GetActiveSpeakerStatus(active), 0);
    EXPECT_FALSE(active);
}

// A near-end talker at the microphone (speech-like noise in bursts, pauses
// at a noise floor), nothing played: the record chain's alpha canceller
// decides "active", which the engine's query reads. A reset at the end of a
// burst answers "not active" from the next capture callback on, and the
// cleared decision stays so through the pause (an uncleared one would still
// read "active" there, its duration falling one frame at a time).
TEST_F(LevelsTest, ActiveSpeakerFollowsTheTalkerAndItsReset) {
    constexpr int kFrame = 480;  // one device cycle
    constexpr int kFrames = 600;
    auto talks = [](int frame) { return frame % 60 < 40; };
    echo_path::Path talker;
    talker.seed = 5;
    const echo_path::Signals s = echo_path::Make(talker, kFrames * kFrame);
    std::vector<float> mic(s.far.size());
    std::mt19937 rng(9);
    std::normal_distribution<float> floorNoise(0.0f, 0.001f);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = (talks(static_cast<int>(i / kFrame)) ? s.far[i] : 0.0f) + floorNoise(rng);
    qixsim::SetInputSource(m_mic, std::make_shared<qixsim::BufferSource>(mic, 1, 48000, false));
    qixsim::SetInputSource(m_mic2, std::make_shared<qixsim::BufferSource>(mic, 1, 48000, false));
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    int frame = 0;
    auto step = [&] {
        qixsim::StepDevice(m_mic, 1);
        qixsim::StepDevice(m_mic2, 1);
        ++frame;
    };
    bool active = false;
    while (frame < 400 && !active) {
        step();
        ASSERT_EQ(engine->GetActiveSpeakerStatus(active), 0);
    }
    ASSERT_TRUE(active) << "the talker is found";
    while (talks(frame)) step();
    ASSERT_EQ(engine->GetActiveSpeakerStatus(active), 0);
    ASSERT_TRUE(active) << "still active at the end of the burst";
    EXPECT_EQ(engine->ResetActiveSpeakerStatus(), 0);
    EXPECT_TRUE(RecordChannel()->ActiveSpeakerResetPending());
    while (!talks(frame + 1)) {
        step();
        EXPECT_FALSE(RecordChannel()->ActiveSpeakerResetPending()) << "the capture thread took it";
        ASSERT_EQ(engine->GetActiveSpeakerStatus(active), 0);
        ASSERT_FALSE(active) << "frame " << frame;
    }
}

// An engine that was never initialised has no channels.
TEST(LevelsWithoutChannels, DefaultsAndResultCodes) {
    CQixAudioEngineImpl engine(48000, false, 1);
    float dB = 5.0f;
    EXPECT_EQ(engine.GetInputSpeechLevelinDB(dB), 0);
    EXPECT_EQ(dB, -100.0f);
    dB = 5.0f;
    EXPECT_EQ(engine.GetOutputSpeechLevelinDB(dB, -1), 0);
    EXPECT_EQ(dB, -100.0f);
    dB = 5.0f;
    EXPECT_EQ(engine.GetOutputSpeechLevelinDB(dB, 3), 0);
    EXPECT_EQ(dB, 5.0f) << "an empty receive slot leaves the value";
    dB = 5.0f;
    EXPECT_EQ(engine.GetInputSpeechNoiseLevelInDB(dB), 0);
    EXPECT_EQ(dB, -100.0f);
    dB = 5.0f;
    EXPECT_EQ(engine.GetInputSpeechLevelinDB4Share(dB), 0);
    EXPECT_EQ(dB, -100.0f) << "no share channel";
    float erl = 5.0f;
    EXPECT_EQ(engine.GetAECAerlLevel(erl), 0);
    EXPECT_EQ(erl, 0.0f);
    unsigned level = 7;
    EXPECT_EQ(engine.GetInputSpeechLevel(level), 0);
    EXPECT_EQ(level, 7u) << "untouched without a record channel";
    EXPECT_EQ(engine.GetOutputSpeechLevel(level), 0);
    EXPECT_EQ(level, 7u);
    bool active = true;
    EXPECT_EQ(engine.GetActiveSpeakerStatus(active), kObjectNotExist);
    EXPECT_FALSE(active);
    EXPECT_EQ(engine.ResetActiveSpeakerStatus(), kObjectNotExist);
    EXPECT_EQ(kObjectNotExist, 0x46014201);
}

}  // namespace
}  // namespace devtest
