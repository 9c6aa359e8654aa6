#pragma once
// The statistics timer of the buffer is the utility library's timer.
#include "moru/MrTimer.h"

namespace audio_jitter_buffer {
using JitterBufferTimer = CMrTimerWrapperID;
using JitterBufferTimerSink = CMrTimerWrapperIDSink;
}  // namespace audio_jitter_buffer
