/*
 * Copies stage snapshots into six rings and, once per period, passes the registered processors a
 * view of the blocks collected so far. Each I/O thread enters through its Update call; for the
 * three counted rings, CheckHandOver then decides whether HandOver runs on that same thread. The
 * control side goes through Initialize, ring set-up, Register, Start and ShutDown in that order.
 * Both sides meet through atomics: the processor slots with their count, and m_closing with
 * m_handOverBusy, which keep a hand-over and the teardown apart.
 */
#include "channel/AudioBusNotifier.h"

#include <thread>

#include "channel/AudioModuleStateBase.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

AudioBusNotifier::AudioBusNotifier(Varod* varod) : m_varod(varod) {}

AudioBusNotifier::~AudioBusNotifier() {
    // HandOver raises busy and then reads closing; here closing is raised and then busy is read.
    // With sequentially consistent order at least one side sees the other, so no wrapper or ring
    // is deleted under a running hand-over.
    m_closing.store(true, std::memory_order_seq_cst);
    while (m_handOverBusy.load(std::memory_order_seq_cst)) std::this_thread::yield();
    uint32_t n = ProcessorCount();
    // Covers wrappers left behind when ShutDown was not called; after ShutDown the count is 0 and
    // the loop does nothing.
    for (uint32_t i = 0; i < n; ++i) {
        UnRTProcessorImpl* w = m_processors[i].exchange(nullptr);
        if (w != nullptr) {
            if (w->HasDispatcher()) w->DestroyDispatcher();
            delete w;
        }
    }
    for (UnLockBigBuffer*& r : m_rings) {
        delete r;  // uninitialises first
        r = nullptr;
    }
}

uint32_t AudioBusNotifier::Initialize(uint32_t n) {
    if (State() != kStateConstructed) return TAV_E_WRONG_STATE;
    // The period follows the clamped length: 8 gives 20 blocks and period 10, 25 gives 25 and 12,
    // 100 gives 32 and 16.
    if (n <= 20) n = 20;
    if (n > 32) n = 32;
    for (UnLockBigBuffer*& r : m_rings) r = new UnLockBigBuffer(n);
    m_ringLength = n;
    m_period = n / 2;
    // Stored last, with release, so a thread that reads the initialized state also sees the ring
    // pointers and the period. Nothing sets the state back, so a second Initialize is refused even
    // after ShutDown.
    m_state.store(kStateInitialized, std::memory_order_release);
    return 0;
}

uint32_t AudioBusNotifier::InitRing(Ring r, uint32_t size, std::atomic<uint32_t>* counter) {
    if (State() != kStateInitialized) return TAV_E_WRONG_STATE;
    uint32_t ret = m_rings[r]->Initialize(size);
    if (counter == nullptr) return ret;
    // Counting starts at 1, so with period 10 the ninth update brings the counter to 10 and causes
    // the first hand-over.
    counter->store(1, std::memory_order_release);
    return 0;
}

uint32_t AudioBusNotifier::InitRecordChannel(uint32_t size) { return InitRing(kRecord, size, &m_recordCount); }
uint32_t AudioBusNotifier::InitPlaybackChannel(uint32_t size) { return InitRing(kPlayback, size, &m_playbackCount); }
uint32_t AudioBusNotifier::InitAudioContentChannel(uint32_t size) {
    return InitRing(kAudioContent, size, &m_contentCount);
}
uint32_t AudioBusNotifier::InitStreamAdapterUpStream(uint32_t size) { return InitRing(kUpStream, size, nullptr); }
uint32_t AudioBusNotifier::InitStreamAdapterDownStream(uint32_t size) {
    return InitRing(kDownStream, size, nullptr);
}
uint32_t AudioBusNotifier::InitStreamAdapterAudioContentStream(uint32_t size) {
    return InitRing(kContentStream, size, nullptr);
}

void AudioBusNotifier::Update(Ring r, const AudioDataShare& share, std::atomic<uint32_t>* counter) {
    if (State() != kStateInitialized) return;
    // Written before the counter moves, so the hand-over this update may trigger takes its
    // snapshot after the write.
    m_rings[r]->Write(share);
    if (counter == nullptr) return;
    counter->fetch_add(1, std::memory_order_acq_rel);
    CheckHandOver();
}

