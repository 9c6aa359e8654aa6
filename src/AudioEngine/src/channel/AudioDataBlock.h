#pragma once
// One block of a bus ring: a payload of `size` bytes followed by an 8-byte
// cookie (0xaabbccddddccbbaa) that shows an overrun.
//
// A block is written by its ring's one producer and read by the bus
// processors. A small atomic state word keeps the two apart without a lock:
// the producer claims the block for writing only when no processor is
// reading it (otherwise it drops its frame), and a processor reads it only
// when it is not being written and still holds the frame of its snapshot
// (`sequence`).
//
// Threads: construction and destruction on the control thread; TryBeginWrite
// / EndWrite on the producer (real-time, no allocation, no lock);
// TryBeginRead / EndRead on processor threads.
#include <atomic>
#include <cstdint>

namespace ulmarin {

constexpr uint64_t kAudioDataBlockCookie = 0xaabbccddddccbbaaull;
constexpr uint32_t kAudioDataBlockLargeSize = 1048576;  // bytes; larger sizes are traced

class AudioDataBlock {
public:
    explicit AudioDataBlock(uint32_t size);  // payload bytes; zeroed
    ~AudioDataBlock();
    AudioDataBlock(const AudioDataBlock&) = delete;
    AudioDataBlock& operator=(const AudioDataBlock&) = delete;

    // Traces an overrun when the cookie differs; true when intact.
    bool CheckCookie() const;

    uint32_t size;
    uint8_t* data;  // size + 8 bytes

    // Producer side: false when a processor is reading the block.
    bool TryBeginWrite();
    void EndWrite(uint64_t sequence);
    // Processor side: false when the block is being written or no longer
    // holds frame `sequence`; on true the caller reads and then calls EndRead.
    bool TryBeginRead(uint64_t sequence);
    void EndRead();

private:
    static constexpr uint32_t kWriting = 0x80000000u;
    std::atomic<uint32_t> m_state{0};  // kWriting, or the number of readers
    std::atomic<uint64_t> m_sequence{~0ull};  // frame number of the content
};

}  // namespace ulmarin
