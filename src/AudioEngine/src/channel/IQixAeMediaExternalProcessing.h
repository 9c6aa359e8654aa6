#pragma once
// A caller-supplied processing hook that works in place on blocks of audio
// at a given location of the playback or capture road.
//
// Threads: called on the producer's I/O thread; it must return quickly and
// may not keep the pointers after the call. Ownership: the caller's.
#include <cstdint>

#include "foundation/QixWaveFormat.h"

// Where a hook sits; the playback channel serves 5 and 6 only.
enum MediaExternalProcessingLocation : int32_t {
    kMediaProcessingPlaybackBeforeAec = 5,
    kMediaProcessingPlaybackBeforeMixing = 6,
};

class IQixAeMediaExternalProcessing {
public:
    virtual ~IQixAeMediaExternalProcessing() = default;
    // data: `length` bytes described by `format`, changed in place. The
    // channels pass extra null and extraSize 0 and ignore the result.
    virtual int ProcessAudioData(unsigned char* data, unsigned length, const QixWaveFormat* format, void* extra,
                                 int extraSize) = 0;
};
