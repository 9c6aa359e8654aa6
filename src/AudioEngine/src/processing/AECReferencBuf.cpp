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
        m_ring.reset(new AudioFrame[m_capacity]);  // each frame constructed fresh
        QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "AECReferencBuf::AECReferencBuf()"
                                      << ", max_buffer_size = " << m_capacity
                                      << ", sizeof(AudioFrame) = " << static_cast<uint32_t>(sizeof(AudioFrame))
                                      << ", " << "this" << "=" << static_cast<const void*>(this));
    } catch (const std::bad_alloc& e) {
        m_ring.reset();
        QIXAE_TRACE(0, "AECReferencBuf::AECReferencBuf() Failed to allocate memory for AudioFrame! Exception["
                           << e.what() << "]" << ", max_buffer_size=" << m_capacity);
    }
    // The silent frame is made once and never written again, so a reader may
    // copy it without the lock while a control thread resets the ring. Every
    // sample is zeroed (re-initialisation zeroes only the first 1920), so a
    // frame size above 1920 is silent too.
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
    {
        CMrGuardRecursive guard(m_lock);
        if (m_ring) {
            for (uint32_t i = 0; i < m_capacity; ++i) m_ring[i].Reinit();
        }
        m_writeIndex = 0;
        m_readIndex = 0;
        m_laps = 0;
        PublishFillLocked();
        m_underflows.store(0, std::memory_order_relaxed);
        m_saveCount.Reset();
        m_getCount.Reset();
        m_dropTraceCount.Reset();
    }
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                  << "AECReferencBuf::Reset(), success. Previous state = " << state << ", "
                                  << "this" << "=" << static_cast<const void*>(this));
    return 0;
}

void AECReferencBuf::CopySilentFrame(AudioFrame& out) const { CopyFrom(out, m_silentFrame); }

int32_t AECReferencBuf::PushFrame(const AudioFrame* frames, uint32_t n) {
    if (frames == nullptr) return -1;
    if (n > m_capacity) {
        // Only the newest `capacity` frames can survive anyway.
        frames += n - m_capacity;
        n = m_capacity;
    }
    if (GetState() != kAudioModuleStateRunning) return -1;

    CMrGuardRecursive guard(m_lock);
    const uint32_t free = m_capacity - FillLocked();
    if (n > free) {
        const uint32_t drop = n - free;
        m_readIndex += drop;
        if (m_readIndex >= m_capacity) {
            m_laps -= 1;
            m_readIndex %= m_capacity;
        }
        QIXAE_TRACE_HOT(m_dropTraceCount, 1,
                        "[N]" << "AECReferencBuf::PushFrame() will drop oldest frames! droped num =" << drop << ", "
                              << "this" << "=" << static_cast<const void*>(this));
    }
    if (!m_ring) {
        PublishFillLocked();
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        CopyFrom(m_ring[m_writeIndex], frames[i]);
        if (++m_writeIndex == m_capacity) {
            m_writeIndex = 0;
            m_laps += 1;
        }
    }
    PublishFillLocked();
    return static_cast<int32_t>(n);
}

int32_t AECReferencBuf::PopFrame(AudioFrame* out, uint32_t n) {
    if (out == nullptr) return -1;
    if (GetState() != kAudioModuleStateRunning) {
        CopySilentFrame(out[0]);
        return 0;
    }
    {
        CMrGuardRecursive guard(m_lock);
        const uint32_t fill = FillLocked();
        if (fill != 0) {
            if (!m_ring) return -1;
            const uint32_t k = n < fill ? n : fill;
            for (uint32_t i = 0; i < k; ++i) {
                CopyFrom(out[i], m_ring[m_readIndex]);
                if (++m_readIndex == m_capacity) {
                    m_readIndex = 0;
                    m_laps -= 1;
                }
            }
            PublishFillLocked();
            return static_cast<int32_t>(k);
        }
    }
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
