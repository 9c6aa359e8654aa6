/*
 * Keeps a byte ring with two growing counters: Put advances the write count and Get the read
 * count, their difference is the fill level, and each count modulo the size is a position. Put
 * overwrites the oldest unread bytes when space runs out, and Get hands out pointers into the ring
 * instead of copying. Init has to succeed before either works.
 */
#include "capture/SimpleBuffer.h"

#include <cstdlib>
#include <cstring>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {
const unsigned char kGuard[4] = {0xFE, 0xED, 0xF0, 0x0D};
}

SimpleBuffer::~SimpleBuffer() { Unit(); }

void SimpleBuffer::Init(int size) {
    m_size = size > 0 ? static_cast<uint32_t>(size) : 0;
    m_written = m_read = 0;
    m_buffer = m_size != 0 ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(m_size) + 4)) : nullptr;
    if (m_buffer == nullptr) return;
    QIXAE_TRACE(2, "SimpleBuffer::Init(), buffer = " << static_cast<const void*>(m_buffer) << ", size = " << size);
    std::memcpy(m_buffer + m_size, kGuard, 4);
}

void SimpleBuffer::Unit() {
    if (!is_valid()) return;
    QIXAE_TRACE(2, "SimpleBuffer::Unit()");
    CaptureSpinGuard g(m_lock);
    // m_size stays set, but the null pointer alone makes the ring invalid, so a second Unit or the
    // destructor returns early.
    std::free(m_buffer);
    m_buffer = nullptr;
}

int SimpleBuffer::Put(const unsigned char* data, unsigned int length) {
    if (!is_valid()) {
        QIXAE_TRACE(0, "SimpleBuffer::Put(), is_valid() == false");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    if (length >= m_size) {
        QIXAE_TRACE(0, "SimpleBuffer::Put(), length(" << length << ") is larger than size_(" << m_size << ").");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    CaptureSpinGuard g(m_lock);
    const uint64_t used = m_written - m_read;
    const uint64_t free = m_size - used;
    const uint32_t offset = static_cast<uint32_t>(m_written % m_size);
    if (length >= m_size - offset) {
        const uint32_t first = m_size - offset;
        std::memcpy(m_buffer + offset, data, first);
        std::memcpy(m_buffer, data + first, length - first);
    } else {
        std::memcpy(m_buffer + offset, data, length);
    }
    m_written += length;
    // Size 10 with 8 bytes unread and 5 put: 2 were free, so the read count skips 3 and the ring
    // is exactly full.
    if (length > free) m_read += length - free;
    return 0;
}

int SimpleBuffer::Get(unsigned char*& data1, unsigned int& length1, unsigned char*& data2, unsigned int& length2) {
    data1 = data2 = nullptr;
    length1 = length2 = 0;
    if (!is_valid()) {
        QIXAE_TRACE(0, "SimpleBuffer::Get(), is_valid() == false");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    CaptureSpinGuard g(m_lock);
    const uint64_t available = m_written - m_read;
    if (m_written <= m_read || available > m_size) return static_cast<int>(TAV_E_AUDIO_FAIL);
    const uint32_t offset = static_cast<uint32_t>(m_read % m_size);
    data1 = m_buffer + offset;
    // Size 10, read position 8, 5 bytes available: the first span has 2 bytes, the second 3 from
    // the start of the ring.
    if (offset + available > m_size) {
        length1 = m_size - offset;
        data2 = m_buffer;
        length2 = static_cast<unsigned int>(available - length1);
    } else {
        length1 = static_cast<unsigned int>(available);
    }
    m_read += available;
    // Damage is only traced; the spans are still returned.
    if (std::memcmp(m_buffer + m_size, kGuard, 4) != 0) QIXAE_TRACE(0, "SimpleBuffer::Put(), padding is overwrite");
    return 0;
}

}  // namespace ulmarin
