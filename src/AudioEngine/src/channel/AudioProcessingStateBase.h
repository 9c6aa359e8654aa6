#pragma once
// The processing objects' life cycle (chains, stream adapters): Created ->
// Init -> Inited -> UnInit -> UnInited. Threads and refusal rules:
// AudioModuleStateBase.h.
#include <cstdint>

#include "channel/AudioModuleStateBase.h"

namespace ulmarin {

class AudioProcessingStateBase : public AudioModuleStateBase {
public:
    AudioProcessingStateBase();
    ~AudioProcessingStateBase() override = default;

    virtual uint32_t Init() = 0;
    virtual uint32_t UnInit() = 0;

    virtual bool TransitInit(const char* name);
    virtual bool TransitUnInit(const char* name);
};

}  // namespace ulmarin
