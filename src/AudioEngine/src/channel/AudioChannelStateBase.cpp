#include "channel/AudioChannelStateBase.h"

namespace ulmarin {

AudioChannelStateBase::AudioChannelStateBase() {
    AddTransition(kAudioModuleStateCreated, kModuleOperationInit, kAudioModuleStateInited);
    AddTransition(kAudioModuleStateInited, kModuleOperationStart, kAudioModuleStateRunning);
    AddTransition(kAudioModuleStateInited, kModuleOperationUnInit, kAudioModuleStateUnInited);
    AddTransition(kAudioModuleStateRunning, kModuleOperationStop, kAudioModuleStateStopped);
    AddTransition(kAudioModuleStateStopped, kModuleOperationUnInit, kAudioModuleStateUnInited);
    AddTransition(kAudioModuleStateStopped, kModuleOperationStart, kAudioModuleStateRunning);
}

bool AudioChannelStateBase::TransitInit(const char* name) { return Transit(name, GetState(), kModuleOperationInit); }
bool AudioChannelStateBase::TransitUnInit(const char* name) {
    return Transit(name, GetState(), kModuleOperationUnInit);
}
bool AudioChannelStateBase::TransitStart(const char* name) {
    return Transit(name, GetState(), kModuleOperationStart);
}
bool AudioChannelStateBase::TransitStop(const char* name) { return Transit(name, GetState(), kModuleOperationStop); }

}  // namespace ulmarin
