// The dispatcher threads and the Invoke rule.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "coreaudio/SimHal.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrEventThread.h"
#include "moru/MrTrace.h"
#include "moru/TaskThread.h"

namespace {

// A job that records whether it ran and when it was freed.
class ProbeJob : public ICmEvent {
public:
    // The default result 7 is non-zero, so a test can tell a result handed back from the job apart
    // from a plain 0.
    ProbeJob(std::atomic<int>& ran, std::atomic<int>& freed, int result = 7)
        : m_ran(ran), m_freed(freed), m_result(result) {}
    // Counting in the destructor catches the release on every path, whether the job ran or was
    // refused unrun.
    ~ProbeJob() override { ++m_freed; }
    int OnEventFire() override {
        ++m_ran;
        return m_result;
    }

private:
    // The counters belong to the test and are held by reference, because the job itself is gone by
    // the time they are read.
    std::atomic<int>& m_ran;
    std::atomic<int>& m_freed;
    int m_result;
};

// GoogleTest builds a new fixture object for each test, so both counters start at 0. They are
// members, so they also outlive the engine, which is a local of the test body.
class FacadeDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { qixsim::Reset(); }
    void TearDown() override { qixsim::Reset(); }
    std::atomic<int> ran{0};
    std::atomic<int> freed{0};
};

