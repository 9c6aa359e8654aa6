/*
 * Runs jobs on real queue threads and checks their order, results, shutdown and object lifetime.
 * The fixture tests share one running thread: jobs append tags to m_order under m_lock, and
 * g_liveJobs must be back at zero once TearDown has stopped, joined and destroyed that thread.
 * Tests that need a backlog park the thread in a gate job, queue work behind it and then signal
 * the release. The later tests build their own threads, several from subclasses of ACmThread, to
 * check what Stop, Join, Destory and plain deletion do in different orders.
 */
#include "moru/TaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "moru/MrEventThread.h"
#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

// Only RecordJob and GateJob move this counter; CMrInvokeEvent jobs are not counted. It is atomic
// because jobs are built on test threads and destroyed wherever the queue lets go of them.
std::atomic<int> g_liveJobs{0};

// Records its run; counts live jobs so leaks show.
class RecordJob : public ICmEvent {
public:
    // The job borrows out and lock, so both must outlive it.
    RecordJob(std::vector<int>* out, std::mutex* lock, int tag, int result = 0)
        : ICmEvent(0), m_out(out), m_lock(lock), m_tag(tag), m_result(result) {
        g_liveJobs.fetch_add(1);
    }
    ~RecordJob() override { g_liveJobs.fetch_sub(1); }
    int OnEventFire() override {
        // The queue thread appends here while the test body reads the same vector from its own
        // thread, so both sides take this lock.
        std::lock_guard<std::mutex> g(*m_lock);
        m_out->push_back(m_tag);
        return m_result;
    }

private:
    std::vector<int>* m_out;
    std::mutex* m_lock;
    int m_tag;
    int m_result;
};

// Blocks the queue thread until released, so later posts queue up.
class GateJob : public ICmEvent {
public:
    GateJob(CMrEventThread* entered, CMrEventThread* release) : ICmEvent(0), m_entered(entered), m_release(release) {
        g_liveJobs.fetch_add(1);
    }
    ~GateJob() override { g_liveJobs.fetch_sub(1); }
    int OnEventFire() override {
        // Signalled from inside the job, so a waiter knows the thread is occupied and not merely
        // that the gate was queued.
        m_entered->Signal();
        m_release->Wait();
        return 0;
    }

private:
    CMrEventThread* m_entered;
    CMrEventThread* m_release;
};

class TaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_liveJobs.store(0);
        ASSERT_EQ(CreateUserTaskThread("a-engine", &m_thread, 1, 1, -1, -1), 0);
        ASSERT_NE(m_thread, nullptr);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the pointer can still
        // be null here.
        if (m_thread) {
            // Some tests have already stopped and joined the thread, so a second Stop and Join
            // must be harmless and Join must still give 0.
            m_thread->Stop(0);
            EXPECT_EQ(m_thread->Join(), 0);
            m_thread->Destory(0);
        }
        // Counted after Destory, so a job the queue still held or failed to free shows up as a
        // nonzero count.
        EXPECT_EQ(g_liveJobs.load(), 0);
    }
    ACmThread* m_thread = nullptr;
    std::vector<int> m_order;
    std::mutex m_lock;
};

TEST_F(TaskThreadTest, PostsRunByPriorityThenInPostingOrder) {
    CMrEventThread entered, release;
    CMrEventQueue* q = m_thread->GetEventQueue();
    ASSERT_EQ(q->PostEvent(new GateJob(&entered, &release)), 0);
    // The gate must have left the queue before more is posted. Otherwise it could count as one of
    // the six pending jobs below, and the release could come before the send was queued.
    ASSERT_EQ(entered.Wait(), 0);
    // Queued behind the gate: normal ones in order, the high one first.
    EXPECT_EQ(q->PostEvent(new RecordJob(&m_order, &m_lock, 1), CM_EVENT_PRIORITY_NORMAL), 0);
    EXPECT_EQ(q->PostEvent(new RecordJob(&m_order, &m_lock, 2), CM_EVENT_PRIORITY_NORMAL), 0);
    EXPECT_EQ(q->PostEvent(new RecordJob(&m_order, &m_lock, 3), CM_EVENT_PRIORITY_LOW), 0);
    EXPECT_EQ(q->PostEvent(new RecordJob(&m_order, &m_lock, 4), CM_EVENT_PRIORITY_HIGH), 0);
    EXPECT_EQ(q->PostEvent(new RecordJob(&m_order, &m_lock, 5), CM_EVENT_PRIORITY_NORMAL), 0);
    // A send queued behind the gate too keeps its place among normal ones.
    int sent = -1;
    // SendEvent blocks until its job has run, and this thread has yet to open the gate, so the
    // send needs a thread of its own.
    std::thread sender([&] { sent = q->SendEvent(new RecordJob(&m_order, &m_lock, 6, 0)); });
    while (q->GetPendingCount() < 6) std::this_thread::yield();
    // Five posts and one send make the six pending jobs, so the whole backlog is in place when the
    // gate opens.
    release.Signal();
    sender.join();
    EXPECT_EQ(sent, 0);
    CMrEventThread drained;  // a low one posted last runs after the other low one
    // Joining the sender proves only that job 6 ran. Job 3 has low priority and may still be
    // waiting, so the check needs this later low job as a marker.
    ASSERT_EQ(q->PostEvent(new CMrInvokeEvent([&] { drained.Signal(); }), CM_EVENT_PRIORITY_LOW), 0);
    ASSERT_EQ(drained.Wait(), 0);
    std::lock_guard<std::mutex> g(m_lock);
    // High job 4 overtakes everything, the normal jobs 1, 2 and 5 keep posting order, the send 6
    // follows them, and low job 3 comes last.
    EXPECT_EQ(m_order, (std::vector<int>{4, 1, 2, 5, 6, 3}));
}

