#include <gtest/gtest.h>

#include <string>

#include "foundation/AudioDefaultSettings.h"
#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

class DebugSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = __settings; }
    void TearDown() override { __settings = m_saved; }
    void LoadDebug(CAudioDefaultSettings& s, const std::string& debug) {
        m_text = "{\"AudioEngineSettings\": {\"MACOS\": {\"DebugSetting\": " + debug + "}}}";
        __settings = m_text.c_str();
        s.load(true);
    }
    const char* m_saved = nullptr;
    std::string m_text;
    CMrScopedTraceCapture m_quiet{4};
};

}  // namespace

TEST_F(DebugSettingsTest, NothingConfigured) {
    CAudioDefaultSettings s(1);
    __settings = kQixAeBuiltinSettings;
    s.load(false);
    AudioDataModuleType m = AUDIO_DATA_MODULE_NONE;
    EXPECT_EQ(0, s.GetDumpFileFormat());
    s.ResetDumpModuleIndex();
    EXPECT_EQ(0, s.GetNextDumpModules(m));
    EXPECT_FALSE(s.IsFeedSourceEnabled());
    EXPECT_EQ(-1, s.GetFeedSourceFormat());
    EXPECT_EQ(nullptr, s.GetPlayoutFeedSourcePath());
    EXPECT_EQ(nullptr, s.GetReplaceCaptureFeedSourcePath());
    EXPECT_EQ(nullptr, s.GetPostAfterAECMixedFeedSourcePath());
    EXPECT_FALSE(s.ReplaceCaptureFeedCircleEnabled());
}

TEST_F(DebugSettingsTest, DumpModulesIterate) {
    CAudioDefaultSettings s(1);
    LoadDebug(s, "{\"DumpFile\": {\"Format\": 2, \"Modules\": [3, 7]}}");
    EXPECT_EQ(-1, s.GetDumpFileFormat());
    AudioDataModuleType m = AUDIO_DATA_MODULE_NONE;
    s.ResetDumpModuleIndex();
    EXPECT_EQ(1, s.GetNextDumpModules(m));
    EXPECT_EQ(3, m);
    EXPECT_EQ(2, s.GetNextDumpModules(m));
    EXPECT_EQ(7, m);
    EXPECT_EQ(0, s.GetNextDumpModules(m));
    EXPECT_EQ(7, m);
    EXPECT_EQ(0, s.GetNextDumpModules(m));  // a pass without a reset gives nothing

    LoadDebug(s, "{\"DumpFile\": {\"Format\": 1, \"Modules\": 5}}");
    EXPECT_EQ(1, s.GetDumpFileFormat());
    s.ResetDumpModuleIndex();
    EXPECT_EQ(0, s.GetNextDumpModules(m));

    // A group that is not an object still drops the old list; a load without
    // the group keeps it.
    LoadDebug(s, "{\"DumpFile\": {\"Modules\": [4]}}");
    LoadDebug(s, "{\"FeedSource\": {}}");
    s.ResetDumpModuleIndex();
    EXPECT_EQ(1, s.GetNextDumpModules(m));
    EXPECT_EQ(4, m);
    CMrScopedTraceCapture capture(4);
    LoadDebug(s, "{\"DumpFile\": 5}");
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings No dump file setting"));
    EXPECT_EQ(1, s.GetDumpFileFormat());
    s.ResetDumpModuleIndex();
    EXPECT_EQ(0, s.GetNextDumpModules(m));
}

TEST_F(DebugSettingsTest, FeedSourceRules) {
    CAudioDefaultSettings s(1);
    LoadDebug(s, "{\"FeedSource\": {\"Enable\": 2, \"PlayoutType\": 4, \"PlayoutFileName\": \"a.wav\"}}");
    EXPECT_FALSE(s.IsFeedSourceEnabled());
    EXPECT_EQ(nullptr, s.GetPlayoutFeedSourcePath());
    EXPECT_EQ(4, s.GetPlayoutType());

    LoadDebug(s, "{\"FeedSource\": {\"Enable\": 1, \"Format\": 1, \"CaptureReplaceFileName\": \"\", "
                 "\"CaptureReplaceCircleEnable\": 1, \"PostAfterAECMixedFileName\": \"mix.pcm\"}}");
    EXPECT_TRUE(s.IsFeedSourceEnabled());
    EXPECT_EQ(1, s.GetFeedSourceFormat());
    EXPECT_EQ(nullptr, s.GetReplaceCaptureFeedSourcePath());
    EXPECT_TRUE(s.ReplaceCaptureFeedCircleEnabled());
    ASSERT_NE(nullptr, s.GetPlayoutFeedSourcePath());  // kept from the earlier load
    EXPECT_STREQ("a.wav", s.GetPlayoutFeedSourcePath());
    EXPECT_STREQ("mix.pcm", s.GetPostAfterAECMixedFeedSourcePath());

    LoadDebug(s, "{\"FeedSource\": {\"Format\": 0}}");
    EXPECT_FALSE(s.IsFeedSourceEnabled());
    EXPECT_EQ(4, s.GetPlayoutType());
}

TEST_F(DebugSettingsTest, SoundEffectSwitchesModesOffByPresence) {
    CAudioDefaultSettings s(1);
    s.GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    s.GetConfMgr().SetParam<long>("QixAudioSpkRawDataModeParam", 1L);
    LoadDebug(s, "{\"SoundEffect\": {\"ForceDisableSpk\": false}}");
    EXPECT_FALSE(s.IsRawDataModeForSpk());
    EXPECT_TRUE(s.IsRawDataModeForMic());
    LoadDebug(s, "{\"SoundEffect\": {\"ForceDisableMic\": 0}}");
    EXPECT_FALSE(s.IsRawDataModeForMic());
}
