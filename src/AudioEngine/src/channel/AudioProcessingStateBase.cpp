/*
 * Registers the two permitted steps in the constructor; TransitInit and TransitUnInit then ask the
 * base for a step from the state read at that moment.
 */
#include "channel/AudioProcessingStateBase.h"

namespace ulmarin {

AudioProcessingStateBase::AudioProcessingStateBase() {
    AddTransition(kAudioModuleStateCreated, kModuleOperationInit, kAudioModuleStateInited);
    AddTransition(kAudioModuleStateInited, kModuleOperationUnInit, kAudioModuleStateUnInited);
}

bool AudioProcessingStateBase::TransitInit(const char* name) {
    return Transit(name, GetState(), kModuleOperationInit);
}
bool AudioProcessingStateBase::TransitUnInit(const char* name) {
    return Transit(name, GetState(), kModuleOperationUnInit);
}

}  // namespace ulmarin
