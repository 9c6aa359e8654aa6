#pragma once
// Echo reference frame buffer: a fixed ring of AudioFrames that carries the
// far-end reference from the thread that renders audio to the thread that
// captures it (and shared capture audio to the share channel's consumers).
// The writer never blocks on a full ring (the oldest frames are dropped) and
// the reader never waits for an empty one (it gets a silent frame of the
// buffer's frame size).
//
// Life cycle: Created -> Init -> Inited -> Start -> Running <-> Stop ->
// Stopped -> UnInit -> UnInited (UnInit also from Inited). Init and Start
// reset the ring. Frames move only while Running; a buffer that is not
// running refuses pushes (-1) and answers reads with the silent frame.
// A refused life-cycle call returns TAV_E_WRONG_STATE with a level-1 line
// and changes nothing.
//
// Threads:
//  1. Construction, Init, Stop, UnInit and destruction: the control thread.
//     Start and Reset: any thread, also while the I/O threads push and pop
//     (a channel's I/O thread starts its sharing buffer inside
//     ConfigProcessing and resets buffers on a processing reset; the share
//     channel's capture thread resets the record channel's buffer). A reset
//     moves the read position up to the write position: the frames stored
//     before it are never read.
//  2. PushFrame / SaveOneFrame: the writer's I/O thread (playback or sharing
//     capture); PopFrame / GetOneFrame: the reader's I/O thread (capture).
//     Neither takes a lock, waits, allocates or fails for the other side:
//     each frame sits in a slot buffer of its own, and the writer hands a
//     filled buffer into the ring and the reader takes one out by an atomic
//     exchange of the ring entry (position and buffer index in one word), so
//     no buffer is ever written while another thread reads it. The writer
//     overwrites the oldest entry of a full ring; a reader that finds its
//     entry overwritten skips to the oldest frame still stored, which is
//     where the drop-oldest rule leaves the read index. Traces go through
//     the lock-free trace ring under the hot-path rate limit.
//     Two writers at once (a sharing-mode change moves the record channel's
//     reference from the playback to the sharing capture thread) are safe:
//     positions are claimed one entry at a time. A multi-frame push or pop
//     is a run of one-frame steps that another thread may interleave.
//  3. GetState, Fill and the counters may be read on any thread (atomics).
//
// Ownership: the buffer owns its ring and its silent frame. Frames passed in
// and out are the caller's; the buffer copies them (CopyFrom).
//
//   ulmarin::AECReferencBuf ref(3, 480);        // 3 frames of 480 samples
//   ref.Init(); ref.Start();
//   ref.SaveOneFrame(&playedFrame);              // playback thread
//   ref.GetOneFrame(&farFrame);                  // capture thread
//   ref.Stop(); ref.UnInit();
#include <atomic>
#include <cstdint>
#include <memory>

#include "channel/AudioFrame.h"
#include "channel/IAudioReferenceBuffer.h"
#include "foundation/AeTrace.h"
#include "foundation/TaggedIndexStack.h"

namespace ulmarin {

class AECReferencBuf : public IAudioReferenceBuffer {
public:
    // capacity: frames in the ring, 0..kMaxCapacity (the channels use 3, 10
    // and 15; 0 makes a buffer that never holds a frame). frameSize: samples
    // per channel of the silent frame (rate / 100 for 10 ms), clamped to
    // kAudioFrameCapacity. When the ring cannot be allocated (or the
    // capacity is above the limit) the buffer stays usable: pushes return -1
    // and reads get the silent frame.
    AECReferencBuf(uint32_t capacity, uint32_t frameSize);
    ~AECReferencBuf() override;
    AECReferencBuf(const AECReferencBuf&) = delete;
    AECReferencBuf& operator=(const AECReferencBuf&) = delete;

    // Created -> Inited, then Reset; 0.
    uint32_t Init();
    // From Inited or Stopped: Reset, then Running; 0.
    uint32_t Start() override;
    // Running -> Stopped; 0.
    uint32_t Stop() override;
    // From Inited or Stopped -> UnInited; 0.
    uint32_t UnInit();
    // In Inited, Running or Stopped: empties the ring (the read position
    // moves to the write position) and zeroes the counters; 0. The silent
    // frame (frame-size samples of silence, mono) never changes.
    uint32_t Reset();

