// The per-call wrapper and its registry: one wrapper per call id, counted
// starts and stops, sharing holding a playback start, and clean-up.
#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "coreaudio/SimHal.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

namespace {

class FacadeWrapperTest : public enginetest::SimPlatformTest {
protected:
    void TearDown() override {
        // The registry is reached through static calls and would carry wrappers over into the next
        // test, such as the one for call id 9 below. It is destroyed before the base tear-down,
        // while the fixture's platform is still set up.
        CQixAudioEngineWrapperManager::DestroyInstance();
        SimPlatformTest::TearDown();
    }
};

TEST_F(FacadeWrapperTest, OneWrapperPerCallIdReleasedWithItsLastHolder) {
    auto first = CQixAudioEngineWrapperManager::CreateInstance(7);
    auto second = CQixAudioEngineWrapperManager::CreateInstance(7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(first->Initialize(48000, true, false, false, nullptr), 0);
    // Held weakly, so that the test can watch the engine's lifetime without prolonging it.
    std::weak_ptr<IQixAudioEngine> engine = first->GetAudioEngineInstance();
    EXPECT_FALSE(engine.expired());
    // The result is the number of holders: first, second and the registry make 3. While callers
    // still hold the wrapper, it stays alive and registered.
    EXPECT_EQ(CQixAudioEngineWrapperManager::ReleaseInstance(7), 3);  // two callers and the registry
    first.reset();
    second.reset();
    CMrScopedTraceCapture capture(2);
    // Both callers have let go, so only the registry's reference is left. This call drops it,
    // deletes the wrapper and returns 0.
    EXPECT_EQ(CQixAudioEngineWrapperManager::ReleaseInstance(7), 0);
    EXPECT_TRUE(engine.expired());  // terminated and deleted with the wrapper
    EXPECT_TRUE(capture.Sink().Contains("DeleteAudioEngineWrapper Call ID =7"));
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper()  Empty map!"));
    auto other = CQixAudioEngineWrapperManager::CreateInstance(9);
    // Call id 9 keeps the map filled, so the unknown id 8 takes the "has been deleted" path
    // instead of the "Empty map" one. Both return 0, and only the trace tells them apart.
    EXPECT_EQ(CQixAudioEngineWrapperManager::ReleaseInstance(8), 0);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper()  has been deleted!"));
}

TEST_F(FacadeWrapperTest, InitializeOnceAndCountedOperationsNeedAnEngine) {
    CQixAudioEngineWrapper wrapper(5);
    const int pointer = static_cast<int>(TAV_E_POINTER);
    EXPECT_EQ(wrapper.StartSend(20), pointer);
    EXPECT_EQ(wrapper.StopSend(20), pointer);
    EXPECT_EQ(wrapper.StartPlayback(), pointer);
    EXPECT_EQ(wrapper.StopPlayback(), pointer);
    EXPECT_EQ(wrapper.StartSharing(), pointer);
    EXPECT_EQ(wrapper.StopSharing(), pointer);
    EXPECT_EQ(wrapper.SpecialInit4Capture(), static_cast<int>(TAV_E_OPERATION_FAILED));
    EXPECT_EQ(wrapper.CaptureCount(), 0);
    // -1 is neither of the two answers, so the checks for 0 and 1 prove that Initialize() wrote
    // the flag both times.
    int already = -1;
    EXPECT_EQ(wrapper.Initialize(16000, false, false, false, &already), 0);
    EXPECT_EQ(already, 0);
    auto engine = wrapper.GetAudioEngineInstance().lock();
    EXPECT_EQ(wrapper.Initialize(16000, false, false, false, &already), 0);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(wrapper.GetAudioEngineInstance().lock(), engine);
    // The flag is optional: null is accepted, and a repeated Initialize() still returns 0.
    EXPECT_EQ(wrapper.Initialize(16000, false, false, false, nullptr), 0);
    // This strong reference was needed to compare the engines. It must go before Cleanup(), or the
    // weak pointer would not expire.
    engine.reset();
    wrapper.Cleanup();
    EXPECT_TRUE(wrapper.GetAudioEngineInstance().expired());
}

TEST_F(FacadeWrapperTest, OnlyTheFirstStartAndTheLastStopReachTheEngine) {
    CQixAudioEngineWrapper wrapper(6);
    ASSERT_EQ(wrapper.Initialize(48000, true, false, false, nullptr), 0);
    CMrScopedTraceCapture capture(2);
    // Each of these calls returns 0, whether it reaches the engine or only raises the count, so
    // the trace line is counted to prove that the engine was asked once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wrapper.StartSend(20), 0);
    EXPECT_EQ(wrapper.CaptureCount(), 3);
    EXPECT_EQ(capture.Sink().Count("CQixAudioEngineWrapper::StartSend() Try to start audio capture engine!"), 1u);
    // Two stops lower the count from 3 to 1, which must not reach the engine yet; the third takes
    // it to 0 and does.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(wrapper.StopSend(20), 0);
    EXPECT_EQ(capture.Sink().Count("CQixAudioEngineWrapper::StopSend() Try to stop audio capture engine!"), 0u);
    EXPECT_EQ(wrapper.StopSend(20), 0);
    EXPECT_EQ(capture.Sink().Count("CQixAudioEngineWrapper::StopSend() Try to stop audio capture engine!"), 1u);
    EXPECT_EQ(wrapper.StopSend(20), 0);  // one more stop stays at 0
    EXPECT_EQ(wrapper.CaptureCount(), 0);
    wrapper.Cleanup();
}

TEST_F(FacadeWrapperTest, FailingFirstStartLeavesTheCountSoTheNextOneTriesAgain) {
    CQixAudioEngineWrapper wrapper(8);
    // Not initialised: the engine has no dispatcher, so the start job is refused.
    ASSERT_EQ(wrapper.Initialize(48000, false, false, false, nullptr), 0);
    // The count must stay 0 after the refusal. Were it left at 1, the second call would pass as a
    // mere repeat and return 0 with nothing started.
    EXPECT_EQ(wrapper.StartSend(20), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(wrapper.CaptureCount(), 0);
    EXPECT_EQ(wrapper.StartSend(20), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(wrapper.CaptureCount(), 0);
    wrapper.Cleanup();
}

TEST_F(FacadeWrapperTest, SharingHoldsAPlaybackStart) {
    CQixAudioEngineWrapper wrapper(10);
    ASSERT_EQ(wrapper.Initialize(48000, true, false, false, nullptr), 0);
    // Playback counts its starts whatever sharing answers.
    ASSERT_EQ(wrapper.StartPlayback(), 0);
    EXPECT_EQ(wrapper.PlaybackCount(), 1);
    // Sharing may or may not be available here, so both outcomes are checked. On success it adds
    // its own playback start, taking that count from 1 to 2, and its stop gives it back. On
    // failure the count must be 1 again.
    const int sharing = wrapper.StartSharing();
    if (sharing == 0) {
        EXPECT_EQ(wrapper.SharingCount(), 1);
        EXPECT_EQ(wrapper.PlaybackCount(), 2);
        wrapper.StopSharing();
        EXPECT_EQ(wrapper.SharingCount(), 0);
        EXPECT_EQ(wrapper.PlaybackCount(), 1);
    } else {
        EXPECT_EQ(wrapper.SharingCount(), 0);
        EXPECT_EQ(wrapper.PlaybackCount(), 1);
    }
    // A stop of sharing that never started still lowers the playback count.
    wrapper.StopSharing();
    EXPECT_EQ(wrapper.SharingCount(), 0);
    EXPECT_EQ(wrapper.PlaybackCount(), 0);
    // Both counts are already 0, and a further stop must not take them below that.
    wrapper.StopSharing();
    EXPECT_EQ(wrapper.PlaybackCount(), 0);
    wrapper.Cleanup();
}

// Both calls are static and are answered without a wrapper or an engine. They refuse with
// different codes: not implemented for the switch, a plain failure for the query.
TEST_F(FacadeWrapperTest, DriverInformationIsUnavailable) {
    EXPECT_EQ(CQixAudioEngineWrapperManager::EnableGatherAudioDriverInfo(true), static_cast<int>(TAV_E_NOTIMPL));
    QixAEdeviceID device;
    EXPECT_EQ(CQixAudioEngineWrapperManager::QueryAudioDriverInfo(&device, nullptr), static_cast<int>(TAV_E_FAIL));
}

}  // namespace
