#pragma once
// The channel base with a sample rate and frame size, two frame arrays of 10,
// the sharing settings as last applied, the reference buffer the channel
// started, and the channel's data format.
//
// Threads:
//  1. Construction, SetFrameSizeInSample, Start, Stop: control thread.
//  2. ConfigProcessing / ApplySharingSettings: the channel's I/O thread.
//     The started reference buffer is an atomic pointer, so Stop on the
//     control thread sees what the I/O thread started.
//
// Ownership: the frame arrays are the channel's; reference buffers are not.
#include <atomic>
#include <cstdint>

#include "channel/AudioChannelInterface.h"
#include "channel/AudioFrameArray.h"
#include "foundation/QixWaveFormat.h"

namespace ulmarin {

// Samples per 10 ms for the capture rates the channels take (8000, 11025,
// 16000, 22050, 24000, 32000, 44100, 48000, 96000 Hz); 0 for any other rate.
uint32_t CaptureFrameSizeForRate(uint32_t rate);

class AudioChannelImpl : public AudioChannelInterface {
public:
    static constexpr uint32_t kFrameArraySize = 10;

    explicit AudioChannelImpl(uint32_t sampleRate);  // Hz, the engine's internal rate
    ~AudioChannelImpl() override;

    void SetFrameSizeInSample(uint32_t n) { frame_size = n; }  // samples per 10 ms

    // Raise config_change_, then the base operation.
    uint32_t Start() override;
    uint32_t StartWithoutProcessReset() override;
    // Stops the started reference buffer (its refusal is its own), then the
    // base Stop.
    uint32_t Stop() override;

    virtual uint32_t ConfigProcessing() = 0;
    virtual uint32_t CheckDumpSetting() = 0;

    IAudioReferenceBuffer* StartedReferenceBuffer() const { return m_startedBuffer.load(std::memory_order_acquire); }
    uint32_t AppliedSharingMode() const { return m_appliedSharingMode; }
    uint32_t AppliedTransportMode() const { return m_appliedTransportMode; }
    IAudioReferenceBuffer* AppliedSharingBuffer() const { return m_appliedSharingBuffer; }

    uint32_t sample_rate;
    uint32_t frame_size = 0;
    AudioFrameArray first_frames{kFrameArraySize};
    AudioFrameArray second_frames{kFrameArraySize};
    QixWaveFormat data_format{};

protected:
    // I/O thread: when the manager's sharing mode differs from the applied
    // one, takes mode, transport mode and buffer, records the buffer as the
    // started one and starts it. Returns the start result (0 when nothing was
    // started); *started tells whether a buffer was asked to start.
    uint32_t ApplySharingSettings(bool* startAsked = nullptr);

private:
    IAudioReferenceBuffer* m_appliedSharingBuffer = nullptr;
    uint32_t m_appliedSharingMode = 0;
    uint32_t m_appliedTransportMode = 0;
    std::atomic<IAudioReferenceBuffer*> m_startedBuffer{nullptr};
};

}  // namespace ulmarin
