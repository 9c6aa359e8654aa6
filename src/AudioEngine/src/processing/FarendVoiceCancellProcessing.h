#pragma once
// Removes this client's own playback (the remote participants' voices) from
// shared system audio: an echo-cancellation chain whose near end is one
// channel of the shared audio and whose reference is the far-end audio the
// playback channel rendered. Per frame it removes the DC offset, runs the
// alpha echo canceller, runs a digital AGC stage that here leaves the
// samples alone (it has no output buffer), hands its share to the bus's
// audio-content ring, meters the result and writes it back into the near
// frame as a mono frame of frame size.
//
// Threads:
//  1. Construction, Init, UnInit, SetEchoCancellerFactory and destruction:
//     the share channel's life-cycle calls (engine thread, or the sharing
//     capture thread when the share channel grows to two channels), while
//     no frame is processed.
//  2. Process and Reset: the sharing capture engine's I/O thread, one frame
//     at a time; no allocation, no lock.
//
// Ownership: the chain owns its components and buffers (Init to UnInit); the
// bus stays the caller's. The share channel configures the chain's share
// (rate, settings record, echo-canceller settings, dump enable, no-bus flag)
// and reads results back from it.
//
// The alpha canceller comes from the factory (DefaultEchoCancellerFactory
// unless another is set: AudioAecComponent); without one, or while the
// share's aec_property.enable is off, the canceller stage passes the near
// samples through.
//
//   ulmarin::FarendVoiceCancellProcessing fvc(48000, 480, &busService);
//   fvc.Init();
//   fvc.Process(&sharedFrame, &farFrame);   // sharing capture thread
//   fvc.UnInit();
#include <cstdint>

#include "channel/AudioFrame.h"
#include "processing/AudioProcessingBase.h"
#include "processing/IAudioEchoCancellerComponent.h"
#include "processing/RecordAudioProcessing.h"

namespace ulmarin {

struct AudioBusService;
class AudioDagcComponent;

class FarendVoiceCancellProcessing : public AudioProcessingBase {
public:
    // sampleRate: Hz (16000..48000); frameSize: samples per 10 ms frame;
    // bus: the engine's bus service, may be null (no bus snapshot).
    FarendVoiceCancellProcessing(unsigned sampleRate, unsigned frameSize, AudioBusService* bus);
    ~FarendVoiceCancellProcessing() override;

    // Before Init: the creator of the echo canceller.
    void SetEchoCancellerFactory(const AudioEchoCancellerFactory& factory) { m_aecFactory = factory; }

    // Creates the canceller, the digital AGC and the two buffers;
    // TAV_E_WRONG_STATE unless Created.
    uint32_t Init() override;
    // Deletes the components and frees the buffers; TAV_E_WRONG_STATE unless
    // Inited.
    uint32_t UnInit() override;
    // Asks the canceller to reset before its next frame and zeroes the
    // buffers; TAV_E_WRONG_STATE unless Inited.
    uint32_t Reset() override;

    // One frame: nearFrame (one channel of the shared audio) is processed in
    // place and leaves as a mono frame of frame size (only its first
    // frame-size samples replaced); farFrame is only read. 0;
    // TAV_E_WRONG_STATE unless Inited and TAV_E_POINTER for a null frame
    // (both frames untouched).
    uint32_t Process(AudioFrame* nearFrame, AudioFrame* farFrame);

    bool HasCanceller() const { return m_aec != nullptr; }

private:
    IAudioEchoCancellerComponent* m_aec = nullptr;
    AudioDagcComponent* m_dagc = nullptr;
    AudioFrameHeader m_savedHeader{};
    AudioBusService* m_bus = nullptr;
    AudioEchoCancellerFactory m_aecFactory = DefaultEchoCancellerFactory();
};

}  // namespace ulmarin
