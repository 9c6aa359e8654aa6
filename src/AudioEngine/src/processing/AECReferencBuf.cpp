#include "processing/AECReferencBuf.h"

#include <cstring>
#include <new>

#include "channel/AudioModuleStateBase.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

AECReferencBuf::AECReferencBuf(uint32_t capacity, uint32_t frameSize)
    : m_capacity(capacity),
      m_frameSize(frameSize > kAudioFrameCapacity ? kAudioFrameCapacity : frameSize),
      m_state(kAudioModuleStateCreated) {
    try {
        if (m_capacity > kMaxCapacity) throw std::bad_alloc();
        const uint32_t buffers = m_capacity + kSpareFrames;
        m_buffers.reset(new AudioFrame[buffers]);  // each frame constructed fresh
        m_entries.reset(new std::atomic<uint64_t>[m_capacity]);
        m_spareLinks.reset(new std::atomic<uint32_t>[buffers]);
        // Entry i owns buffer i (nothing to read yet); the rest are spare.
        for (uint32_t i = 0; i < m_capacity; ++i) m_entries[i].store(Entry(0, true, i), std::memory_order_relaxed);
        for (uint32_t i = buffers; i-- > m_capacity;) PushSpare(i);
        QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "AECReferencBuf::AECReferencBuf()"
                                      << ", max_buffer_size = " << m_capacity
                                      << ", sizeof(AudioFrame) = " << static_cast<uint32_t>(sizeof(AudioFrame))
                                      << ", " << "this" << "=" << static_cast<const void*>(this));
    } catch (const std::bad_alloc& e) {
        m_buffers.reset();
        m_entries.reset();
        m_spareLinks.reset();
        QIXAE_TRACE(0, "AECReferencBuf::AECReferencBuf() Failed to allocate memory for AudioFrame! Exception["
                           << e.what() << "]" << ", max_buffer_size=" << m_capacity);
    }
    // The silent frame is made once and never written again, so a reader may
    // copy it while another thread resets the ring. Every sample is zeroed
    // (re-initialisation zeroes only the first 1920), so a frame size above
    // 1920 is silent too.
    m_silentFrame.Reinit();
    std::memset(m_silentFrame.samples, 0, sizeof(m_silentFrame.samples));
    m_silentFrame.samples_per_channel = m_frameSize;
}

AECReferencBuf::~AECReferencBuf() = default;

uint32_t AECReferencBuf::Init() {
    const uint32_t state = GetState();
    if (state != kAudioModuleStateCreated) {
        QIXAE_TRACE(1, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "AECReferencBuf::Init(), error : wrong state, state_ = " << state << ", "
                                      << "this" << "=" << static_cast<const void*>(this));
        return TAV_E_WRONG_STATE;
    }
    m_state.store(kAudioModuleStateInited, std::memory_order_release);
    Reset();
    return 0;
}

uint32_t AECReferencBuf::Start() {
    const uint32_t state = GetState();
    if (state != kAudioModuleStateInited && state != kAudioModuleStateStopped) {
        QIXAE_TRACE(1, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "AECReferencBuf::Start(), error : wrong state, state_ = " << state << ", "
                                      << "this" << "=" << static_cast<const void*>(this));
        return TAV_E_WRONG_STATE;
    }
    Reset();
    m_state.store(kAudioModuleStateRunning, std::memory_order_release);
    return 0;
}

uint32_t AECReferencBuf::Stop() {
    const uint32_t state = GetState();
    if (state != kAudioModuleStateRunning) {
        QIXAE_TRACE(1, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "AECReferencBuf::Stop(), warning : wrong state, state_ = " << state << ", "
                                      << "this" << "=" << static_cast<const void*>(this));
        return TAV_E_WRONG_STATE;
    }
    m_state.store(kAudioModuleStateStopped, std::memory_order_release);
    return 0;
}

