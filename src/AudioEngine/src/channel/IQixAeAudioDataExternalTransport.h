#pragma once
// A local data tap given in by the caller: receives blocks of 16-bit PCM
// with a wave-format record describing them. Called on the producer's
// thread; it must return quickly and may not keep the data or format
// pointers after the call.
#include <cstdint>

#include "foundation/QixWaveFormat.h"

class IQixAeAudioDataExternalTransport {
public:
    virtual ~IQixAeAudioDataExternalTransport() = default;
    // length: passed through from the producer unchanged; result ignored.
    virtual int OnAudioData(const unsigned char* data, unsigned length, const QixWaveFormat* format,
                            unsigned reserved) = 0;
};
