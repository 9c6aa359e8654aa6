/*
 * Prepares file paths for a speech-quality model and then declines to run it. OnStart records the
 * service, allocates the handle and builds both paths; the first OnCall shuts the processor down
 * through OnShutDown. Since no step leads back to Created, an object serves for one start.
 */
#include "channel/AudioQualityAssessment.h"

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrSystem.h"

namespace ulmarin {

namespace {
// An address inside the engine's module, for locating its folder.
void ModuleAnchor() {}
}  // namespace

AudioQualityAssessment::AudioQualityAssessment() {
    QIXAE_TRACE(2, "AudioQualityAssessment::AudioQualityAssessment() success.");
}

AudioQualityAssessment::~AudioQualityAssessment() { delete m_handle; }

uint32_t AudioQualityAssessment::OnStart(AudioBusService* service) {
    if (m_state != kAudioModuleStateCreated) return TAV_E_AUDIO_FAIL;
    if (service == nullptr) {
        QIXAE_TRACE(0, "[AudioQualityAssessment] OnStart audio_bus_service is" << static_cast<const void*>(service));
        return TAV_E_POINTER;
    }
    m_service = service;
    // Owned by this object: OnShutDown frees and nulls it, and the destructor frees what is left
    // when no shutdown came.
    if (m_handle == nullptr) m_handle = new uint64_t(0);
    char folder[2048];
    // When the folder lookup fails, the paths are built on an empty folder and begin with
    // "/quom.framework".
    if (tav_get_module_path(reinterpret_cast<const void*>(&ModuleAnchor), folder, sizeof folder) != 0) {
        folder[0] = '\0';
    }
    m_modelPath = std::string(folder) + "/quom.framework/Resources/quom.mlmodelc";
    m_enginePath = std::string(folder) + "/infer.framework/infer";
    m_state = kAudioModuleStateInited;
    QIXAE_TRACE(2, "AudioQualityAssessment::OnStart() success.");
    return 0;
}

uint32_t AudioQualityAssessment::OnShutDown() {
    if (m_state != kAudioModuleStateInited) return TAV_E_AUDIO_FAIL;
    m_service = nullptr;
    delete m_handle;
    m_handle = nullptr;
    m_state = kAudioModuleStateStopped;
    QIXAE_TRACE(2, "AudioQualityAssessment::OnShutDown() success.");
    return 0;
}

uint32_t AudioQualityAssessment::OnCall(AudioDataBlockAccessorArray /*blocks*/) {
    QIXAE_TRACE(2, "AudioQualityAssessment::OnCall() non-supported platform.");
    // A refusal from OnShutDown, as before OnStart, is ignored: the answer is a failure either
    // way.
    OnShutDown();
    return TAV_E_AUDIO_FAIL;
}

}  // namespace ulmarin
