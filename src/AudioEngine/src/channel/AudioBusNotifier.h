#pragma once
// The audio bus: six rings of stage snapshots (record, playback, audio
// content, stream-adapter up-stream, stream-adapter down-stream, content
// stream) and the non-real-time processors that read them, each on its own
// "urt-proc" thread.
//
// After each record, playback or audio-content update the bus checks the
// hand-over: when the larger of the record and playback counters reaches a
// multiple of n/2 (and more than 5 past the last hand-over), it hands a
// snapshot of all six rings to every processor and gives the rings' blocks
// up to that point to the processors. With n = 20 that is every 10 frames.
//
// Threads:
//  1. Initialize, Init* (ring set-up), Register, Unregister, Start, StartAll,
//     Reset, ResetAll, ShutDown: the engine's control thread.
//  2. Update*: each ring's one producer (the capture, playback and sharing
//     I/O threads). Real-time: one bounded copy, atomics only; the hand-over
//     wakes processors without allocating or locking. A hand-over already
//     running on another producer makes a concurrent one skip (the data
//     stays for the next).
//  3. Shut-down order: hand-overs stop first (a running one is waited for),
//     then each processor stops taking snapshots, runs OnShutDown on its
//     thread and is joined; last the rings are freed. The optional wait pump
//     (SetShutDownPump) runs on the control thread while it waits, so a
//     processor blocked on a synchronous job of that thread can finish.
//
// Ownership: processors and the settings record stay the caller's; the
// wrappers and rings are the bus's.
//
//   ulmarin::AudioBusNotifier bus(varod);
//   bus.Initialize(20);
//   bus.InitRecordChannel(ulmarin::AudioBusBlockSize(chainShare));
//   bus.Register(&proc, &service);
//   bus.Start();
//   // capture thread: bus.UpdateRecordChannel(chainShare);
//   bus.ShutDown();
#include <atomic>
#include <cstdint>
#include <functional>

#include "channel/AudioBusService.h"
#include "channel/AudioDataShare.h"
#include "channel/IUnRTProcessor.h"
#include "channel/UnLockBigBuffer.h"
#include "channel/UnRTProcessorImpl.h"

namespace ulmarin {

class AudioBusNotifier {
public:
    static constexpr uint32_t kStateConstructed = 2;
    static constexpr uint32_t kStateInitialized = 1;
    enum Ring { kRecord = 0, kPlayback, kAudioContent, kUpStream, kDownStream, kContentStream, kRingCount };

    explicit AudioBusNotifier(Varod* varod);
    ~AudioBusNotifier();
    AudioBusNotifier(const AudioBusNotifier&) = delete;
    AudioBusNotifier& operator=(const AudioBusNotifier&) = delete;

    // n: blocks per ring, clamped to 20..32; period n/2. State 2 required.
    uint32_t Initialize(uint32_t n);

    // size: bytes per block (AudioBusBlockSize). State 1 required. The first
    // three set their counter to 1 and return 0 whatever the ring answered.
    uint32_t InitRecordChannel(uint32_t size);
    uint32_t InitPlaybackChannel(uint32_t size);
    uint32_t InitAudioContentChannel(uint32_t size);
    uint32_t InitStreamAdapterUpStream(uint32_t size);
    uint32_t InitStreamAdapterDownStream(uint32_t size);
    uint32_t InitStreamAdapterAudioContentStream(uint32_t size);

    void UpdateRecordChannel(const AudioDataShare& share);
    void UpdatePlaybackChannel(const AudioDataShare& share);
    void UpdateAudioContentChannel(const AudioDataShare& share);
    void UpdateStreamAdapterUpStream(const AudioDataShare& share);
    void UpdateStreamAdapterDownStream(const AudioDataShare& share);
    void UpdateStreamAdapterAudioContentStream(const AudioDataShare& share);

    // State 1 required; TAV_E_OUTOFMEMORY beyond kMaxProcessors.
    uint32_t Register(IUnRTProcessor* processor, AudioBusService* service);
    // Each wrapper of the processor: no more snapshots, a call in flight
    // waited for (with the wait pump), dispatcher destroyed, OnShutDown on
    // the caller's thread, processor forgotten (the wrapper stays until
    // ShutDown).
    uint32_t Unregister(IUnRTProcessor* processor);
    uint32_t Start();
    uint32_t StartAll();
    uint32_t Reset();
    uint32_t ResetAll();
    uint32_t ShutDown();
    void SetShutDownPump(UnRTProcessorImpl::WaitPump pump) { m_pump = std::move(pump); }

    // Every processor thread has run the jobs posted before the call (control
    // threads; with the wait pump).
    void SyncProcessors();

    // The two steps of a hand-over (also for tests and tools).
    void InvokeAll();
    void FlushDataBuffer();

    uint32_t State() const { return m_state.load(std::memory_order_acquire); }
    Varod* GetVarod() const { return m_varod; }
    uint32_t RingLength() const { return m_ringLength; }
    uint32_t Period() const { return m_period; }
    const UnLockBigBuffer* GetRing(Ring r) const { return m_rings[r]; }
    uint32_t Counter(Ring r) const;
    uint32_t LastHandOver() const { return m_last.load(std::memory_order_acquire); }
    uint64_t HandOvers() const { return m_handOvers.load(std::memory_order_relaxed); }
    static constexpr uint32_t kMaxProcessors = 16;
    uint32_t ProcessorCount() const { return m_processorCount.load(std::memory_order_acquire); }
    const UnRTProcessorImpl* Wrapper(uint32_t i) const { return m_processors[i].load(std::memory_order_acquire); }

private:
    uint32_t InitRing(Ring r, uint32_t size, std::atomic<uint32_t>* counter);
    void Update(Ring r, const AudioDataShare& share, std::atomic<uint32_t>* counter);
    void CheckHandOver();
    void HandOver();
    AudioDataBlockAccessorArray Snapshot() const;

    UnLockBigBuffer* m_rings[kRingCount] = {};
    uint32_t m_ringLength = 0;
    Varod* m_varod;
    uint32_t m_period = 0;
    std::atomic<uint32_t> m_recordCount{0};
    std::atomic<uint32_t> m_playbackCount{0};
    std::atomic<uint32_t> m_contentCount{0};
    std::atomic<uint32_t> m_last{0};
    // Fixed slots: producers walk them during a hand-over while the control
    // thread may register, so the list never moves.
    std::atomic<UnRTProcessorImpl*> m_processors[kMaxProcessors] = {};
    std::atomic<uint32_t> m_processorCount{0};
    std::atomic<uint32_t> m_state{kStateConstructed};

    std::atomic<bool> m_handOverBusy{false};
    std::atomic<bool> m_closing{false};
    std::atomic<uint64_t> m_handOvers{0};
    UnRTProcessorImpl::WaitPump m_pump;
};

}  // namespace ulmarin
