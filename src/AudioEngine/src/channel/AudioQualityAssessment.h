#pragma once
// The bus processor reserved for a neural speech-quality model. It locates
// the model package and the inference-engine library next to the engine's
// module; this platform runs neither, so its first OnCall reports the
// platform as unsupported and shuts the processor down. The engine does not
// create it here.
//
// Threads: its "urt-proc" thread only (when registered); built and destroyed
// on the control thread.
//
// State: Created -> OnStart -> Inited -> first OnCall -> Stopped.
#include <cstdint>
#include <string>

#include "channel/AudioModuleStateBase.h"
#include "channel/IUnRTProcessor.h"

namespace ulmarin {

class AudioQualityAssessment : public IUnRTProcessor {
public:
    AudioQualityAssessment();
    ~AudioQualityAssessment() override;

    // From Created only (else TAV_E_AUDIO_FAIL); null service: TAV_E_POINTER.
    uint32_t OnStart(AudioBusService* service) override;
    // From Inited only (else TAV_E_AUDIO_FAIL).
    uint32_t OnShutDown() override;
    uint32_t OnReset() override { return 0; }
    // Reads no ring: traces, shuts down, TAV_E_AUDIO_FAIL.
    uint32_t OnCall(AudioDataBlockAccessorArray blocks) override;

    ModuleState State() const { return m_state; }
    const std::string& ModelPath() const { return m_modelPath; }
    const std::string& EnginePath() const { return m_enginePath; }
    bool HasHandle() const { return m_handle != nullptr; }

private:
    uint64_t* m_handle = nullptr;
    std::string m_modelPath;
    std::string m_enginePath;
    AudioBusService* m_service = nullptr;
    ModuleState m_state = kAudioModuleStateCreated;
};

}  // namespace ulmarin
