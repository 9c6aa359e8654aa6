/*
 * Loads a settings store from small debug texts and checks what its dump, feed-source and
 * sound-effect accessors report afterwards. The fixture wraps a fragment in the section nesting,
 * points the global __settings at it and forces a load, so one store can be loaded repeatedly and
 * kept values told apart from reset ones. Dump modules are read by a walk, either from the
 * position held in the store, which a reset rewinds, or from a cursor owned by the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/AudioDefaultSettings.h"
#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

class DebugSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = __settings; }
    // LoadDebug leaves __settings pointing into m_text, so the old pointer has to return before
    // the fixture and its string are destroyed.
    void TearDown() override { __settings = m_saved; }
    void LoadDebug(CAudioDefaultSettings& s, const std::string& debug) {
        m_text = "{\"AudioEngineSettings\": {\"MACOS\": {\"DebugSetting\": " + debug + "}}}";
        // Taken anew on each call, because assigning m_text may move its buffer and leave the
        // previous pointer dangling.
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
    // Format 2 reads back as -1, whereas Format 1 in the next load reads back as 1.
    EXPECT_EQ(-1, s.GetDumpFileFormat());
    AudioDataModuleType m = AUDIO_DATA_MODULE_NONE;
    s.ResetDumpModuleIndex();
    // The result is the one-based position of the entry, and 0 marks the end: [3, 7] gives 1, 2,
    // 0. At the end m keeps its last value, so a caller must test the result and not m.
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
    // The malformed group drops the module list only; Format 1 from the second load is still
    // there.
    EXPECT_EQ(1, s.GetDumpFileFormat());
    s.ResetDumpModuleIndex();
    EXPECT_EQ(0, s.GetNextDumpModules(m));
}

// Two engines walk the one store at once: each cursor sees the whole list,
// and neither disturbs the shared-position walk.
TEST_F(DebugSettingsTest, DumpModuleCursorsAreIndependent) {
    CAudioDefaultSettings s(1);
    LoadDebug(s, "{\"DumpFile\": {\"Modules\": [3, 7, 9]}}");
    AudioDataModuleType a = AUDIO_DATA_MODULE_NONE;
    AudioDataModuleType b = AUDIO_DATA_MODULE_NONE;
    AudioDataModuleType shared = AUDIO_DATA_MODULE_NONE;
    int32_t ca = 0;
    int32_t cb = 0;
    s.ResetDumpModuleIndex();
    EXPECT_EQ(1, s.GetNextDumpModules(ca, a));
    EXPECT_EQ(1, s.GetNextDumpModules(cb, b));
    EXPECT_EQ(1, s.GetNextDumpModules(shared));
    EXPECT_EQ(2, s.GetNextDumpModules(ca, a));
    EXPECT_EQ(3, s.GetNextDumpModules(ca, a));
    EXPECT_EQ(9, a);
    EXPECT_EQ(0, s.GetNextDumpModules(ca, a));
    EXPECT_EQ(9, a);
    EXPECT_EQ(3, b);
    EXPECT_EQ(2, s.GetNextDumpModules(shared));
    EXPECT_EQ(7, shared);

    // With three entries, -1 lies below the valid positions and 3 just past them; both end the
    // walk and leave b at 3.
    int32_t bad = -1;
    EXPECT_EQ(0, s.GetNextDumpModules(bad, b));
    bad = 3;
    EXPECT_EQ(0, s.GetNextDumpModules(bad, b));
    EXPECT_EQ(3, b);

    // Walks on two threads while a third reloads the same list: every walk
    // still yields the whole list (ThreadSanitizer checks the store's side).
    std::vector<std::vector<int>> seen(2);
    std::vector<std::thread> walkers;
    const std::string text = m_text;
    walkers.emplace_back([&s, &text] {
        // LoadFromText takes its text as an argument, so this thread touches neither __settings
        // nor m_text, as LoadDebug would.
        for (int i = 0; i < 20; ++i) s.LoadFromText(text.c_str());
    });
    // A walker appends only to its own vector, and seen is not resized once threads run, so the
    // results need no lock.
    for (std::size_t t = 0; t < seen.size(); ++t) {
        walkers.emplace_back([&s, &seen, t] {
            for (int pass = 0; pass < 50; ++pass) {
                AudioDataModuleType m = AUDIO_DATA_MODULE_NONE;
                int32_t cursor = 0;
                while (s.GetNextDumpModules(cursor, m) > 0) seen[t].push_back(m);
            }
        });
    }
    for (std::thread& w : walkers) w.join();
    for (const std::vector<int>& got : seen) {
        // 50 passes over three entries make 150; a walk cut short or repeated by a reload would
        // change the count.
        ASSERT_EQ(150u, got.size());
        for (std::size_t i = 0; i < got.size(); i += 3) {
            EXPECT_EQ((std::vector<int>{3, 7, 9}), std::vector<int>(got.begin() + static_cast<long>(i),
                                                                    got.begin() + static_cast<long>(i) + 3));
        }
    }
}

TEST_F(DebugSettingsTest, FeedSourceRules) {
    CAudioDefaultSettings s(1);
    LoadDebug(s, "{\"FeedSource\": {\"Enable\": 2, \"PlayoutType\": 4, \"PlayoutFileName\": \"a.wav\"}}");
    // Enable 2 does not count as on, and the path is hidden while the source is off. The name is
    // stored all the same, as the next load shows.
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

    // Without an Enable key the source goes off, while PlayoutType keeps the 4 from the first
    // load.
    LoadDebug(s, "{\"FeedSource\": {\"Format\": 0}}");
    EXPECT_FALSE(s.IsFeedSourceEnabled());
    EXPECT_EQ(4, s.GetPlayoutType());
}

TEST_F(DebugSettingsTest, SoundEffectSwitchesModesOffByPresence) {
    CAudioDefaultSettings s(1);
    s.GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    s.GetConfMgr().SetParam<long>("QixAudioSpkRawDataModeParam", 1L);
    // Even the value false turns the speaker mode off, because the key's presence decides; the
    // microphone mode waits for its own key.
    LoadDebug(s, "{\"SoundEffect\": {\"ForceDisableSpk\": false}}");
    EXPECT_FALSE(s.IsRawDataModeForSpk());
    EXPECT_TRUE(s.IsRawDataModeForMic());
    LoadDebug(s, "{\"SoundEffect\": {\"ForceDisableMic\": 0}}");
    EXPECT_FALSE(s.IsRawDataModeForMic());
}
