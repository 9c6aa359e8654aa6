#pragma once
// A non-real-time bus processor: work that must not run on an audio I/O
// thread (dumps, status parsing, system-volume adjustment) and sees every
// stage's snapshots.
//
// Threads: the bus runs each processor on its own "urt-proc" thread:
// OnStart, OnReset and OnCall there; OnShutDown there too when the bus shuts
// down (on the caller's thread when the processor is unregistered). The
// accessor array handed to OnCall is valid during the call; read it with
// AudioDataBlockAccessor::ForEach. Results are ignored by the bus.
#include <cstdint>

#include "channel/AudioDataBlockAccessor.h"

namespace ulmarin {

struct AudioBusService;

class IUnRTProcessor {
public:
    virtual uint32_t OnStart(AudioBusService* service) = 0;
    virtual uint32_t OnShutDown() = 0;
    virtual uint32_t OnReset() = 0;
    virtual uint32_t OnCall(AudioDataBlockAccessorArray blocks) = 0;
    virtual ~IUnRTProcessor() = default;
};

}  // namespace ulmarin
