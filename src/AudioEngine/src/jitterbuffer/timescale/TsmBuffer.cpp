#include "jitterbuffer/timescale/TsmBuffer.h"

#include <cstring>

TsmBuffer::TsmBuffer(int channels, int capacityFrames)
    : m_nChannels(channels == 1 ? 1 : 2), m_nCapacity(capacityFrames < 0 ? 0 : capacityFrames) {
    // Room for two channels whatever the current count, so a later switch to
    // stereo needs no allocation.
    if (m_nCapacity > 0) m_pSamples.reset(new short[static_cast<size_t>(m_nCapacity) * 2]());
}

TsmBuffer::~TsmBuffer() = default;

short* TsmBuffer::PtrBegin() { return m_pSamples ? m_pSamples.get() + m_nBegin * m_nChannels : nullptr; }

void TsmBuffer::Compact() {
    if (m_nBegin == 0) return;
    if (m_nFrames > 0) {
        std::memmove(m_pSamples.get(), m_pSamples.get() + m_nBegin * m_nChannels,
                     sizeof(short) * m_nFrames * m_nChannels);
    }
    m_nBegin = 0;
}

void TsmBuffer::MakeRoom(int frames) {
    Compact();
    if (m_nFrames + frames > m_nCapacity) {
        // Overflow: drop as many buffered frames from the end as the put brings.
        m_nFrames = frames >= m_nFrames ? 0 : m_nFrames - frames;
    }
}

short* TsmBuffer::PtrEnd(int frames) {
    if (!m_pSamples) return nullptr;
    if (frames > m_nCapacity) frames = m_nCapacity;
    MakeRoom(frames);
    return m_pSamples.get() + m_nFrames * m_nChannels;
}

int TsmBuffer::PutSamples(const short* data, int frames) {
    if (!m_pSamples || !data || frames <= 0) return m_nFrames;
    if (frames > m_nCapacity) {
        // More than the whole capacity in one put: keep its newest frames.
        m_ullDropped += static_cast<uint64_t>(frames - m_nCapacity);
        data += static_cast<size_t>(frames - m_nCapacity) * m_nChannels;
        frames = m_nCapacity;
    }
    MakeRoom(frames);
    std::memcpy(m_pSamples.get() + m_nFrames * m_nChannels, data, sizeof(short) * frames * m_nChannels);
    m_nFrames += frames;
    return m_nFrames;
}

void TsmBuffer::PutNumSamples(int frames) {
    if (frames <= 0) return;
    if (m_nBegin + m_nFrames + frames > m_nCapacity) frames = m_nCapacity - m_nBegin - m_nFrames;
    if (frames > 0) m_nFrames += frames;
}

int TsmBuffer::GetSamples(short* out, int frames) {
    if (!out || frames < m_nMinRead || frames <= 0) return 0;
    const int n = frames < m_nFrames ? frames : m_nFrames;
    if (n <= 0) return 0;
    std::memcpy(out, PtrBegin(), sizeof(short) * n * m_nChannels);
    GetNumSamples(n);
    return n;
}

int TsmBuffer::GetSamples(float* out, int frames) {
    if (!out || frames < m_nMinRead || frames <= 0) return 0;
    const int n = frames < m_nFrames ? frames : m_nFrames;
    if (n <= 0) return 0;
    const short* p = PtrBegin();
    for (int i = 0; i < n * m_nChannels; ++i) out[i] = p[i] * 3.0517578e-5f;
    GetNumSamples(n);
    return n;
}

int TsmBuffer::GetNumSamples(int frames) {
    if (frames <= 0) return 0;
    if (frames >= m_nFrames) {
        const int n = m_nFrames;
        m_nFrames = 0;
        m_nBegin = 0;
        return n;
    }
    m_nBegin += frames;
    m_nFrames -= frames;
    return frames;
}

int TsmBuffer::numSamplesInBuffer() const { return m_nFrames; }

void TsmBuffer::Clear() {
    m_nFrames = 0;
    m_nBegin = 0;
}

void TsmBuffer::SetChannels(int channels) {
    if (channels != 1 && channels != 2) return;
    if (channels == m_nChannels) return;
    m_nChannels = channels;
    Clear();
}