uint32_t AECReferencBuf::UnInit() {
    const uint32_t state = GetState();
    if (state != kAudioModuleStateInited && state != kAudioModuleStateStopped) {
        QIXAE_TRACE(1, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "AECReferencBuf::UnInit(), error : wrong state, state_ = " << state << ", "
                                      << "this" << "=" << static_cast<const void*>(this));
        return TAV_E_WRONG_STATE;
    }
    m_state.store(kAudioModuleStateUnInited, std::memory_order_release);
    return 0;
}

uint32_t AECReferencBuf::Reset() {
    const uint32_t state = GetState();
    if (state != kAudioModuleStateInited && state != kAudioModuleStateRunning &&
        state != kAudioModuleStateStopped) {
        QIXAE_TRACE(1, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "AECReferencBuf::Reset(), error : wrong state, state_ = " << state << ", "
                                      << "this" << "=" << static_cast<const void*>(this));
        return TAV_E_WRONG_STATE;
    }
    // Everything stored so far becomes unreadable. The slot buffers keep
    // their old contents: a frame is read only after a push wrote it whole
    // (the frames' other fields are never copied out), and buffers that a
    // writer or reader holds at this moment are theirs.
    AdvanceRead(m_written.load(std::memory_order_acquire));
    m_underflows.store(0, std::memory_order_relaxed);
    m_saveCount.Reset();
    m_getCount.Reset();
    m_dropTraceCount.Reset();
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                  << "AECReferencBuf::Reset(), success. Previous state = " << state << ", "
                                  << "this" << "=" << static_cast<const void*>(this));
    return 0;
}

void AECReferencBuf::CopySilentFrame(AudioFrame& out) const { CopyFrom(out, m_silentFrame); }

uint32_t AECReferencBuf::Fill() const {
    // The read position first: the write position read after it is at least
    // as far on.
    const uint64_t read = m_read.load(std::memory_order_acquire);
    const uint64_t written = m_written.load(std::memory_order_acquire);
    const uint64_t fill = written > read ? written - read : 0;
    return fill > m_capacity ? m_capacity : static_cast<uint32_t>(fill);
}

int64_t AECReferencBuf::PositionDistance(uint64_t a, uint64_t b) {
    // Shifted up so the 43-bit difference wraps as a signed 64-bit one.
    return static_cast<int64_t>(((a - b) & kPositionMask) << kPositionShift) >> kPositionShift;
}

bool AECReferencBuf::PopSpare(uint32_t& index) {
    return m_spares.Pop(index, [this](uint32_t i) -> std::atomic<uint32_t>& { return m_spareLinks[i]; });
}

void AECReferencBuf::PushSpare(uint32_t index) {
    m_spares.Push(index, [this](uint32_t i) -> std::atomic<uint32_t>& { return m_spareLinks[i]; });
}

