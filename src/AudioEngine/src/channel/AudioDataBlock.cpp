#include "channel/AudioDataBlock.h"

#include <cstring>

#include "foundation/AeTrace.h"

namespace ulmarin {

AudioDataBlock::AudioDataBlock(uint32_t n) : size(n), data(nullptr) {
    if (n == 0 || n > kAudioDataBlockLargeSize) {
        QIXAE_TRACE(1, "AudioDataBlock::AudioDataBlock() Attention! Block size = " << n);
    }
    data = new uint8_t[static_cast<size_t>(n) + sizeof kAudioDataBlockCookie];
    std::memset(data, 0, n);
    std::memcpy(data + n, &kAudioDataBlockCookie, sizeof kAudioDataBlockCookie);
}

AudioDataBlock::~AudioDataBlock() { delete[] data; }

bool AudioDataBlock::CheckCookie() const {
    uint64_t c;
    std::memcpy(&c, data + size, sizeof c);
    if (c == kAudioDataBlockCookie) return true;
    QIXAE_TRACE(0, "AudioDataBlock::CheckCookie(), check cookie error, data overflow. " << ", " << "this" << "="
                                                                                        << static_cast<const void*>(this));
    return false;
}

bool AudioDataBlock::TryBeginWrite() {
    uint32_t expected = 0;
    return m_state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire, std::memory_order_relaxed);
}

void AudioDataBlock::EndWrite(uint64_t sequence) {
    m_sequence.store(sequence, std::memory_order_relaxed);
    m_state.store(0, std::memory_order_release);
}

bool AudioDataBlock::TryBeginRead(uint64_t sequence) {
    uint32_t s = m_state.load(std::memory_order_relaxed);
    do {
        if (s & kWriting) return false;
    } while (!m_state.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed));
    if (m_sequence.load(std::memory_order_relaxed) != sequence) {  // overwritten since the snapshot
        EndRead();
        return false;
    }
    return true;
}

void AudioDataBlock::EndRead() { m_state.fetch_sub(1, std::memory_order_release); }

}  // namespace ulmarin