TEST_F(TaskThreadTest, SendReturnsTheJobsOwnResultAndRunsOnTheThread) {
    MrThreadId ran{};
    int r = m_thread->GetEventQueue()->SendEvent(new CMrInvokeEvent([&] {
        // Written on the queue thread and read by the test after SendEvent returns; the blocking
        // send is what orders the two accesses.
        ran = MrGetCurrentThreadId();
        return 0x46004006;
    }));
    EXPECT_EQ(r, 0x46004006);
    EXPECT_TRUE(pthread_equal(ran, m_thread->GetThreadId()));
    EXPECT_FALSE(IsEqualCurrentThread(m_thread->GetThreadId()));
}

TEST_F(TaskThreadTest, SendFromTheQueueThreadRunsInline) {
    CMrEventQueue* q = m_thread->GetEventQueue();
    int inner = -1;
    int outer = q->SendEvent(new CMrInvokeEvent([&] {
        // Would deadlock if it queued behind the running job.
        inner = q->SendEvent(new CMrInvokeEvent([&] { return IsEqualCurrentThread(m_thread->GetThreadId()) ? 7 : 8; }));
        return inner + 1;
    }));
    EXPECT_EQ(inner, 7);
    EXPECT_EQ(outer, 8);
}

TEST_F(TaskThreadTest, StopRunsQueuedJobsThenRefusesAndFreesNewOnes) {
    CMrEventThread entered, release;
    CMrEventQueue* q = m_thread->GetEventQueue();
    ASSERT_EQ(q->PostEvent(new GateJob(&entered, &release)), 0);
    ASSERT_EQ(entered.Wait(), 0);
    for (int i = 0; i < 50; ++i) q->PostEvent(new RecordJob(&m_order, &m_lock, i));
    // Stop returns while the gate still holds the thread, so it does not wait for the 50 queued
    // jobs; Join does.
    m_thread->Stop(0);
    EXPECT_NE(q->PostEvent(new RecordJob(&m_order, &m_lock, 999)), 0);
    EXPECT_NE(q->SendEvent(new RecordJob(&m_order, &m_lock, 998)), 0);
    release.Signal();
    EXPECT_EQ(m_thread->Join(), 0);
    std::lock_guard<std::mutex> g(m_lock);
    // Exactly 50 entries ending in 49 show that the backlog was run in full and that the refused
    // jobs 999 and 998 were not.
    ASSERT_EQ(m_order.size(), 50u);
    EXPECT_EQ(m_order.back(), 49);
    // TearDown checks that no job object is left.
}

TEST_F(TaskThreadTest, NullJobIsRefused) {
    EXPECT_NE(m_thread->GetEventQueue()->PostEvent(nullptr), 0);
    EXPECT_NE(m_thread->GetEventQueue()->SendEvent(nullptr), 0);
}

TEST_F(TaskThreadTest, ThreadCarriesItsNameCutTo15Characters) {
    char name[32] = {0};
    // The name is read inside a job so that the queue thread is the one asked.
    m_thread->GetEventQueue()->SendEvent(new CMrInvokeEvent([&] {
        tav_get_thread_name(name, sizeof name);
        return 0;
    }));
    EXPECT_STREQ(name, "a-engine");

    ACmThread* longName = nullptr;
    // This form takes the pointer itself, where other calls pass its address.
    ASSERT_EQ(CreateUserTaskThread("ulmarin-dump-0x7ffd1234", longName), 0);
    longName->GetEventQueue()->SendEvent(new CMrInvokeEvent([&] {
        tav_get_thread_name(name, sizeof name);
        return 0;
    }));
    // The 23 characters are cut to the first 15, which with the terminator fill the 16 bytes Linux
    // allows for a thread name.
    EXPECT_STREQ(name, "ulmarin-dump-0x");
    longName->Destory(0);
}

