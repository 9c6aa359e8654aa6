/*
 * Takes a task thread through start, posting, stop and join, and through a creation that is made
 * to fail. Write events append to one shared Log on the task thread. The test body reads that Log
 * without taking its mutex, which holds only because SendEvent comes back after the earlier posts
 * have run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "tavutil/ComTaskThread.h"

namespace {
struct Log {
    std::mutex m;
    std::vector<int> order;
    std::vector<std::string> threadNames;
};
class Write : public ICmEvent {
public:
    Write(Log* log, int v) : m_log(log), m_v(v) {}
    int OnEventFire() override {
        // Sixteen bytes leave room for 15 characters and the terminator, so the 27-character name
        // given to Create is seen cut short.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(m_log->m);
        m_log->order.push_back(m_v);
        m_log->threadNames.push_back(name);
        return 0;
    }

private:
    Log* m_log;
    int m_v;
};
class Stop : public ICmEvent {
public:
    int OnEventFire() override { return 42; }
};
}  // namespace

TEST(ComTaskThreadTest, PostedWritesRunInOrderOnTheNamedThreadAndSendDrainsThem) {
    auto* t = new KROUTIL::ComTaskThread();
    EXPECT_EQ(t->GetEventQueue(), nullptr);  // not started
    ASSERT_EQ(t->Create("ulmarin-dump-0x55d0c0ffee00", 1, 1), 0);
    CMrEventQueue* q = t->GetEventQueue();
    ASSERT_NE(q, nullptr);
    Log log;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(q->PostEvent(new Write(&log, i), 128), 0);
    // SendEvent waits and hands back the event's own OnEventFire value, so 42 shows that Stop
    // itself ran, behind the 200 posts.
    EXPECT_EQ(q->SendEvent(new Stop()), 42);
    ASSERT_EQ(log.order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(log.order[size_t(i)], i);
    EXPECT_EQ(log.threadNames.front(), "ulmarin-dump-0x");  // 15 characters
    EXPECT_EQ(t->Stop(), 0);
    EXPECT_EQ(t->Join(), 0);
    EXPECT_EQ(t->GetEventQueue(), nullptr);
    EXPECT_EQ(t->Destory(0), 0);
}

TEST(ComTaskThreadTest, CreateFailureIsReported) {
    // The count of 1 is used up by the first Create, which is why t2 can start normally below.
    KROUTIL::ComTaskThread::FailNextCreates(1);
    auto* t = new KROUTIL::ComTaskThread();
    EXPECT_NE(t->Create("ulmarin-dump-x", 1, 1), 0);
    EXPECT_EQ(t->GetEventQueue(), nullptr);
    delete t;
    KROUTIL::ComTaskThread t2;
    EXPECT_EQ(t2.Create("ulmarin-dump-y", 1, 1), 0);
    EXPECT_NE(t2.GetEventQueue(), nullptr);
}
