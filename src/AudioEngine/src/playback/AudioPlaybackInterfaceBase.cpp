#include "playback/AudioPlaybackInterfaceBase.h"

#include <algorithm>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {
// Refusals of all playback engines: traced the first time and every 5120th.
std::atomic<uint32_t> g_refusals{0};
}  // namespace

AudioPlaybackInterfaceBase::AudioPlaybackInterfaceBase() { m_processing.reserve(kMaxHooks); }

AudioPlaybackInterfaceBase::~AudioPlaybackInterfaceBase() {
    m_processingLock.Lock();
    m_processing.clear();
    m_hookCount.store(0);
    m_processingLock.UnLock();
}

int AudioPlaybackInterfaceBase::AddExternalDataProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackInterface::AddExternalDataProcessing," << static_cast<const void*>(hook));
    if (hook == nullptr) return static_cast<int>(TAV_E_PLAYBACK_PROCESSING_REFUSED);
    m_processingLock.Lock();
    if (std::find(m_processing.begin(), m_processing.end(), hook) == m_processing.end()) m_processing.push_back(hook);
    m_hookCount.store(static_cast<uint32_t>(m_processing.size()), std::memory_order_release);
    m_processingLock.UnLock();
    return 0;
}

int AudioPlaybackInterfaceBase::RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackInterface::RemoveExternalDataProcessing," << static_cast<const void*>(hook));
    if (hook == nullptr) return static_cast<int>(TAV_E_PLAYBACK_PROCESSING_REFUSED);
    m_processingLock.Lock();
    m_processing.erase(std::remove(m_processing.begin(), m_processing.end(), hook), m_processing.end());
    m_hookCount.store(static_cast<uint32_t>(m_processing.size()), std::memory_order_release);
    m_processingLock.UnLock();
    return 0;
}

int AudioPlaybackInterfaceBase::SendDataToExternalProcessing(unsigned char* data, int bytes, QixWaveFormat* format) {
    if (data == nullptr || bytes < 1) {
        uint32_t n = g_refusals.load(std::memory_order_relaxed);
        uint32_t next;
        do {
            next = n >= 5120 ? 1 : n + 1;
        } while (!g_refusals.compare_exchange_weak(n, next, std::memory_order_relaxed));
        if (next == 1) QIXAE_TRACE(1, "AudioPlaybackInterface::SendDataToExternalProcessing(), input data point is wrong!");
        return static_cast<int>(TAV_E_PLAYBACK_DATA_INVALID);
    }
    if (m_hookCount.load(std::memory_order_acquire) == 0) return 0;
    if (m_processingLock.TryLock() != 0) return 0;
    for (IQixAeMediaExternalProcessing* hook : m_processing) {
        uint32_t extra = 0;
        hook->ProcessAudioData(data, static_cast<unsigned>(bytes), format, &extra, 4);
    }
    m_processingLock.UnLock();
    return 0;
}

}  // namespace ulmarin
