#pragma once
// One bus ring: up to 32 preallocated blocks, written by one producer with a
// copy of its stage's share after every frame, read by the bus processors
// through accessors.
//
// Positions are frame sequence numbers: block index = sequence mod capacity.
// The producer overwrites the oldest blocks (it never waits for readers); a
// block a processor is reading at that moment is left alone and that one
// frame is dropped. A snapshot never claims more than capacity - 1 blocks.
//
// Threads:
//  1. Initialize / UnInit: control thread. UnInit waits (yielding) for a
//     producer write in progress, which is one bounded copy.
//  2. Write: the ring's one producer thread (real-time: one bounded copy, no
//     allocation, no lock).
//  3. Snapshot / Flush: whichever producer thread runs the bus hand-over.
#include <atomic>
#include <cstdint>

#include "channel/AudioDataBlock.h"
#include "channel/AudioDataBlockAccessor.h"
#include "channel/AudioDataShare.h"

namespace ulmarin {

constexpr uint32_t kUnLockBigBufferMaxBlocks = 32;

// Bytes a ring block needs for `share` as its producer holds it after Init:
// the share plus the arrays the bus carries.
uint32_t AudioBusBlockSize(const AudioDataShare& share);
// The same for a stream adapter's ring: room for the largest resampler input
// and output chunk an adapter takes (kAudioBusResampleInputFloats and
// kAudioBusResampleOutputFloats), whatever the counts at Init. The adapters'
// owners size their up-stream, down-stream and content-stream rings with it so
// the resampler stages can be dumped (about 40 KiB more per block).
uint32_t AudioBusStreamAdapterBlockSize(const AudioDataShare& share);
extern const uint32_t kAudioBusResampleInputFloats;
extern const uint32_t kAudioBusResampleOutputFloats;
// Copies `share` into a block payload of `size` bytes, packing the carried
// arrays behind it and pointing the copy's pointers at them. Arrays the bus
// never carries, and any that would not fit, are left out (null, count 0).
// A stage's arrays travel only while its dump flag is set (the quality
// model's while it is enabled); the resampler arrays go last, behind the
// quality model's.
void PackShareIntoBlock(const AudioDataShare& share, uint8_t* payload, uint32_t size);

class UnLockBigBuffer {
public:
    explicit UnLockBigBuffer(uint32_t n);  // capacity min(n, 32)
    ~UnLockBigBuffer();
    UnLockBigBuffer(const UnLockBigBuffer&) = delete;
    UnLockBigBuffer& operator=(const UnLockBigBuffer&) = delete;

    // status 5 required (else TAV_E_WRONG_STATE). Allocates the blocks
    // (bytes each); a failure frees them, keeps status 5, TAV_E_AUDIO_FAIL.
    uint32_t Initialize(uint32_t blockSize);
    uint32_t UnInit();  // status 2 required; frees the blocks
    void Write(const AudioDataShare& share);

    // The ring as of now (an empty accessor unless status 2).
    AudioDataBlockAccessor Snapshot() const;
    // Hands the blocks up to the snapshot's rear to the processors: front :=
    // the snapshot's rear.
    void Flush(const AudioDataBlockAccessor& taken);

    uint32_t Status() const { return m_status.load(std::memory_order_acquire); }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t BlockSize() const { return m_blockSize; }
    uint32_t Front() const;
    uint32_t Rear() const;
    // Frames dropped because a processor was reading the block.
    uint64_t DroppedWrites() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    AudioDataBlock* m_blocks[kUnLockBigBufferMaxBlocks] = {};
    std::atomic<uint64_t> m_frontSeq{0};
    std::atomic<uint64_t> m_rearSeq{0};
    uint32_t m_capacity;
    uint32_t m_blockSize = 0;
    std::atomic<uint32_t> m_status;
    std::atomic<uint32_t> m_writers{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint32_t> m_zeroCapacityWrites{0};
};

}  // namespace ulmarin
