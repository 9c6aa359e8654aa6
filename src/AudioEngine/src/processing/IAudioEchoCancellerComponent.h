#pragma once
// What the processing chains call of an echo-canceller component (the alpha
// canceller and the in-house "Vorn" canceller), and how a chain gets one.
//
// A chain holds its cancellers only through this interface and creates them
// through an AudioEchoCancellerFactory; the default one creates both
// components. A chain whose canceller is absent (a factory without it, an
// unsupported rate) runs its canceller stage as a pass-through
// (aec_property.out_data = the near samples), exactly as a canceller that is
// switched off does.
//
// Rules:
//  1. The factory's creators and the component's Init and destructor run on
//     the engine thread inside the chain's Init/UnInit.
//  2. CheckConfig, Process, UpdateAECInfoForLog, GetInitStatus, GetType and
//     GetMetricsOnline run on the chain's I/O thread, one frame at a time;
//     they allocate nothing and take no lock (bounded exception: the
//     in-house CheckConfig creates its canceller on the frame whose enable
//     first asks for one).
//  3. The chain owns what a creator returns and deletes it through the
//     virtual destructor.
//
// Per frame the record chain calls the in-house canceller's CheckConfig, then
// (when GetInitStatus and the share select it) its Process, GetType and
// UpdateAECInfoForLog, else the alpha canceller's Process and
// UpdateAECInfoForLog.
//
//   ulmarin::AudioEchoCancellerFactory f = ulmarin::DefaultEchoCancellerFactory();
//   ulmarin::IAudioEchoCancellerComponent* aec =
//       f.create_alpha ? f.create_alpha(48000, 480, 48000 * 16 / 1000) : nullptr;
//   if (aec) aec->Init();
#include <cstdint>

#include "processing/AudioComponentBase.h"

struct UlmarinAEAECMetricsOnline;

namespace ulmarin {

// GetType values: which canceller a component runs.
enum AudioEchoCancellerType : uint32_t {
    kAudioEchoCancellerAlpha = 0,
    kAudioEchoCancellerVornFirstGeneration = 1,
    kAudioEchoCancellerVornSecondGeneration = 2,
};

class IAudioEchoCancellerComponent : public AudioComponentBase {
public:
    ~IAudioEchoCancellerComponent() override = default;

    // Applies the share's canceller settings (the alpha canceller takes its
    // created canceller when aec_property.config_changed is set; the in-house
    // one creates a canceller when its enable asks for one at 48 kHz).
    virtual void CheckConfig(AudioDataShare& share) = 0;
    // True once a canceller exists and is initialised.
    virtual bool GetInitStatus() const = 0;
    // An AudioEchoCancellerType value.
    virtual uint32_t GetType() const = 0;
    // Powers of the frame (aec_property.near_power, far_power,
    // linear_out_power, out_power) and the sums of aec_property.statistics.
    // 0, or -1 when a data pointer of aec_property is null.
    virtual int32_t UpdateAECInfoForLog(AudioDataShare& share) = 0;
    // Copies the canceller's online figures into the record; -1 without an
    // active canceller.
    virtual int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline* record) const = 0;
};

// Creators of the two cancellers. A null creator, or a creator that returns
// null, leaves the chain without that canceller.
struct AudioEchoCancellerFactory {
    // rate: Hz (16000..48000); frame: samples per 10 ms frame; tail: filter
    // tail in samples (rate x 16 / 1000 in the record and far-end chains).
    IAudioEchoCancellerComponent* (*create_alpha)(uint32_t rate, uint32_t frame, uint32_t tail);
    // rate: Hz (a canceller is only ever created at 48000); frame: samples.
    IAudioEchoCancellerComponent* (*create_vorn)(uint32_t rate, uint32_t frame);
};

// The factory the chains use unless they are given another one: the alpha
// component (AudioAecComponent.h) and the in-house component
// (AudioVornAecComponent.h).
AudioEchoCancellerFactory DefaultEchoCancellerFactory();
// A factory that creates nothing: the chain's canceller stage passes the
// near samples through.
inline AudioEchoCancellerFactory NoEchoCancellerFactory() { return AudioEchoCancellerFactory{nullptr, nullptr}; }

}  // namespace ulmarin