void AudioBusNotifier::UpdateRecordChannel(const AudioDataShare& s) { Update(kRecord, s, &m_recordCount); }
void AudioBusNotifier::UpdatePlaybackChannel(const AudioDataShare& s) { Update(kPlayback, s, &m_playbackCount); }
void AudioBusNotifier::UpdateAudioContentChannel(const AudioDataShare& s) {
    Update(kAudioContent, s, &m_contentCount);
}
void AudioBusNotifier::UpdateStreamAdapterUpStream(const AudioDataShare& s) { Update(kUpStream, s, nullptr); }
void AudioBusNotifier::UpdateStreamAdapterDownStream(const AudioDataShare& s) { Update(kDownStream, s, nullptr); }
void AudioBusNotifier::UpdateStreamAdapterAudioContentStream(const AudioDataShare& s) {
    Update(kContentStream, s, nullptr);
}

uint32_t AudioBusNotifier::Counter(Ring r) const {
    switch (r) {
        case kRecord: return m_recordCount.load();
        case kPlayback: return m_playbackCount.load();
        case kAudioContent: return m_contentCount.load();
        default: return 0;
    }
}

void AudioBusNotifier::CheckHandOver() {
    uint32_t rec = m_recordCount.load(std::memory_order_acquire);
    uint32_t pb = m_playbackCount.load(std::memory_order_acquire);
    uint32_t m = rec > pb ? rec : pb;
    if (m_period == 0 || m % m_period != 0) return;
    uint32_t last = m_last.load(std::memory_order_acquire);
    // The larger counter can stay on a multiple over several calls. With record at 10 and a
    // hand-over done, a content update or playback reaching 10 still gives m = 10; 10 <= 10 + 5
    // stops a repeat, and 20 passes.
    if (m <= last + 5) return;
    // One producer wins the period; the other sees the new value.
    if (!m_last.compare_exchange_strong(last, m, std::memory_order_acq_rel)) return;
    HandOver();
}

void AudioBusNotifier::HandOver() {
    if (m_closing.load(std::memory_order_seq_cst)) return;
    if (m_handOverBusy.exchange(true, std::memory_order_seq_cst)) return;  // another producer is handing over
    // Checked again now that busy is set: a teardown that began after the first check may already
    // have found busy clear and gone on.
    if (!m_closing.load(std::memory_order_seq_cst)) {
        AudioDataBlockAccessorArray snap = Snapshot();
        uint32_t n = ProcessorCount();
        for (uint32_t i = 0; i < n; ++i) {
            if (UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire)) w->Notify(snap);
        }
        // The snapshot's accessors are walked as an array from record on, so their order in the
        // struct must match the Ring enumerators.
        const AudioDataBlockAccessor* taken = &snap.record;
        // Flushes with the accessors taken before the processors were notified, not with a fresh
        // snapshot that could cover blocks they were never told about.
        for (int r = 0; r < kRingCount; ++r) m_rings[r]->Flush(taken[r]);
        m_handOvers.fetch_add(1, std::memory_order_relaxed);
    }
    m_handOverBusy.store(false, std::memory_order_seq_cst);
}

AudioDataBlockAccessorArray AudioBusNotifier::Snapshot() const {
    AudioDataBlockAccessorArray a;
    AudioDataBlockAccessor* out = &a.record;
    for (int r = 0; r < kRingCount; ++r) {
        // Rings are null until Initialize; their accessors then keep the default value.
        if (m_rings[r] != nullptr) out[r] = m_rings[r]->Snapshot();
    }
    return a;
}

// Notifies without flushing and leaves m_last alone, so the periodic hand-over keeps its rhythm.
void AudioBusNotifier::InvokeAll() {
    if (State() != kStateInitialized) return;
    AudioDataBlockAccessorArray snap = Snapshot();
    uint32_t n = ProcessorCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire)) w->Notify(snap);
    }
}

