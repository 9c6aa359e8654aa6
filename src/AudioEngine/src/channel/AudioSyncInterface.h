#pragma once
// A sync target for shared audio: the channel manager forwards OnAudioSync to
// the object the application installs. The two values pass through unchanged.
#include <cstdint>

class AudioSyncInterface {
public:
    virtual ~AudioSyncInterface() = default;
    virtual uint32_t OnAudioSync(uint32_t value, uint64_t value64) = 0;
};
