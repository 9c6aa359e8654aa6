#pragma once
// The component through which a chain mixes several frames into one: it hands
// the inputs listed in the share's mixer property to the gain-ramped mixer
// (dsp/mixer AudioMixerImpl), which writes the mix into the property's output
// buffer. The gains, their ramps and the level estimates are the mixer's; the
// component only wires and guards.
//
// Threads:
//  1. Construction, Init and destruction run on the engine thread while the
//     owning chain is idle (Init allocates the mixer).
//  2. Process and Reset run on the owning chain's I/O thread: no allocation,
//     no lock; Reset writes one trace line.
//
// Share fields used (mixer_property), filled by the chain before Process:
//  - inputs: a table of input_count pointers, each to the first sample of one
//    input of F floats (an AudioFrame's samples come first in the frame, so
//    &frame.samples[0] is the pointer); null entries are silent inputs;
//  - input_count: 0..maximum inputs;
//  - output: F floats, may be one of the inputs;
//  - reset_request: when set, Process resets the mixer first and clears it.
//
// Results of Process: 0; 0xFFFFFFFF (-1) before Init, for a null table or
// output, or for a single null input (output zeroed); 0xFFFFFFFE (-2) for more
// inputs than the maximum (nothing written).
//
// Ownership: the component owns its mixer; the table, the inputs and the
// output stay the chain's.
//
//   ulmarin::AudioMixerComponent mixer(48000, 480, 20);
//   mixer.Init();                                  // returns 2 (Inited)
//   share.mixer_property.inputs = table;           // float* table[20]
//   share.mixer_property.input_count = 2;
//   share.mixer_property.output = out;
//   mixer.Process(share);                          // once per 10 ms frame
#include <cstdint>

#include "processing/AudioComponentBase.h"

class AudioMixerImpl;

namespace ulmarin {

class AudioMixerComponent : public AudioComponentBase {
public:
    // sampleRate: Hz (16000..48000); frameSize: samples per input and of the
    // output (F, rate / 100); maxInputs: 1.. (the playback side uses 20).
    AudioMixerComponent(uint32_t sampleRate, uint32_t frameSize, uint32_t maxInputs);
    ~AudioMixerComponent() override;
    AudioMixerComponent(const AudioMixerComponent&) = delete;
    AudioMixerComponent& operator=(const AudioMixerComponent&) = delete;

    // Created: creates and initialises the mixer, state Inited, returns 2 (the
    // Inited state number, not 0). Any other state: returns that state's
    // number and does nothing.
    uint32_t Init() override;
    // See "Results of Process" above.
    uint32_t Process(AudioDataShare& share) override;
    // For the next Process only: table entries from `input` on hold +0 or -0
    // in every sample of the frame (the caller vouches), so the mixer does not
    // read them. The default, past the table's end, vouches for none.
    void SetSilentFrom(uint32_t input) { m_silentFrom = input; }
    // Inited or Running: the mixer's gains back to the first input at full
    // gain and its levels cleared. Other states: nothing. Returns 0.
    uint32_t Reset() override;

    // ModuleState number: Created (1), Inited (2).
    uint32_t State() const { return m_state; }
    uint32_t MaxInputs() const { return m_maxInputs; }
    // The mixer (null before Init), for tests that look at its gains.
    const AudioMixerImpl* Mixer() const { return m_mixer; }

private:
    uint32_t m_sampleRate;
    uint32_t m_frameSize;
    uint32_t m_state;
    uint32_t m_maxInputs;
    AudioMixerImpl* m_mixer = nullptr;
    uint32_t m_silentFrom = UINT32_MAX;
};

}  // namespace ulmarin
