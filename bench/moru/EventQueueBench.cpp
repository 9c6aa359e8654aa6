// Throughput of the task-thread event queue: posts drained on the caller's
// thread (queue cost alone), posts to a running task thread (the engine's
// asynchronous Invoke), and the send round trip (its synchronous Invoke).
#include <benchmark/benchmark.h>

#include <atomic>

#include "moru/MrEvent.h"
#include "moru/TaskThread.h"

namespace {

// A job that only counts, so the figures show the queue and not the work.
class CountJob : public ICmEvent {
public:
    explicit CountJob(std::atomic<long>* n) : ICmEvent(0), m_n(n) {}
    int OnEventFire() override {
        m_n->fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

private:
    std::atomic<long>* m_n;
};

// Post then run on one thread: allocation, link, unlink, run and free.
void BM_PostThenDrainSameThread(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    CMrEventQueue q;
    std::atomic<long> ran{0};
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) q.PostEvent(new CountJob(&ran));
        q.ProcessPending();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    benchmark::DoNotOptimize(ran.load());
}
BENCHMARK(BM_PostThenDrainSameThread)->Arg(1)->Arg(64)->Arg(1024);

// One task thread shared by the posting benchmarks' threads.
CMrEventQueue* SharedQueue() {
    static ACmThread* s_thread = [] {
        ACmThread* t = nullptr;
        return CreateUserTaskThread("bench-queue", &t, 1, 1, -1, -1) == 0 ? t : nullptr;
    }();
    return s_thread ? s_thread->GetEventQueue() : nullptr;
}

// Posts from 1, 2 or 4 threads to one running task thread; each batch ends
// with a send, so an iteration counts only once its posts have run.
void BM_PostToTaskThread(benchmark::State& state) {
    const int batch = 256;
    CMrEventQueue* q = SharedQueue();
    if (!q) {
        state.SkipWithError("thread not created");
        return;
    }
    std::atomic<long> ran{0};
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) q->PostEvent(new CountJob(&ran), CM_EVENT_PRIORITY_NORMAL, 0);
        q->SendEvent(new CMrInvokeEvent([] { return 0; }));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostToTaskThread)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// One synchronous send and its wait, from another thread.
void BM_SendRoundTrip(benchmark::State& state) {
    ACmThread* t = nullptr;
    if (CreateUserTaskThread("bench-send", &t, 1, 1, -1, -1) != 0) {
        state.SkipWithError("thread not created");
        return;
    }
    CMrEventQueue* q = t->GetEventQueue();
    std::atomic<long> ran{0};
    for (auto _ : state) benchmark::DoNotOptimize(q->SendEvent(new CountJob(&ran)));
    state.SetItemsProcessed(state.iterations());
    t->Stop(nullptr);
    t->Join();
    t->Destory(0);
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

}  // namespace
