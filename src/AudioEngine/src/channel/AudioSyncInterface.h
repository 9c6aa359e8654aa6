#pragma once
// A sync target for shared audio: the channel manager forwards OnAudioSync to
// the object the application installs. The two values pass through unchanged.
//
// Rules:
//  1. OnAudioSync runs on whichever thread calls the manager's OnAudioSync,
//     under the manager's sync lock, so the object is not replaced meanwhile.
//  2. The application owns the object and keeps it alive while installed.
#include <cstdint>

class AudioSyncInterface {
public:
    virtual ~AudioSyncInterface() = default;
    virtual uint32_t OnAudioSync(uint32_t value, uint64_t value64) = 0;
};
