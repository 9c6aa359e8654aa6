/*
 * Builds a processing component from a type number. The rate is first reduced to one of three
 * supported values and the frame length of 10 ms is derived from it, then a switch picks the
 * constructor. The matching destroy function releases the object, and a separate helper supplies
 * the pair of echo canceller creators.
 */
#include "processing/AudioComponentFactory.h"

#include "processing/AudioAagcComponent.h"
#include "processing/AudioAecComponent.h"
#include "processing/AudioDagcComponent.h"
#include "processing/AudioMixerComponent.h"
#include "processing/AudioResampleComponent.h"
#include "processing/AudioSAComponent.h"
#include "processing/AudioVornAecComponent.h"
#include "processing/AudioVariableDelayCtr.h"

using ulmarin::AudioComponentBase;

namespace {

enum ComponentType : uint32_t {
    kAnalogAgc = 0,
    kAlphaEchoCanceller = 1,
    kInHouseEchoCanceller = 2,
    kDigitalAgc = 3,
    kMixer = 4,
    kResampler = 5,
    kSignalAnalysis = 6,
    kVariableDelay = 7,
};

// Zero and negative rates also end up at 16000, so the cast cannot wrap and rate / 100 is never
// zero: 44100 gives 16000 and a frame of 160.
uint32_t FactoryRate(int32_t rate) {
    return (rate == 48000 || rate == 24000 || rate == 16000) ? static_cast<uint32_t>(rate) : 16000u;
}

}  // namespace

AudioComponentBase* CreateAudioComponent(uint32_t type, int32_t sampleRate, uint32_t extra) {
    if (type > kVariableDelay) return nullptr;
    const uint32_t rate = FactoryRate(sampleRate);
    const uint32_t frame = rate / 100;
    switch (type) {
        case kAnalogAgc:
            return new ulmarin::AudioAagcComponent(rate, frame);
        case kDigitalAgc:
            return new ulmarin::AudioDagcComponent(rate);
        case kMixer:
            return new ulmarin::AudioMixerComponent(rate, frame, extra);
        case kResampler:
            return new ulmarin::AudioResampleComponent(rate);
        case kSignalAnalysis:
            return new ulmarin::AudioSAComponent(rate, frame);
        case kVariableDelay:
            return new ulmarin::AudioVariableDelayCtr(static_cast<int>(rate));
        case kAlphaEchoCanceller:
            // The third argument is 16 ms in samples: 768 at 48000, 256 at 16000.
            return new ulmarin::AudioAecComponent(rate, frame, rate * 16 / 1000);
        case kInHouseEchoCanceller:
            return new ulmarin::AudioVornAecComponent(rate, frame);
        default:
            return nullptr;
    }
}

void DestoryAudioComponent(AudioComponentBase* component) {
    // The base destructor is virtual, so deleting through the base pointer runs the component's
    // own cleanup.
    delete component;
}

namespace ulmarin {

AudioEchoCancellerFactory DefaultEchoCancellerFactory() {
    return AudioEchoCancellerFactory{&CreateAlphaEchoCancellerComponent, &CreateVornEchoCancellerComponent};
}

}  // namespace ulmarin
