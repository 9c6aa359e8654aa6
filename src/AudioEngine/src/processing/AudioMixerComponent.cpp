/*
 * Puts an AudioMixerImpl behind the component interface. Init creates and initialises the mixer,
 * Process passes it the share's input table and output buffer, and the destructor frees it.
 * m_state enforces that order, so a frame before Init is refused.
 */
#include "processing/AudioMixerComponent.h"

#include "dsp/mixer/AudioMixerImpl.h"
#include "foundation/AeTrace.h"

namespace ulmarin {

AudioMixerComponent::AudioMixerComponent(uint32_t sampleRate, uint32_t frameSize, uint32_t maxInputs)
    : m_sampleRate(sampleRate), m_frameSize(frameSize), m_state(kAudioModuleStateCreated), m_maxInputs(maxInputs) {}

AudioMixerComponent::~AudioMixerComponent() {
    // Init sets the mixer pointer and this state together, so in any other state there is nothing
    // to free.
    if (m_state == kAudioModuleStateInited) {
        delete m_mixer;
        m_mixer = nullptr;
        QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[mixer component]Detroy mixer instance.");
    }
    m_state = kAudioModuleStateDead;
}

uint32_t AudioMixerComponent::Init() {
    // The result is the module state, not 0 for success. A repeated call returns the current state
    // and creates no second mixer.
    if (m_state != kAudioModuleStateCreated) return m_state;
    m_mixer = new AudioMixerImpl(m_sampleRate, m_frameSize, m_maxInputs);
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                  << "[mixer component]create mixer instance, pointer = "
                                  << static_cast<const void*>(m_mixer));
    m_mixer->Init();
    m_state = kAudioModuleStateInited;
    return m_state;
}

uint32_t AudioMixerComponent::Process(AudioDataShare& share) {
    // The word on silent inputs holds for this call only, whatever it returns.
    const uint32_t silentFrom = m_silentFrom;
    m_silentFrom = UINT32_MAX;
    if (m_state != kAudioModuleStateInited || m_mixer == nullptr) return 0xFFFFFFFFu;
    AudioMixerProperty& mp = share.mixer_property;
    // Handled before the input table is checked, so a reset is carried out even when the table is
    // null.
    if (mp.reset_request) {
        Reset();
        mp.reset_request = 0;
    }
    const uint32_t count = mp.input_count;
    if (mp.inputs == nullptr) {
        // The mixer's own answer to a missing table: -1, output untouched.
        return 0xFFFFFFFFu;
    }
    // The table holds float pointers; the mixer does not write through it.
    float** table = const_cast<float**>(static_cast<float* const*>(mp.inputs));
    // A negative result wraps in the cast: -1 becomes 0xFFFFFFFF, the same value as the failures
    // above.
    return static_cast<uint32_t>(m_mixer->Process(table, count, mp.output, silentFrom));
}

uint32_t AudioMixerComponent::Reset() {
    // Before Init there is nothing to reset, and the call still returns 0.
    if ((m_state == kAudioModuleStateInited || m_state == kAudioModuleStateRunning) && m_mixer != nullptr) {
        m_mixer->Reset();
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                           << "[mixer component] Mixer is reseted! Mixer pointer="
                                           << static_cast<const void*>(m_mixer));
    }
    return 0;
}

}  // namespace ulmarin
