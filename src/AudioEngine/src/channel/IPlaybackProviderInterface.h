#pragma once
// A caller-supplied source of local playback audio (the ringtone): asked for
// one 10 ms frame of 32-bit float mono samples at a time.
//
// Threads: called on the playback I/O thread, under the playback channel's
// ringtone lock; it must return quickly without blocking.
// Ownership: the buffer is the caller's; a provider may change `data` or
// `bytes`, but the caller reads its own buffer only.
#include "foundation/QixWaveFormat.h"

class IPlaybackProviderInterface {
public:
    virtual ~IPlaybackProviderInterface() = default;
    // data: `bytes` bytes to fill, described by `format`. Returns 1 or more
    // when a frame was delivered, 0 or less otherwise.
    virtual int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat& format) = 0;
};
