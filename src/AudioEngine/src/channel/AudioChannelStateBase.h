#pragma once
// The channels' life cycle: Created -> Init -> Inited -> Start -> Running
// <-> Stop -> Stopped; UnInit from Inited or Stopped ends in UnInited, which
// has no way out (the object is deleted and a new one built). Threads and
// refusal rules: AudioModuleStateBase.h.
#include <cstdint>

#include "channel/AudioModuleStateBase.h"

namespace ulmarin {

class AudioChannelStateBase : public AudioModuleStateBase {
public:
    AudioChannelStateBase();
    ~AudioChannelStateBase() override = default;

    // Each begins with its transit and returns TAV_E_WRONG_STATE when refused.
    virtual uint32_t Init() = 0;
    virtual uint32_t UnInit() = 0;
    virtual uint32_t Start() = 0;
    virtual uint32_t Stop() = 0;

    // Transit with the current state and the operation; name "Class::Op".
    virtual bool TransitInit(const char* name);
    virtual bool TransitUnInit(const char* name);
    virtual bool TransitStart(const char* name);
    virtual bool TransitStop(const char* name);
};

}  // namespace ulmarin
