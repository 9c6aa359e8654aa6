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
//  1. Construction, Init, Stop, UnInit, Reset and destruction: the control
//     thread. Start: the control thread, or a channel's I/O thread through
//     IAudioReferenceBuffer (it takes the lock once, inside Reset).
//  2. PushFrame / SaveOneFrame: the writer's I/O thread (playback or sharing
//     capture); PopFrame / GetOneFrame: the reader's I/O thread (capture).
//     Both sides take the buffer's recursive lock for the index update and
//     the frame copies only (one frame copy per Save/Get), allocate nothing
//     and trace through the lock-free trace ring under the hot-path rate
//     limit. The lock is the one bounded exception to "no lock on an audio
//     thread": its holder never waits for anything else.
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
#include "moru/MrMutex.h"

namespace ulmarin {

class AECReferencBuf : public IAudioReferenceBuffer {
public:
    // capacity: frames in the ring (the channels use 3, 10 and 15; 0 makes a
    // buffer that never holds a frame). frameSize: samples per channel of
    // the silent frame (rate / 100 for 10 ms), clamped to
    // kAudioFrameCapacity. When the ring cannot be allocated the buffer
    // stays usable: pushes and non-empty pops return -1.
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
    // In Inited, Running or Stopped: empties the ring, re-initialises every
    // frame and the silent frame (frame-size samples of silence, mono) and
    // zeroes the counters; 0.
    uint32_t Reset();

    // Stores n frames in order. When n exceeds the capacity only the last
    // `capacity` frames are used; when they do not fit, the oldest stored
    // frames are dropped. Returns the number stored; -1 for null frames, a
    // buffer that is not running, or a ring that could not be allocated.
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
    // Frames stored, 0..capacity (the value after the last push, pop or
    // reset).
    uint32_t Fill() const { return m_fill.load(std::memory_order_relaxed); }
    // Reads that found the running ring empty since the last reset.
    uint32_t UnderflowCount() const { return m_underflows.load(std::memory_order_relaxed); }
    // False when the ring could not be allocated.
    bool HasRing() const { return m_ring != nullptr; }

private:
    uint32_t FillLocked() const { return m_laps * m_capacity + m_writeIndex - m_readIndex; }
    void PublishFillLocked() { m_fill.store(FillLocked(), std::memory_order_relaxed); }
    void CopySilentFrame(AudioFrame& out) const;

    const uint32_t m_capacity;
    const uint32_t m_frameSize;
    std::atomic<uint32_t> m_state;
    mutable CMrMutexThreadRecursive m_lock;
    std::unique_ptr<AudioFrame[]> m_ring;
    AudioFrame m_silentFrame;
    // Guarded by m_lock.
    uint32_t m_writeIndex = 0;
    uint32_t m_readIndex = 0;
    uint32_t m_laps = 0;  // writer wraps minus reader wraps: 0 or 1
    // Readable without the lock.
    std::atomic<uint32_t> m_fill{0};
    std::atomic<uint32_t> m_underflows{0};
    QixAeHotPathCounter m_saveCount;
    QixAeHotPathCounter m_getCount;
    QixAeHotPathCounter m_dropTraceCount;
};

}  // namespace ulmarin