TEST_F(TaskThreadTest, ConcurrentSendersEachGetTheirOwnResult) {
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // With i below 200 the ranges cannot overlap (sender 3 expects 3000 to 3199), so a
                // result handed to the wrong sender is noticed.
                int want = t * 1000 + i;
                if (m_thread->GetEventQueue()->SendEvent(new CMrInvokeEvent([want] { return want; })) != want)
                    wrong.fetch_add(1);
            }
        });
    for (auto& s : senders) s.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TaskThreadTest, ManyPostersLoseNoJobAndRunEachOnce) {
    constexpr int kPosters = 4, kJobs = 5000;
    std::vector<std::atomic<int>> runs(kPosters * kJobs);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                // Each job gets its own slot: poster 2 with i = 3 uses 2 * 5000 + 3 = 10003. A
                // lost job leaves 0 there and a repeated one leaves 2 or more.
                int slot = p * kJobs + i;
                EXPECT_EQ(m_thread->GetEventQueue()->PostEvent(new CMrInvokeEvent([&runs, slot] { runs[slot].fetch_add(1); })), 0);
            }
        });
    for (auto& t : posters) t.join();
    // The posters are joined first, so this send is queued behind their last post.
    m_thread->GetEventQueue()->SendEvent(new CMrInvokeEvent([] { return 0; }));  // all earlier posts ran
    int wrong = 0;
    for (auto& r : runs) wrong += (r.load() != 1);
    EXPECT_EQ(wrong, 0);
}

// A subclass with its own loop, as monitors use it.
class LoopThread : public ACmThread {
public:
    void OnThreadRun() override {
        while (!GetStopFlag()) m_wake.Wait();
        m_bFinished = true;
    }
    int Stop(CMrTimeValue* t) override {
        // The base Stop must come before the wake. The other way round, the loop could wake, find
        // the flag still unset and wait again with no second signal coming.
        int r = ACmThread::Stop(t);
        m_wake.Signal();
        return r;
    }
    CMrEventThread m_wake;
    std::atomic<bool> m_bFinished{false};
};

TEST(ACmThreadTest, JoinReturnsOnlyAfterOwnLoopEndedAndPendingSendsDoNotHang) {
    auto* t = new LoopThread();
    ASSERT_EQ(t->Create("QoEM"), 0);
    // Nobody pumps this queue; the post must still run or be freed at the end.
    std::atomic<int> ran{0};
    t->GetEventQueue()->PostEvent(new CMrInvokeEvent([&] { ran.fetch_add(1); }));
    t->Stop(nullptr);
    EXPECT_EQ(t->Join(), 0);
    EXPECT_TRUE(t->m_bFinished.load());
    // The loop never touches the queue, so the one run happens after it ends and before Join
    // returns.
    EXPECT_EQ(ran.load(), 1);
    t->Destory(0);
}

TEST(ACmThreadTest, JoinOnOwnThreadFailsAndUnstartedThreadJoinsAtOnce) {
    LoopThread idle;
    EXPECT_EQ(idle.Join(), 0);
    ACmThread* t = nullptr;
    ASSERT_EQ(CreateUserTaskThread("a-engine-onidle", &t), 0);
    // A thread that waited for its own end would never finish, so Join must return an error here,
    // which the send carries back.
    int r = t->GetEventQueue()->SendEvent(new CMrInvokeEvent([&] { return t->Join(); }));
    EXPECT_NE(r, 0);
    t->Destory(0);
    EXPECT_NE(CreateUserTaskThread("x", static_cast<ACmThread**>(nullptr)), 0);
}

}  // namespace

namespace {

// Lets the test see the deletion without touching an object that may be gone.
std::atomic<int> g_threadsGone{0};
class TrackedThread : public ACmThread {
public:
    ~TrackedThread() override { g_threadsGone.fetch_add(1); }
};

TEST(ACmThreadTest, DestoryFromItsOwnJobDeletesWhenTheThreadEnds) {
    auto* t = new TrackedThread();
    ASSERT_EQ(t->Create("a-engine"), 0);
    CMrEventThread done;
    int after = -1;
    t->GetEventQueue()->PostEvent(new CMrInvokeEvent([&] {
        // A job queued before the stop still runs, while the object still exists.
        t->GetEventQueue()->PostEvent(new CMrInvokeEvent([&] {
            after = g_threadsGone.load();
            done.Signal();
        }));
        // Destory is called on the thread it has to end, so the deletion is put off until that
        // thread finishes.
        return t->Destory(0);
    }));
    ASSERT_EQ(done.WaitMs(5000), 0);
    EXPECT_EQ(after, 0);
    // There is nothing left to join, so the test polls for about five seconds at least and does
    // not use t again.
    for (int i = 0; i < 5000 && g_threadsGone.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_threadsGone.load(), 1);
}

}  // namespace

