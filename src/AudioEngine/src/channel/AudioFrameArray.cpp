/*
 * Allocates all the frames up front and starts the fill count at zero.
 */
#include "channel/AudioFrameArray.h"

namespace ulmarin {

AudioFrameArray::AudioFrameArray(uint32_t n) : frames(new AudioFrame[n]), max_size(n), current_size(0) {}

AudioFrameArray::~AudioFrameArray() { delete[] frames; }

}  // namespace ulmarin
