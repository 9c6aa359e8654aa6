#pragma once
// Byte ring of the raw-capture broadcaster: the capture I/O thread puts
// blocks, the broadcaster's thread takes everything at once as one or two
// spans into the ring. A producer that overruns unread data drops the oldest
// bytes. Four guard bytes (FE ED F0 0D) after the ring catch overwrites.
//
// Threads:
//  1. Put: the producer (I/O thread); Get: the consumer. Both take the ring's
//     spin lock for the copy or the bookkeeping only; the consumer reads its
//     spans after Get returned, so they stay intact while the producer writes
//     less than the free space in the meantime.
//  2. Init/Unit: control threads while no producer runs.
//
// Ownership: owns the ring; Get's spans point into it.
//
//   SimpleBuffer r; r.Init(384000);
//   r.Put(data, n);
//   unsigned char *a, *b; unsigned la, lb;
//   if (r.Get(a, la, b, lb) == 0) { use(a, la); use(b, lb); }
#include <cstdint>

#include "capture/CaptureSpinLock.h"

namespace ulmarin {

class SimpleBuffer {
public:
    SimpleBuffer() = default;
    ~SimpleBuffer();
    SimpleBuffer(const SimpleBuffer&) = delete;
    SimpleBuffer& operator=(const SimpleBuffer&) = delete;

    // size: bytes, > 0. The ring stays invalid when the allocation fails.
    void Init(int size);
    void Unit();
    bool is_valid() const { return m_size != 0 && m_buffer != nullptr; }
    uint32_t Size() const { return is_valid() ? m_size : 0; }
    // 0, or TAV_E_AUDIO_FAIL (invalid ring, length >= size).
    int Put(const unsigned char* data, unsigned int length);
    // 0 with the spans, or TAV_E_AUDIO_FAIL (invalid ring, nothing to read).
    int Get(unsigned char*& data1, unsigned int& length1, unsigned char*& data2, unsigned int& length2);

private:
    // 64-bit counts: positions and the fill level stay consistent far past
    // 4 GiB of data.
    uint64_t m_written = 0;
    uint64_t m_read = 0;
    uint32_t m_size = 0;
    unsigned char* m_buffer = nullptr;
    CaptureSpinLock m_lock;
};

}  // namespace ulmarin