void AECReferencBuf::AdvanceRead(uint64_t position) {
    uint64_t current = m_read.load(std::memory_order_relaxed);
    while (current < position &&
           !m_read.compare_exchange_weak(current, position, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

// The writer fills a spare buffer of its own, then swaps it into the entry of
// the next position; the buffer that comes back (a dropped frame's, or the
// one a reader already emptied) becomes spare. A writer that finds the
// position already taken by another writer moves the write count on for it
// and tries the next one.
bool AECReferencBuf::StoreOne(const AudioFrame& frame) {
    uint32_t spare = 0;
    if (!PopSpare(spare)) {
        m_lost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    CopyFrom(m_buffers[spare], frame);
    for (;;) {
        uint64_t w = m_written.load(std::memory_order_acquire);
        std::atomic<uint64_t>& entry = m_entries[w % m_capacity];
        uint64_t old = entry.load(std::memory_order_acquire);
        if (PositionDistance(EntryPosition(old), w + 1) >= 0) {
            // Position w is stored already (or this w is stale).
            m_written.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel, std::memory_order_relaxed);
            continue;
        }
        if (!entry.compare_exchange_strong(old, Entry(w + 1, false, spare), std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
            continue;
        }
        m_written.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel, std::memory_order_relaxed);
        const uint32_t back = EntryBuffer(old);
        if (back != kNoBuffer) PushSpare(back);
        return true;
    }
}

// The reader takes the oldest frame still stored: at its read position, or,
// when the writer has lapped that, capacity frames behind the write
// position. It takes the entry's buffer out (the entry keeps its position,
// marked taken), copies the frame and gives the buffer back as spare.
bool AECReferencBuf::TakeOne(AudioFrame& out) {
    for (;;) {
        uint64_t r = m_read.load(std::memory_order_acquire);
        const uint64_t w = m_written.load(std::memory_order_acquire);
        if (w - r > m_capacity) r = w - m_capacity;  // the oldest ones were dropped
        if (r >= w) return false;
        std::atomic<uint64_t>& entry = m_entries[r % m_capacity];
        uint64_t cur = entry.load(std::memory_order_acquire);
        const int64_t ahead = PositionDistance(EntryPosition(cur), r + 1);
        if (ahead > 0) {
            // Overwritten since: the oldest frame left is capacity behind the
            // one there now.
            AdvanceRead(r + static_cast<uint64_t>(ahead) - m_capacity + 1);
            continue;
        }
        if (ahead < 0) return false;  // not stored yet (the count ran ahead of a reset)
        if (EntryTaken(cur)) {
            AdvanceRead(r + 1);  // another reader has it
            continue;
        }
        if (!entry.compare_exchange_strong(cur, Entry(r + 1, true, kNoBuffer), std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
            continue;
        }
        const uint32_t buffer = EntryBuffer(cur);
        if (m_read.load(std::memory_order_acquire) > r) {
            // A reset passed this frame while it was being taken.
            PushSpare(buffer);
            continue;
        }
        CopyFrom(out, m_buffers[buffer]);
        PushSpare(buffer);
        AdvanceRead(r + 1);
        return true;
    }
}

int32_t AECReferencBuf::PushFrame(const AudioFrame* frames, uint32_t n) {
    if (frames == nullptr) return -1;
    if (n > m_capacity) {
        // Only the newest `capacity` frames can survive anyway.
        frames += n - m_capacity;
        n = m_capacity;
    }
    if (GetState() != kAudioModuleStateRunning) return -1;

    const uint32_t free = m_capacity - Fill();
    if (n > free) {
        const uint32_t drop = n - free;
        QIXAE_TRACE_HOT(m_dropTraceCount, 1,
                        "[N]" << "AECReferencBuf::PushFrame() will drop oldest frames! droped num =" << drop << ", "
                              << "this" << "=" << static_cast<const void*>(this));
    }
    if (!m_buffers) return -1;
    uint32_t stored = 0;
    for (uint32_t i = 0; i < n; ++i) stored += StoreOne(frames[i]) ? 1 : 0;
    return static_cast<int32_t>(stored);
}

int32_t AECReferencBuf::PopFrame(AudioFrame* out, uint32_t n) {
    if (out == nullptr) return -1;
    if (GetState() != kAudioModuleStateRunning) {
        CopySilentFrame(out[0]);
        return 0;
    }
    uint32_t k = 0;
    if (m_buffers && m_capacity != 0) {
        while (k < n && TakeOne(out[k])) ++k;
    }
    if (k != 0) return static_cast<int32_t>(k);
    CopySilentFrame(out[0]);
    m_underflows.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t AECReferencBuf::SaveOneFrame(const AudioFrame* frame) {
    const int32_t result = PushFrame(frame, 1);
    QIXAE_TRACE_HOT(m_saveCount, 2,
                    "[N]" << "AECReferencBuf::SaveOneFrame  Push frames = " << m_saveCount.Count()
                          << ", frame timestamp = " << (frame != nullptr ? frame->timestamp : 0u)
                          << ", current buffersize =" << Fill());
    return result;
}

int32_t AECReferencBuf::GetOneFrame(AudioFrame* frame) {
    const int32_t result = PopFrame(frame, 1);
    QIXAE_TRACE_HOT(m_getCount, 2,
                    "[N]" << "AECReferencBuf::GetOneFrame  Pop frames = " << m_getCount.Count()
                          << ", frame timestamp = " << (frame != nullptr ? frame->timestamp : 0u)
                          << ", current buffersize =" << Fill());
    return result;
}

}  // namespace ulmarin
