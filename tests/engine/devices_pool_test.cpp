// The pool of 20 receive channels: hand-out order, exhaustion, the checks of
// the release, and the QoE monitor that runs while a channel is handed out.
#include "devices_fixture.h"

#include <cstring>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "playback/PlaybackEngineMetrics.h"

namespace devtest {
namespace {

using PoolTest = DeviceEngineTest;

// After ids 0, 1 and 2 are out and 0 is released, the next request must return 0 again rather than
// 3, so the search starts from the lowest slot each time.
TEST_F(PoolTest, LowestFreeIdIsHandedOutAndReused) {
    EXPECT_EQ(engine->MaxNumOfPlaybackChannels(), 20);
    EXPECT_EQ(engine->CreatePlaybackChannel(), 0);
    EXPECT_EQ(engine->CreatePlaybackChannel(), 1);
    EXPECT_EQ(engine->CreatePlaybackChannel(), 2);
    EXPECT_EQ(engine->DeletePlaybackChannel(0), 0);
    EXPECT_EQ(engine->CreatePlaybackChannel(), 0);
    // Ids 3 to 19 are 17 more channels; with 0, 1 and 2 still held, that makes all 20 slots busy,
    // so the request after this loop has to fail with -1 and leave the trace.
    for (int i = 3; i < 20; ++i) EXPECT_EQ(engine->CreatePlaybackChannel(), i);
    EXPECT_EQ(engine->CreatePlaybackChannel(), -1);
    EXPECT_TRUE(traces.Sink().Contains("GetPlaybackChannel(), fail to get a playback channel"));
}

TEST_F(PoolTest, ReleaseChecksIdSlotAndState) {
    const int id = engine->CreatePlaybackChannel();
    ASSERT_EQ(id, 0);
    struct Case {
        int id;
        uint32_t code;
    } cases[] = {
        {20, TAV_E_INVALID_CHANNELID},
        {-1, TAV_E_INVALID_CHANNELID},  // checked as unsigned
        {1, TAV_E_CHANNEL_STATE_MISTAKE},  // exists, not handed out
    };
    // The engine returns an int while the TAV_E codes are compared as unsigned, hence the cast. Id
    // 0 stays handed out during these calls, so a refused release must not disturb it: the release
    // that follows still succeeds.
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(engine->DeletePlaybackChannel(c.id)), c.code) << c.id;
    EXPECT_EQ(engine->DeletePlaybackChannel(id), 0);
    // A second release of the same id is a state error, not an invalid id: the slot still exists,
    // it is just no longer handed out.
    EXPECT_EQ(static_cast<uint32_t>(engine->DeletePlaybackChannel(id)), TAV_E_CHANNEL_STATE_MISTAKE);
}

TEST_F(PoolTest, QoEMonitorStopsWithTheLastChannel) {
    const int a = engine->CreatePlaybackChannel();
    const int b = engine->CreatePlaybackChannel();
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::StartQoEM, res=0"));
    ASSERT_EQ(engine->DeletePlaybackChannel(a), 0);
    // Channel b is still out here, so the idle trace must be absent. The counts of exactly one
    // after b's release show that the stop runs once.
    EXPECT_FALSE(traces.Sink().Contains("playback channel all idle"));
    ASSERT_EQ(engine->DeletePlaybackChannel(b), 0);
    EXPECT_EQ(traces.Sink().Count("playback channel all idle"), 1u);
    EXPECT_EQ(traces.Sink().Count("CQixAudioEngineImpl::StopQoEM"), 1u);
}

TEST_F(PoolTest, WithQoEMonitoringOffChannelsAreStillHandedOut) {
    // This has to be cleared before the first channel is created, because the creation is what
    // calls StartQoEM. Status 1 below is that of a handed-out channel; one still in the pool has
    // 0.
    engine->m_bQoEEnable = false;
    EXPECT_EQ(engine->CreatePlaybackChannel(), 0);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::StartQoEM, QoEM disabled"));
    EXPECT_EQ(engine->m_pPlaybackChannels[0]->GetStatus(), 1);
}

TEST_F(PoolTest, DeprecatedPlaybackCallsDoNothing) {
    // Ids 0 and 5 exist but are not handed out, 20 is one past the end and -3 is negative. All get
    // 0 back, so callers cannot use these calls to validate an id.
    for (int id : {0, 5, 20, -3}) {
        EXPECT_EQ(engine->StartPlayback(id), 0);
        EXPECT_EQ(engine->StopPlayback(id), 0);
        EXPECT_EQ(engine->PausePlaybackChannel(id), 0);
        EXPECT_EQ(engine->UnPausePlaybackChannel(id), 0);
    }
    EXPECT_EQ(engine->m_pPlaybackChannels[0]->GetStatus(), 0);
}

// The per-frame underrun report skips channels whose stamp has not moved since
// a settled report: every channel's figures match a monitor told every report
// as before, for an active channel (pulled each frame), one that plays for a
// while and goes idle, and the idle rest, over several windows.
TEST_F(PoolTest, UnderrunReportsSkipOnlyChannelsTheyCannotChange) {
    const int active = engine->CreatePlaybackChannel();
    const int brief = engine->CreatePlaybackChannel();
    ASSERT_GE(active, 0);
    ASSERT_GE(brief, 0);
    constexpr int kCount = CQixAudioEngineImpl::kPlaybackChannelCount;
    CQixAePlaybackUnderrunMonitor reference[kCount];
    tagQIXAEPlaybackEngineMetrics report{};
    report.kind = 11;
    const int size = static_cast<int>(sizeof report);
    // The active channel is pulled 650 times, so its windows of 200 pulls close at pulls 200, 400
    // and 600, which gives the three windows expected at the end; the last 50 pulls close none.
    for (int step = 0; step < 650; ++step) {
        engine->m_pPlaybackChannels[active]->PrepareRawData(960);
        // Steps 100 to 310 are 211 pulls. The 200th falls on step 299, so one window closes, and
        // 11 further pulls leave the next one open when the channel goes idle.
        if (step >= 100 && step < 311) engine->m_pPlaybackChannels[brief]->PrepareRawData(960);
        // The count is cumulative and grows by one every 6 steps, about 33 per 200. The extra 30
        // makes it jump from 66 at step 400 to 96 at step 401, which gives the window holding that
        // step about 63.
        report.underrunCount = step / 6 + (step > 400 ? 30 : 0);
        ASSERT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &report, size), 0);
        for (int id = 0; id < kCount; ++id) {
            const CQixAePlaybackUnderrunMonitor& m = engine->m_pPlaybackChannels[id]->UnderrunMonitor();
            // The reference borrows the pull counter of the engine's own monitor, read after the
            // report, so both work from the same stamp and differ only in whether a report was
            // skipped.
            reference[id].UpdateDelta(static_cast<uint32_t>(report.underrunCount), m.PullCounter());
            const uint32_t want[] = {reference[id].Delta(), reference[id].WindowMax(),
                                     reference[id].WindowsOverThreshold()};
            const uint32_t got[] = {m.Delta(), m.WindowMax(), m.WindowsOverThreshold()};
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "channel " << id << " step " << step;
        }
    }
    const CQixAePlaybackUnderrunMonitor& played = engine->m_pPlaybackChannels[active]->UnderrunMonitor();
    const CQixAePlaybackUnderrunMonitor& once = engine->m_pPlaybackChannels[brief]->UnderrunMonitor();
    EXPECT_EQ(played.WindowsOverThreshold(), 3u) << "windows of 200 pulls, 33 or 63 underruns each";
    // Between steps 100 and 299 the reported count rises from 16 to 49, so 25 leaves some margin
    // below the 33 underruns.
    EXPECT_GE(once.WindowMax(), 25u) << "the brief channel's one window, closed by its 200th pull";
}

}  // namespace
}  // namespace devtest