// Invoke takes ownership of the job even when it refuses it, so a caller must not delete or reuse
// the pointer after an error.
TEST_F(FacadeDispatchTest, RefusalsFreeTheJob) {
    CQixAudioEngineImpl engine(48000, false, 1);
    EXPECT_EQ(engine.Invoke(nullptr, false, -1), static_cast<int>(TAV_E_POINTER));
    CMrScopedTraceCapture capture(2);
    EXPECT_EQ(engine.Invoke(new ProbeJob(ran, freed), false, -1), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(freed.load(), 1);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::Invoke() fail, dispatcher_ is nullptr"));

    engine.CreateDispatcher();
    engine.SetTerminatedFlag(true);  // as tear-down sets it
    // The arguments after the job are the asynchronous flag and the target thread: 0 is the idle
    // thread, -1 the main one.
    EXPECT_EQ(engine.Invoke(new ProbeJob(ran, freed), true, 0), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_TRUE(capture.Sink().Contains(
        "CQixAudioEngineImpl::Invoke(), onIdledispatcher_ exit because IsTerminated() == true"));
    // Main-thread jobs are not refused for termination.
    EXPECT_EQ(engine.Invoke(new ProbeJob(ran, freed), false, -1), 7);
    EXPECT_EQ(ran.load(), 1);
    // Three jobs are gone by now: the one refused without a dispatcher, the one refused on the
    // idle thread and the one that ran. The exact count also requires a synchronous job to be
    // freed before Invoke returns.
    EXPECT_EQ(freed.load(), 3);
    engine.DestroyDispatcher();
    EXPECT_EQ(engine.Invoke(new ProbeJob(ran, freed), true, -1), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(freed.load(), 4);
}

TEST_F(FacadeDispatchTest, SynchronousJobReturnsItsResultAndRunsOnTheTargetThread) {
    CQixAudioEngineImpl engine(48000, false, 1);
    engine.CreateDispatcher();
    // Plain bools are enough here, since a synchronous Invoke returns only after the job has
    // written them.
    bool onMain = false;
    bool onIdle = false;
    EXPECT_EQ(engine.Invoke(new CMrInvokeEvent<>([&] {
                                onMain = engine.IsInMainThread();
                                return 41;
                            }),
                            false, -1),
              41);
    EXPECT_EQ(engine.Invoke(new CMrInvokeEvent<>([&] {
                                onIdle = engine.IsInIdleThread() && !engine.IsInMainThread();
                                return 42;
                            }),
                            false, 0),
              42);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(onIdle);
    // The calling test thread is not the main thread in the engine's sense; that is the
    // dispatcher's own thread.
    EXPECT_FALSE(engine.IsInMainThread());
    engine.DestroyDispatcher();
}

TEST_F(FacadeDispatchTest, NestedSyncRunsInlineAndNestedAsyncRunsAfterTheCurrentJob) {
    CQixAudioEngineImpl engine(48000, false, 1);
    engine.CreateDispatcher();
    std::vector<int> order;
    engine.Invoke(new CMrInvokeEvent<>([&] {
                      order.push_back(1);
                      // Posted from the main thread to itself, this job has to wait until the
                      // outer job returns, so its 3 comes last although it is issued first.
                      engine.Invoke(new CMrInvokeEvent<>([&] {
                                        order.push_back(3);
                                        return 0;
                                    }),
                                    true, -1);
                      // This call targets the thread it is already on. Queuing it and waiting
                      // would block that thread on itself, so it has to run inline.
                      const int inner = engine.Invoke(new CMrInvokeEvent<>([&] {
                                                          order.push_back(2);
                                                          return 5;
                                                      }),
                                                      false, -1);
                      order.push_back(inner);
                      return 0;
                  }),
                  false, -1);
    // A synchronous job after them runs once the posted one has run.
    engine.Invoke(new CMrInvokeEvent<>([] { return 0; }), false, -1);
    // The outer job pushes 1, the inline job pushes 2 and returns 5, which is pushed next, and the
    // posted job adds 3 at the end.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 3}));
    engine.DestroyDispatcher();
}

TEST_F(FacadeDispatchTest, SyncFromIdleToMainWarnsAndStillRuns) {
    CQixAudioEngineImpl engine(48000, false, 1);
    engine.CreateDispatcher();
    CMrScopedTraceCapture capture(2);
    // The idle thread waits here for the main thread, which is free because the test thread is the
    // one waiting on the outer job. The 9 travels back through both calls.
    const int result = engine.Invoke(new CMrInvokeEvent<>([&] {
                                         return engine.Invoke(new CMrInvokeEvent<>([] { return 9; }), false, -1);
                                     }),
                                     false, 0);
    EXPECT_EQ(result, 9);
    EXPECT_TRUE(capture.Sink().Contains("Attention! Send event from OnIdle thread to Main Thread!"));
    engine.DestroyDispatcher();
}

TEST_F(FacadeDispatchTest, SendToMainDispatcherRunsTheFallbackOnlyOnFailure) {
    CQixAudioEngineImpl engine(48000, false, 1);
    std::atomic<int> fallbackRan{0};
    std::atomic<int> fallbackFreed{0};
    engine.CreateDispatcher();
    // The first job returns 0, which counts as success, so the fallback is freed without running.
    EXPECT_EQ(engine.SendToMainDispatcher(new ProbeJob(ran, freed, 0), new ProbeJob(fallbackRan, fallbackFreed)), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(fallbackRan.load(), 0);
    EXPECT_EQ(fallbackFreed.load(), 1);
    engine.DestroyDispatcher();
    // With the dispatcher gone the first job is refused and freed, and the fallback runs without
    // it before the call returns. The caller still gets the refusal code, not the fallback's 7.
    EXPECT_EQ(engine.SendToMainDispatcher(new ProbeJob(ran, freed, 0), new ProbeJob(fallbackRan, fallbackFreed)),
              static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(fallbackRan.load(), 1);
    EXPECT_EQ(fallbackFreed.load(), 2);
    EXPECT_EQ(freed.load(), 2);
}

TEST_F(FacadeDispatchTest, CreateDispatcherTwiceKeepsTheThreads) {
    CQixAudioEngineImpl engine(48000, false, 1);
    engine.CreateDispatcher();
    ACmThread* main = engine.MainDispatcher();
    ACmThread* idle = engine.IdleDispatcher();
    CMrScopedTraceCapture capture(2);
    engine.CreateDispatcher();
    EXPECT_EQ(engine.MainDispatcher(), main);
    EXPECT_EQ(engine.IdleDispatcher(), idle);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::CreateDispatcher(), already exist, dispatcher_ = "));
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::CreateDispatcher(), OnIdle already exist, OnIdle = "));
    engine.DestroyDispatcher();
}

// Terminate takes down both dispatcher threads, so a job running on either of them gets
// TAV_E_WRONG_STATE and the threads stay up.
TEST_F(FacadeDispatchTest, TerminateFromAnEngineThreadIsRefused) {
    CQixAudioEngineImpl engine(48000, false, 1);
    engine.CreateDispatcher();
    int fromMain = 0;
    int fromIdle = 0;
    engine.Invoke(new CMrInvokeEvent<>([&] { return fromMain = engine.Terminate(); }), false, -1);
    engine.Invoke(new CMrInvokeEvent<>([&] { return fromIdle = engine.Terminate(); }), false, 0);
    EXPECT_EQ(fromMain, static_cast<int>(TAV_E_WRONG_STATE));
    EXPECT_EQ(fromIdle, static_cast<int>(TAV_E_WRONG_STATE));
    EXPECT_NE(engine.MainDispatcher(), nullptr);
    // From the test thread it succeeds although Init never ran; existing dispatchers are enough.
    // It also removes them, so no DestroyDispatcher call follows.
    EXPECT_EQ(engine.Terminate(), 0);
    EXPECT_EQ(engine.MainDispatcher(), nullptr);
}

}  // namespace