    // Stores n frames in order. When n exceeds the capacity only the last
    // `capacity` frames are used; when they do not fit, the oldest stored
    // frames are dropped. Returns the number stored (n, unless more than
    // kSpareFrames pushes and pops run at once: a frame that finds no free
    // slot buffer is lost and counted); -1 for null frames, a buffer that is
    // not running, or a ring that could not be allocated.
    int32_t PushFrame(const AudioFrame* frames, uint32_t n);
    // Takes up to n frames (oldest first) into out[0..n-1]. Returns the
    // number taken; 0 with the silent frame in out[0] when the buffer is not
    // running or is empty (an empty running buffer counts an underflow); -1
    // for a null out or a ring that could not be allocated.
    int32_t PopFrame(AudioFrame* out, uint32_t n);
    // PushFrame of one frame, with a rate-limited level-2 trace.
    int32_t SaveOneFrame(const AudioFrame* frame);
    // PopFrame of one frame, with a rate-limited level-2 trace.
    int32_t GetOneFrame(AudioFrame* frame);

    uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t FrameSize() const { return m_frameSize; }
    // Frames stored, 0..capacity (exact when no push or pop is under way).
    uint32_t Fill() const;
    // Reads that found the running ring empty since the last reset.
    uint32_t UnderflowCount() const { return m_underflows.load(std::memory_order_relaxed); }
    // Frames lost because no slot buffer was free (see PushFrame).
    uint32_t LostCount() const { return m_lost.load(std::memory_order_relaxed); }
    // False when the ring could not be allocated.
    bool HasRing() const { return m_buffers != nullptr; }

    // Largest capacity: a ring entry holds a buffer index of 20 bits.
    static constexpr uint32_t kMaxCapacity = (1u << 20) - 8;
    // Slot buffers beyond the capacity: the ones writers and readers hold
    // while they copy.
    static constexpr uint32_t kSpareFrames = 4;

private:
    // A ring entry: position + 1 of the frame it holds (0: none yet) in the
    // high 43 bits, a taken flag, and the index of the buffer it owns
    // (kNoBuffer once a reader took it).
    static constexpr unsigned kBufferBits = 20;
    static constexpr uint64_t kNoBuffer = (1u << kBufferBits) - 1;
    static constexpr uint64_t kTakenBit = 1ull << kBufferBits;
    static constexpr unsigned kPositionShift = kBufferBits + 1;
    static constexpr uint64_t kPositionMask = (1ull << (64 - kPositionShift)) - 1;
    static uint64_t Entry(uint64_t positionPlusOne, bool taken, uint64_t buffer) {
        return ((positionPlusOne & kPositionMask) << kPositionShift) | (taken ? kTakenBit : 0) | buffer;
    }
    static uint64_t EntryPosition(uint64_t e) { return e >> kPositionShift; }
    static uint32_t EntryBuffer(uint64_t e) { return static_cast<uint32_t>(e & kNoBuffer); }
    static bool EntryTaken(uint64_t e) { return (e & kTakenBit) != 0; }
    // a - b over the 43-bit positions, as a signed distance.
    static int64_t PositionDistance(uint64_t a, uint64_t b);

    bool StoreOne(const AudioFrame& frame);
    bool TakeOne(AudioFrame& out);
    void AdvanceRead(uint64_t position);
    bool PopSpare(uint32_t& index);
    void PushSpare(uint32_t index);
    void CopySilentFrame(AudioFrame& out) const;

    const uint32_t m_capacity;
    const uint32_t m_frameSize;
    std::atomic<uint32_t> m_state;
    std::unique_ptr<AudioFrame[]> m_buffers;             // capacity + kSpareFrames
    std::unique_ptr<std::atomic<uint64_t>[]> m_entries;  // capacity
    std::unique_ptr<std::atomic<uint32_t>[]> m_spareLinks;
    qixae_detail::TaggedIndexStack m_spares;  // buffers no entry and no thread holds
    AudioFrame m_silentFrame;
    // Frames written and the next frame to read, counted from the start.
    alignas(64) std::atomic<uint64_t> m_written{0};
    alignas(64) std::atomic<uint64_t> m_read{0};
    std::atomic<uint32_t> m_underflows{0};
    std::atomic<uint32_t> m_lost{0};
    QixAeHotPathCounter m_saveCount;
    QixAeHotPathCounter m_getCount;
    QixAeHotPathCounter m_dropTraceCount;
};

}  // namespace ulmarin
