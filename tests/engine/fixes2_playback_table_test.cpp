// Receive-channel table users hold the table lock: the watchdog's fold, the
// hand-out and release, per-channel volume and the playback mute must wait
// while another thread (a packet in flight, a metrics query) holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "devices_fixture.h"

namespace devtest {
namespace {

struct TableUser {
    const char* name;
    std::function<void(CQixAudioEngineImpl&, int)> call;
};

TEST_F(DeviceEngineTest, ReceiveTableUsersWaitForTheTableLock) {
    const TableUser users[] = {
        {"fold", [](CQixAudioEngineImpl& e, int) { e.FoldConcealmentTotals(); }},
        {"get", [](CQixAudioEngineImpl& e, int) { e.DeletePlaybackChannel(e.CreatePlaybackChannel()); }},
        {"release", [](CQixAudioEngineImpl& e, int id) { e.DeletePlaybackChannel(id); }},
        {"set volume", [](CQixAudioEngineImpl& e, int id) { e.SetChannelVolume(1000, kQixAEDeviceTypePlayback, id); }},
        {"get volume",
         [](CQixAudioEngineImpl& e, int id) {
             unsigned v = 0;
             e.GetChannelVolume(v, kQixAEDeviceTypePlayback, id);
         }},
        {"mute", [](CQixAudioEngineImpl& e, int) { e.SetPlaybackEngineMuteStatus(true); }},
    };
    for (const TableUser& user : users) {
        SCOPED_TRACE(user.name);
        const int id = engine->CreatePlaybackChannel();
        ASSERT_GE(id, 0);
        std::atomic<bool> done{false};
        engine->m_PlaybackTableLock.Lock();
        std::thread caller([&] {
            user.call(*engine, id);
            done = true;
        });
        // Only a negative check can show the wait: the call must not finish
        // while the lock is held (a lock-free call finishes at once).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool finishedUnderForeignLock = done.load();
        engine->m_PlaybackTableLock.UnLock();
        caller.join();
        EXPECT_FALSE(finishedUnderForeignLock);
        EXPECT_TRUE(done.load());
        engine->DeletePlaybackChannel(id);
        engine->SetPlaybackEngineMuteStatus(false);
    }
}

// Meant for ThreadSanitizer: the watchdog fold writes the per-stream receive
// records (a vector among them) that the caller's query swaps out.
TEST_F(DeviceEngineTest, ConcealmentFoldAndReceiveQueriesShareTheRecords) {
    const int id = engine->CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    std::thread folder([&] {
        for (int i = 0; i < 200; ++i) OnEngine([&] {
                engine->FoldConcealmentTotals();
                return 0;
            });
    });
    for (int i = 0; i < 200; ++i) {
        _AudioReceiveMetrics m;
        EXPECT_EQ(engine->GetReceiveInfoBetweenPreviousQueryAndNow(id, m), 0);
        engine->ResetReceiveMetricsInfo();
    }
    folder.join();
    _AudioReceiveMetrics m;
    ASSERT_EQ(engine->GetReceiveInfoBetweenPreviousQueryAndNow(id, m), 0);
    EXPECT_EQ(m.burstLossCounts.size(), CQixAudioEngineImpl::kReceiveBurstLossBuckets);
    engine->DeletePlaybackChannel(id);
}

}  // namespace
}  // namespace devtest
