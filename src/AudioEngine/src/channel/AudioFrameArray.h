#pragma once
// A fixed-capacity array of audio frames with a fill count. The stream
// adapter fills one from device chunks; channels hold two of 10 each.
//
// Rules:
//  1. Built and destroyed on a control thread (it allocates its frames once);
//     the frames are then used by the one thread that processes them.
//  2. The array owns its frames; `frames` stays valid for its whole life.
//
//   ulmarin::AudioFrameArray a(10);   // max_size 10, current_size 0
//   a.frames[a.current_size++] = ...;
#include <cstdint>

#include "channel/AudioFrame.h"

namespace ulmarin {

struct AudioFrameArray {
    explicit AudioFrameArray(uint32_t max_size);
    ~AudioFrameArray();
    AudioFrameArray(const AudioFrameArray&) = delete;
    AudioFrameArray& operator=(const AudioFrameArray&) = delete;

    AudioFrame* frames;
    uint32_t max_size;
    uint32_t current_size;
};

}  // namespace ulmarin