namespace {

// A subclass whose loop keeps using its own members until stopped, and which
// stops and joins in its own destructor, before those members go.
class BusyMemberThread : public ACmThread {
public:
    explicit BusyMemberThread(std::atomic<int>* finished) : m_finished(finished) {}
    ~BusyMemberThread() override { StopAndJoin(); }
    void OnThreadRun() override {
        while (!GetStopFlag()) {
            m_samples.push_back(m_samples.size());
            if (m_samples.size() > 64) m_samples.clear();
            // Only the loop thread uses this flag, so a plain bool is enough.
            if (!m_bSignalled) {
                m_bSignalled = true;
                m_looping.Signal();
            }
            std::this_thread::yield();
        }
        m_finished->fetch_add(1);
    }
    CMrEventThread m_looping;

private:
    std::vector<std::size_t> m_samples;
    bool m_bSignalled = false;
    std::atomic<int>* m_finished;
};

TEST(ACmThreadLifeCycle, SubclassDestroyedWhileItsLoopRunsJoinsBeforeItsMembersGo) {
    std::atomic<int> finished{0};
    CMrScopedTraceCapture cap(4);
    {
        BusyMemberThread t(&finished);
        ASSERT_EQ(t.Create("QoEM"), 0);
        ASSERT_EQ(t.m_looping.WaitMs(5000), 0);
    }  // destroyed while running
    EXPECT_EQ(finished.load(), 1);
    EXPECT_FALSE(cap.Sink().Contains("destroyed before Stop and Join"));
    // Never started: destruction is quiet too.
    { BusyMemberThread idle(&finished); }
    // Still 1, because a thread that was never created never enters OnThreadRun.
    EXPECT_EQ(finished.load(), 1);
}

TEST(ACmThreadLifeCycle, TaskThreadDeletedDirectlyRunsItsJobsAndJoins) {
    ACmThread* t = nullptr;
    ASSERT_EQ(CreateUserTaskThread("a-engine", &t, 1, 1, -1, -1), 0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(t->GetEventQueue()->PostEvent(new CMrInvokeEvent([&ran] { ran.fetch_add(1); })), 0);
    CMrScopedTraceCapture cap(4);
    // Deletion alone must drain the 100 posts and join; the jobs refer to the local counter.
    delete t;
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(cap.Sink().Contains("destroyed before Stop and Join"));
}

// A subclass that forgets to join: its loop has ended, so destruction is
// still safe, and the late join is reported.
class ForgetfulThread : public ACmThread {
public:
    explicit ForgetfulThread(CMrEventThread* ran) : m_ran(ran) {}
    // Returns without looking at the stop flag. Once the signal is seen, the loop reads no more
    // members, and the join is left to the base class.
    void OnThreadRun() override { m_ran->Signal(); }

private:
    CMrEventThread* m_ran;  // outlives the thread
};

TEST(ACmThreadLifeCycle, StoppedAndJoinedThreadStartsAgainWithAWorkingQueue) {
    ACmThread* t = nullptr;
    ASSERT_EQ(CreateUserTaskThread("a-cap-ctrl", &t), 0);
    t->Stop(nullptr);
    ASSERT_EQ(t->Join(), 0);
    EXPECT_NE(t->GetEventQueue()->SendEvent(new CMrInvokeEvent([] { return 0; })), 0);
    // Create on the same object reopens the queue that refused the send above.
    ASSERT_EQ(t->Create("a-cap-ctrl"), 0);
    EXPECT_EQ(t->GetEventQueue()->SendEvent(new CMrInvokeEvent([] { return 7; })), 7);
    t->Destory(0);
}

TEST(ACmThreadLifeCycle, DestructionBeforeJoinIsReportedAndStillJoins) {
    CMrScopedTraceCapture cap(4);
    CMrEventThread ran;
    auto* t = new ForgetfulThread(&ran);
    ASSERT_EQ(t->Create("a-pb-ctrl"), 0);
    ASSERT_EQ(ran.WaitMs(5000), 0);
    delete t;
    auto lines = cap.Sink().Lines();
    // Exactly one line is expected, and it carries the name given to Create.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].module, "UTIL");
    EXPECT_NE(lines[0].text.find("a-pb-ctrl destroyed before Stop and Join"), std::string::npos) << lines[0].text;
}

}  // namespace