void AudioBusNotifier::FlushDataBuffer() {
    if (State() != kStateInitialized) return;
    for (UnLockBigBuffer* r : m_rings) r->Flush(r->Snapshot());
}

uint32_t AudioBusNotifier::Register(IUnRTProcessor* processor, AudioBusService* service) {
    if (State() != kStateInitialized) return TAV_E_WRONG_STATE;
    uint32_t n = ProcessorCount();
    if (n >= kMaxProcessors) return TAV_E_OUTOFMEMORY;
    auto* w = new UnRTProcessorImpl(service);
    w->SetProcessor(processor);
    // The slot is filled before the count grows, so a producer that sees the new count also finds
    // the wrapper.
    m_processors[n].store(w, std::memory_order_release);
    m_processorCount.store(n + 1, std::memory_order_release);
    return 0;
}

uint32_t AudioBusNotifier::Unregister(IUnRTProcessor* processor) {
    uint32_t n = ProcessorCount();
    for (uint32_t i = 0; i < n; ++i) {
        UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire);
        // Goes through all slots because a processor may be registered more than once; it then
        // gets one OnShutDown per wrapper. Slots are not reused, so an unregistered processor
        // still counts towards kMaxProcessors until ShutDown.
        if (w == nullptr || w->GetProcessor() != processor || processor == nullptr) continue;
        if (w->HasDispatcher()) w->Quiesce(m_pump);
        w->Close();
        processor->OnShutDown();
        w->SetProcessor(nullptr);
    }
    return 0;
}

uint32_t AudioBusNotifier::StartAll() {
    uint32_t n = ProcessorCount();
    for (uint32_t i = 0; i < n; ++i) {
        UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire);
        if (w == nullptr) continue;
        w->CreateDispatcher();
        w->Start();
    }
    return 0;
}

uint32_t AudioBusNotifier::Start() {
    if (State() != kStateInitialized) return TAV_E_WRONG_STATE;
    // Ring set-up restarts the counters at 1. A mark of 500 kept from an earlier run would hold
    // back hand-overs until 510 at period 10.
    m_last.store(0, std::memory_order_release);
    m_closing.store(false, std::memory_order_seq_cst);
    return StartAll();
}

void AudioBusNotifier::SyncProcessors() {
    const uint32_t n = ProcessorCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire)) w->Sync(m_pump);
    }
}

uint32_t AudioBusNotifier::ResetAll() {
    uint32_t n = ProcessorCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire)) w->Reset();
    }
    return 0;
}

uint32_t AudioBusNotifier::Reset() {
    if (State() != kStateInitialized) return TAV_E_WRONG_STATE;
    return ResetAll();
}

uint32_t AudioBusNotifier::ShutDown() {
    if (State() != kStateInitialized) return TAV_E_WRONG_STATE;
    // No hand-over may be running once wrappers go.
    m_closing.store(true, std::memory_order_seq_cst);
    while (m_handOverBusy.load(std::memory_order_seq_cst)) std::this_thread::yield();
    uint32_t n = ProcessorCount();
    // Closes every wrapper before the first one is joined, since waiting for one processor can
    // take time while the others still run.
    for (uint32_t i = 0; i < n; ++i) {
        UnRTProcessorImpl* w = m_processors[i].load(std::memory_order_acquire);
        if (w != nullptr) w->Close();
    }
    for (uint32_t i = 0; i < n; ++i) {
        UnRTProcessorImpl* w = m_processors[i].exchange(nullptr, std::memory_order_acq_rel);
        if (w == nullptr) continue;
        if (w->HasDispatcher()) w->ShutDown(m_pump);
        delete w;
    }
    m_processorCount.store(0, std::memory_order_release);
    // Comes after the processor threads are gone, as they may read ring blocks until then. The
    // ring objects stay allocated, so the Init calls can set them up again; rings never set up are
    // skipped.
    for (UnLockBigBuffer* r : m_rings) {
        if (r->Status() == kAudioModuleStateInited) r->UnInit();
    }
    return 0;
}

}  // namespace ulmarin
