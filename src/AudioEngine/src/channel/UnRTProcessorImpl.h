#pragma once
// Runs one bus processor on its own "urt-proc" thread.
//
// The bus's hand-over, which runs on an audio producer thread, calls Notify:
// it stores the snapshot in a lock-free triple buffer (a newer snapshot
// replaces one not yet taken) and wakes the thread with a semaphore post. So
// Notify allocates nothing and takes no lock, and a processor that lags gets
// only the latest snapshot instead of a backlog.
//
// Threads:
//  1. CreateDispatcher, DestroyDispatcher, Start, Reset, ShutDown, Close:
//     control thread.
//  2. Notify: any producer thread; one at a time (the bus serialises its
//     hand-overs).
//  3. OnStart / OnReset / OnCall / OnShutDown of the wrapped processor: the
//     "urt-proc" thread (OnShutDown on the caller's thread from Unregister).
//
// Ownership: the processor and the service stay the caller's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore.h>

#include "channel/IUnRTProcessor.h"
#include "moru/TaskThread.h"

namespace ulmarin {

class UnRTProcessorImpl : public IUnRTProcessor {
public:
    // Runs on the control thread while ShutDown waits for the processor
    // thread, so jobs a processor waits for on that thread can still run.
    using WaitPump = std::function<void()>;

    explicit UnRTProcessorImpl(AudioBusService* service);
    ~UnRTProcessorImpl() override;
    UnRTProcessorImpl(const UnRTProcessorImpl&) = delete;
    UnRTProcessorImpl& operator=(const UnRTProcessorImpl&) = delete;

    void SetProcessor(IUnRTProcessor* p) { m_processor.store(p, std::memory_order_release); }
    IUnRTProcessor* GetProcessor() const { return m_processor.load(std::memory_order_acquire); }

    // TAV_E_POINTER when one exists; TAV_E_AUDIO_FAIL when the thread fails.
    uint32_t CreateDispatcher();
    // TAV_E_POINTER without one; stops and joins the thread.
    uint32_t DestroyDispatcher();
    // Post OnStart / OnReset to the thread; TAV_E_AUDIO_FAIL without it.
    uint32_t Start();
    uint32_t Reset();
    // Stops taking snapshots, runs OnShutDown on the thread and waits for it
    // (running pump between waits), then destroys the dispatcher.
    // TAV_E_POINTER without a dispatcher.
    uint32_t ShutDown(const WaitPump& pump = WaitPump());
    // Stops taking snapshots, waits (running pump) for a call in flight and
    // destroys the dispatcher, without OnShutDown. TAV_E_POINTER without one.
    uint32_t Quiesce(const WaitPump& pump = WaitPump());
    // Returns once the thread has run every job posted before the call
    // (OnStart, OnReset): control threads, so tests can step past them.
    // False without a thread.
    bool Sync(const WaitPump& pump = WaitPump());
    // Later snapshots are dropped and no new OnCall begins.
    void Close() { m_closing.store(true, std::memory_order_release); }

    void Notify(const AudioDataBlockAccessorArray& blocks);

    // Forward to the processor; TAV_E_POINTER without one.
    uint32_t OnStart(AudioBusService* service) override;
    uint32_t OnShutDown() override;
    uint32_t OnReset() override;
    uint32_t OnCall(AudioDataBlockAccessorArray blocks) override;

    // Snapshots handed to OnCall, and snapshots replaced before they were taken.
    uint64_t CallCount() const { return m_calls.load(std::memory_order_relaxed); }
    uint64_t ReplacedCount() const { return m_replaced.load(std::memory_order_relaxed); }
    bool HasDispatcher() const { return m_dispatcher != nullptr; }

private:
    class Dispatcher;
    friend class Dispatcher;

    void Wake();
    // Runs body on the processor thread and waits for it; false when the
    // thread takes no more jobs.
    bool RunOnThreadAndWait(std::function<void()> body, const WaitPump& pump);
    // On the processor thread: takes a new snapshot when there is one.
    void RunPending();

    // Triple buffer: the producer writes m_slots[m_back], then swaps it with
    // the middle index (bit 4 = new); the reader swaps the middle with its
    // front when the bit is set.
    AudioDataBlockAccessorArray m_slots[3];
    uint32_t m_back = 0;
    std::atomic<uint32_t> m_middle{1};
    uint32_t m_front = 2;

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_wakePending{false};
    sem_t m_wake;
    Dispatcher* m_dispatcher = nullptr;
    std::atomic<IUnRTProcessor*> m_processor{nullptr};
    AudioBusService* m_service;

    std::mutex m_doneLock;  // control thread <-> processor thread only
    std::condition_variable m_doneCv;
    bool m_jobDone = false;

    std::atomic<uint64_t> m_calls{0};
    std::atomic<uint64_t> m_replaced{0};
};

}  // namespace ulmarin
