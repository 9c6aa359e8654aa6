#include "channel/AudioChannelImpl.h"

namespace ulmarin {

uint32_t CaptureFrameSizeForRate(uint32_t rate) {
    switch (rate) {
        case 8000: case 11025: case 16000: case 22050: case 24000:
        case 32000: case 44100: case 48000: case 96000:
            return rate / 100;
        default:
            return 0;
    }
}

AudioChannelImpl::AudioChannelImpl(uint32_t sampleRate) : sample_rate(sampleRate) {}

AudioChannelImpl::~AudioChannelImpl() {
    m_appliedSharingBuffer = nullptr;
    m_appliedSharingMode = 0;
    m_appliedTransportMode = 0;
    m_startedBuffer.store(nullptr);
}

uint32_t AudioChannelImpl::Start() {
    RaiseConfigChange();
    return AudioChannelInterface::Start();
}

uint32_t AudioChannelImpl::StartWithoutProcessReset() {
    RaiseConfigChange();
    return AudioChannelInterface::StartWithoutProcessReset();
}

uint32_t AudioChannelImpl::Stop() {
    if (IAudioReferenceBuffer* b = m_startedBuffer.load(std::memory_order_acquire)) b->Stop();
    return AudioChannelInterface::Stop();
}

uint32_t AudioChannelImpl::ApplySharingSettings(bool* startAsked) {
    if (startAsked != nullptr) *startAsked = false;
    uint32_t mode = GetSharingMode();  // stored last by the writer
    if (mode == m_appliedSharingMode) return 0;
    m_appliedSharingMode = mode;
    m_appliedTransportMode = GetSharingTransportMode();
    m_appliedSharingBuffer = GetSharingReferenceBuffer();
    m_startedBuffer.store(m_appliedSharingBuffer, std::memory_order_release);
    if (m_appliedSharingBuffer == nullptr) return 0;
    if (startAsked != nullptr) *startAsked = true;
    return m_appliedSharingBuffer->Start();
}

}  // namespace ulmarin
