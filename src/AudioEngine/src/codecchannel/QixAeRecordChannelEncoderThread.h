#pragma once
// The encoder thread of one send channel (CQixAeEncoderThread): a bounded
// queue of at most 50 media blocks (half a second of 10 ms blocks) between
// the capture thread and the channel's encoding pass, and the thread
// ("a-enc-<suffix>") that takes the blocks in arrival order and runs the
// channel's BufferAndEncode on each. Once a second it reports queue figures
// to the channel (metrics record type 5). When the queue is full the
// arriving block is refused and counted; queued blocks are never dropped.
//
// Two queue forms, chosen at construction by feature toggle 328: a
// lock-free single-producer single-consumer ring, or three block lists
// exchanged under a lock (the default). In the list form a pushed block
// becomes visible to the consumer only at a later push, after the consumer
// has emptied what it was given.
//
// Threads:
//  1. PushPacket: the one producer (the channel's OnCaptureData on the
//     capture thread). It allocates nothing, never waits: the list form only
//     tries the exchange lock and leaves the exchange to a later push when
//     the lock is busy; the wake-up is a semaphore post.
//  2. PopPacket, OnThreadInit, OnThreadRun: the encoder thread only (tests
//     may call PopPacket on an unstarted thread as the consumer).
//  3. Construction, Stop and destruction: the owning channel's control
//     thread. Stop is idempotent.
//  4. The totals: any thread (relaxed snapshots).
//
// Ownership: the queue holds one reference per queued block, taken by
// PushPacket; PopPacket hands that reference to the caller. The channel
// pointer is not owned.
//
//   CQixAeEncoderThread* t = new CQixAeEncoderThread(channel, callId);
//   t->Create("a-enc-record");      // starts the loop
//   t->PushPacket(block);            // capture thread
//   t->Stop(); delete t;             // control thread
#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "moru/MrLockFreeSpscQueue.h"
#include "moru/MrPerformanceMonitor.h"
#include "moru/TaskThread.h"
#include "stovara/TavConfigHelper.h"

class CQixAeMediaBlock;
class CQixAeRecordChannel;

class CQixAeEncoderThread : public ACmThread {
public:
    static constexpr uint32_t kQueueCapacity = 50;      // blocks
    static constexpr int kLockFreeToggle = 328;
    static constexpr int kPerfMonitorToggle = 329;

    // channel: the owner (null: every popped block is released unencoded).
    CQixAeEncoderThread(CQixAeRecordChannel* channel, uint32_t callId);
    ~CQixAeEncoderThread() override;

    void PushPacket(CQixAeMediaBlock* block);
    CQixAeMediaBlock* PopPacket();
    // Sets the stop flag, wakes and joins the thread; 0. A second call only traces.
    int Stop(CMrTimeValue* timeValue = nullptr) override;
    int OnThreadInit() override;
    void OnThreadRun() override;
    // Control thread, after Create: returns once OnThreadInit has run, so
    // its start-up reset cannot discard blocks pushed afterwards.
    void WaitUntilStarted();

    uint64_t GetDroppedTotal() const { return m_droppedTotal.load(std::memory_order_relaxed); }
    uint64_t GetAcceptedTotal() const { return m_acceptedTotal.load(std::memory_order_relaxed); }
    bool IsLockFree() const { return m_bUseLockFree; }
    bool IsPerfMonitorEnabled() const { return m_bPerfMonitor; }
    // Blocks held (ring size, or the three list counts).
    uint64_t QueueSize() const;

private:
    void Wake();
    void WaitWake();
    void ReleaseAll();
    void ReportSecond(uint64_t nowMs, uint64_t queueSize);

    CQixAeRecordChannel* m_pChannel;
    uint32_t m_uCallId;
    tavStore::TavConfigHelper m_config;
    std::atomic<bool> m_bStop{false};
    bool m_bStopRequested = false;  // control thread only
    sem_t m_wake;                    // binary: posted only when m_wakePending goes false -> true
    std::atomic<bool> m_wakePending{false};
    std::mutex m_startLock;
    std::condition_variable m_startCv;
    bool m_bStarted = false;

    bool m_bUseLockFree = false;
    bool m_bPerfMonitor = false;
    CMrLockFreeSpscQueue* m_pRing = nullptr;

    // List form: three fixed lists of block pointers.
    struct BlockList {
        CQixAeMediaBlock* items[kQueueCapacity] = {};
        uint32_t head = 0;   // consumer position (read list)
        uint32_t count = 0;  // entries
    };
    BlockList m_lists[3];
    BlockList* m_pWrite = &m_lists[0];
    BlockList* m_pReady = &m_lists[1];
    BlockList* m_pRead = &m_lists[2];
    std::mutex m_queueLock;  // guards the exchange of list pointers, counts and the flag
    bool m_bHandOver = true;
    std::atomic<uint32_t> m_writeCount{0};
    std::atomic<uint32_t> m_readyCount{0};
    std::atomic<uint32_t> m_readCount{0};

    std::atomic<uint64_t> m_droppedTotal{0};
    std::atomic<uint64_t> m_acceptedTotal{0};
    uint64_t m_largestQueue = 0;

    // Encoder thread statistics of the current second.
    uint64_t m_queueSizeSum = 0;
    uint64_t m_queueSamples = 0;
    double m_largestLatencyUs = 0;
    double m_latencySumUs = 0;
    uint64_t m_latencyCount = 0;
    uint64_t m_lastReportMs = 0;
    uint64_t m_prevDropped = 0;
    uint64_t m_prevAccepted = 0;
    MrPerformanceMonitor m_monitor;
};
