#pragma once
// The render-side intake of the jitter buffer (AudioJitterBuffer.h, rule 7):
// packet slots and their two lock-free rings, the tick handover and the view
// the readers load. Only the buffer's own sources include it.
//
// Threads:
//  1. The network thread (one producer at a time, `producerLock` orders
//     several) takes a free slot, fills it and queues it.
//  2. The holder of the buffer's lock (the render frame section, or a
//     control call) takes queued slots, applies them and frees them.
//  3. The timer thread and the render thread hand the tick over through
//     `tickState`: 0 idle, 1 due (timer wrote tickDueMs), 2 done (render
//     wrote tickReports and tickSink); each side only moves its own step.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/SharedFields.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "moru/MrLockFreeSpscQueue.h"

struct CAudioJitterBuffer::Intake {
    // 256 packets: more than 5 s of 20 ms frames, past the longest stall the
    // buffer keeps (a full intake drops and counts).
    static constexpr unsigned kSlots = 256;
    struct Slot {
        QIX_RtpMediaData record;
        QIXAENetworkStat netStat;
        bool hasNetStat;
        bool hasPayload;
        uint32_t arrivalMs;
        uint8_t payload[audio_jitter_buffer::CQixAERTPSample::kMaxPayload];
    };

    Intake() : slots(new (std::nothrow) Slot[kSlots]), queued(kSlots), free(kSlots) {}
    bool Usable() const { return slots && queued.HasArray() && free.HasArray(); }

    std::unique_ptr<Slot[]> slots;
    CMrLockFreeSpscQueue queued;  // network -> lock holder
    CMrLockFreeSpscQueue free;    // lock holder -> network
    Slot* held = nullptr;         // lock holder: taken from `queued`, not yet due
    std::mutex producerLock;      // network threads among themselves; never the render thread
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> framesSkipped{0};
    std::atomic<uint32_t> ticksSkipped{0};
    std::atomic<uint32_t> inFlight{0};  // queued or held, not yet applied

    std::atomic<int> tickState{0};
    uint32_t tickDueMs = 0;
    TickReports tickReports{};
    IQixAudioJitterBufferStatisticsSink* tickSink = nullptr;

    QixAeSharedRecord<ReaderView> view;

    // A control call handed to the render thread's next frame boundary:
    // 0 idle, 1 posted (the caller waits), 3 taken by the render thread, 2 done. Callers are ordered by
    // `handoverLock` (never taken by the render thread).
    std::mutex handoverLock;
    std::atomic<int> handoverState{0};
    void (*handoverFn)(void*) = nullptr;
    void* handoverArg = nullptr;
    // Real-time clock (ms) of the last frame section: a render thread that
    // pulled within kRenderActiveMs takes handovers, else the caller locks.
    std::atomic<int64_t> lastFrameRealMs{INT64_MIN / 2};
};
